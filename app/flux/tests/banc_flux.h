// The end of a dictation against doubles: a memory clipboard, a virtual
// clock whose sleeps pass at once, a scripted engine, a scripted helper
// (paste answer and the field read after it), recorders for sounds, tray
// states, strip notices and webhook, and the history, counter and journal
// files of its data folder.
#pragma once

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/coeur/application.h"
#include "app/flux/moyens.h"
#include "app/flux/tache.h"
#include "app/flux/journal.h"
#include "app/flux/tests/moyens_essai.h"
#include "app/coeur/tests/doubles.h"
#include "noyau/fichiers.h"
#include "noyau/historique.h"
#include "noyau/json.h"
#include "noyau/reglages.h"
#include "noyau/tests/dossier_temporaire.h"
#include "plateforme/horloge.h"
#include "plateforme/presse_papiers.h"

namespace app::essai {

struct BancFlux {
  ::essai::BoucleEssai boucle;
  Application app{boucle};
  noyau::essai::DossierTemporaire dossier;
  plateforme::HorlogeVirtuelle horloge{true};
  plateforme::PressePapiersMemoire pp;
  Moyens moyens = essais::moyens_inertes();

  mutable std::mutex verrou;
  std::vector<std::string> sons;
  std::vector<std::pair<std::string, std::string>> etats;
  std::vector<std::string> bande;
  std::vector<std::string> webhooks;

  // The scripted engine: its transcript, or none for "no engine yet" (see
  // `entrees`).
  std::optional<noyau::Resultat<std::string>> transcription = noyau::Resultat<std::string>("bonjour Marc");

  // The scripted helper; the rights the core caches are all known and granted
  // (`app.etat.droits_connus`) until a test says otherwise.
  int rafraichissements = 0;
  std::uint8_t droits_apres_rafraichissement = 7;
  FinCollage fin_coller{0, "{}"};
  std::vector<std::vector<std::string>> appels_coller;
  std::vector<plateforme::Horloge::Instant> instants_coller;
  std::vector<plateforme::Horloge::Instant> instants_entree;
  std::vector<plateforme::Horloge::Instant> instants_lecture;
  // The field read after the paste; none: the reading fails. With
  // `coller_dans_le_champ`, the pasted text joins `champ_apres` (a paste that arrived).
  std::optional<std::string> champ_apres = std::string();
  bool coller_dans_le_champ = true;
  std::string colle;  // what the clipboard held when the paste keys came

  BancFlux() {
    app.poser_dossier_donnees(dossier.chemin());
    app.poser_horloge(horloge);
    app.etat.droits_connus.store(7);
    app.emettre_evenement = [](const std::string&, const std::string&) {};  // no window
    moyens->presse_papiers = &pp;
    moyens->redaction.horloge = &horloge;
    moyens->redaction.choisir = [] {
      return noyau::Resultat<moteurs::redaction::Fournisseur>(
          noyau::Erreur{"aucun service de rédaction configuré (la dictée brute reste disponible)"});
    };
    moyens->son.jouer = [this](std::string_view s) { garder(sons, std::string(s)); };
    moyens->icone.afficher_etat = [this](std::string_view s, std::string_view m) {
      garder(etats, std::pair{std::string(s), std::string(m)});
    };
    moyens->icone.texte_infobulle = [] { return std::string("Quillora — F9 pour dicter"); };
    moyens->bande.montrer_avis = [this](std::string_view t) { garder(bande, std::string(t)); };
    moyens->publier_webhook = [this](std::string, std::string charge) { garder(webhooks, charge); };
    moyens->moteur.transcrire = [this](const moteurs::Moteur&, std::span<const float>, std::string_view,
                                       const std::vector<std::string>&) { return *transcription; };
    moyens->moteur.connait_langue = [](const moteurs::Moteur&, std::string_view) { return true; };
    moyens->droits.rafraichir = [this] {
      ++rafraichissements;
      return droits_apres_rafraichissement;
    };
    moyens->aide.coller = [this](const std::vector<std::string>& args) -> noyau::Resultat<FinCollage> {
      std::lock_guard v(verrou);
      appels_coller.push_back(args);
      instants_coller.push_back(horloge.maintenant());
      colle = pp.lire_texte().value_or("");
      if (fin_coller.statut == 0 && coller_dans_le_champ && champ_apres) *champ_apres += colle;
      return fin_coller;
    };
    moyens->aide.lire_champ = [this]() -> noyau::Resultat<noyau::LectureBrute> {
      std::lock_guard v(verrou);
      instants_lecture.push_back(horloge.maintenant());
      if (!champ_apres) return noyau::Erreur{"lecture de la fenêtre : délai dépassé"};
      noyau::LectureBrute l;
      l.champ_actif = noyau::ChampActif{"entry", *champ_apres, {}, {}, {}};
      return l;
    };
    moyens->aide.appuyer_entree = [this] { garder(instants_entree, horloge.maintenant()); };
  }

  // The history, newest last; the seconds the counter holds (none before
  // its first count); the journal's lines.
  std::vector<noyau::Dictee> historique() const {
    auto h = noyau::charger_historique(dossier.chemin() / "historique.json");
    std::reverse(h.begin(), h.end());
    return h;
  }
  std::optional<std::uint64_t> secondes_gagnees() const {
    if (!std::filesystem::exists(dossier.chemin() / "compteur.json")) return std::nullopt;
    auto c = noyau::charger_compteur(dossier.chemin() / "compteur.json");
    if (!c) throw std::runtime_error("compteur.json");
    return c->secondes;
  }
  std::vector<std::string> journal() const {
    std::vector<std::string> lignes;
    std::ifstream f(dossier.chemin() / "journal.jsonl");
    for (std::string l; std::getline(f, l);) lignes.push_back(l);
    return lignes;
  }

  template <class T, class V>
  void garder(std::vector<T>& liste, V valeur) {
    std::lock_guard v(verrou);
    liste.push_back(std::move(valeur));
  }
  std::vector<std::string> sons_joues() const {
    std::lock_guard v(verrou);
    return sons;
  }

  // The settings the job reads, from the defaults changed by `changer`.
  template <class F>
  void reglages(F changer) {
    noyau::Reglages r = noyau::reglages_par_defaut();
    changer(r);
    if (!noyau::ecrire_fichier_prive(dossier.chemin() / "reglages.json", noyau::reglages_en_json(r)))
      throw std::runtime_error("reglages.json");
  }
};

// `secondes` of a 16 kHz mono recording: a quiet start, then a loud tone.
inline Enregistrement enregistrement(double secondes, std::uint32_t frequence = 16000) {
  Enregistrement e;
  e.frequence = frequence;
  e.canaux = 1;
  const auto n = static_cast<std::size_t>(std::llround(secondes * frequence));
  e.echantillons.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const float ampl = i < frequence / 10 ? 0.001f : 0.3f;
    e.echantillons[i] = ampl * std::sin(static_cast<float>(i) * 0.05f);
  }
  return e;
}

inline noyau::LectureBrute lecture_champ(std::string application, std::string valeur,
                                         std::optional<std::string> avant_curseur = std::nullopt) {
  noyau::LectureBrute l;
  l.application = application;
  l.identifiant = "org." + application;
  l.titre_fenetre = "Fenêtre";
  l.champ_actif = noyau::ChampActif{"entry", std::move(valeur), std::move(avant_curseur), {}, {}};
  return l;
}

// The inputs of one job whose recording is already sent and whose screen
// reading is `lecture` (with `selection` for a retouch).
inline EntreesTache entrees(BancFlux& banc, noyau::Mode mode, Enregistrement enr,
                            noyau::Resultat<noyau::LectureBrute> lecture = noyau::Erreur{"pas lu"},
                            std::optional<std::string> selection = std::nullopt) {
  banc.app.etat.moteur.poser(banc.transcription ? essais::moteur_factice() : nullptr);
  auto [emetteur, recepteur] = canal<noyau::Resultat<Enregistrement>>();
  emetteur.envoyer(std::move(enr));
  std::promise<LectureEcran> promesse;
  promesse.set_value(LectureEcran{std::move(lecture), std::move(selection)});
  return EntreesTache{
      banc.app, banc.moyens, nullptr, std::move(recepteur), banc.horloge.maintenant(), promesse.get_future(), mode};
}

}  // namespace app::essai
