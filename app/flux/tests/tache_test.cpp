#include "app/flux/tache.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/flux/etat_flux.h"
#include "app/flux/tests/banc_flux.h"

namespace app {
namespace {

using essai::BancFlux;
using essai::enregistrement;
using essai::entrees;
using essai::lecture_champ;
using Etats = std::vector<std::pair<std::string, std::string>>;

// One job run on this thread as the session would start it (the job
// raises its own count).
void lancer(BancFlux&, EntreesTache e) { tache_dictee(std::move(e)); }

TEST(TacheDictee, OutcomeTable) {
  struct Ligne {
    const char* nom;
    std::uint8_t droits;         // after a refresh
    bool arrive;                 // the pasted text shows in the field
    const char* lecture_erreur;  // none: the window was read
    std::string son;
    std::pair<std::string, std::string> etat;
    bool bande;
  };
  const std::string infobulle = "Quillora — F9 pour dicter";  // the idle tooltip
  const Ligne lignes[] = {
      {"pasted", 7, true, nullptr, "Glass", {"✎", infobulle}, false},
      {"unverified",
       7,
       false,
       nullptr,
       "Submarine",
       {"📋 Ctrl+V", "Texte prêt dans le presse-papier : faites Ctrl+V"},
       false},
      {"left, screen read", 4, true, nullptr, "Glass", {"📋 Ctrl+V", "Texte prêt : collez avec Ctrl+V"}, true},
      {"left, screen not read",
       4,
       true,
       "accessibilite-refusee",
       "Glass",
       {"📋 Ctrl+V", "Texte prêt, rédigé sans lire l'écran : collez avec Ctrl+V"},
       true},
      {"pasted, screen not read",
       7,
       true,
       "lecture de la fenêtre : accessibilite-refusee",
       "Glass",
       {"✎",
        "Texte collé, rédigé sans lire l'écran : activez le bus d'accessibilité du bureau, dans une "
        "session X11, pour qu'il tienne compte du mail affiché"},
       false},
      {"pasted, other reading failure", 7, true, "lecture de la fenêtre : délai", "Glass", {"✎", infobulle}, false},
  };
  for (const auto& l : lignes) {
    BancFlux b;
    b.reglages([](noyau::Reglages& r) { r.garder_historique = true; });
    b.app.etat.droits_connus.store(l.droits);
    b.droits_apres_rafraichissement = l.droits;
    b.coller_dans_le_champ = l.arrive;
    b.champ_apres = "Cher ";
    b.moyens->redaction.choisir = [] {
      return noyau::Resultat<moteurs::redaction::Fournisseur>(moteurs::redaction::Mistral{"c", "m"});
    };
    b.moyens->redaction.appeler = [](const auto&, const std::string&, const std::string&) {
      return noyau::Resultat<moteurs::redaction::ReponseRedaction>(
          moteurs::redaction::ReponseRedaction{"Bonjour Marc.", 1, 2});
    };
    noyau::Resultat<noyau::LectureBrute> lecture = l.lecture_erreur ? noyau::Resultat<noyau::LectureBrute>(
                                                                          noyau::Erreur{l.lecture_erreur})
                                                                    : noyau::Resultat<noyau::LectureBrute>(
                                                                          lecture_champ("mail", "Cher "));
    lancer(b, entrees(b, noyau::Mode::dicter, enregistrement(1.0), lecture));
    EXPECT_EQ(b.sons, std::vector<std::string>{l.son}) << l.nom;
    EXPECT_EQ(b.etats, Etats{l.etat}) << l.nom;
    EXPECT_EQ(b.bande.size(), l.bande ? 1u : 0u) << l.nom;
    EXPECT_EQ(b.historique().size(), 1u) << l.nom;
    EXPECT_EQ(b.journal().size(), 1u) << l.nom;
    EXPECT_FALSE(b.app.etat.redaction_en_cours.copie());
  }
}

// The paste is checked through the reading of the focused field alone: a
// window reading that failed still verifies the paste, a field reading that
// failed leaves the text unverified on the clipboard, and the job reports
// either way.
TEST(TacheDictee, ThePasteCheckStandsOnTheFieldReadingAlone) {
  struct Ligne {
    const char* nom;
    bool lire_fenetre;
    bool lire_champ;
    std::string son;
    bool verifie;
  };
  const Ligne lignes[] = {
      {"both readings", true, true, "Glass", true},
      {"no window reading", false, true, "Glass", true},
      {"no field reading", true, false, "Submarine", false},
  };
  for (const auto& l : lignes) {
    SCOPED_TRACE(l.nom);
    BancFlux b;
    ASSERT_TRUE(b.pp.ecrire_texte("copie de l'utilisateur", false).ok());
    b.champ_apres = "Cher ";
    if (!l.lire_champ) b.champ_apres = std::nullopt;
    lancer(b, entrees(b, noyau::Mode::brut, enregistrement(1.0),
                      l.lire_fenetre ? noyau::Resultat<noyau::LectureBrute>(lecture_champ("mail", "Cher "))
                                     : noyau::Erreur{"lecture de la fenêtre : délai dépassé"}));
    EXPECT_EQ(b.sons, std::vector<std::string>{l.son});
    EXPECT_EQ(b.appels_coller.size(), 1u);
    EXPECT_EQ(b.instants_lecture.size(), 1u) << "the field is read once after the keys";
    ASSERT_EQ(b.journal().size(), 1u);
    EXPECT_NE(b.journal()[0].find(l.verifie ? R"("collage_verifie":true)" : R"("collage_verifie":false)"),
              std::string::npos)
        << b.journal()[0];
    EXPECT_FALSE(b.colle.empty());
    EXPECT_EQ(b.pp.lire_texte(), l.verifie ? "copie de l'utilisateur" : b.colle)
        << "a verified paste gives the clipboard back; otherwise the dictation stays there";
    EXPECT_FALSE(b.app.etat.redaction_en_cours.copie());
  }
}

TEST(TacheDictee, RefusalsAndErrorsAreReportedAndJournalled) {
  struct Ligne {
    const char* nom;
    double secondes;
    std::optional<std::string> transcription;                // none: no engine yet
    std::string message;                                     // empty: accepted
    std::optional<std::string> echec_modele = std::nullopt;  // the model manager's error
  };
  const Ligne lignes[] = {
      {"0.49 s", 0.49, "bonjour", "dictée trop courte"},
      {"0.5 s", 0.5, "bonjour", ""},
      {"punctuation only", 1.0, " ... ?! , ", "rien entendu"},
      {"no engine", 1.0, std::nullopt, "le moteur de transcription se prépare encore (premier lancement)"},
      {"model manager failed", 1.0, std::nullopt, "téléchargement impossible : hôte introuvable",
       "téléchargement impossible : hôte introuvable"},
  };
  for (const auto& l : lignes) {
    BancFlux b;
    if (l.transcription) b.transcription = noyau::Resultat<std::string>(*l.transcription);
    else b.transcription.reset();
    if (l.echec_modele) b.app.etat.chargement_modele.poser(ProgresModele{0, 0, l.echec_modele});
    lancer(b, entrees(b, noyau::Mode::brut, enregistrement(l.secondes)));
    if (l.message.empty()) {
      EXPECT_EQ(b.sons, std::vector<std::string>{"Glass"}) << l.nom;
      continue;
    }
    EXPECT_EQ(b.sons, std::vector<std::string>{"Basso"}) << l.nom;
    EXPECT_EQ(b.etats, (Etats{{"⚠", l.message}})) << l.nom;
    EXPECT_EQ(b.journal(), std::vector<std::string>{ligne_journal(
                               noyau::json::valeur_objet({{"erreur", noyau::json::valeur_texte(l.message)}}))})
        << l.nom;
    EXPECT_TRUE(b.appels_coller.empty()) << l.nom;
  }
  {  // the capture's own error, and a closed channel
    BancFlux b;
    auto e = entrees(b, noyau::Mode::brut, enregistrement(1));
    auto [emetteur, recepteur] = canal<noyau::Resultat<Enregistrement>>();
    emetteur.envoyer(noyau::Erreur{"micro débranché"});
    e.resultat = std::move(recepteur);
    EXPECT_EQ(terminer_dictee(e).message(), "micro débranché");
    auto [autre, ferme] = canal<noyau::Resultat<Enregistrement>>();
    { auto perdu = std::move(autre); }
    e.resultat = std::move(ferme);
    EXPECT_EQ(terminer_dictee(e).message(), "enregistrement interrompu");
  }
}

TEST(TacheDictee, JournalLineHoldsOnlyItsKeys) {
  BancFlux b;
  b.transcription = noyau::Resultat<std::string>("secret dicté");
  lancer(b, entrees(b, noyau::Mode::brut, enregistrement(1.0), lecture_champ("mail", "texte lu secret")));
  ASSERT_EQ(b.journal().size(), 1u);
  const std::string ligne = b.journal()[0];
  EXPECT_EQ(ligne.find("secret"), std::string::npos) << ligne;
  auto v = noyau::json::analyser(ligne, "journal");
  ASSERT_TRUE(v.ok());
  std::vector<std::string> cles;
  for (const auto& m : v->membres) cles.push_back(m.first);
  EXPECT_EQ(cles,
            (std::vector<std::string>{"app_reactivee", "champ_car_apres", "champ_car_avant", "champ_role_apres",
                                      "collage_verifie", "contexte_caracteres", "duree_appui_s", "duree_dictee_s",
                                      "erreur_lecture", "fournisseur", "jetons_entree", "jetons_sortie", "langue",
                                      "mode", "redaction_s", "saisie_securisee", "touches_tenues", "transcription_s"}));
  EXPECT_NE(ligne.find(R"j("fournisseur":"aucun (dictée brute)")j"), std::string::npos);
  EXPECT_NE(ligne.find(R"("duree_dictee_s":1.0)"), std::string::npos) << ligne;
  EXPECT_NE(ligne.find(R"("erreur_lecture":null)"), std::string::npos);
  EXPECT_NE(ligne.find(R"("mode":"brut")"), std::string::npos);
}

TEST(TacheDictee, RawDictationJoinsTheUntrimmedTextBeforeTheCursor) {
  BancFlux b;
  b.transcription = noyau::Resultat<std::string>("Merci.");
  lancer(b, entrees(b, noyau::Mode::brut, enregistrement(1.0),
                    lecture_champ("mail", "Bonjour Marc, ", std::string("Bonjour Marc, "))));
  EXPECT_EQ(b.colle, "merci");
  b.reglages([](noyau::Reglages& r) { r.applications_exclues = {"mail"}; });
  b.colle.clear();
  lancer(b, entrees(b, noyau::Mode::brut, enregistrement(1.0),
                    lecture_champ("mail", "Bonjour Marc, ", std::string("Bonjour Marc, "))));
  EXPECT_EQ(b.colle, "Merci.") << "an excluded window gives no context";
}

TEST(TacheDictee, ReturnFollowsOnlyAnAcceptedRawPaste) {
  struct Ligne {
    std::uint8_t droits;
    bool arrive;
    bool entree;
  };
  for (const Ligne l : {Ligne{7, true, true}, Ligne{7, false, true}, Ligne{4, true, false}}) {
    BancFlux b;
    b.reglages([](noyau::Reglages& r) { r.entree_apres_brut = true; });
    b.app.etat.droits_connus.store(l.droits);
    b.droits_apres_rafraichissement = l.droits;
    b.coller_dans_le_champ = l.arrive;
    lancer(b, entrees(b, noyau::Mode::brut, enregistrement(1.0)));
    ASSERT_EQ(b.instants_entree.size(), l.entree ? 1u : 0u);
    if (l.entree) {
      EXPECT_EQ(b.instants_entree[0] - b.instants_lecture.at(0), ATTENTE_ENTREE);
    }
  }
}

TEST(TacheDictee, CounterSkipsRetouchesAndWebhookGetsTheText) {
  BancFlux b;
  b.reglages([](noyau::Reglages& r) {
    r.webhook_dictees = true;
    r.webhook_adresse = "https://exemple.test/h";
  });
  lancer(b, entrees(b, noyau::Mode::brut, enregistrement(1.0)));
  // Two words take 3 s to type; the 1 s spent recording them is taken off.
  EXPECT_EQ(b.secondes_gagnees(), std::optional<std::uint64_t>(2));
  ASSERT_EQ(b.webhooks.size(), 1u);
  EXPECT_NE(b.webhooks[0].find("brut"), std::string::npos);

  b.moyens->redaction.choisir = [] {
    return noyau::Resultat<moteurs::redaction::Fournisseur>(moteurs::redaction::Mistral{"c", "m"});
  };
  b.moyens->redaction.appeler = [](const auto&, const std::string&, const std::string&) {
    return noyau::Resultat<moteurs::redaction::ReponseRedaction>(
        moteurs::redaction::ReponseRedaction{"Texte plus court.", 1, 1});
  };
  lancer(b, entrees(b, noyau::Mode::retoucher, enregistrement(1.0), lecture_champ("mail", ""),
                    std::string("Un texte bien trop long.")));
  EXPECT_EQ(b.secondes_gagnees(), std::optional<std::uint64_t>(2));
  EXPECT_EQ(b.historique().back().mode, "retoucher");
}

TEST(TacheDictee, RefusedDraftLandsConcealedOnTheClipboard) {
  BancFlux b;
  // The deposit's clearing thread sleeps on a clock that never moves (and
  // outlives the test), so the draft stays for the checks below.
  static auto* const figee = new plateforme::HorlogeVirtuelle(false);
  b.app.poser_horloge(*figee);
  b.transcription = noyau::Resultat<std::string>("rendez-vous demain");
  b.moyens->redaction.choisir = [] {
    return noyau::Resultat<moteurs::redaction::Fournisseur>(moteurs::redaction::Mistral{"c", "m"});
  };
  b.moyens->redaction.appeler = [](const auto&, const std::string&, const std::string&) {
    return noyau::Resultat<moteurs::redaction::ReponseRedaction>(
        moteurs::redaction::ReponseRedaction{"Rendez-vous demain salle 42.", 1, 1});
  };
  lancer(b, entrees(b, noyau::Mode::dicter, enregistrement(1.0), lecture_champ("mail", "")));
  EXPECT_EQ(b.pp.lire_texte(), "Rendez-vous demain salle 42.");
  EXPECT_TRUE(b.pp.est_masque());
  EXPECT_EQ(b.sons, std::vector<std::string>{"Basso"});
  ASSERT_EQ(b.etats.size(), 1u);
  EXPECT_EQ(b.etats[0].first, "⚠");
  EXPECT_EQ(b.etats[0].second.rfind("texte non collé : il contient « 42 »", 0), 0u);
  EXPECT_TRUE(b.appels_coller.empty());
}

// The relay key behind a locked keyring and a service-account file beside
// it: when the unlock prompt is dismissed, or never answered and withdrawn
// after its bound, nothing is drafted (the text does not go to the other
// service) and the transcript is kept as when no service is set up, on the
// clipboard and in the history. Unlocked, the relay drafts.
TEST(TacheDictee, LockedKeyringKeepsTheTranscriptAndCallsNoProvider) {
  namespace red = moteurs::redaction;
  const std::string cle = "qk_" + std::string(64, 'b');
  enum class Invite { refusee, sans_reponse, acceptee };
  for (Invite invite : {Invite::refusee, Invite::sans_reponse, Invite::acceptee}) {
    SCOPED_TRACE(static_cast<int>(invite));
    BancFlux b;
    // Kept on the clipboard, the transcript's clearing thread sleeps on a
    // clock that never moves (and outlives the test), so it stays for the
    // checks below.
    static auto* const figee = new plateforme::HorlogeVirtuelle(false);
    if (invite != Invite::acceptee) b.app.poser_horloge(*figee);
    b.reglages([](noyau::Reglages& r) { r.garder_historique = true; });
    b.transcription = noyau::Resultat<std::string>("rendez-vous demain");
    const std::filesystem::path vertex = b.dossier.chemin() / "vertex.json";
    ASSERT_TRUE(noyau::ecrire_fichier_prive(
        vertex,
        R"({"client_email":"a@p.iam","private_key":"-----BEGIN PRIVATE KEY-----\nX\n-----END PRIVATE KEY-----\n"})"));
    plateforme::TrousseauMemoire trousseau;
    trousseau.elements["relais"] = cle;
    trousseau.verrouilles.insert("relais");
    trousseau.invite_refusee = invite == Invite::refusee;
    trousseau.invite_sans_reponse = invite == Invite::sans_reponse;
    red::Moyens moyens;
    moyens.trousseau = &trousseau;
    moyens.variable = [&](const std::string& nom) -> std::optional<std::string> {
      if (nom == "MERLODIN_VERTEX_CLE") return vertex.string();
      return std::nullopt;
    };
    moyens.limite_invite = std::chrono::milliseconds(50);
    b.moyens->redaction.choisir = [&] { return red::choisir_fournisseur(moyens); };
    std::vector<std::string> appeles;
    b.moyens->redaction.appeler = [&](const red::Fournisseur& f, const std::string&, const std::string&) {
      appeles.push_back(red::libelle_fournisseur(f));
      // A draft here would be pasted on the frozen clock: only the unlocked
      // case drafts.
      if (invite != Invite::acceptee) return noyau::Resultat<red::ReponseRedaction>(noyau::Erreur{"appel de trop"});
      return noyau::Resultat<red::ReponseRedaction>(red::ReponseRedaction{"Rendez-vous demain.", 1, 1});
    };
    lancer(b, entrees(b, noyau::Mode::dicter, enregistrement(1.0), lecture_champ("mail", "")));
    EXPECT_EQ(trousseau.invites, 1);
    if (invite == Invite::acceptee) {
      EXPECT_EQ(appeles, std::vector<std::string>{"relais Quillora"});
      continue;
    }
    EXPECT_TRUE(appeles.empty()) << appeles.front();
    EXPECT_EQ(b.etats, (Etats{{"⚠",
                               "trousseau de session verrouillé, rien n'a été rédigé : la transcription est "
                               "dans le presse-papiers (Ctrl+V)"}}));
    ASSERT_EQ(b.historique().size(), 1u);
    EXPECT_EQ(b.historique()[0].mode, "dicter");
    EXPECT_EQ(b.pp.lire_texte(), b.historique()[0].texte);
    EXPECT_NE(b.historique()[0].texte.find("rendez-vous demain"), std::string::npos) << b.historique()[0].texte;
    EXPECT_TRUE(b.appels_coller.empty());
  }
}

TEST(TacheDictee, EscapeDuringDraftingLeavesNothing) {
  // The cancel action marks the jobs in flight by number; the flag stands
  // for a cancellation of the drafting under way.
  for (const bool par_numero : {false, true}) {
    SCOPED_TRACE(par_numero ? "by number" : "by flag");
    BancFlux b;
    b.moyens->redaction.choisir = [] {
      return noyau::Resultat<moteurs::redaction::Fournisseur>(moteurs::redaction::Mistral{"c", "m"});
    };
    b.moyens->redaction.appeler = [&b, par_numero](const auto&, const std::string&, const std::string&) {
      // Escape while the model writes.
      if (par_numero) b.moyens->etat->taches_annulees_jusqu_a.store(3);
      else b.moyens->etat->annulee.store(true);
      return noyau::Resultat<moteurs::redaction::ReponseRedaction>(
          moteurs::redaction::ReponseRedaction{"Bonjour Marc.", 1, 1});
    };
    auto e = entrees(b, noyau::Mode::dicter, enregistrement(1.0), lecture_champ("mail", ""));
    e.numero = 3;
    lancer(b, std::move(e));
    EXPECT_TRUE(b.sons.empty() && b.historique().empty() && b.journal().empty() && !b.secondes_gagnees() &&
                b.appels_coller.empty());
    // Nothing else runs: the tray is idle again, never left "drafting".
    EXPECT_EQ(b.etats, (Etats{{"✎", "Quillora — F9 pour dicter"}}));
    EXPECT_FALSE(b.moyens->etat->annulee.load());
  }
}

TEST(TacheDictee, EscapeBeforeThePasteKeysWithholdsEverythingAndAfterThemNothing) {
  struct Ligne {
    const char* nom;
    bool apres_touches;  // else: between the clipboard's save and the keys
  };
  for (const Ligne l : {Ligne{"before the keys", false}, Ligne{"after the keys", true}}) {
    SCOPED_TRACE(l.nom);
    BancFlux b;
    b.reglages([](noyau::Reglages& r) {
      r.garder_historique = true;
      r.entree_apres_brut = true;
      r.webhook_dictees = true;
      r.webhook_adresse = "https://exemple.test/h";
    });
    b.pp.copie_externe("copie de l'utilisateur");
    const auto echap = [&b] { b.moyens->etat->taches_annulees_jusqu_a.store(3); };
    if (l.apres_touches) {
      auto coller = b.moyens->aide.coller;
      b.moyens->aide.coller = [coller, echap](const std::vector<std::string>& a) {
        auto fin = coller(a);
        echap();
        return fin;
      };
    } else {
      // The paste notes the clipboard's text just before writing its own.
      b.pp.a_la_lecture = [echap](plateforme::PressePapiersMemoire&) { echap(); };
    }
    auto e = entrees(b, noyau::Mode::brut, enregistrement(1.0));
    e.numero = 3;
    lancer(b, std::move(e));
    const std::size_t n = l.apres_touches ? 1u : 0u;
    EXPECT_EQ(b.appels_coller.size(), n);
    EXPECT_EQ(b.instants_entree.size(), n) << "Return";
    EXPECT_EQ(b.webhooks.size(), n);
    EXPECT_EQ(b.secondes_gagnees().has_value(), n == 1);
    EXPECT_EQ(b.journal().size(), n);
    EXPECT_EQ(b.historique().size(), n);
    EXPECT_EQ(b.sons, l.apres_touches ? std::vector<std::string>{"Glass"} : std::vector<std::string>{});
    EXPECT_EQ(b.pp.lire_texte(), std::optional<std::string>("copie de l'utilisateur"));
    EXPECT_FALSE(b.pp.est_masque());
    EXPECT_EQ(b.moyens->etat->taches_livrees, 0u) << "a reported job no longer counts as delivered";
  }
}

TEST(TacheDictee, AJobStartedAfterACancellationStillPastes) {
  BancFlux b;
  b.moyens->etat->taches_annulees_jusqu_a.store(3);
  auto e = entrees(b, noyau::Mode::brut, enregistrement(1.0));
  e.numero = 4;
  lancer(b, std::move(e));
  EXPECT_EQ(b.appels_coller.size(), 1u);
  EXPECT_EQ(b.sons, std::vector<std::string>{"Glass"});
}

// The tray says what is under way: drafting while a drafted job remains,
// transcription while only raw ones do, and nothing once none remains,
// after a cancel too.
TEST(TacheDictee, TheTraySaysWhatTheJobsInFlightDo) {
  using M = noyau::Mode;
  struct Ligne {
    const char* nom;
    std::vector<M> modes;       // in the order of their stops
    const char* en_file;        // while all are in flight
    const char* apres_premier;  // once the first has ended
  };
  const Ligne lignes[] = {
      {"raw", {M::brut, M::brut}, "Transcription en cours", "Transcription en cours"},
      {"drafted", {M::dicter, M::retoucher}, "Rédaction en cours", "Rédaction en cours"},
      {"a mix, drafted first", {M::dicter, M::brut}, "Rédaction en cours", "Transcription en cours"},
      {"a mix, raw first", {M::brut, M::dicter}, "Rédaction en cours", "Rédaction en cours"},
  };
  const std::pair<std::string, std::string> repos{"✎", "Quillora — F9 pour dicter"};
  for (const Ligne& l : lignes) {
    for (const bool annulee : {false, true}) {
      SCOPED_TRACE(std::string(l.nom) + (annulee ? ", cancelled" : ""));
      BancFlux b;
      b.moyens->redaction.choisir = [] {
        return noyau::Resultat<moteurs::redaction::Fournisseur>(moteurs::redaction::Mistral{"c", "m"});
      };
      b.moyens->redaction.appeler = [](const auto&, const std::string&, const std::string&) {
        return noyau::Resultat<moteurs::redaction::ReponseRedaction>(
            moteurs::redaction::ReponseRedaction{"Bonjour Marc.", 1, 1});
      };
      std::vector<EntreesTache> jobs;
      for (const M mode : l.modes) {
        jobs.push_back(entrees(b, mode, enregistrement(1.0), lecture_champ("mail", ""), "Texte choisi"));
        jobs.back().en_vol = std::make_shared<TacheEnVol>(b.app, b.moyens, mode);
        jobs.back().numero = jobs.back().en_vol->numero();
      }
      EXPECT_EQ(texte_taches_en_vol(b.app, *b.moyens), l.en_file);
      if (annulee) b.moyens->etat->taches_annulees_jusqu_a.store(b.moyens->etat->taches_lancees.load());

      tache_dictee(std::move(jobs[0]));
      ASSERT_FALSE(b.etats.empty());
      EXPECT_EQ(b.etats.back(), (std::pair<std::string, std::string>{"…", l.apres_premier}));
      EXPECT_TRUE(b.app.etat.redaction_en_cours.copie());
      tache_dictee(std::move(jobs[1]));
      ASSERT_FALSE(b.etats.empty());
      if (annulee) EXPECT_EQ(b.etats.back(), repos) << "nothing is under way any more";
      else EXPECT_NE(b.etats.back().first, "…");
      EXPECT_FALSE(b.app.etat.redaction_en_cours.copie());
      EXPECT_EQ(b.moyens->etat->redactions_en_attente.load(), 0u);
      EXPECT_EQ(b.moyens->etat->brutes_en_attente, 0u);
    }
  }
}

TEST(TacheDictee, TwoJobsTakeTurnsAndOnlyTheLastShowsItsOutcome) {
  BancFlux b;
  std::promise<void> liberer;
  std::shared_future<void> libere = liberer.get_future().share();
  std::atomic<int> appels{0};
  b.moyens->redaction.choisir = [] {
    return noyau::Resultat<moteurs::redaction::Fournisseur>(moteurs::redaction::Mistral{"c", "m"});
  };
  b.moyens->redaction.appeler = [&](const auto&, const std::string&, const std::string&) {
    if (appels.fetch_add(1) == 0) libere.wait();
    return noyau::Resultat<moteurs::redaction::ReponseRedaction>(
        moteurs::redaction::ReponseRedaction{"Bonjour Marc.", 1, 1});
  };
  // Both in flight from their stops on, as the session raises them.
  auto un = entrees(b, noyau::Mode::dicter, enregistrement(1.0), lecture_champ("mail", ""));
  auto deux = entrees(b, noyau::Mode::dicter, enregistrement(1.0), lecture_champ("mail", ""));
  un.en_vol = std::make_shared<TacheEnVol>(b.app, b.moyens, un.mode);
  deux.en_vol = std::make_shared<TacheEnVol>(b.app, b.moyens, deux.mode);
  std::thread premier(tache_dictee, std::move(un));
  while (appels.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::thread second(tache_dictee, std::move(deux));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(appels.load(), 1) << "the second job waits for the first";
  liberer.set_value();
  premier.join();
  second.join();
  EXPECT_EQ(b.sons, (std::vector<std::string>{"Glass", "Glass"}));
  ASSERT_EQ(b.etats.size(), 2u);
  EXPECT_EQ(b.etats[0], (std::pair<std::string, std::string>{"…", "Rédaction en cours"}));
  EXPECT_EQ(b.etats[1].first, "✎");
}

}  // namespace
}  // namespace app
