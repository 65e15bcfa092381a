// The desktop's means of a test bench, before the bench gives its own
// doubles: what only the shell does (sounds, the volume, the tray, every
// right granted, the strip, the cancel shortcut) does nothing; the texts
// stay in French; threads are detached on the system clock. The engine's
// runs, the microphone, the clipboard, the helper program, the windows, the
// folders, the converter, the drafting services and the webhook are left
// for each bench to give: a test that reaches one it did not give stops
// with the need's name.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "app/flux/etat_flux.h"
#include "app/flux/moyens.h"
#include "plateforme/horloge.h"

namespace app::essais {

inline Moyens moyens_inertes() {
  // The bench's means come with a flow's state of their own.
  struct MoyensEtEtat {
    MoyensFlux moyens;
    EtatFlux etat;
  };
  auto tenu = std::make_shared<MoyensEtEtat>();
  Moyens m(tenu, &tenu->moyens);
  m->etat = &tenu->etat;
  m->fils.lancer = [](const char*, std::function<void()> corps) {
    std::thread(std::move(corps)).detach();
    return true;
  };
  m->son.jouer = [](std::string_view) {};
  m->son.baisser_volume = [](bool) {};
  m->son.retablir_volume = [] {};
  m->icone.partager_niveau = [](NiveauCapture) {};
  m->icone.afficher_etat = [](std::string_view, std::string_view) {};
  m->icone.texte_infobulle = [] { return std::string(); };
  m->droits.verifier_mode = [](noyau::Mode) { return true; };
  m->droits.refus_si_sans_droits = [](noyau::Mode) { return true; };
  m->droits.rafraichir = [] { return std::uint8_t{0}; };
  m->bande.placer = [] { return std::optional<PositionBande>{}; };
  m->bande.position = [] { return std::optional<PositionBande>{}; };
  m->bande.masquer = [] {};
  m->bande.avancer_generation = [] { return std::uint64_t{0}; };
  m->bande.emettre_direct = [](const std::string&, const std::string&) {};
  m->bande.montrer_avis = [](std::string_view) {};
  m->echap.enregistrer = [](const std::string&) {};
  m->echap.desarmer = [] {};
  return m;
}

// An engine handle that only its address stands for: the doubles of the
// engine's runs never reach it.
inline std::shared_ptr<moteurs::Moteur> moteur_factice() {
  static int jeton = 0;
  return std::shared_ptr<moteurs::Moteur>(std::shared_ptr<void>(), reinterpret_cast<moteurs::Moteur*>(&jeton));
}

}  // namespace app::essais
