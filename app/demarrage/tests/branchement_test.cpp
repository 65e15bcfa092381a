// The flow as the start-up wires it: `brancher_flux` on a shell whose
// desktop is made of doubles (event loop, tray item, shortcuts, sounds,
// microphone, the helper's selection, clipboard), driven through the shell's
// own press-or-hold handler and entry points, as the running program is.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <fstream>
#include <mutex>
#include <new>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/coeur/arret.h"
#include "app/coeur/tests/doubles.h"
#include "app/coquille/droits.h"
#include "app/coquille/evenements_menu.h"
#include "app/coquille/langue.h"
#include "app/coquille/menu.h"
#include "app/coquille/pages.h"
#include "app/coquille/raccourcis_modes.h"
#include "app/demarrage/branchement.h"
#include "app/demarrage/bureau_systeme.h"
#include "app/demarrage/demarrage.h"
#include "app/flux/annulation.h"
#include "app/flux/collage.h"
#include "app/flux/notes_export.h"
#include "app/flux/dictee.h"
#include "app/flux/tache.h"
#include "app/flux/tests/essai_flux.h"
#include "moteurs/redaction/approbation.h"
#include "moteurs/redaction/compte.h"
#include "moteurs/redaction/fournisseur.h"
#include "moteurs/redaction/moyens_redaction.h"
#include "moteurs/notes_disque.h"
#include "moteurs/tests/modele_bon.h"
#include "moteurs/tests/wav_fixture.h"
#include "moteurs/transcription.h"
#include "moteurs/wav.h"
#include "noyau/fils.h"
#include "noyau/historique.h"
#include "noyau/notes.h"
#include "noyau/reglages.h"
#include "noyau/tests/dossier_temporaire.h"
#include "noyau/texte.h"
#include "plateforme/serveur_son.h"
#include "plateforme/horloge.h"
#include "plateforme/presse_papiers.h"
#include "plateforme/processus.h"
#include "plateforme/sons.h"
#include "plateforme/tests/serveur_test.h"
#include "plateforme/trousseau.h"

namespace app {
namespace {

using namespace std::chrono_literals;
using plateforme::Geste;

constexpr noyau::Mode DICTER = noyau::Mode::dicter, BRUT = noyau::Mode::brut, RETOUCHER = noyau::Mode::retoucher,
                      NOTER = noyau::Mode::noter;

using essais::attendre_que;

// Never destroyed: the engine's back end has process-wide tables that the
// exit may take down first.
std::shared_ptr<moteurs::Moteur> moteur_bon() {
  static auto* moteur = new std::shared_ptr<moteurs::Moteur>([] {
    const auto chemin = std::filesystem::temp_directory_path() /
                        ("branchement_modele_" + std::to_string(::getpid()) + ".gguf");
    transcribe::fixtures::make_parakeet_fixture(moteurs::essais::modele_bon()).write(chemin.string());
    auto m = moteurs::Moteur::charger(chemin.string());
    std::filesystem::remove(chemin);
    return m ? *m : nullptr;
  }());
  return *moteur;
}

// The clipboard outlives every test: a text left there is cleared by a
// thread that sleeps for minutes.
plateforme::PressePapiersMemoire& presse_papiers() {
  static auto* pp = new plateforme::PressePapiersMemoire;
  return *pp;
}

// How a helper that cannot be started fails.
constexpr const char* AIDE_ABSENTE = "aide introuvable (aide-merlodin) : No such file or directory";

// The system's clock and sleeps, put forward when the test says so, and a
// hook at the wait before the paste's keys.
class HorlogeBanc final : public plateforme::Horloge {
 public:
  Instant maintenant() const override { return plateforme::horloge_systeme().maintenant() + decalage(); }
  Date date() const override {
    return plateforme::horloge_systeme().date() + std::chrono::duration_cast<Date::duration>(decalage());
  }
  void dormir(Duree duree) override {
    if (duree == std::chrono::duration_cast<Duree>(ATTENTE_AVANT_COLLER) && avant_touches) avant_touches();
    plateforme::horloge_systeme().dormir(duree);
  }
  bool attendre(Duree duree, plateforme::Reveil& reveil) override {
    return plateforme::horloge_systeme().attendre(duree, reveil);
  }
  int attendre_descripteurs(std::span<pollfd> descripteurs, std::optional<Instant> echeance) override {
    if (echeance) *echeance -= decalage();
    return plateforme::horloge_systeme().attendre_descripteurs(descripteurs, echeance);
  }
  void avancer(Duree duree) { decalage_ += duree.count(); }
  // Set before any thread of the flow starts.
  std::function<void()> avant_touches;

 private:
  Duree decalage() const { return Duree(decalage_.load()); }
  std::atomic<Duree::rep> decalage_{0};
};

// A helper's answer the test lets through when it chooses.
class Porte {
 public:
  void ouvrir() {
    std::lock_guard v(verrou_);
    ouverte_ = true;
    change_.notify_all();
  }
  void fermer() {
    std::lock_guard v(verrou_);
    ouverte_ = false;
  }
  void passer() {
    std::unique_lock v(verrou_);
    change_.wait(v, [this] { return ouverte_; });
  }

 private:
  std::mutex verrou_;
  std::condition_variable change_;
  bool ouverte_ = false;
};

struct Banc {
  // The application's clock, on which the shell's press-or-hold rule times
  // a press: a press is a hold when the test moves it past the hold.
  HorlogeBanc horloge;
  essai::BoucleEssai boucle;
  Racine c{boucle};
  Application& app = c.app;
  std::atomic<bool> boucle_finie{false};
  essai::RaccourcisEssai raccourcis;
  essai::ZoneEssai zone;
  plateforme::SonsDouble sons;
  plateforme::AudioDouble audio;
  noyau::essai::DossierTemporaire dossier;
  plateforme::TrousseauMemoire trousseau;

  // What the helper reports and copies.
  DroitsAide droits{true, true, "autorise"};
  std::optional<std::string> selection = "Texte choisi";
  Porte porte_selection;
  std::atomic<int> selections_lues{0};
  // The microphone; refused unless a test opens the double.
  std::function<noyau::Resultat<moteurs::Capture>(std::span<const std::string>)> micro =
      [](std::span<const std::string>) { return noyau::Resultat<moteurs::Capture>(noyau::Erreur{"aucun micro"}); };

  // What the flow asked of the helper double, by the helper's own request
  // names; a request a test's own double answers is not here.
  std::mutex verrou_aide;
  std::vector<std::string> demandes;

  // `regler` may change the desktop, or the shell, before the flow is wired.
  explicit Banc(const std::function<void(Banc&, Bureau&)>& regler = {}) {
    app.poser_horloge(horloge);
    // No event loop here: its end is only noted.
    c.finir_boucle = [this] { boucle_finie = true; };
    app.poser_dossier_donnees(dossier.chemin());
    c.etat_coquille.raccourcis = &raccourcis;
    app.poser_zone(&zone);
    c.etat_coquille.lire_droits = [this] { return droits; };
    app.lister_micros = [] { return std::vector<noyau::MicroDispo>{}; };  // none listed
    // No window: the pages' events and the settings window go nowhere.
    app.emettre_evenement = [](const std::string&, const std::string&) {};
    app.ouvrir_reglages = [] {};
    app.etat.droits_connus.store(DROITS_CONNUS | DROIT_ECRAN | DROIT_TOUCHES);
    presse_papiers().vider();
    porte_selection.ouvrir();

    bureau.son.jouer = [this](std::string_view nom) { sons.jouer_son(nom); };
    // The volume is the sound server's: nothing to lower here.
    bureau.son.baisser_volume = [](bool) {};
    bureau.son.retablir_volume = [] {};
    bureau.son.ouvrir_micro = [this](std::span<const std::string> preferes) { return micro(preferes); };
    bureau.presse_papiers = &presse_papiers();
    // A helper that is not there: each request is noted and fails as a
    // helper that cannot be started does.
    bureau.aide.lire_selection = [this] {
      porte_selection.passer();
      ++selections_lues;
      return selection;
    };
    bureau.aide.lire_fenetre = [this] {
      demande("lire");
      return noyau::Resultat<noyau::LectureBrute>(noyau::Erreur{AIDE_ABSENTE});
    };
    bureau.aide.coller = [this](const std::vector<std::string>&) {
      demande("coller");
      return noyau::Resultat<FinCollage>(noyau::Erreur{AIDE_ABSENTE});
    };
    bureau.aide.lire_champ = [this] {
      demande("lire --champ");
      return noyau::Resultat<noyau::LectureBrute>(noyau::Erreur{AIDE_ABSENTE});
    };
    bureau.aide.appuyer_entree = [this] { demande("entree"); };
    bureau.aide.incruster = [this](const std::filesystem::path&, const std::filesystem::path&, const std::string&,
                                   const std::filesystem::path&) {
      demande("incruster");
      return false;
    };
    bureau.aide.dire = [this](const std::string&, const std::string&) {
      demande("dire");
      return noyau::Resultat<plateforme::Enfant>(noyau::Erreur{AIDE_ABSENTE});
    };
    // The notes folder by default under the bench's own home.
    bureau.dossiers.maison = [this] { return std::optional<std::filesystem::path>(dossier.chemin() / "maison"); };
    bureau.dossiers.documents = [] { return std::optional<std::filesystem::path>(); };
    // The disk is not watched.
    bureau.conversion.disque = std::shared_ptr<plateforme::Disque>();
    // The engine's own runs, on the model a test loads.
    bureau.moteur = moteur_de_transcription();
    // No drafting service set up: no keychain entry, no environment.
    MoyensRedaction redaction;
    redaction.choisir = [this] {
      moteurs::redaction::Moyens m;
      m.trousseau = &trousseau;
      m.variable = [](const std::string&) { return std::optional<std::string>(); };
      return moteurs::redaction::choisir_fournisseur(m);
    };
    redaction.horloge = &app.horloge();
    bureau.redaction = redaction;
    if (regler) regler(*this, bureau);
    brancher_flux(c, std::make_shared<Bureau>(bureau));
  }
  Bureau bureau;

  void demande(std::string quoi) {
    std::lock_guard v(verrou_aide);
    demandes.push_back(std::move(quoi));
  }
  std::vector<std::string> demandes_aide() {
    std::lock_guard v(verrou_aide);
    return demandes;
  }

  ~Banc() {
    // Whatever still records is dropped; the flow's threads are let finish
    // before the shell they use ends.
    (void)app.etat.dictee_en_cours.echanger(std::nullopt);
    if (auto note = app.etat.note_en_cours.echanger(std::nullopt)) note->envoyer(true);
    EXPECT_TRUE(attendre_que(
        [&] {
          boucle.vider();
          return c.etat_flux.redactions_en_attente.load() == 0 && !app.etat.selection_en_lecture.load();
        },
        30s));
    EXPECT_TRUE(attendre_fils_du_flux(c, 30s)) << "a thread of the flow still runs";
    boucle.vider();
  }

  // A mode shortcut's press and release, as the registered grab hands them
  // to the shell.
  void presser(noyau::Mode mode) { sur_raccourci_mode(app, c.etat_coquille, mode, Geste::appui); }
  void relacher(noyau::Mode mode) { sur_raccourci_mode(app, c.etat_coquille, mode, Geste::relache); }

  bool enregistre() {
    return app.etat.dictee_en_cours.avec([](const auto& s) { return s.has_value(); });
  }
  // Runs the main loop until the retouch's selection has been read and its
  // start handled.
  void selection_traitee() {
    ASSERT_TRUE(attendre_que(
        [&] {
          boucle.vider();
          return !app.etat.selection_en_lecture.load();
        },
        30s));
  }
  // The sounds once there are `n` of them (none stand for missing ones).
  std::vector<std::string> sons_apres(std::size_t n, std::chrono::milliseconds limite = 60s) {
    EXPECT_TRUE(sons.attendre(n, limite)) << "sounds: " << sons.joues().size();
    auto joues = sons.joues();
    joues.resize(std::max(joues.size(), n), "(aucun)");
    return joues;
  }
  // The tray item's tooltip once it reads `attendue` (it follows the
  // outcome's sound), else the last one shown.
  std::string infobulle(const std::string& attendue) {
    std::string derniere = "(aucune)";
    (void)attendre_que(
        [&] {
          boucle.vider();
          for (auto it = zone.appels.rbegin(); it != zone.appels.rend(); ++it)
            if (it->quoi == "infobulle") {
              derniere = it->valeur.value_or("");
              break;
            }
          return derniere == attendue;
        },
        10s);
    return derniere;
  }
};

// --- hold-to-talk on a retouch --------------------------------------------------

TEST(BranchementTenue, TheReleaseAfterAHoldStopsTheRetouchHoweverLateItsSessionIsStored) {
  Banc b;
  b.presser(RETOUCHER);
  b.selection_traitee();  // the session is stored only now, after the press
  ASSERT_TRUE(b.enregistre());
  b.horloge.avancer(650ms);
  b.relacher(RETOUCHER);
  EXPECT_FALSE(b.enregistre()) << "the release after a hold stops the retouch";
  EXPECT_EQ(b.c.etat_flux.taches_lancees.load(), 1u);
  const auto sons = b.sons_apres(2);
  EXPECT_EQ(sons[0], "Pop");
  EXPECT_EQ(sons[1], "Basso") << "the microphone refused: the job says so";
}

TEST(BranchementTenue, AReleaseWhileTheSelectionIsReadStopsTheRetouchAsSoonAsItStarts) {
  Banc b;
  b.porte_selection.fermer();
  b.presser(RETOUCHER);
  b.horloge.avancer(650ms);
  b.relacher(RETOUCHER);
  b.porte_selection.ouvrir();
  b.selection_traitee();
  EXPECT_FALSE(b.enregistre()) << "started, then stopped at once";
  EXPECT_EQ(b.c.etat_flux.taches_lancees.load(), 1u);
  EXPECT_EQ(b.sons_apres(1)[0], "Pop");
}

TEST(BranchementTenue, ShortPressesWhileTheSelectionIsReadKeepTheToggle) {
  Banc b;
  b.porte_selection.fermer();
  b.presser(RETOUCHER);
  b.relacher(RETOUCHER);
  // Another dictation shortcut, even held, neither starts nor stops anything.
  b.presser(DICTER);
  b.horloge.avancer(650ms);
  b.relacher(DICTER);
  b.porte_selection.ouvrir();
  b.selection_traitee();
  EXPECT_TRUE(b.enregistre()) << "a short press: the retouch records until the next press";
  EXPECT_EQ(b.c.etat_flux.taches_lancees.load(), 0u);
  b.presser(RETOUCHER);
  b.relacher(RETOUCHER);
  EXPECT_FALSE(b.enregistre());
  EXPECT_EQ(b.c.etat_flux.taches_lancees.load(), 1u);
  EXPECT_EQ(b.sons_apres(1)[0], "Pop");
}

// --- the press's road ------------------------------------------------------------

// A mode shortcut registered as the start-up registers them goes from the
// desktop's grab through the shell's press-or-hold rule to the flow's mode
// action; the rule learns from the core whether the press started a
// recording, so a held key's release stops it and a short press keeps it.
TEST(BranchementAppuis, TheGrabsPressReachesTheFlowThroughTheShellsRuleOnTheCoresState) {
  Banc b;
  const noyau::Reglages reglages = noyau::reglages_par_defaut();
  std::ostringstream erreurs;
  enregistrer_raccourcis_modes(b.app, b.c.etat_coquille, reglages, erreurs);
  ASSERT_EQ(erreurs.str(), "");
  const auto touche = b.raccourcis.actifs.at(noyau::raccourci_du_mode(reglages, RETOUCHER));

  touche(Geste::appui);
  b.selection_traitee();
  ASSERT_TRUE(b.enregistre());
  b.horloge.avancer(650ms);
  touche(Geste::relache);
  EXPECT_FALSE(b.enregistre()) << "held: the release stops what the press started";
  EXPECT_EQ(b.c.etat_flux.taches_lancees.load(), 1u);

  touche(Geste::appui);
  b.selection_traitee();
  touche(Geste::relache);
  EXPECT_TRUE(b.enregistre()) << "a short press is a toggle";
  touche(Geste::appui);
  b.horloge.avancer(650ms);
  touche(Geste::relache);
  EXPECT_FALSE(b.enregistre());
  EXPECT_EQ(b.c.etat_flux.taches_lancees.load(), 2u) << "the stopping press's release stops nothing more";
}

// --- the wiring's life ------------------------------------------------------------

// Before the wiring, each of the shell's entry points stops the program with
// its name instead of doing nothing; a mode shortcut's press, through the
// shell's press-or-hold rule, at the mode action nobody bound.
TEST(RacineDeathTest, AnEntryPointNobodyBoundStopsWithItsName) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Cas {
    const char* besoin;
    void (*appeler)(Racine&);
  };
  const Cas cas[] = {
      {"coquille\\.lancer_action",
       [](Racine& c) { sur_raccourci_mode(c.app, c.etat_coquille, noyau::Mode::dicter, Geste::appui); }},
      {"racine\\.fil_modele", [](Racine& c) { c.fil_modele(); }},
      {"racine\\.purger_historique", [](Racine& c) { c.purger_historique(); }},
      {"racine\\.retirer_restes", [](Racine& c) { c.retirer_restes(); }},
      {"racine\\.reprendre_notes", [](Racine& c) { c.reprendre_notes(); }},
      {"racine\\.fil_etat_webhook", [](Racine& c) { c.fil_etat_webhook(); }},
      {"racine\\.recoller", [](Racine& c) { c.recoller(); }},
      {"racine\\.annuler", [](Racine& c) { c.annuler(); }},
      {"racine\\.fichier_audio_choisi", [](Racine& c) { c.fichier_audio_choisi(std::nullopt); }},
      {"racine\\.finir_boucle", [](Racine& c) { c.finir_boucle(); }},
  };
  for (const auto& k : cas) {
    SCOPED_TRACE(k.besoin);
    EXPECT_DEATH(
        {
          essai::BoucleEssai boucle;
          Racine c{boucle};
          k.appeler(c);
        },
        std::string("moyen du bureau non fourni : ") + k.besoin);
  }
}

// A re-paste started through one wiring waits a quarter of a second, then
// pastes through that wiring's records, though the shell was wired again in
// between: the wiring ends only after the last thread started through it.
TEST(BranchementFils, AnEarlierWiringLastsAsLongAsTheThreadsStartedThroughIt) {
  Banc b;
  ASSERT_TRUE(noyau::ajouter_historique(b.dossier.chemin() / "historique.json",
                                        noyau::Dictee{"2026-01-01T10:00:00", "dicter", "merci"}));
  b.c.recoller();
  brancher_flux(b.c, std::make_shared<Bureau>(b.bureau));
  EXPECT_EQ(b.sons_apres(1)[0], "Glass") << "the re-paste put the text on the clipboard";
  EXPECT_EQ(presse_papiers().lire_texte(), "merci");
  EXPECT_TRUE(attendre_fils_du_flux(b.c, 30s));
}

// --- rights learnt by a paste -----------------------------------------------------

TEST(BranchementDroits, RightsLearntByAPasteRebuildTheTrayMenuOnce) {
  struct Cas {
    const char* nom;
    std::uint8_t avant;
    DroitsAide reponse;
    std::optional<std::string> element;  // the menu's permission item, none: no item
  };
  const Cas cas[] = {
      {"accessibility withdrawn", DROITS_CONNUS | DROIT_TOUCHES, DroitsAide{false, false, "autorise"},
       "Mode presse-papier : autoriser le collage automatique…"},
      {"accessibility granted", DROITS_CONNUS, DroitsAide{true, std::nullopt, "autorise"}, std::nullopt},
  };
  for (const Cas& k : cas) {
    SCOPED_TRACE(k.nom);
    Banc b;
    ASSERT_TRUE(noyau::ajouter_historique(b.dossier.chemin() / "historique.json",
                                          noyau::Dictee{"2026-01-01T10:00:00", "dicter", "merci"}));
    b.app.etat.droits_connus.store(k.avant);
    b.droits = k.reponse;
    b.c.recoller();  // the menu's "Recoller la dernière dictée"
    ASSERT_EQ(b.sons_apres(1)[0], "Glass") << "the text is on the clipboard";
    EXPECT_EQ(b.app.etat.droits_connus.load(), octet_des_droits(k.reponse));
    const std::string avis = "Dernière dictée dans le presse-papier : collez avec Ctrl+V";
    EXPECT_EQ(b.infobulle(avis), avis);
    ASSERT_EQ(b.zone.menus, 1) << "the menu follows the rights the paste learnt";
    std::optional<std::string> element;
    for (const auto& n : b.zone.menu)
      if (n.id == "acces") element = n.libelle;
    EXPECT_EQ(element, k.element);
    // The next refresh (the watcher's) sees nothing new.
    (void)rafraichir_droits(b.app, b.c.etat_coquille);
    b.boucle.vider();
    EXPECT_EQ(b.zone.menus, 1);
  }
}

// The paste key is named as the caps of the user's keyboard print it: on a
// German desktop the notice and the tray's symbol say "Strg+V" (the strip
// shows that same notice). Both used to keep "Ctrl+V" in every language.
TEST(BranchementLangue, ThePasteKeyIsNamedInTheUsersLanguage) {
  const struct {
    const char* langue;
    std::string symbole, avis;
  } cas[] = {
      {"de", "📋 Strg+V", "Letztes Diktat in der Zwischenablage: mit Strg+V einfügen"},
      {"en", "📋 Ctrl+V", "Last dictation on the clipboard: paste with Ctrl+V"},
      {"fr", "📋 Ctrl+V", "Dernière dictée dans le presse-papier : collez avec Ctrl+V"},
  };
  for (const auto& k : cas) {
    SCOPED_TRACE(k.langue);
    Banc b;
    traduire_menus(b.app.langue, k.langue, lire_page);
    ASSERT_TRUE(noyau::ajouter_historique(b.dossier.chemin() / "historique.json",
                                          noyau::Dictee{"2026-01-01T10:00:00", "dicter", "merci"}));
    b.droits = DroitsAide{false, false, "autorise"};  // no paste keys: the text is left on the clipboard
    b.c.recoller();
    ASSERT_EQ(b.sons_apres(1)[0], "Glass");
    EXPECT_EQ(b.infobulle(k.avis), k.avis);
    std::optional<std::string> titre;
    for (const auto& a : b.zone.appels)
      if (a.quoi == "titre") titre = a.valeur;
    EXPECT_EQ(titre, k.symbole);
  }
}

// French chosen in the tray over the language a first start took from the
// session is stored as a choice, which that start's rule then leaves alone;
// the stored default "fr" is no choice.
TEST(BranchementLangue, TheTraysDictationLanguageIsStoredAsChosenFrenchIncluded) {
  Banc b;
  const auto fichier = b.dossier.chemin() / "reglages.json";
  const auto lus = [&] {
    auto r = noyau::charger_reglages(fichier);
    EXPECT_TRUE(r.ok()) << r.message();
    return r.ok() ? *r : noyau::Reglages{};
  };
  EXPECT_FALSE(lus().langue_choisie);
  std::ofstream(fichier) << R"({"langue": "en"})";
  sur_menu(b.app, b.c.etat_coquille, "langue:fr", actions_menu(b.c));
  EXPECT_EQ(lus().langue, "fr");
  EXPECT_TRUE(lus().langue_choisie);
  b.boucle.vider();
  EXPECT_GE(b.zone.menus, 1);
}

// --- the end of a voice note ------------------------------------------------------

TEST(BranchementNote, TheEndOfANoteLeavesEscapeToAReadingAloudThatStillRuns) {
  Banc b;
  b.app.etat.moteur.poser(moteur_bon());
  Porte micro;
  micro.fermer();
  b.micro = [&micro](std::span<const std::string>) {
    micro.passer();
    return noyau::Resultat<moteurs::Capture>(noyau::Erreur{"aucun micro"});
  };
  const std::string echap = texte_echap(noyau::reglages_par_defaut());
  b.presser(NOTER);
  b.relacher(NOTER);
  ASSERT_TRUE(b.raccourcis.enregistre(echap)) << "armed by the note";
  // A reading aloud starts while the note opens its microphone.
  auto enfant = plateforme::Enfant::demarrer("/bin/sleep", {"30"});
  ASSERT_TRUE(enfant.ok()) << enfant.message();
  b.app.etat.lecture_en_cours.poser(LectureEnCours{1, std::move(enfant).valeur()});
  micro.ouvrir();
  EXPECT_EQ(b.sons_apres(1)[0], "Basso") << "the note could not record";
  EXPECT_EQ(b.infobulle("aucun micro"), "aucun micro");
  EXPECT_TRUE(b.raccourcis.enregistre(echap)) << "Escape still stops the reading";
  if (auto lecture = b.app.etat.lecture_en_cours.echanger(std::nullopt)) lecture->second.tuer();
}

// --- starts and the audio-file transcription ------------------------------------

TEST(BranchementDemarrages, EveryStartTestsTheWayAndStartsUnderTheStartLock) {
  struct Cas {
    const char* nom;
    noyau::Mode mode;
  };
  for (const Cas& k : {Cas{"dictation", DICTER}, Cas{"retouch", RETOUCHER}, Cas{"note", NOTER}}) {
    SCOPED_TRACE(k.nom);
    Banc b;
    b.app.etat.moteur.poser(moteur_bon());
    // The test plays an audio-file transcription: it holds the lock across
    // its own busy test and its flag.
    std::unique_lock demarrages(b.app.etat.verrou_demarrages);
    std::atomic<bool> fini{false};
    std::thread principal([&] {
      b.presser(k.mode);
      b.relacher(k.mode);
      if (k.mode == RETOUCHER) b.selection_traitee();
      fini = true;
    });
    EXPECT_FALSE(attendre_que([&] { return fini.load(); }, 500ms))
        << "the start went ahead while a file transcription was deciding";
    b.app.etat.redaction_en_cours.poser(true);
    demarrages.unlock();
    principal.join();
    EXPECT_FALSE(b.enregistre());
    EXPECT_FALSE(b.app.etat.note_en_cours.avec([](const auto& n) { return n.has_value(); }));
    EXPECT_EQ(b.sons_apres(1, 10s)[0], "Funk") << "refused: a file is being transcribed";
    b.app.etat.redaction_en_cours.poser(false);
  }
}

// 1.5 s of speech from the session's microphone.
void micro_qui_parle(Banc& b) {
  plateforme::SourceAudio source;
  source.id = "micro_test";
  source.description = "MicroTest";
  source.config = plateforme::ConfigAudio{16000, 1, plateforme::FormatEchantillon::f32};
  b.audio.liste->sources = {source};
  b.audio.liste->nom_defaut = "MicroTest";
  b.audio.defaut = "micro_test";
  b.micro = [&b](std::span<const std::string> preferes) {
    auto capture = moteurs::ouvrir_micro(preferes, b.audio);
    if (capture) {
      const std::vector<float> voix = moteurs::essais::ton(24000);
      b.audio.flux.back()->rappels.donnees_f32(std::span<const float>(voix));
    }
    return capture;
  };
}

// The notes of the bench kept in its folder "notes".
std::filesystem::path notes_du_banc(Banc& banc) {
  noyau::Reglages r = noyau::reglages_par_defaut();
  r.dossier_notes = (banc.dossier.chemin() / "notes").string();
  EXPECT_TRUE(noyau::enregistrer_reglages(r, banc.dossier.chemin() / "reglages.json").ok());
  return banc.dossier.chemin() / "notes";
}

// A note's transcription, counted, that goes on only once a quit has been
// asked for: the note is still being made when the quit comes, however fast
// the machine.
auto transcription_jusqu_a_la_sortie(Application& app, std::atomic<int>& transcriptions) {
  return [&app, &transcriptions](const moteurs::ContexteNote& contexte, std::span<const float> echantillons) {
    ++transcriptions;
    while (!app.etat.sortie_demandee.load()) std::this_thread::sleep_for(5ms);
    return moteurs::transcrire_segments_note(contexte, echantillons);
  };
}

// "Quitter Quillora" from the tray menu, the main loop run until the event
// loop is ended, then the exit's own work; `a_la_fin` looks at what there is
// at the moment the loop ends. False when it did not end.
[[nodiscard]] bool quitter_jusqu_a_la_fin_de_la_boucle(Banc& b, std::function<void()> a_la_fin) {
  auto fini = std::make_shared<std::atomic<bool>>(false);
  b.c.finir_boucle = [fini, a_la_fin = std::move(a_la_fin)] {
    a_la_fin();
    fini->store(true);
  };
  actions_menu(b.c).quitter();
  if (!attendre_que(
          [&] {
            b.boucle.vider();
            return fini->load();
          },
          60s))
    return false;
  sur_evenement_application(b.app, EvenementApplication::sortie);
  return true;
}

// --- quitting while a note finishes -------------------------------------------------

// "Quitter Quillora" (and a logout or SIGTERM, which go the same way) right
// after a note's stop, while its last words are still being transcribed
// (held here until the quit is asked for, however fast the machine): the
// event loop ends only once the note has its text and card, so the exit work
// that follows loses nothing. Quitting while a note still records saves it
// the same way.
TEST(BranchementSortie, AQuitWaitsForTheNoteUnderWayToWriteItsTextAndCard) {
  const struct {
    const char* nom;
    bool arreter;  // the note's shortcut pressed again before the quit
  } cas[] = {{"stopped", true}, {"still recording", false}};
  for (const auto& k : cas) {
    SCOPED_TRACE(k.nom);
    std::atomic<int> transcriptions{0};
    Banc b([&transcriptions](Banc& banc, Bureau& o) {
      (void)notes_du_banc(banc);
      o.moteur.transcrire_note = transcription_jusqu_a_la_sortie(banc.app, transcriptions);
    });
    b.app.etat.moteur.poser(moteur_bon());
    micro_qui_parle(b);
    b.presser(NOTER);
    b.relacher(NOTER);
    ASSERT_EQ(b.sons_apres(1)[0], "Tink");
    if (k.arreter) {
      b.presser(NOTER);
      b.relacher(NOTER);
      ASSERT_TRUE(attendre_que([&] { return transcriptions.load() > 0; }, 30s)) << "the note is finishing";
    }

    const std::filesystem::path notes = b.dossier.chemin() / "notes";
    std::vector<std::string> fichiers;
    std::string texte;
    ASSERT_TRUE(quitter_jusqu_a_la_fin_de_la_boucle(b, [&] {
      for (const auto& d : std::filesystem::directory_iterator(notes))
        for (const auto& f : std::filesystem::directory_iterator(d.path())) {
          fichiers.push_back(f.path().filename().string());
          if (fichiers.back() == "note.txt") texte = essais::lire(f.path());
        }
    }));
    EXPECT_NE(std::find(fichiers.begin(), fichiers.end(), "note.json"), fichiers.end())
        << ::testing::PrintToString(fichiers);
    EXPECT_NE(texte.find("bon"), std::string::npos) << texte;
    EXPECT_EQ(b.sons.joues(), (std::vector<std::string>{"Tink", "Pop", "Glass"}));
  }
}

// `n` samples of the constructed model's speech as a 16 kHz WAV file.
void ecrire_voix(const std::filesystem::path& chemin, std::size_t n) {
  std::filesystem::create_directories(chemin.parent_path());
  auto ecrivain = moteurs::EcrivainWav::creer(chemin, 16000);
  ASSERT_TRUE(ecrivain.ok());
  for (float x : moteurs::essais::ton(n)) ecrivain->ecrire(static_cast<std::int16_t>(x * 32767));
  ecrivain->mettre_a_jour();
}

// The notes folder's notes and their files, by folder name.
std::map<std::string, std::vector<std::string>> contenu_notes(const std::filesystem::path& notes) {
  std::map<std::string, std::vector<std::string>> contenu;
  std::error_code e;
  for (const auto& d : std::filesystem::directory_iterator(notes, e)) {
    auto& fichiers = contenu[d.path().filename().string()];
    for (const auto& f : std::filesystem::directory_iterator(d.path(), e))
      fichiers.push_back(f.path().filename().string());
    std::sort(fichiers.begin(), fichiers.end());
  }
  return contenu;
}

// The converted files in the bench's data folder.
std::vector<std::filesystem::path> convertis_du_banc(Banc& banc) {
  std::vector<std::filesystem::path> convertis;
  for (const auto& f : std::filesystem::directory_iterator(banc.dossier.chemin()))
    if (f.path().filename().string().starts_with("transcription-en-cours")) convertis.push_back(f.path());
  return convertis;
}

// A converter that runs the real one and then, when `attendre` is given,
// stays until that file exists (30 s at most); it makes `fait` once the
// real one has ended.
std::filesystem::path convertisseur_reel(const std::filesystem::path& script, const std::filesystem::path& fait,
                                         const std::optional<std::filesystem::path>& attendre = std::nullopt) {
  std::ofstream f(script);
  f << "#!/bin/sh\n/usr/bin/ffmpeg \"$@\"\ns=$?\ntouch '" << fait.string() << "'\n";
  if (attendre)
    f << "i=0\nwhile [ ! -e '" << attendre->string() << "' ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n";
  f << "exit $s\n";
  f.close();
  std::filesystem::permissions(script, std::filesystem::perms(0755));
  return script;
}

// The card's duration of each note of the notes folder.
std::vector<float> durees_des_notes(const std::filesystem::path& notes) {
  std::vector<float> durees;
  for (const auto& [dossier, fichiers] : contenu_notes(notes)) {
    auto fiche = noyau::lire_fiche(essais::lire(notes / dossier / "note.json"));
    durees.push_back(fiche ? fiche->duree_s : -1.0f);
  }
  std::sort(durees.begin(), durees.end());
  return durees;
}

// Two desktop sessions of one user turning audio files into notes at the
// same time: the second conversion starts while the first one's file is
// made and not yet imported, and ends first. Each note holds its own file's
// sound, whole (two seconds, and four), and neither conversion's file is
// left.
TEST(BranchementFichier, TwoSessionsConvertingAtOnceEachKeepTheirOwnSound) {
  noyau::essai::DossierTemporaire commun;
  const auto& d = commun.chemin();
  auto regler = [&](const std::filesystem::path& convertisseur) {
    return [&, convertisseur](Banc& banc, Bureau& o) {
      banc.app.poser_dossier_donnees(d);
      noyau::Reglages r = noyau::reglages_par_defaut();
      r.dossier_notes = (d / "notes").string();
      ASSERT_TRUE(noyau::enregistrer_reglages(r, d / "reglages.json").ok());
      o.conversion.programme = convertisseur.string();
    };
  };
  Banc a(regler(convertisseur_reel(d / "a.sh", d / "a-converti", d / "b-converti")));
  Banc b(regler(convertisseur_reel(d / "b.sh", d / "b-converti")));
  a.app.etat.moteur.poser(moteur_bon());
  b.app.etat.moteur.poser(moteur_bon());
  // WAVs under other names: they go through the converter.
  const auto court = a.dossier.chemin() / "message.mp3", long_ = b.dossier.chemin() / "reunion.mp3";
  ecrire_voix(court, 32000);
  ecrire_voix(long_, 64000);
  a.c.fichier_audio_choisi(court.string());
  ASSERT_TRUE(attendre_que([&] { return std::filesystem::exists(d / "a-converti"); }, 60s));
  b.c.fichier_audio_choisi(long_.string());
  EXPECT_EQ(b.sons_apres(1)[0], "Glass") << b.infobulle("");
  EXPECT_EQ(a.sons_apres(1)[0], "Glass") << a.infobulle("");
  const auto notes = d / "notes";
  EXPECT_EQ(durees_des_notes(notes), (std::vector<float>{2.0f, 4.0f}));
  for (const auto& [dossier, fichiers] : contenu_notes(notes))
    EXPECT_NE(std::find(fichiers.begin(), fichiers.end(), "note.mp3"), fichiers.end()) << dossier;
  std::vector<std::string> restes;
  for (const auto& f : std::filesystem::directory_iterator(d))
    if (f.path().filename().string().starts_with("transcription-en-cours"))
      restes.push_back(f.path().filename().string());
  EXPECT_TRUE(restes.empty()) << ::testing::PrintToString(restes);
}

// Audio files chosen under the names of a note's own files, as the program
// wires the choice: each note keeps its card (so it is listed) and its
// text, and its voice is the converted note.wav; a file with an audio name
// is kept itself, under that name in lower case.
TEST(BranchementFichier, AChosenFileNamedLikeANotesOwnFileLeavesTheNoteWhole) {
  std::filesystem::path notes;
  Banc b([&notes](Banc& banc, Bureau& o) {
    notes = notes_du_banc(banc);
    o.conversion.programme = std::string("/usr/bin/ffmpeg");
  });
  b.app.etat.moteur.poser(moteur_bon());
  const struct {
    const char* nom;
    const char* voix;
  } cas[] = {{"reunion.json", "note.wav"}, {"reunion.txt", "note.wav"}, {"REUNION.MP3", "note.mp3"}};
  std::set<std::string> vus;
  for (std::size_t i = 0; i < std::size(cas); ++i) {
    SCOPED_TRACE(cas[i].nom);
    // A WAV under another name: it goes through the converter.
    const auto fichier = b.dossier.chemin() / "choisis" / cas[i].nom;
    ecrire_voix(fichier, 32000);
    b.c.fichier_audio_choisi(fichier.string());
    ASSERT_EQ(b.sons_apres(i + 1)[i], "Glass") << b.infobulle("");
    const auto contenu = contenu_notes(notes);
    ASSERT_EQ(contenu.size(), i + 1);
    for (const auto& [dossier, fichiers] : contenu) {
      if (!vus.insert(dossier).second) continue;
      std::vector<std::string> attendus = {"note.json", "note.md", "note.srt", "note.txt", "note.vtt", cas[i].voix};
      std::sort(attendus.begin(), attendus.end());
      EXPECT_EQ(fichiers, attendus) << dossier;
      EXPECT_TRUE(noyau::lire_fiche(essais::lire(notes / dossier / "note.json")).ok()) << dossier;
      EXPECT_NE(essais::lire(notes / dossier / "note.txt").find("bon"), std::string::npos) << dossier;
    }
  }
  EXPECT_EQ(noyau::lister_notes(notes).size(), std::size(cas));
}

// "Quitter Quillora" while an audio file converts without end: the quit
// stops the conversion, and what the converter started, at once, rather
// than wait for a note the exit would throw away; the loop ends once the
// conversion has given up, its file gone.
TEST(BranchementSortie, AQuitStopsTheConversionUnderWay) {
  noyau::essai::DossierTemporaire scripts;
  const auto convertisseur = scripts.chemin() / "sans-fin.sh";
  const std::string d = scripts.chemin().string();
  std::ofstream(convertisseur) << "#!/bin/sh\necho $$ > '" << d << "/convertisseur'\nsleep 600 &\necho $! > '" << d
                               << "/petit-enfant.tmp'\nmv '" << d << "/petit-enfant.tmp' '" << d
                               << "/petit-enfant'\nwhile :; do echo progress=continue; sleep 0.2; done\n";
  std::filesystem::permissions(convertisseur, std::filesystem::perms(0755));
  Banc b([&](Banc& banc, Bureau& o) {
    (void)notes_du_banc(banc);
    o.conversion.programme = convertisseur.string();
  });
  b.app.etat.moteur.poser(moteur_bon());
  const auto fichier = b.dossier.chemin() / "entretien.mp3";
  ecrire_voix(fichier, 32000);
  b.c.fichier_audio_choisi(fichier.string());
  const auto note_pid = scripts.chemin() / "petit-enfant";
  ASSERT_TRUE(attendre_que([&] { return std::filesystem::exists(note_pid); }, 60s)) << "the conversion has started";
  const pid_t converti_par = std::stoi(essais::lire(scripts.chemin() / "convertisseur"));
  const pid_t petit_enfant = std::stoi(essais::lire(note_pid));
  auto tourne = [](pid_t pid) {
    const std::string etat = essais::lire("/proc/" + std::to_string(pid) + "/stat");
    return !etat.empty() && etat.find(") Z") == std::string::npos;
  };

  bool tourne_encore = true;
  std::vector<std::filesystem::path> convertis;
  ASSERT_TRUE(quitter_jusqu_a_la_fin_de_la_boucle(b, [&] {
    // The converter has been reaped by the time its conversion gives up.
    tourne_encore = tourne(converti_par);
    convertis = convertis_du_banc(b);
  }));
  EXPECT_FALSE(tourne_encore) << "the converter still ran when the loop ended";
  EXPECT_TRUE(attendre_que([&] { return !tourne(petit_enfant); }, 30s)) << "what the converter started still runs";
  EXPECT_TRUE(convertis.empty()) << ::testing::PrintToString(convertis);
  EXPECT_TRUE(contenu_notes(b.dossier.chemin() / "notes").empty());
}

// "Quitter Quillora" while an audio file is being made into a note (its
// transcription held until the quit is asked for): the event loop ends only
// once the note has its text and card, and the converted copy of the file
// is gone by then.
TEST(BranchementSortie, AQuitWaitsForTheAudioFileBeingMadeIntoANote) {
  std::atomic<int> transcriptions{0};
  Banc b([&transcriptions](Banc& banc, Bureau& o) {
    (void)notes_du_banc(banc);
    o.conversion.programme = std::string("/usr/bin/ffmpeg");
    o.moteur.transcrire_note = transcription_jusqu_a_la_sortie(banc.app, transcriptions);
  });
  b.app.etat.moteur.poser(moteur_bon());
  // A WAV under another name: it goes through the converter.
  const auto fichier = b.dossier.chemin() / "entretien.mp3";
  ecrire_voix(fichier, 32000);
  b.c.fichier_audio_choisi(fichier.string());
  ASSERT_TRUE(attendre_que([&] { return transcriptions.load() > 0; }, 60s)) << "the file is being transcribed";
  const auto convertis = convertis_du_banc(b);
  ASSERT_EQ(convertis.size(), 1u);
  const auto converti = convertis[0];

  const std::filesystem::path notes = b.dossier.chemin() / "notes";
  std::map<std::string, std::vector<std::string>> contenu;
  std::string texte;
  bool converti_reste = true;
  ASSERT_TRUE(quitter_jusqu_a_la_fin_de_la_boucle(b, [&] {
    contenu = contenu_notes(notes);
    if (contenu.size() == 1) texte = essais::lire(notes / contenu.begin()->first / "note.txt");
    converti_reste = std::filesystem::exists(converti);
  }));
  ASSERT_EQ(contenu.size(), 1u) << ::testing::PrintToString(contenu);
  const auto& fichiers = contenu.begin()->second;
  EXPECT_NE(std::find(fichiers.begin(), fichiers.end(), "note.json"), fichiers.end())
      << ::testing::PrintToString(fichiers);
  EXPECT_NE(texte.find("bon"), std::string::npos) << texte;
  EXPECT_FALSE(converti_reste);
}

// Once a quit has begun (the loop not yet ended), a shortcut starts no
// dictation or note and a chosen audio file is not taken: the exit would cut
// them off. Each is refused as when the program is busy.
TEST(BranchementSortie, NothingStartsOnceAQuitHasBegun) {
  std::filesystem::path notes;
  Banc b([&notes](Banc& banc, Bureau&) { notes = notes_du_banc(banc); });
  b.app.etat.moteur.poser(moteur_bon());
  micro_qui_parle(b);
  const auto fichier = b.dossier.chemin() / "memo.wav";
  ecrire_voix(fichier, 32000);
  actions_menu(b.c).quitter();

  const struct {
    const char* nom;
    std::function<void()> demarrer;
  } cas[] = {
      {"dictation",
       [&] {
         b.presser(DICTER);
         b.relacher(DICTER);
       }},
      {"retouch",
       [&] {
         b.presser(RETOUCHER);
         b.relacher(RETOUCHER);
       }},
      {"note",
       [&] {
         b.presser(NOTER);
         b.relacher(NOTER);
       }},
      {"audio file", [&] { b.c.fichier_audio_choisi(fichier.string()); }},
  };
  for (std::size_t i = 0; i < std::size(cas); ++i) {
    SCOPED_TRACE(cas[i].nom);
    cas[i].demarrer();
    EXPECT_EQ(b.sons_apres(i + 1, 10s)[i], "Funk");
    EXPECT_FALSE(b.enregistre());
    EXPECT_FALSE(b.app.etat.note_en_cours.avec([](const auto& n) { return n.has_value(); }));
  }
  EXPECT_EQ(b.c.etat_flux.notes_lancees.load(), 0u);
  EXPECT_TRUE(contenu_notes(notes).empty()) << ::testing::PrintToString(contenu_notes(notes));
}

// The next start after a quit whose wait ran out (a very slow machine), or
// after a killed run: each of the program's own note folders that holds a
// voice and no card is completed from its voice, as a note's end would, its
// pieces written while it recorded made again. A finished note, one another
// run is still recording, one of this run and a folder that is no note are
// left as they are.
TEST(BranchementDemarrage, TheNextStartCompletesTheNotesAnEarlierRunLeftWithoutTheirCard) {
  std::filesystem::path notes;
  Banc b([&notes](Banc& banc, Bureau&) { notes = notes_du_banc(banc); });
  b.app.etat.moteur.poser(moteur_bon());
  const struct {
    const char* nom;
    bool carte;     // note.json written
    bool tenue;     // still recorded by another run
    bool ancienne;  // its voice changed before the start
    bool reprise;   // completed
  } cas[] = {
      {"2026-03-01 09h15", false, false, true, true},   {"2026-03-01 09h15 (2)", false, false, true, true},
      {"2026-03-01 09h16", true, false, true, false},   {"2026-03-01 09h17", false, true, true, false},
      {"2026-03-01 09h18", false, false, false, false}, {"Cours 09h15", false, false, true, false},
  };
  // Another run's note as it records: open, its voice written so far.
  std::optional<moteurs::NoteOuverte> tenue;
  for (const auto& k : cas) {
    const auto dossier = notes / k.nom;
    if (k.tenue) {
      auto ouverte = moteurs::ouvrir_note(notes, k.nom, 1, 16000);
      ASSERT_TRUE(ouverte.ok()) << ouverte.message();
      tenue.emplace(std::move(*ouverte));
      moteurs::ajouter_audio_note(*tenue, moteurs::essais::ton(32000));
    } else {
      ecrire_voix(dossier / "note.wav", 32000);
    }
    essais::ecrire(dossier / "note.txt", "morceau");
    if (k.carte) essais::ecrire(dossier / "note.json", "{}");
    // Set to the instant, finer than the file system's own clock.
    std::filesystem::last_write_time(dossier / "note.wav", std::filesystem::file_time_type::clock::now() -
                                                               (k.ancienne ? std::chrono::hours(1) : 0h));
  }
  const auto avant = contenu_notes(notes);

  b.c.reprendre_notes();
  const auto finie = [&](const std::string& nom) {
    for (const auto& [dossier, fichiers] : contenu_notes(notes))
      if (dossier.starts_with(nom + " - ") && std::find(fichiers.begin(), fichiers.end(), "note.md") != fichiers.end())
        return dossier;
    return std::string();
  };
  ASSERT_TRUE(attendre_que([&] { return !finie(cas[0].nom).empty() && !finie(cas[1].nom).empty(); }, 60s))
      << ::testing::PrintToString(contenu_notes(notes));
  ASSERT_TRUE(attendre_fils_du_flux(b.c, 30s));
  const auto apres = contenu_notes(notes);
  for (const auto& k : cas) {
    SCOPED_TRACE(k.nom);
    if (k.reprise) {
      const std::string dossier = finie(k.nom);
      EXPECT_EQ(apres.count(k.nom), 0u);
      const std::string texte = essais::lire(notes / dossier / "note.txt");
      EXPECT_NE(texte.find("bon"), std::string::npos) << texte;
      EXPECT_EQ(texte.find("morceau"), std::string::npos) << texte;
      EXPECT_TRUE(std::filesystem::exists(notes / dossier / "note.json"));
      EXPECT_TRUE(std::filesystem::exists(notes / dossier / "note.wav"));
    } else {
      ASSERT_EQ(apres.count(k.nom), 1u);
      EXPECT_EQ(apres.at(k.nom), avant.at(k.nom));
    }
  }
  EXPECT_EQ(apres.size(), avant.size());
  // Announced as a saved note is, without a sound: nothing was pressed.
  EXPECT_TRUE(attendre_que(
      [&] {
        b.boucle.vider();
        return std::any_of(b.zone.appels.begin(), b.zone.appels.end(), [](const auto& a) {
          return a.quoi == "infobulle" && a.valeur.value_or("").starts_with("Note enregistrée : ");
        });
      },
      10s));
  EXPECT_TRUE(b.sons.joues().empty()) << ::testing::PrintToString(b.sons.joues());
}

// What the tray's tooltips so far said that begins with `debut`: the line
// each adds last (a notice of the start's note work is shown with those
// before it).
std::vector<std::string> infobulles(Banc& b, const std::string& debut) {
  b.boucle.vider();
  std::vector<std::string> vues;
  for (const auto& a : b.zone.appels) {
    if (a.quoi != "infobulle" || !a.valeur) continue;
    const std::string ligne = a.valeur->substr(a.valeur->rfind('\n') + 1);
    if (ligne.starts_with(debut)) vues.push_back(ligne);
  }
  return vues;
}

// Sets every file of the folder to an hour ago: left by an earlier run.
void vieillir(const std::filesystem::path& dossier) {
  const auto autrefois = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  for (const auto& f : std::filesystem::directory_iterator(dossier)) std::filesystem::last_write_time(f, autrefois);
}

// An audio file being made into a note when the run ends (a quit whose wait
// ran out, a logout, a kill: here the run "ends" at its first piece, and its
// import folder is kept as it then was) leaves part of the file's voice. The
// next start does not take it for a recording cut off, which it would
// complete into a note of the part read so far, looking whole: it removes
// it and the tray names the file the user chose, still where it was.
TEST(BranchementDemarrage, AnImportCutOffIsRemovedAtTheNextStartAndTheTrayNamesItsFile) {
  std::filesystem::path notes;
  const std::filesystem::path laisse = std::filesystem::temp_directory_path() /
                                       ("branchement_import_coupe_" + std::to_string(::getpid()));
  std::atomic<int> transcriptions{0};
  Banc b([&](Banc& banc, Bureau& o) {
    notes = notes_du_banc(banc);
    // The real converter: the cut comes in the import of what it made.
    o.conversion.programme = std::string("/usr/bin/ffmpeg");
    o.moteur.transcrire_note =
        [&notes, &laisse, &transcriptions](
            const moteurs::ContexteNote& contexte,
            std::span<const float> echantillons) -> noyau::Resultat<std::vector<moteurs::Segment>> {
      if (transcriptions++ > 0) return moteurs::transcrire_segments_note(contexte, echantillons);
      std::filesystem::copy(notes, laisse, std::filesystem::copy_options::recursive);
      return noyau::Erreur{"transcription impossible : fin du programme"};
    };
  });
  b.app.etat.moteur.poser(moteur_bon());
  // 30 s under another name: converted, and a first piece cut at 28 s at most.
  const auto fichier = b.dossier.chemin() / "entretien du 3 mars.mp3";
  ecrire_voix(fichier, 16000 * 30);
  b.c.fichier_audio_choisi(fichier.string());
  ASSERT_EQ(b.sons_apres(1)[0], "Basso");
  ASSERT_TRUE(attendre_fils_du_flux(b.c, 30s));
  ASSERT_EQ(contenu_notes(laisse).size(), 1u) << "the import's folder as the end of the run left it";
  ASSERT_TRUE(contenu_notes(notes).empty());
  const std::string nom = contenu_notes(laisse).begin()->first;
  std::filesystem::rename(laisse / nom, notes / nom);
  std::filesystem::remove_all(laisse);
  vieillir(notes / nom);

  b.c.reprendre_notes();
  ASSERT_TRUE(attendre_fils_du_flux(b.c, 60s));
  EXPECT_TRUE(contenu_notes(notes).empty()) << ::testing::PrintToString(contenu_notes(notes));
  EXPECT_EQ(transcriptions.load(), 1);
  EXPECT_EQ(infobulles(b, "Transcription interrompue"),
            std::vector<std::string>{
                "Transcription interrompue par l'arrêt de Quillora, aucune note n'a été faite de : " +
                fichier.filename().string() + " (le fichier est toujours à sa place : choisissez-le de nouveau)"});
  EXPECT_TRUE(infobulles(b, "Note enregistrée").empty());
  EXPECT_EQ(b.sons.joues(), std::vector<std::string>{"Basso"});
}

// One start that removes a cut import, completes a cut recording and
// leaves a folder holding a user's file: the tray's last notice still names
// the file to choose again, with the note and the folder, under "⚠".
TEST(BranchementDemarrage, TheStartsNoticesOfItsNoteWorkNeverCoverOneAnother) {
  std::filesystem::path notes;
  Banc b([&](Banc& banc, Bureau&) { notes = notes_du_banc(banc); });
  b.app.etat.moteur.poser(moteur_bon());
  std::filesystem::create_directories(notes / "2026-03-01 09h15");
  essais::ecrire(notes / "2026-03-01 09h15" / "note.import", "/home/u/seminaire.mp3");
  ecrire_voix(notes / "2026-03-01 09h15" / "note.wav", 16000);
  ecrire_voix(notes / "2026-03-01 09h16" / "note.wav", 32000);
  ecrire_voix(notes / "2026-03-01 09h17" / "note.wav", 16000);
  std::filesystem::create_directories(notes / "2026-03-01 09h17");
  essais::ecrire(notes / "2026-03-01 09h17" / "vacances.jpg", "jpg");
  for (const char* nom : {"2026-03-01 09h15", "2026-03-01 09h16", "2026-03-01 09h17"}) vieillir(notes / nom);

  b.c.reprendre_notes();
  ASSERT_TRUE(attendre_fils_du_flux(b.c, 60s));
  b.boucle.vider();
  std::optional<std::string> titre, infobulle;
  for (const auto& a : b.zone.appels) {
    if (a.quoi == "titre") titre = a.valeur;
    if (a.quoi == "infobulle") infobulle = a.valeur;
  }
  ASSERT_TRUE(infobulle);
  const std::vector<std::string> lignes = noyau::texte::lignes(*infobulle);
  ASSERT_EQ(lignes.size(), 3u) << *infobulle;
  EXPECT_EQ(lignes[0],
            "Transcription interrompue par l'arrêt de Quillora, aucune note n'a été faite de : seminaire.mp3 (le "
            "fichier est toujours à sa place : choisissez-le de nouveau)");
  EXPECT_TRUE(lignes[1].starts_with("Note enregistrée : ")) << lignes[1];
  EXPECT_EQ(lignes[2],
            "Dossier laissé tel quel (il contient d'autres fichiers que ceux d'une note) : 2026-03-01 09h17");
  EXPECT_EQ(titre, std::optional<std::string>("⚠"));
}

// A note folder whose completion fails (a voice header no recording has,
// here one claiming 32,767 channels at 768 kHz, or anything thrown on the
// way) is said once in the tray and kept as it is, and the notes after it
// are still completed; the next start does not try it again.
TEST(BranchementDemarrage, ANoteThatCannotBeCompletedIsSaidOnceAndKeptAsItIs) {
  std::filesystem::path notes;
  std::atomic<int> transcriptions{0};
  Banc b([&](Banc& banc, Bureau& o) {
    notes = notes_du_banc(banc);
    o.moteur.transcrire_note = [&transcriptions](const moteurs::ContexteNote& contexte,
                                                 std::span<const float> echantillons) {
      ++transcriptions;
      if (echantillons.size() == 24000) throw std::bad_alloc();
      return moteurs::transcrire_segments_note(contexte, echantillons);
    };
  });
  b.app.etat.moteur.poser(moteur_bon());
  const moteurs::essais::DescriptionWav hostile{.canaux = 32767, .frequence = 768000};
  std::filesystem::create_directories(notes / "2026-03-01 09h15");
  essais::ecrire(notes / "2026-03-01 09h15" / "note.wav",
                 moteurs::essais::fichier_wav(hostile, std::string(4 * 32767 * 2, '\x10')));
  ecrire_voix(notes / "2026-03-01 09h16" / "note.wav", 24000);
  ecrire_voix(notes / "2026-03-01 09h17" / "note.wav", 32000);
  for (const char* nom : {"2026-03-01 09h15", "2026-03-01 09h16", "2026-03-01 09h17"}) vieillir(notes / nom);
  const std::string voix_hostile = essais::lire(notes / "2026-03-01 09h15" / "note.wav");
  const std::string voix_lancee = essais::lire(notes / "2026-03-01 09h16" / "note.wav");

  b.c.reprendre_notes();
  ASSERT_TRUE(attendre_fils_du_flux(b.c, 60s));
  const auto apres = contenu_notes(notes);
  ASSERT_EQ(apres.size(), 3u) << ::testing::PrintToString(apres);
  EXPECT_TRUE(std::any_of(apres.begin(), apres.end(), [](const auto& note) {
    return note.first.starts_with("2026-03-01 09h17 - ") &&
           std::find(note.second.begin(), note.second.end(), "note.json") != note.second.end();
  })) << "the note after them is completed";
  for (const char* nom : {"2026-03-01 09h15", "2026-03-01 09h16"}) {
    SCOPED_TRACE(nom);
    ASSERT_EQ(apres.count(nom), 1u);
    EXPECT_EQ(std::count(apres.at(nom).begin(), apres.at(nom).end(), "note.json"), 0);
  }
  EXPECT_EQ(essais::lire(notes / "2026-03-01 09h15" / "note.wav"), voix_hostile);
  EXPECT_EQ(essais::lire(notes / "2026-03-01 09h16" / "note.wav"), voix_lancee);
  const std::vector<std::string> dites = {
      "Note laissée inachevée : 2026-03-01 09h15 (fichier audio illisible : not the layout of a note's voice (32767 "
      "channels, 16 bits, 768000 Hz)) ; sa voix reste dans son dossier",
      "Note laissée inachevée : 2026-03-01 09h16 (erreur interne : std::bad_alloc) ; sa voix reste dans son dossier"};
  EXPECT_EQ(infobulles(b, "Note laissée inachevée"), dites);
  const int faites = transcriptions.load();

  // The next start.
  b.c.reprendre_notes();
  ASSERT_TRUE(attendre_fils_du_flux(b.c, 60s));
  EXPECT_EQ(infobulles(b, "Note laissée inachevée"), dites);
  EXPECT_EQ(transcriptions.load(), faites);
  EXPECT_EQ(essais::lire(notes / "2026-03-01 09h16" / "note.wav"), voix_lancee);
}

// Whatever a thread of the flow throws ends that thread alone, with one line
// on standard error: the process goes on.
TEST(BranchementFils, WhatAThreadOfTheFlowThrowsEndsThatThreadAlone) {
  Banc b([](Banc& banc, Bureau& o) {
    (void)notes_du_banc(banc);
    o.moteur.transcrire_note = [](const moteurs::ContexteNote&,
                                  std::span<const float>) -> noyau::Resultat<std::vector<moteurs::Segment>> {
      throw std::runtime_error("panne au milieu du fichier");
    };
  });
  b.app.etat.moteur.poser(moteur_bon());
  const auto fichier = b.dossier.chemin() / "memo.wav";
  ecrire_voix(fichier, 32000);
  ::testing::internal::CaptureStderr();
  b.c.fichier_audio_choisi(fichier.string());
  const bool fini = attendre_fils_du_flux(b.c, 60s);
  const std::string erreurs = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(fini);
  EXPECT_NE(erreurs.find("Quillora : fil « fichier audio » arrêté : panne au milieu du fichier\n"), std::string::npos)
      << erreurs;
  // The import's busy flag went down with the thread: dictations go on.
  EXPECT_FALSE(b.app.etat.redaction_en_cours.copie());
}

// A dictation's job and a voice note whose thread throws lower what their
// start raised: nothing is refused after them, Escape goes back to the
// other applications, and a quit does not wait for them.
TEST(BranchementFils, AJobOrANoteThatThrowsLeavesNothingRefused) {
  struct Cas {
    const char* nom;
    noyau::Mode mode;
    void (*regler)(Banc&, Bureau&, std::shared_ptr<std::atomic<bool>>);
  };
  const Cas cas[] = {
      {"dictation job", DICTER,
       [](Banc&, Bureau& o, std::shared_ptr<std::atomic<bool>> panne) {
         o.redaction.choisir = [panne, choisir = o.redaction.choisir] {
           if (panne->exchange(false)) throw std::runtime_error("panne de la rédaction");
           return choisir();
         };
       }},
      {"voice note", NOTER,
       [](Banc& banc, Bureau&, std::shared_ptr<std::atomic<bool>> panne) {
         banc.micro = [panne](std::span<const std::string>) -> noyau::Resultat<moteurs::Capture> {
           if (panne->exchange(false)) throw std::runtime_error("panne du micro");
           return noyau::Erreur{"aucun micro"};
         };
       }},
  };
  const std::string echap = texte_echap(noyau::reglages_par_defaut());
  for (const Cas& k : cas) {
    SCOPED_TRACE(k.nom);
    auto panne = std::make_shared<std::atomic<bool>>(true);
    Banc b([&](Banc& banc, Bureau& o) {
      (void)notes_du_banc(banc);
      k.regler(banc, o, panne);
    });
    b.app.etat.moteur.poser(moteur_bon());
    // The press that starts and the one that stops (for a dictation, the
    // job starts at its stop; a note's thread throws as it opens the
    // microphone, before the second press).
    ::testing::internal::CaptureStderr();
    b.presser(k.mode);
    b.relacher(k.mode);
    if (k.mode == DICTER) {
      b.presser(k.mode);
      b.relacher(k.mode);
    }
    ASSERT_TRUE(attendre_fils_du_flux(b.c, 30s));
    const std::string erreurs = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(panne->load()) << "the double threw";
    EXPECT_NE(
        erreurs.find(std::string("Quillora : fil « ") + (k.mode == NOTER ? "note" : "tâche") + " » arrêté : panne"),
        std::string::npos)
        << erreurs;

    EXPECT_FALSE(b.raccourcis.enregistre(echap)) << "Escape is given back";
    EXPECT_FALSE(b.app.etat.redaction_en_cours.copie());
    EXPECT_EQ(b.c.etat_flux.redactions_en_attente.load(), 0u);
    EXPECT_FALSE(b.app.etat.note_en_cours.avec([](const auto& n) { return n.has_value(); }));
    EXPECT_TRUE(b.app.etat.notes_en_vol.attendre_aucun(std::chrono::steady_clock::now()))
        << "a quit would wait for a note that is not there";
    EXPECT_FALSE(b.c.occupe()) << "an update install would be refused";
    b.boucle.vider();
    EXPECT_EQ(b.sons.joues().back(), "Basso") << "the failure is heard";

    // A later dictation and note start; an audio file is made a note.
    b.presser(DICTER);
    b.relacher(DICTER);
    EXPECT_TRUE(b.enregistre()) << "a dictation starts";
    b.presser(DICTER);
    b.relacher(DICTER);
    ASSERT_TRUE(attendre_fils_du_flux(b.c, 30s));
    const std::uint64_t notes = b.c.etat_flux.notes_lancees.load();
    b.presser(NOTER);
    b.relacher(NOTER);
    EXPECT_EQ(b.c.etat_flux.notes_lancees.load(), notes + 1) << "a note starts";
    ASSERT_TRUE(attendre_fils_du_flux(b.c, 30s));
    const std::size_t avant = b.sons.joues().size();
    const auto fichier = b.dossier.chemin() / "memo.wav";
    ecrire_voix(fichier, 32000);
    b.c.fichier_audio_choisi(fichier.string());
    ASSERT_TRUE(attendre_fils_du_flux(b.c, 60s));
    EXPECT_EQ(b.sons_apres(avant + 1).back(), "Glass") << "the audio file is made a note";
    EXPECT_FALSE(b.raccourcis.enregistre(echap));
  }
}

// Every start whose thread the system refuses (the session's task limit
// reached), or whose thread's body throws before its first step: what the
// start raised goes down with it, Escape goes back to the other
// applications, a start the user asked for says why nothing happened, and a
// dictation, a note and a retouch each start afterwards.
TEST(BranchementFils, EveryLaunchThatFailsLeavesNothingRaised) {
  struct Cas {
    const char* fil;  // the thread's name
    // The user's action that starts it (and whatever ends what it started).
    void (*agir)(Banc&);
    bool dit;  // a refusal tells the user
  };
  // The dictation's stop, when its start went through.
  const auto dicter_et_arreter = [](Banc& b) {
    b.presser(DICTER);
    b.relacher(DICTER);
    if (!b.enregistre()) return;
    b.presser(DICTER);
    b.relacher(DICTER);
  };
  const Cas cas[] = {
      {"tâche", dicter_et_arreter, true},
      {"lecture de l'écran", dicter_et_arreter, true},
      // Its session, once stored, is taken back by the thread's end.
      {"capture",
       [](Banc& b) {
         b.presser(DICTER);
         b.relacher(DICTER);
       },
       true},
      {"sélection",
       [](Banc& b) {
         b.presser(RETOUCHER);
         b.relacher(RETOUCHER);
         b.selection_traitee();
         if (b.enregistre()) {
           b.presser(RETOUCHER);
           b.relacher(RETOUCHER);
         }
       },
       true},
      {"note",
       [](Banc& b) {
         b.presser(NOTER);
         b.relacher(NOTER);
       },
       true},
      {"lecture à voix haute",
       [](Banc& b) {
         b.presser(noyau::Mode::lire);
         b.relacher(noyau::Mode::lire);
       },
       true},
      {"recoller",
       [](Banc& b) {
         ASSERT_TRUE(noyau::ajouter_historique(b.dossier.chemin() / "historique.json",
                                               noyau::Dictee{"2026-01-01T10:00:00", "dicter", "Bonjour"}));
         b.presser(noyau::Mode::recoller);
         b.relacher(noyau::Mode::recoller);
       },
       true},
      {"fichier audio",
       [](Banc& b) {
         const auto fichier = b.dossier.chemin() / "memo.wav";
         ecrire_voix(fichier, 32000);
         b.c.fichier_audio_choisi(fichier.string());
       },
       true},
      {"notes reprises", [](Banc& b) { b.c.reprendre_notes(); }, false},
      // The M4A export of a recorded note, started as the note ends.
      {"export",
       [](Banc& b) {
         micro_qui_parle(b);
         b.presser(NOTER);
         b.relacher(NOTER);
         ASSERT_TRUE(b.sons.attendre(1, 30s));
         b.presser(NOTER);
         b.relacher(NOTER);
       },
       false},
      // The exports an earlier run's end cut off, made again at the start.
      {"exports repris",
       [](Banc& b) {
         const auto dossier = notes_du_banc(b) / "2026-03-01 09h15";
         std::filesystem::create_directories(dossier);
         ecrire_voix(dossier / "note.wav", 16000);
         std::ofstream(dossier / "note.json")
             << noyau::fiche_en_json(noyau::Fiche{"2026-03-01T09:15:00", 1, "Réunion", "fr", 1});
         std::ofstream(dossier / MARQUE_EXPORT);
         vieillir(dossier);
         b.c.reprendre_notes();
       },
       false},
      // A partial of the live text, while a dictation records with the strip on.
      {"texte en direct",
       [](Banc& b) {
         ASSERT_TRUE(b.app.reglages
                         .modifier([](noyau::Reglages& r) {
                           r.texte_en_direct = true;
                           return true;
                         })
                         .ok());
         micro_qui_parle(b);
         b.presser(DICTER);
         b.relacher(DICTER);
         ASSERT_TRUE(attendre_que([] { return noyau::pannes_fil_a_venir("texte en direct") == 0; }, 30s));
         b.presser(DICTER);
         b.relacher(DICTER);
       },
       false},
      // A note's post to the webhook, once an audio file is made a note.
      {"publication webhook",
       [](Banc& b) {
         ASSERT_TRUE(b.app.reglages
                         .modifier([](noyau::Reglages& r) {
                           r.webhook_adresse = "http://127.0.0.1:9/h";
                           return true;
                         })
                         .ok());
         const auto fichier = b.dossier.chemin() / "memo.wav";
         ecrire_voix(fichier, 32000);
         b.c.fichier_audio_choisi(fichier.string());
       },
       false},
  };
  const std::string echap = texte_echap(noyau::reglages_par_defaut());
  const std::string refus =
      "le système refuse de lancer une tâche de plus (trop de programmes ouverts ?) : rien n'a "
      "été fait, réessayez";
  for (const Cas& k : cas) {
    for (const noyau::PanneFil panne : {noyau::PanneFil::refus, noyau::PanneFil::exception}) {
      const bool refusee = panne == noyau::PanneFil::refus;
      SCOPED_TRACE(std::string(k.fil) + (refusee ? ", refused" : ", throwing"));
      Banc b([](Banc& banc, Bureau&) { (void)notes_du_banc(banc); });
      b.app.etat.moteur.poser(moteur_bon());
      ::testing::internal::CaptureStderr();
      noyau::provoquer_panne_fil(k.fil, panne);
      k.agir(b);
      ASSERT_TRUE(attendre_fils_du_flux(b.c, 60s));
      ASSERT_EQ(noyau::pannes_fil_a_venir(k.fil), 0u) << "the launch was reached";
      b.boucle.vider();
      const std::string erreurs = ::testing::internal::GetCapturedStderr();
      // The webhook's thread is the account's, not one of the flow's: nothing
      // waits for it, so only its refusal is sure to be written by now.
      if (refusee || std::string_view(k.fil) != "publication webhook") {
        EXPECT_NE(erreurs.find(std::string("Quillora : fil « ") + k.fil + (refusee ? " » impossible" : " » arrêté")),
                  std::string::npos)
            << erreurs;
      }

      EXPECT_FALSE(b.raccourcis.enregistre(echap)) << "Escape is given back";
      EXPECT_FALSE(b.enregistre());
      EXPECT_FALSE(b.app.etat.redaction_en_cours.copie());
      EXPECT_EQ(b.c.etat_flux.redactions_en_attente.load(), 0u);
      EXPECT_FALSE(b.app.etat.note_en_cours.avec([](const auto& n) { return n.has_value(); }));
      EXPECT_EQ(b.app.etat.notes_en_vol.nombre(), 0u) << "a quit would wait for a note that is not there";
      EXPECT_FALSE(b.app.etat.selection_en_lecture.load());
      EXPECT_FALSE(b.c.occupe());
      if (refusee && k.dit) {
        EXPECT_EQ(b.infobulle(refus), refus);
        EXPECT_EQ(b.sons.joues().back(), "Basso");
      }

      // A dictation, a note and a retouch each start.
      b.presser(DICTER);
      b.relacher(DICTER);
      EXPECT_TRUE(b.enregistre()) << "a dictation starts";
      b.presser(DICTER);
      b.relacher(DICTER);
      ASSERT_TRUE(attendre_fils_du_flux(b.c, 30s));
      const std::uint64_t notes = b.c.etat_flux.notes_lancees.load();
      b.presser(NOTER);
      b.relacher(NOTER);
      EXPECT_EQ(b.c.etat_flux.notes_lancees.load(), notes + 1) << "a note starts";
      // Ended as its second press would, whether or not it could record.
      if (auto note = b.app.etat.note_en_cours.echanger(std::nullopt)) note->envoyer(false);
      ASSERT_TRUE(attendre_fils_du_flux(b.c, 30s));
      const int lues = b.selections_lues.load();
      b.presser(RETOUCHER);
      b.relacher(RETOUCHER);
      b.selection_traitee();
      EXPECT_EQ(b.selections_lues.load(), lues + 1);
      EXPECT_TRUE(b.enregistre()) << "a retouch starts";
      b.presser(RETOUCHER);
      b.relacher(RETOUCHER);
      ASSERT_TRUE(attendre_fils_du_flux(b.c, 30s));
      b.boucle.vider();
      EXPECT_FALSE(b.raccourcis.enregistre(echap));
    }
  }
}

// --- a drafted dictation with no drafting service ---------------------------------

TEST(BranchementRedaction, WithNoDraftingServiceTheTranscriptIsKeptOnTheClipboardAndInTheHistory) {
  Banc b;
  b.app.etat.moteur.poser(moteur_bon());
  std::ofstream(b.dossier.chemin() / "reglages.json") << R"({"garder_historique": true})";
  micro_qui_parle(b);
  b.presser(DICTER);
  b.relacher(DICTER);
  ASSERT_EQ(b.sons_apres(1)[0], "Tink");
  b.presser(DICTER);
  b.relacher(DICTER);
  const auto sons = b.sons_apres(3);
  EXPECT_EQ(sons[1], "Pop");
  EXPECT_EQ(sons[2], "Basso");
  const std::string avis =
      "aucun service de rédaction configuré : la transcription est dans le presse-papiers (Ctrl+V)";
  EXPECT_EQ(b.infobulle(avis), avis);

  const auto historique = noyau::charger_historique(b.dossier.chemin() / "historique.json");
  ASSERT_EQ(historique.size(), 1u);
  EXPECT_EQ(historique[0].mode, "dicter");
  EXPECT_NE(historique[0].texte.find("bon bon"), std::string::npos) << historique[0].texte;
  EXPECT_EQ(presse_papiers().lire_texte(), historique[0].texte);
  EXPECT_TRUE(presse_papiers().est_masque()) << "kept out of clipboard histories";
  // The window was read at the start through the bench's helper, and
  // nothing was pasted: no program of the desktop was started.
  EXPECT_EQ(b.demandes_aide(), std::vector<std::string>{"lire"});
}

// --- a desktop the bench did not give ---------------------------------------------

// The flow reaches the desktop only through what the start-up hands it: a
// need the bench did not give stops the program with its name, where it
// used to reach the session's own (the sound theme, the clipboard, the
// helper beside the program, ffmpeg, the release model).
TEST(BranchementDeathTest, ANeedTheBenchDidNotGiveStopsWithItsName) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Cas {
    const char* besoin;
    void (*regler)(Banc&, Bureau&);
    void (*lancer)(Banc&);
  };
  // A need met on a thread of the flow: the test waits for it.
  static constexpr auto attendre = [] { std::this_thread::sleep_for(30s); };
  const Cas cas[] = {
      {"son.jouer", [](Banc&, Bureau& o) { o.son.jouer = MoyensSon{}.jouer; }, [](Banc& b) { b.presser(NOTER); }},
      {"presse_papiers", [](Banc&, Bureau& o) { o.presse_papiers = nullptr; },
       [](Banc& b) {
         ASSERT_TRUE(noyau::ajouter_historique(b.dossier.chemin() / "historique.json",
                                               noyau::Dictee{"2026-01-01T10:00:00", "dicter", "merci"}));
         b.c.recoller();
         attendre();
       }},
      {"aide.lire_fenetre", [](Banc&, Bureau& o) { o.aide.lire_fenetre = MoyensAide{}.lire_fenetre; },
       [](Banc& b) {
         b.app.etat.moteur.poser(moteur_bon());
         b.presser(DICTER);
         b.relacher(DICTER);
         attendre();
       }},
      {"conversion.programme", [](Banc&, Bureau&) {},
       [](Banc& b) {
         b.app.etat.moteur.poser(moteur_bon());
         const auto fichier = b.dossier.chemin() / "entretien.mp3";
         ecrire_voix(fichier, 32000);
         b.c.fichier_audio_choisi(fichier.string());
         attendre();
       }},
      {"modele", [](Banc&, Bureau&) {}, [](Banc& b) { b.c.fil_modele(); }},
  };
  for (const Cas& k : cas) {
    SCOPED_TRACE(k.besoin);
    EXPECT_DEATH(
        {
          Banc b([&k](Banc& banc, Bureau& o) { k.regler(banc, o); });
          k.lancer(b);
        },
        std::string("moyen du bureau non fourni : ") + k.besoin);
  }
}

// --- Escape at each stage of a dictation ------------------------------------------

// A point of the flow that a test may hold: the flow says it got there and
// waits until the test lets it go.
class Etape {
 public:
  Etape() { porte_.ouvrir(); }
  void tenir() { porte_.fermer(); }
  void lacher() { porte_.ouvrir(); }
  void passer() {
    atteinte_ = true;
    porte_.passer();
  }
  bool atteinte() const { return atteinte_.load(); }

 private:
  Porte porte_;
  std::atomic<bool> atteinte_{false};
};

noyau::LectureBrute fenetre_mail(std::string valeur) {
  noyau::LectureBrute l;
  l.application = "mail";
  l.identifiant = "org.mail";
  l.titre_fenetre = "Nouveau message";
  l.champ_actif = noyau::ChampActif{"entry", std::move(valeur), std::nullopt, {}, {}};
  return l;
}

// A shell whose helper pastes into a mail window, with a drafting service,
// and a hold point at each stage of a dictation's job.
struct BancEchap {
  Etape lecture, redaction, avant_touches, apres_touches;
  std::mutex verrou;
  std::vector<std::string> colles;  // the clipboard's text at each press of the paste keys
  std::unique_ptr<Banc> banc;

  BancEchap() {
    banc = std::make_unique<Banc>([this](Banc& b, Bureau& o) {
      b.horloge.avant_touches = [this] { avant_touches.passer(); };
      o.aide.lire_fenetre = [this] {
        lecture.passer();
        ++fenetres_lues;
        return noyau::Resultat<noyau::LectureBrute>(fenetre_vue(champ));
      };
      MoyensRedaction r;
      r.choisir = [] {
        return noyau::Resultat<moteurs::redaction::Fournisseur>(moteurs::redaction::Mistral{"c", "m"});
      };
      r.appeler = [this](const auto&, const std::string&, const std::string&) {
        redaction.passer();
        return noyau::Resultat<moteurs::redaction::ReponseRedaction>(
            moteurs::redaction::ReponseRedaction{"Bonjour Marc.", 1, 2});
      };
      r.horloge = &b.app.horloge();
      o.redaction = r;
      o.aide.coller = [this](const std::vector<std::string>&) {
        {
          std::lock_guard v(verrou);
          colles.push_back(presse_papiers().lire_texte().value_or(""));
        }
        apres_touches.passer();
        return noyau::Resultat<FinCollage>(FinCollage{0, "{}"});
      };
      // The field shows what the keys pasted.
      o.aide.lire_champ = [this] {
        std::lock_guard v(verrou);
        ordre.emplace_back("champ");
        return noyau::Resultat<noyau::LectureBrute>(fenetre_vue(champ + (colles.empty() ? "" : colles.back())));
      };
      // The engine's run, which may end only once the field has been read
      // (a guard against a hang, not a bound on any speed).
      o.moteur.transcrire = [this, transcrire = o.moteur.transcrire](
                                const moteurs::Moteur& moteur, std::span<const float> echantillons,
                                std::string_view langue, const std::vector<std::string>& mots) {
        auto texte = transcrire(moteur, echantillons, langue, mots);
        if (transcription_apres_champ)
          (void)attendre_que(
              [this] {
                std::lock_guard v(verrou);
                return !ordre.empty();
              },
              30s);
        std::lock_guard v(verrou);
        ordre.emplace_back("transcription");
        return texte;
      };
    });
    Banc& b = *banc;
    b.app.etat.moteur.poser(moteur_bon());
    std::ofstream(b.dossier.chemin() / "reglages.json") << R"({"garder_historique": true, "entree_apres_brut": false})";
    micro_qui_parle(b);
  }
  std::vector<std::string> colles_() {
    std::lock_guard v(verrou);
    return colles;
  }
  // The field's readings and the engine's runs, in the order they ended.
  std::vector<std::string> ordre_() {
    std::lock_guard v(verrou);
    return ordre;
  }
  std::vector<std::string> ordre;
  // Whether a run waits for a reading of the field before it ends.
  std::atomic<bool> transcription_apres_champ{false};

  // The mail's field before the dictation; set before the first press.
  std::string champ;
  // Whether a key grab holds the keyboard: as on X, the window in front then
  // shows no focused field.
  std::atomic<bool> champ_cache{false};
  // Whether another application than the mail is in front.
  std::atomic<bool> autre_application{false};
  std::atomic<int> fenetres_lues{0};
  noyau::LectureBrute fenetre_vue(std::string valeur) const {
    noyau::LectureBrute l = fenetre_mail(std::move(valeur));
    if (autre_application) {
      l.application = "editeur";
      l.identifiant = "org.editeur";
    }
    if (champ_cache) l.champ_actif.reset();
    return l;
  }
};

std::size_t lignes_du_journal(const std::filesystem::path& dossier) {
  std::ifstream f(dossier / "journal.jsonl");
  std::size_t n = 0;
  for (std::string ligne; std::getline(f, ligne);) n += !ligne.empty();
  return n;
}

TEST(BranchementEchap, EscapeCancelsUntilThePasteKeysAndNeverClaimsAPastedDictation) {
  enum class Stade { enregistrement, lecture, redaction, avant_touches, apres_touches };
  struct Cas {
    const char* nom;
    noyau::Mode mode;
    Stade stade;
  };
  const Cas cas[] = {
      {"raw, while recording", BRUT, Stade::enregistrement},
      {"raw, while transcribing", BRUT, Stade::lecture},
      {"raw, between the clipboard and the keys", BRUT, Stade::avant_touches},
      {"raw, after the keys", BRUT, Stade::apres_touches},
      {"drafted, while recording", DICTER, Stade::enregistrement},
      {"drafted, while transcribing", DICTER, Stade::lecture},
      {"drafted, while drafting", DICTER, Stade::redaction},
      {"drafted, between the clipboard and the keys", DICTER, Stade::avant_touches},
      {"drafted, after the keys", DICTER, Stade::apres_touches},
  };
  const std::string echap = texte_echap(noyau::reglages_par_defaut());
  const std::string copie = "copie de l'utilisateur";
  for (const Cas& k : cas) {
    SCOPED_TRACE(k.nom);
    BancEchap e;
    Banc& b = *e.banc;
    presse_papiers().copie_externe(copie);
    Etape* tenue = nullptr;
    switch (k.stade) {
      case Stade::enregistrement: break;
      case Stade::lecture: tenue = &e.lecture; break;
      case Stade::redaction: tenue = &e.redaction; break;
      case Stade::avant_touches: tenue = &e.avant_touches; break;
      case Stade::apres_touches: tenue = &e.apres_touches; break;
    }
    if (tenue) tenue->tenir();

    b.presser(k.mode);
    b.relacher(k.mode);
    ASSERT_EQ(b.sons_apres(1)[0], "Tink");
    ASSERT_TRUE(b.raccourcis.enregistre(echap));
    const auto echap_presse = [&] {
      auto rappel = b.raccourcis.actifs.at(echap);
      rappel(Geste::appui);
      rappel(Geste::relache);
    };
    // Once the tray shows the recording, as the user sees it: the capture
    // thread posts that state after its first samples, and a stop pressed
    // before it lands is another race than the one this test is about.
    const std::string ecoute = "Je vous écoute… rappuyez sur le raccourci pour terminer, Échap pour annuler";
    ASSERT_EQ(b.infobulle(ecoute), ecoute);
    if (!tenue) {
      echap_presse();
    } else {
      b.presser(k.mode);
      b.relacher(k.mode);
      ASSERT_TRUE(attendre_que([&] { return tenue->atteinte(); }, 60s));
      echap_presse();
      tenue->lacher();
    }
    ASSERT_TRUE(attendre_que(
        [&] {
          b.boucle.vider();
          return !b.enregistre() && b.c.etat_flux.redactions_en_attente.load() == 0;
        },
        60s));

    const bool colle = k.stade == Stade::apres_touches;
    std::vector<std::string> sons_attendus{"Tink"};
    if (tenue) sons_attendus.push_back("Pop");
    sons_attendus.push_back(colle ? "Glass" : "Bottle");
    EXPECT_EQ(b.sons_apres(sons_attendus.size()), sons_attendus);
    EXPECT_FALSE(b.sons.attendre(sons_attendus.size() + 1, 300ms)) << "no outcome sound after the cancel";

    const auto historique = noyau::charger_historique(b.dossier.chemin() / "historique.json");
    const auto colles = e.colles_();
    if (colle) {
      ASSERT_EQ(colles.size(), 1u) << "pasted once";
      ASSERT_EQ(historique.size(), 1u);
      EXPECT_EQ(historique[0].texte, colles[0]);
      EXPECT_EQ(historique[0].mode, k.mode == BRUT ? "brut" : "dicter");
      EXPECT_EQ(b.infobulle(texte_infobulle(b.app, b.c.etat_coquille)), texte_infobulle(b.app, b.c.etat_coquille));
    } else {
      EXPECT_TRUE(colles.empty()) << "no paste keys";
      EXPECT_TRUE(historique.empty()) << "nothing kept";
      // A recording cancelled leaves the cancel's notice; a job cancelled in
      // flight, once it has ended, leaves nothing under way: idle.
      const std::string attendue = k.stade == Stade::enregistrement ? std::string("Dictée annulée")
                                                                    : texte_infobulle(b.app, b.c.etat_coquille);
      EXPECT_EQ(b.infobulle(attendue), attendue);
    }
    EXPECT_EQ(std::filesystem::exists(b.dossier.chemin() / "compteur.json"), colle) << "time saved";
    EXPECT_EQ(lignes_du_journal(b.dossier.chemin()), colle ? 1u : 0u);
    EXPECT_EQ(presse_papiers().lire_texte(), std::optional<std::string>(copie))
        << "the user's copy is back on the clipboard";
    EXPECT_FALSE(presse_papiers().est_masque());
    if (colle) {
      for (const auto& a : b.zone.appels)
        EXPECT_FALSE(a.quoi == "infobulle" && a.valeur == std::optional<std::string>("Dictée annulée"))
            << "a pasted dictation is never said cancelled";
    }
    EXPECT_FALSE(b.raccourcis.enregistre(echap)) << "released once nothing runs";
  }
}

// --- the field under a held shortcut ---------------------------------------------

// The usage journal's first line.
std::string ligne_du_journal(const std::filesystem::path& dossier) {
  std::ifstream f(dossier / "journal.jsonl");
  std::string ligne;
  std::getline(f, ligne);
  return ligne;
}

TEST(BranchementTenue, AHoldToTalkDictationKnowsTheFieldTheShortcutsGrabHidAtItsStart) {
  // 180 characters ending a sentence: a raw dictation is joined after it
  // with a space.
  const std::string champ = std::string(178, 'a') + "z.";
  struct Cas {
    const char* nom;
    noyau::Mode mode;
    bool autre_application;  // in front once the shortcut is released
  };
  const Cas cas[] = {
      {"raw", BRUT, false},
      {"drafted", DICTER, false},
      {"raw, another application in front after the release", BRUT, true},
  };
  for (const Cas& k : cas) {
    SCOPED_TRACE(k.nom);
    BancEchap e;
    Banc& b = *e.banc;
    e.champ = champ;
    e.champ_cache = true;
    // The field is read again while the job transcribes: a run that could
    // only end after that reading ends all the same.
    e.transcription_apres_champ = true;
    b.presser(k.mode);
    ASSERT_TRUE(attendre_que([&] { return e.fenetres_lues.load() > 0; }, 30s)) << "the start's reading";
    const std::string ecoute = "Je vous écoute… rappuyez sur le raccourci pour terminer, Échap pour annuler";
    ASSERT_EQ(b.infobulle(ecoute), ecoute);
    b.horloge.avancer(650ms);
    e.champ_cache = false;  // the release ends the grab
    e.autre_application = k.autre_application;
    b.relacher(k.mode);
    ASSERT_TRUE(attendre_que(
        [&] {
          b.boucle.vider();
          return !b.enregistre() && b.c.etat_flux.redactions_en_attente.load() == 0;
        },
        60s));
    const std::string ligne = ligne_du_journal(b.dossier.chemin());
    const auto colles = e.colles_();
    ASSERT_EQ(colles.size(), 1u) << ligne;
    // Read at the release, beside the run: not between the run and the
    // paste, where each dictation would wait for the helper once more.
    const auto ordre = e.ordre_();
    ASSERT_GE(ordre.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(ordre.begin(), ordre.begin() + 2),
              (std::vector<std::string>{"champ", "transcription"}));
    if (k.autre_application) {
      // Another window's field is never taken for the one the dictation
      // began in.
      EXPECT_NE(ligne.find(R"("champ_car_avant":0,)"), std::string::npos) << ligne;
      EXPECT_NE(colles[0].substr(0, 1), " ") << colles[0];
      continue;
    }
    EXPECT_EQ(b.sons_apres(3), (std::vector<std::string>{"Tink", "Pop", "Glass"}));
    EXPECT_NE(ligne.find(R"("champ_car_avant":180,)"), std::string::npos) << ligne;
    EXPECT_NE(ligne.find(R"("collage_verifie":true)"), std::string::npos) << ligne;
    if (k.mode == BRUT) {
      EXPECT_EQ(colles[0].substr(0, 1), " ") << "joined after the field's text: " << colles[0];
    }
  }
}

// --- a dictation language the model lacks ----------------------------------------

// The same model, listing English and French only.
std::shared_ptr<moteurs::Moteur> moteur_en_fr() {
  static auto* moteur = new std::shared_ptr<moteurs::Moteur>([] {
    const auto chemin = std::filesystem::temp_directory_path() /
                        ("branchement_en_fr_" + std::to_string(::getpid()) + ".gguf");
    auto fichier = transcribe::fixtures::make_parakeet_fixture(moteurs::essais::modele_bon());
    fichier.set_str_array("general.languages", {"en", "fr"});
    fichier.write(chemin.string());
    auto m = moteurs::Moteur::charger(chemin.string());
    std::filesystem::remove(chemin);
    return m ? *m : nullptr;
  }());
  return *moteur;
}

TEST(BranchementLangue, ALanguageTheModelLacksIsDetectedAndTheTraySaysSoOncePerLanguage) {
  const std::string avis_de =
      "Le modèle de transcription ne connaît pas la langue choisie (de) : langue détectée automatiquement";
  const std::string avis_es =
      "Le modèle de transcription ne connaît pas la langue choisie (es) : langue détectée automatiquement";
  BancEchap e;
  Banc& b = *e.banc;
  ASSERT_TRUE(moteur_en_fr());
  ASSERT_EQ(moteur_en_fr()->langues(), (std::vector<std::string>{"en", "fr"}));
  b.app.etat.moteur.poser(moteur_en_fr());
  const auto regler_langue = [&b](const char* langue) {
    std::ofstream(b.dossier.chemin() / "reglages.json")
        << R"({"garder_historique": true, "entree_apres_brut": false, "langue": ")" << langue << R"("})";
  };
  const std::string repos = texte_infobulle(b.app, b.c.etat_coquille);
  struct Cas {
    const char* langue;
    std::string infobulle;
  };
  const Cas cas[] = {
      {"de", repos + "\n" + avis_de},  // lacking: said
      {"de", repos},                   // said once only
      {"fr", repos},                   // the model has it
      {"es", repos + "\n" + avis_es},  // another lacking language: said for it too
  };
  std::size_t sons = 0;
  for (std::size_t i = 0; i < std::size(cas); ++i) {
    const Cas& k = cas[i];
    SCOPED_TRACE(std::to_string(i) + " " + k.langue);
    regler_langue(k.langue);
    b.zone.appels.clear();
    b.presser(BRUT);
    b.relacher(BRUT);
    // The stop once the recording is under way, as a user hears it: a stop
    // before the microphone answers ends the session without its start sound.
    ASSERT_EQ(b.sons_apres(sons + 1)[sons], "Tink");
    b.presser(BRUT);
    b.relacher(BRUT);
    sons += 3;
    const auto joues = b.sons_apres(sons);
    EXPECT_EQ(joues[sons - 1], "Glass") << "transcribed and pasted, not failed";
    EXPECT_EQ(b.infobulle(k.infobulle), k.infobulle);
    const auto colles = e.colles_();
    ASSERT_EQ(colles.size(), i + 1);
    EXPECT_NE(colles.back().find("bon"), std::string::npos) << colles.back();
  }
  EXPECT_EQ(noyau::charger_historique(b.dossier.chemin() / "historique.json").size(), std::size(cas));

  // An audio file in a lacking language is transcribed too, and said once.
  const auto notes = b.dossier.chemin() / "notes";
  std::ofstream(b.dossier.chemin() / "reglages.json")
      << R"({"langue": "it", "dossier_notes": ")" << notes.string() << R"("})";
  const auto wav = b.dossier.chemin() / "memo.wav";
  {
    auto ecrivain = moteurs::EcrivainWav::creer(wav, 16000);
    ASSERT_TRUE(ecrivain.ok());
    for (float x : moteurs::essais::ton(32000)) ecrivain->ecrire(static_cast<std::int16_t>(x * 32767));
    ecrivain->mettre_a_jour();
  }
  b.zone.appels.clear();
  b.c.fichier_audio_choisi(wav.string());
  sons += 1;
  EXPECT_EQ(b.sons_apres(sons)[sons - 1], "Glass");
  ASSERT_TRUE(attendre_que([&] { return !b.app.etat.redaction_en_cours.copie(); }, 30s));
  std::string derniere;
  (void)attendre_que(
      [&] {
        b.boucle.vider();
        for (const auto& a : b.zone.appels)
          if (a.quoi == "infobulle") derniere = a.valeur.value_or("");
        return derniere.find("\n") != std::string::npos;
      },
      10s);
  EXPECT_EQ(derniere.substr(derniere.find('\n') + 1),
            "Le modèle de transcription ne connaît pas la langue choisie (it) : langue détectée automatiquement")
      << derniere;
}

// --- a keyring that cannot be read, in the drafting and on the webhook -----------

const char* const COMPTE_VERTEX =
    R"({"client_email":"a@p.iam","private_key":"-----BEGIN PRIVATE KEY-----\nX\n-----END PRIVATE KEY-----\n"})";
// Not "locked": the keyring failed or did not answer, which no unlock mends.
const char* const AVIS_TROUSSEAU =
    "trousseau de session inaccessible, rien n'a été rédigé : la transcription est dans le presse-papiers (Ctrl+V)";

// A shell whose helper pastes, whose drafting service is chosen from
// `moyens` (or, without them, from the process's own keychain and
// environment, as the shipped program does) and whose drafting calls are
// only recorded.
struct BancTrousseau {
  std::mutex verrou;
  std::vector<std::string> appeles;  // the labels of the services called
  std::atomic<int> colles{0};
  std::string colle;  // the clipboard's text at the last paste keys
  moteurs::redaction::Moyens moyens;
  std::unique_ptr<Banc> banc;
  std::size_t sons = 0;

  explicit BancTrousseau(bool du_systeme) {
    banc = std::make_unique<Banc>([this, du_systeme](Banc& b, Bureau& o) {
      moyens.trousseau = &b.trousseau;
      const std::string vertex = (b.dossier.chemin() / "vertex.json").string();
      moyens.variable = [vertex](const std::string& nom) -> std::optional<std::string> {
        if (nom == "MERLODIN_VERTEX_CLE") return vertex;
        return std::nullopt;
      };
      MoyensRedaction r = redaction_du_systeme(moteurs::redaction::moyens_systeme(), b.app.horloge());
      // The webhook's approval, read from the process's own keychain too.
      if (du_systeme) o.moyens_redaction = &moteurs::redaction::moyens_systeme();
      if (!du_systeme) r.choisir = [this] { return moteurs::redaction::choisir_fournisseur(moyens); };
      r.appeler = [this](const moteurs::redaction::Fournisseur& f, const std::string&, const std::string&) {
        std::lock_guard v(verrou);
        appeles.push_back(moteurs::redaction::libelle_fournisseur(f));
        return noyau::Resultat<moteurs::redaction::ReponseRedaction>(noyau::Erreur{"appel de trop"});
      };
      o.redaction = r;
      o.aide.coller = [this](const std::vector<std::string>&) {
        std::lock_guard v(verrou);
        colle = presse_papiers().lire_texte().value_or("");
        ++colles;
        return noyau::Resultat<FinCollage>(FinCollage{0, "{}"});
      };
      // The field shows what the keys pasted.
      o.aide.lire_champ = [this] {
        std::lock_guard v(verrou);
        return noyau::Resultat<noyau::LectureBrute>(fenetre_mail(colle));
      };
    });
    banc->app.etat.moteur.poser(moteur_bon());
    std::ofstream(banc->dossier.chemin() / "vertex.json") << COMPTE_VERTEX;
    micro_qui_parle(*banc);
  }
  // One dictation from its start to its stop, the start sound heard.
  void dicter(noyau::Mode mode) {
    banc->presser(mode);
    banc->relacher(mode);
    ASSERT_EQ(banc->sons_apres(sons + 1)[sons], "Tink");
    banc->presser(mode);
    banc->relacher(mode);
    sons += 3;  // the start, the stop, the outcome
  }
  std::vector<std::string> appeles_() {
    std::lock_guard v(verrou);
    return appeles;
  }
  // Whether the tray said `texte` at some point (main loop run meanwhile).
  bool infobulle_vue(const std::string& texte, std::chrono::milliseconds limite = 20s) {
    return attendre_que(
        [&] {
          banc->boucle.vider();
          return std::any_of(banc->zone.appels.begin(), banc->zone.appels.end(),
                             [&](const auto& a) { return a.quoi == "infobulle" && a.valeur == texte; });
        },
        limite);
  }
};

// The relay key stored and a service-account file beside it, behind a
// keyring that answers with errors or not at all: the drafting waits at
// most the status bound, then fails as behind a locked key (the text goes
// to no other service) and the transcript is kept on the clipboard and in
// the history.
TEST(BranchementTrousseau, AKeyringThatFailsOrIsSilentSendsTheTextToNoOtherService) {
  enum class Panne { erreurs, muet };
  for (Panne panne : {Panne::erreurs, Panne::muet}) {
    SCOPED_TRACE(panne == Panne::muet ? "silent" : "errors");
    BancTrousseau t(false);
    Banc& b = *t.banc;
    std::ofstream(b.dossier.chemin() / "reglages.json") << R"({"garder_historique": true})";
    b.trousseau.elements["relais"] = "qk_" + std::string(64, 'd');
    b.trousseau.lecture_echoue = panne == Panne::erreurs;
    b.trousseau.muet = panne == Panne::muet;
    t.moyens.limite_etat = t.moyens.limite_redaction = 50ms;
    t.dicter(DICTER);
    const auto sons = b.sons_apres(t.sons);
    b.trousseau.repondre();  // a read that waited past its bound ends, so the test ends either way
    EXPECT_EQ(sons[t.sons - 1], "Basso");
    EXPECT_TRUE(t.infobulle_vue(AVIS_TROUSSEAU)) << b.infobulle(AVIS_TROUSSEAU);
    EXPECT_EQ(t.appeles_(), std::vector<std::string>{});
    EXPECT_EQ(b.trousseau.invites, 0);
    const auto historique = noyau::charger_historique(b.dossier.chemin() / "historique.json");
    ASSERT_EQ(historique.size(), 1u);
    EXPECT_EQ(presse_papiers().lire_texte(), historique[0].texte);
  }
}

// A dictation whose drafting waits on a keyring daemon that does not answer
// (here for longer than any test runs) holds no later dictation: that one
// is transcribed and pasted meanwhile, the first ends once the daemon
// answers. The job lock used to be held across the keyring's wait.
TEST(BranchementTrousseau, AKeyringWaitHoldsNoLaterDictation) {
  BancTrousseau t(false);
  Banc& b = *t.banc;
  std::ofstream(b.dossier.chemin() / "reglages.json") << R"({"entree_apres_brut": false})";
  b.trousseau.elements["relais"] = "qk_" + std::string(64, 'e');
  b.trousseau.muet = true;
  t.moyens.limite_etat = t.moyens.limite_redaction = 1h;
  t.dicter(DICTER);
  ASSERT_EQ(b.sons_apres(2)[1], "Pop");
  t.sons = 2;  // its outcome waits on the keyring
  t.dicter(BRUT);
  const auto sons = b.sons_apres(t.sons);
  const int colles = t.colles.load();
  const bool en_attente = b.c.etat_flux.redactions_en_attente.load() == 1;
  b.trousseau.repondre();
  EXPECT_EQ(sons[4], "Glass") << "the raw dictation waited for the first one's keyring";
  EXPECT_EQ(colles, 1);
  EXPECT_TRUE(en_attente) << "the first dictation ended before its keyring answered";
  EXPECT_EQ(b.sons_apres(6)[5], "Basso");
  EXPECT_TRUE(t.infobulle_vue(AVIS_TROUSSEAU));
  EXPECT_EQ(t.appeles_(), std::vector<std::string>{});
}

// The program's own keychain (a real gnome-keyring on a private session
// bus) holds the relay key; a fresh approval record refuses the webhook
// address; a service-account file is set. The keyring daemon is then
// killed, so that the Secret Service answers every call with an error: the
// dictation is drafted by no other service, and a raw one's webhook POST is
// not sent. Run in a session of its own (the daemon it kills is its own),
// where `dbus-run-session` and `gnome-keyring-daemon` are installed.
TEST(BranchementTrousseau, AKilledKeyringDaemonSendsNothingAndPicksNoOtherService) {
  const char* const nom = "BranchementTrousseau.AKilledKeyringDaemonSendsNothingAndPicksNoOtherService";
  if (std::getenv("QUILLORA_TROUSSEAU_PRIVE") == nullptr) {
    if (std::system("command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null") != 0)
      GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon missing";
    noyau::essai::DossierTemporaire rt;
    const std::string racine = rt.chemin().string();
    std::filesystem::create_directories(rt.chemin() / "home/.config");
    const std::string soi = std::filesystem::read_symlink("/proc/self/exe").string();
    // A bus, a runtime folder and a home of its own: the keyring it starts
    // is not the session's, whose control socket it would otherwise find.
    const std::string commande =
        "env -u GNOME_KEYRING_CONTROL -u DBUS_SESSION_BUS_ADDRESS QUILLORA_TROUSSEAU_PRIVE=1 XDG_RUNTIME_DIR='" +
        racine + "' HOME='" + racine + "/home' XDG_DATA_HOME='" + racine + "/home/.local/share' XDG_CONFIG_HOME='" +
        racine +
        "/home/.config' dbus-run-session -- sh -c 'eval \"$(printf %s quillora-prive | "
        "gnome-keyring-daemon --unlock --components=secrets)\" && exec \"$0\" --gtest_filter=" +
        nom + "' '" + soi + "'";
    const int statut = std::system(commande.c_str());
    ASSERT_TRUE(WIFEXITED(statut)) << statut;
    EXPECT_EQ(WEXITSTATUS(statut), 0) << "the run in its own session failed (its output is above)";
    return;
  }

  namespace red = moteurs::redaction;
  const red::Moyens& systeme = red::moyens_systeme();
  const std::string cle = "qk_" + std::string(64, 'f');
  ASSERT_TRUE(red::enregistrer_cle_compte(cle, systeme));
  ASSERT_TRUE(red::acces_relais_sans_invite(systeme).acces) << "the key stored cannot be read back";

  plateforme::essai::ServeurTest recepteur(nullptr);
  recepteur.repondeur([](const plateforme::essai::RequeteRecue&) { return plateforme::essai::ReponseScriptee{204}; });
  const std::string adresse = recepteur.url() + "/crochet";

  BancTrousseau t(true);
  Banc& b = *t.banc;
  ::setenv("MERLODIN_VERTEX_CLE", (b.dossier.chemin() / "vertex.json").c_str(), 1);
  std::ofstream(b.dossier.chemin() / "reglages.json")
      << R"({"garder_historique": true, "entree_apres_brut": false, "webhook_dictees": true, "webhook_adresse": ")"
      << adresse << R"("})";
  const auto maintenant =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto equipe = noyau::json::analyser(
      R"({"equipe":{"admin":false,"nom":"T"},"webhook":{"adresse":")" + adresse + R"(","etat":"refuse"}})", "compte");
  ASSERT_TRUE(equipe);
  ASSERT_TRUE(red::enregistrer_approbation(b.dossier.chemin() / "webhook_equipe.json", cle, *equipe, maintenant));

  // The daemon that owns the Secret Service on this bus, killed.
  FILE* p = ::popen(
      "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
      "--method org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.secrets",
      "r");
  ASSERT_NE(p, nullptr);
  char ligne[128] = {};
  const bool lu = std::fgets(ligne, sizeof ligne, p) != nullptr;
  ::pclose(p);
  ASSERT_TRUE(lu);
  const std::string reponse = ligne;  // "(uint32 1234,)"
  const auto debut = reponse.find("uint32 ");
  ASSERT_NE(debut, std::string::npos) << reponse;
  const pid_t demon = static_cast<pid_t>(std::stol(reponse.substr(debut + 7)));
  std::string nom_demon;
  std::getline(std::ifstream("/proc/" + std::to_string(demon) + "/comm"), nom_demon);
  ASSERT_EQ(nom_demon, "gnome-keyring-d") << "the Secret Service is not this session's gnome-keyring";
  ASSERT_EQ(::kill(demon, SIGKILL), 0);
  // Gone, or a zombie that nobody reaps.
  const auto mort = [&] {
    std::ifstream stat("/proc/" + std::to_string(demon) + "/stat");
    std::string ligne_stat;
    if (!std::getline(stat, ligne_stat)) return true;
    const auto fin_nom = ligne_stat.rfind(')');
    return fin_nom != std::string::npos && ligne_stat.compare(fin_nom, 3, ") Z") == 0;
  };
  ASSERT_TRUE(attendre_que(mort, 30s)) << "the keyring daemon outlived SIGKILL";
  auto recherche = systeme.trousseau->chercher_tous({"relais"}, {});
  ASSERT_FALSE(recherche) << "the Secret Service still answers";

  t.dicter(DICTER);
  EXPECT_EQ(b.sons_apres(t.sons)[t.sons - 1], "Basso");
  EXPECT_TRUE(t.infobulle_vue(AVIS_TROUSSEAU)) << b.infobulle(AVIS_TROUSSEAU);
  EXPECT_EQ(t.appeles_(), std::vector<std::string>{});

  t.dicter(BRUT);
  EXPECT_EQ(b.sons_apres(t.sons)[t.sons - 1], "Glass");
  EXPECT_TRUE(t.infobulle_vue("Webhook : adresse refusée par votre administrateur, rien n'a été envoyé"))
      << b.infobulle("");
  EXPECT_EQ(recepteur.requetes().size(), 0u) << "the dictation went to the refused address";
  EXPECT_EQ(t.colles.load(), 1);
  ::unsetenv("MERLODIN_VERTEX_CLE");
}

// --- the shell's entry points without an engine -------------------------------

namespace sans_moteur {

struct Banc {
  ::essai::BoucleEssai boucle;
  Racine c{boucle};
  ::essai::ZoneEssai zone;
  plateforme::SonsDouble sons;
  noyau::essai::DossierTemporaire dossier;

  Banc() {
    c.app.poser_dossier_donnees(dossier.chemin());
    c.app.poser_zone(&zone);
    auto bureau = std::make_shared<Bureau>();
    bureau->son.jouer = [this](std::string_view nom) { sons.jouer_son(nom); };
    brancher_flux(c, bureau);
  }
  ~Banc() {
    EXPECT_TRUE(attendre_fils_du_flux(c, 30s)) << "a thread of the flow still runs";
    c.app.poser_zone(nullptr);
  }

  // The last tooltip the tray was given, once the main thread has run what
  // the flow posted; waits (real time) for a worker's post.
  std::optional<std::string> infobulle(std::size_t appels_avant = 0) {
    const auto fin = std::chrono::steady_clock::now() + 20s;
    for (;;) {
      boucle.vider();
      std::optional<std::string> derniere;
      std::size_t n = 0;
      for (const auto& a : zone.appels)
        if (a.quoi == "infobulle") {
          ++n;
          derniere = a.valeur;
        }
      if (n > appels_avant || std::chrono::steady_clock::now() > fin) return derniere;
      std::this_thread::sleep_for(10ms);
    }
  }
  std::size_t infobulles() const {
    std::size_t n = 0;
    for (const auto& a : zone.appels) n += a.quoi == "infobulle";
    return n;
  }
};

TEST(FluxBranche, WithoutAnEngineANoteAndAnAudioFileSayWhyOnceTheModelFailed) {
  const struct {
    const char* nom;
    std::optional<std::string> erreur;  // the model manager's error
    std::string attendu;
  } cas[] = {
      {"still downloading", std::nullopt, "le moteur de transcription se prépare encore (premier lancement)"},
      {"download failed", "téléchargement impossible : hôte introuvable",
       "téléchargement impossible : hôte introuvable"},
  };
  for (const auto& k : cas) {
    SCOPED_TRACE(k.nom);
    Banc b;
    b.c.app.etat.chargement_modele.poser(ProgresModele{4096, 1 << 20, k.erreur});

    sur_raccourci_mode(b.c.app, b.c.etat_coquille, NOTER, Geste::appui);
    EXPECT_EQ(b.sons.joues(), std::vector<std::string>{"Basso"});
    EXPECT_EQ(b.infobulle(), k.attendu);
    EXPECT_FALSE(b.c.app.etat.note_en_cours.avec([](const auto& note) { return note.has_value(); }));
    sur_raccourci_mode(b.c.app, b.c.etat_coquille, NOTER, Geste::relache);

    const std::size_t avant = b.infobulles();
    b.c.fichier_audio_choisi(std::string((b.dossier.chemin() / "memo.wav").string()));
    ASSERT_TRUE(b.sons.attendre(2));
    EXPECT_EQ(b.sons.joues().back(), "Basso");
    EXPECT_EQ(b.infobulle(avant), k.attendu);
    EXPECT_FALSE(b.c.app.etat.redaction_en_cours.copie());
  }
}

}  // namespace sans_moteur

}  // namespace
}  // namespace app
