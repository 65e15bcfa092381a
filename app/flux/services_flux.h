// What the end of a dictation reaches outside its own rules: sounds, the
// tray state, the live strip, the history, the counter, the usage journal,
// the webhook, the speech engine, the helper program, the clipboard and the
// clock. The shell fills the record once at start-up; tests give recording
// doubles. A service left empty is simply not called.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/flux/redaction.h"
#include "moteurs/lecture.h"
#include "noyau/historique.h"
#include "noyau/json.h"
#include "noyau/resultat.h"
#include "plateforme/horloge.h"
#include "plateforme/presse_papiers.h"

namespace app {

class Application;

// Transcribes 16 kHz mono samples in a language with the user's vocabulary.
using Transcripteur = std::function<noyau::Resultat<std::string>(
    std::span<const float>, std::string_view, const std::vector<std::string>&)>;

// How a helper run ended: exit status (none after a signal) and its output.
struct FinCollage {
  std::optional<int> statut;
  std::string sortie;
};

struct ServicesTache {
  plateforme::Horloge* horloge = &plateforme::horloge_systeme();
  plateforme::AccesPressePapiers* presse_papiers = &plateforme::presse_papiers_x11();

  std::function<void(std::string_view)> jouer_son;
  std::function<void(std::string_view symbole, std::string_view message)> afficher_etat;
  std::function<void(std::string_view texte)> montrer_avis_bande;

  // Adds the entry to the history, purges it and tells the windows.
  std::function<void(const noyau::Dictee&)> ajouter_historique;
  std::function<void(std::string_view texte, float duree_dictee_s)> compter_temps_gagne;
  std::function<void(const noyau::json::Valeur&)> journaliser;
  std::function<void(std::string adresse, std::string charge)> publier_webhook;

  // The loaded engine; none while the model is still being prepared.
  std::function<std::optional<Transcripteur>()> prendre_moteur;
  // Whether a dictation records right now.
  std::function<bool()> dictee_enregistre;
  std::function<void()> desarmer_echap;

  // The helper program: the paste (arguments after "coller"), a reading of
  // the window in front, one press of Return.
  std::function<noyau::Resultat<FinCollage>(const std::vector<std::string>&)> lancer_coller;
  std::function<noyau::Resultat<moteurs::LectureBrute>()> lire_fenetre;
  std::function<void()> appuyer_entree;

  // The cached rights byte (screen 1, keys 2, known 4) and its refresh from
  // the helper, which answers the new byte.
  std::function<std::uint8_t()> droits_connus;
  std::function<std::uint8_t()> rafraichir_droits;

  MoyensRedaction redaction;
};

// The handle a job, a paste or a re-paste works with.
struct Flux {
  Application& app;
  ServicesTache& services;
};

// The services this layer can wire itself: the tray state, the cancel
// shortcuts, the helper program, the rights byte, the clipboard, the clock
// and the drafting services. Sounds, the strip, the history, the counter,
// the journal, the webhook, the engine and the recording state are left to
// the shell.
ServicesTache services_de_base(Application& app);

}  // namespace app
