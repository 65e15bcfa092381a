/*
 * Checks the settings commands from the outside: each call goes in as a command name with JSON
 * arguments and comes back as text. The fixture wires the commands to fake services whose answers
 * are plain fields, so a test changes a field, sends a command, then compares the reply, the
 * settings file reread from disk and the traces left in the fakes. Work that the commands post to
 * the shell, such as a menu rebuild, runs when the test drains the loop, so menu counts are read
 * after that. Later tests swap in a virtual clock, a silent keyring or a slow store to fix the
 * timing between threads.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <future>
#include <set>
#include <stdexcept>
#include <thread>

#include "app/reglages/commandes_reglages.h"
#include "app/coquille/carnet_app.h"
#include "app/coquille/droits.h"
#include "app/coquille/evenements_menu.h"
#include "app/coquille/lancement_auto.h"
#include "app/coquille/langue.h"
#include "app/coquille/menu.h"
#include "app/coquille/pages.h"
#include "app/reglages/tests/coeur.h"
#include "moteurs/redaction/fournisseur.h"
#include "moteurs/redaction/moyens_redaction.h"
#include "noyau/historique.h"
#include "noyau/json.h"
#include "noyau/remplacements.h"
#include "plateforme/horloge.h"

namespace {

namespace fs = std::filesystem;
namespace json = noyau::json;
using noyau::essai::ecrire;
using noyau::essai::lire;

// Throws rather than handing back a null, so a key missing from an answer fails the test with its
// name instead of crashing it. The result refers to what the lookup found, so the parsed value has
// to stay alive while it is used.
const json::Valeur& cle(const json::Valeur& v, std::string_view k) {
  const json::Valeur* m = json::membre(v, k);
  if (m == nullptr) throw std::runtime_error("clé absente : " + std::string(k));
  return *m;
}

// The exception carries the parser's message and the whole text, because an answer that is not
// JSON is often a refusal whose wording tells what went wrong.
json::Valeur analyser(const std::string& texte) {
  auto v = json::analyser(texte, "réponse");
  if (!v) throw std::runtime_error(v.message() + " : " + texte);
  return *v;
}

// Keeps the order of the parsed members, so a comparison with a list also checks the order.
std::vector<std::string> cles(const json::Valeur& v) {
  std::vector<std::string> r;
  for (const auto& m : v.membres) r.push_back(m.first);
  return r;
}

// Google Test builds a new fixture for each test, so the fields below start from their initial
// values. The fakes capture this object and read the fields when called: a test can change an
// answer after the commands have been wired.
class Reglages : public essai::Coeur {
 protected:
  Reglages() {
    coquille.raccourcis = &raccourcis;
    // Counting the questions lets a test tell a fresh answer of the helper from one remembered by
    // the application.
    coquille.lire_droits = [this] {
      ++questions_droits;
      return droits;
    };
    a.lister_micros = [this] { return micros; };
    app::ServicesReglages s;
    // One flag makes both the query and the change fail, with the same text, so tests can follow
    // that text up to the reply.
    s.lancement_auto_actif = [this]() -> noyau::Resultat<bool> {
      if (lancement_en_panne) return noyau::Erreur{"autostart en panne"};
      return lancement;
    };
    s.changer_lancement_auto = [this](bool actif) -> noyau::Resultat<bool> {
      if (lancement_en_panne) return noyau::Erreur{"autostart en panne"};
      // Stores the new state and answers it, so the next query of the fake reports what was last
      // set.
      return lancement = actif;
    };
    // Goes through the member instead of copying it, so a test that assigns another function to it
    // later is heard.
    s.fournisseur = [this] { return fournisseur(); };
    // The line is logged before the failure is thrown, so even a failing launch leaves its trace.
    // Arguments are joined by one space: "droits" and "--demander" become "aide droits
    // --demander".
    s.lancer_aide = [this](const std::vector<std::string>& args) {
      std::string ligne;
      for (const auto& x : args) ligne += (ligne.empty() ? "" : " ") + x;
      journal.push_back("aide " + ligne);
      if (aide_en_panne) throw std::runtime_error("fil de l'aide perdu");
    };
    s.ouvrir_panneau = [this](const std::string& p) { journal.push_back("panneau " + p); };
    // Serves the English table alone, with just the two texts the tests look at. Any other path
    // has no page, which is how "xx" becomes a language without a table.
    s.lire_page = [](std::string_view chemin) -> std::optional<std::string> {
      if (chemin == "/i18n/en.js")
        return std::string(
            "window.I18N_EN = {\n\"Quitter Quillora\": \"Quit Quillora\",\n"
            "\"Quillora — {raccourci} pour dicter\": \"Quillora — {raccourci} to dictate\"\n};\n");
      return std::nullopt;
    };
    s.langue_changee = [this] { ++langues_changees; };
    // The services are moved in here, so they must all be set above this call.
    app::brancher_commandes_reglages(commandes, std::move(s), page, coquille);
  }

  std::function<moteurs::redaction::EtatFournisseur()> fournisseur = [] {
    return moteurs::redaction::EtatFournisseur("Mistral mistral-large");
  };

  fs::path fichier() const { return dossier / "reglages.json"; }
  // An unreadable file is recorded as a failure and the defaults are returned, so the calling test
  // can go on to its own comparisons.
  noyau::Reglages stockes() {
    auto r = noyau::charger_reglages(fichier());
    EXPECT_TRUE(r) << r.message();
    return r ? *r : noyau::Reglages{};
  }
  // A fatal assertion leaves this helper and not the test that called it: a failed save is
  // reported, but the test carries on.
  void poser(const noyau::Reglages& r) { ASSERT_TRUE(noyau::enregistrer_reglages(r, fichier())); }
  // The seven default shortcuts, registered as the start-up does.
  void enregistrer_defauts() {
    app::enregistrer_raccourcis_modes(a, coquille, noyau::reglages_par_defaut(), std::cerr);
  }

  essai::RaccourcisEssai raccourcis;
  // Screen reading, then sending keys, which the helper may leave unanswered, then the
  // microphone's status text.
  app::DroitsAide droits{true, std::nullopt, "refuse"};
  // The commands and the rights watcher receive this same object; the tests of their timing depend
  // on that.
  app::EtatReglages page;
  // A plain counter, for tests where the helper is not asked by two threads at once. The test that
  // runs the watcher in its own thread counts with an atomic of its own.
  int questions_droits = 0;
  int langues_changees = 0;
  std::vector<noyau::MicroDispo> micros;
  bool lancement = false;
  bool lancement_en_panne = false;
  bool aide_en_panne = false;
  std::vector<std::string> journal;
};

// Every setter stores one field, on top of the defaults when the file is
// missing, and answers the value stored.
TEST_F(Reglages, ChaqueSetterRangeUnChampEtRepondLaValeurStockee) {
  struct Cas {
    const char* nom;
    const char* args;
    const char* reponse;
    std::function<void(noyau::Reglages&)> attendu;  // applied to the defaults
  };
  // Numbers are brought into range or replaced. A speed of 0.1 rises to 0.5 and 3 falls to 2.0,
  // but 1e300, too large for a float, gives 1.0 and not the upper bound. Days of 14 or -1 give 30,
  // already the default, so those rows change nothing in the record. The word list is trimmed,
  // loses its blank lines and drops "quillora" as a repeat of "Quillora" whatever the case; "ab"
  // is dropped from the excluded applications.
  const Cas cas[] = {
      {"changer_baisser_son", R"({"actif":true})", "true", [](auto& r) { r.baisser_son = true; }},
      {"changer_texte_en_direct", R"({"actif":true})", "true", [](auto& r) { r.texte_en_direct = true; }},
      {"changer_entree_apres_brut", R"({"actif":true})", "true", [](auto& r) { r.entree_apres_brut = true; }},
      {"changer_annuler_avec_echap", R"({"actif":false})", "false", [](auto& r) { r.annuler_avec_echap = false; }},
      // A language set here is a choice: "fr" too, the default's own value.
      {"changer_langue", R"({"langue":"auto"})", R"("auto")",
       [](auto& r) {
         // "auto" is stored as it is, "FR" is lowered to "fr", and "it-IT", not among the
         // dictation languages, becomes "fr". All of them mark the language as chosen, even when
         // the stored code equals the default.
         r.langue = "auto";
         r.langue_choisie = true;
       }},
      {"changer_langue", R"({"langue":"FR"})", R"("fr")", [](auto& r) { r.langue_choisie = true; }},
      {"changer_langue", R"({"langue":"it-IT"})", R"("fr")", [](auto& r) { r.langue_choisie = true; }},
      {"changer_langue", R"({"langue":"nl"})", R"("nl")",
       [](auto& r) {
         r.langue = "nl";
         r.langue_choisie = true;
       }},
      {"changer_lexique", R"({"texte":"  Quillora \nquillora\n\n\n"})", R"(["Quillora"])",
       [](auto& r) { r.lexique = {"Quillora"}; }},
      {"changer_applications_exclues", R"({"texte":"ab\nSlack1"})", R"(["Slack1"])",
       [](auto& r) { r.applications_exclues = {"Slack1"}; }},
      {"changer_remplacements", R"({"texte":"stp => s'il te plaît"})", R"("stp => s'il te plaît")",
       [](auto& r) { r.remplacements = noyau::remplacements_depuis_texte("stp => s'il te plaît"); }},
      {"changer_vitesse_lecture", R"({"vitesse":0.1})", "0.5", [](auto& r) { r.vitesse_lecture = 0.5f; }},
      {"changer_vitesse_lecture", R"({"vitesse":3})", "2.0", [](auto& r) { r.vitesse_lecture = 2.0f; }},
      {"changer_vitesse_lecture", R"({"vitesse":1.3})", "1.3", [](auto& r) { r.vitesse_lecture = 1.3f; }},
      {"changer_vitesse_lecture", R"({"vitesse":1e300})", "1.0", [](auto& r) { r.vitesse_lecture = 1.0f; }},
      {"changer_historique_jours", R"({"jours":14})", "30", [](auto&) {}},
      {"changer_historique_jours", R"({"jours":-1})", "30", [](auto&) {}},
      {"changer_historique_jours", R"({"jours":0})", "0", [](auto& r) { r.historique_jours = 0; }},
      {"changer_historique_jours", R"({"jours":90})", "90", [](auto& r) { r.historique_jours = 90; }},
      {"changer_garder_historique", R"({"actif":false})", "false", [](auto& r) { r.garder_historique = false; }},
      {"choisir_sans_accessibilite", R"({"sans":true})", "true", [](auto& r) { r.sans_accessibilite = true; }},
      {"terminer_onboarding", "{}", "null", [](auto& r) { r.onboarding_termine = true; }},
  };
  for (const Cas& c : cas) {
    // Each row starts without a file; otherwise the field stored by the row before would show up
    // in this one's comparison.
    fs::remove(fichier());
    EXPECT_EQ(appeler(c.nom, c.args), c.reponse) << c.nom << " " << c.args;
    noyau::Reglages attendu = noyau::reglages_par_defaut();
    c.attendu(attendu);
    // The whole record is compared, so a setter that also touched another field would fail here.
    EXPECT_EQ(stockes(), attendu) << c.nom << " " << c.args;
  }
  // Other fields keep what the file held.
  noyau::Reglages r;
  r.langue = "de";
  r.lexique = {"Marc"};
  poser(r);
  EXPECT_EQ(appeler("changer_baisser_son", R"({"actif":true})"), "true");
  r.baisser_son = true;
  EXPECT_EQ(stockes(), r);
}

TEST_F(Reglages, FichierIllisibleRefuseSansRienEcrire) {
  // JSON cut off after a key: the loader must fail on it, and the exact text is kept to prove that
  // no command rewrote it.
  const std::string casse = "{\"langue\": ";
  // The arguments are all acceptable ones, which leaves the unreadable file as the reason for the
  // refusal.
  const std::pair<const char*, const char*> communs[] = {
      {"changer_baisser_son", R"({"actif":true})"},
      {"changer_texte_en_direct", R"({"actif":true})"},
      {"changer_entree_apres_brut", R"({"actif":true})"},
      {"changer_annuler_avec_echap", R"({"actif":true})"},
      {"changer_langue", R"({"langue":"en"})"},
      {"changer_lexique", R"({"texte":"a"})"},
      {"changer_applications_exclues", R"({"texte":"Slack"})"},
      {"changer_remplacements", R"({"texte":"a => b"})"},
      {"changer_vitesse_lecture", R"({"vitesse":1})"},
      {"changer_langue_interface", R"({"langue":"en"})"},
      {"changer_raccourci", R"({"quoi":"dicter","raccourci":"Control+Alt+K"})"},
      {"changer_micros", R"({"geste":"ajouter","nom":"Casque"})"},
      {"choisir_sans_accessibilite", R"({"sans":true})"},
      {"terminer_onboarding", "{}"},
  };
  enregistrer_defauts();
  ecrire(fichier(), casse);
  // Taken from the loader itself, so the test fixes the prefix the commands add and not the
  // parser's wording.
  const std::string erreur = noyau::charger_reglages(fichier()).message();
  for (const auto& [nom, args] : communs) {
    EXPECT_EQ(appeler(nom, args), "refus: réglages illisibles, rien n'a été changé : " + erreur) << nom;
    EXPECT_EQ(lire(fichier()), casse) << nom;
  }
  // The two history switches answer the loader's own text.
  EXPECT_EQ(appeler("changer_garder_historique", R"({"actif":false})"), "refus: " + erreur);
  EXPECT_EQ(appeler("changer_historique_jours", R"({"jours":7})"), "refus: " + erreur);
  EXPECT_EQ(lire(fichier()), casse);
  // The general state shows the defaults.
  auto etat = analyser(*appeler("etat_general"));
  EXPECT_EQ(json::lire_texte(cle(etat, "langue")), "fr");
  EXPECT_EQ(json::lire_i64(cle(etat, "historique_jours")), 30);
  EXPECT_FALSE(json::lire_booleen(cle(etat, "onboarding_termine")));
  // Showing the defaults must not save them: the broken file may still hold settings that its
  // owner can recover.
  EXPECT_EQ(lire(fichier()), casse);
}

TEST_F(Reglages, EtatGeneralClesEtValeurs) {
  noyau::Reglages r;
  // 14 days and the language "xx" are not offered values. The state below answers 30 and "fr" for
  // them.
  r.historique_jours = 14;
  r.langue = "xx";
  r.lexique = {"Quillora"};
  r.webhook_adresse = "https://exemple.org/h";
  r.vitesse_lecture = 1.3f;
  r.onboarding_termine = true;
  r.langue_choisie = true;
  r.micros = {"Casque"};
  poser(r);
  enregistrer_defauts();
  // The system's own microphone is the internal one, but "Casque" is preferred and plugged in, so
  // it is the one reported under "pris".
  micros = {{"Micro interne", false, true, true}, {"Casque", true, false, false}};
  // The three values come back as "fait", "total" and "erreur" in the answer's "modele" object.
  a.etat.chargement_modele.poser({512, 1024, std::string("téléchargement impossible : 503")});
  a.etat.montrer_avis = true;
  lancement = true;
  // 3900 seconds are 65 minutes, shown as "1 h 05". The month is read from the clock so that the
  // counter belongs to the current month on whatever day the test runs.
  ecrire(dossier / "compteur.json",
         R"({"mois": ")" + noyau::mois_courant() + R"(", "secondes": 3900, "avis_demande": true})");

  const std::string texte = *appeler("etat_general");
  const auto etat = analyser(texte);
  // In alphabetical order, because the comparison is by position. A key added to the state has to
  // be added here, and the count of 34 in the silent keyring test raised with it.
  const std::vector<std::string> attendues = {"accessibilite",
                                              "annuler_avec_echap",
                                              "applications_exclues",
                                              "baisser_son",
                                              "entree_apres_brut",
                                              "fournisseur",
                                              "fournisseur_verrouille",
                                              "garder_historique",
                                              "historique_jours",
                                              "lancement_auto",
                                              "langue",
                                              "langue_choisie",
                                              "langues_dictee",
                                              "lexique",
                                              "micro",
                                              "micros_preferes",
                                              "modele",
                                              "montrer_avis",
                                              "onboarding_termine",
                                              "raccourci",
                                              "raccourci_brut",
                                              "raccourci_lire",
                                              "raccourci_note",
                                              "raccourci_pause",
                                              "raccourci_recoller",
                                              "raccourci_retoucher",
                                              "remplacements",
                                              "systeme",
                                              "temps_gagne",
                                              "texte_en_direct",
                                              "transcription",
                                              "vitesse_lecture",
                                              "webhook_adresse",
                                              "webhook_dictees"};
  EXPECT_EQ(cles(etat), attendues);
  EXPECT_EQ(json::lire_texte(cle(etat, "raccourci")), "Control+Alt+D");
  EXPECT_EQ(json::lire_texte(cle(etat, "raccourci_note")), "Control+Alt+N");
  EXPECT_EQ(json::lire_texte(cle(etat, "raccourci_recoller")), "Control+Alt+V");
  EXPECT_EQ(json::lire_i64(cle(etat, "historique_jours")), 30);
  EXPECT_EQ(json::lire_texte(cle(etat, "langue")), "fr");
  EXPECT_EQ(json::lire_textes(cle(etat, "langues_dictee")),
            (std::vector<std::string>{"fr", "en", "de", "es", "it", "nl", "pt", "auto"}));
  EXPECT_EQ(json::lire_textes(cle(etat, "lexique")), std::vector<std::string>{"Quillora"});
  EXPECT_EQ(json::lire_texte(cle(etat, "webhook_adresse")), "https://exemple.org/h");
  EXPECT_TRUE(json::lire_booleen(cle(etat, "lancement_auto")));
  EXPECT_FLOAT_EQ(json::lire_f32(cle(etat, "vitesse_lecture")), 1.3f);
  EXPECT_EQ(json::lire_texte(cle(etat, "systeme")), "linux");
  EXPECT_TRUE(json::lire_booleen(cle(etat, "onboarding_termine")));
  EXPECT_TRUE(json::lire_booleen(cle(etat, "langue_choisie")));
  EXPECT_EQ(json::lire_texte(cle(etat, "micro")), "refuse");
  EXPECT_TRUE(json::lire_booleen(cle(etat, "accessibilite")));
  EXPECT_FALSE(json::lire_booleen(cle(etat, "transcription")));
  // Searched in the raw text, so this also fixes the compact layout and the order of the inner
  // keys.
  EXPECT_NE(texte.find(R"("modele":{"erreur":"téléchargement impossible : 503","fait":512,"total":1024})"),
            std::string::npos)
      << texte;
  EXPECT_TRUE(json::lire_booleen(cle(etat, "montrer_avis")));
  EXPECT_EQ(json::lire_texte(cle(etat, "temps_gagne")), "1 h 05");
  EXPECT_EQ(json::lire_texte(cle(etat, "fournisseur")), "Mistral mistral-large");
  EXPECT_FALSE(json::lire_booleen(cle(etat, "fournisseur_verrouille")));
  EXPECT_EQ(json::lire_texte(cle(cle(etat, "micros_preferes"), "pris")), "Casque");
  // One answer of the general state costs one question to the helper, even though it reports
  // several rights.
  EXPECT_EQ(questions_droits, 1);

  // The one-shot flag is consumed; a failing login-item query reads false;
  // no counter file reads as nothing saved; each call asks the helper.
  lancement_en_panne = true;
  fs::remove(dossier / "compteur.json");
  const auto suivant = analyser(*appeler("etat_general"));
  EXPECT_FALSE(json::lire_booleen(cle(suivant, "montrer_avis")));
  EXPECT_FALSE(json::lire_booleen(cle(suivant, "lancement_auto")));
  EXPECT_EQ(json::lire_texte(cle(suivant, "temps_gagne")), "0 min");
  EXPECT_EQ(questions_droits, 2);
}

// Each setting the page shows stands under its own key: with one setting of
// the file changed from its default, the page's state differs from the
// defaults' state at that key alone, and holds the value shown there. The
// shortcuts are the ones registered from the file, as the start-up does.
// Every other field of the file is one the page leaves out.
TEST_F(Reglages, EtatGeneralMontreChaqueReglageSousSaCle) {
  struct Cas {
    std::string_view cle;
    const char* fichier;  // the value in reglages.json
    const char* page;     // what the page's state holds
  };
  // Each value differs from its default, and no two shortcuts are equal, so a value shown under
  // the wrong key is noticed. The replacements are the one row where file and page differ in form:
  // a list of objects in the file, lines of text on the page.
  const Cas cas[] = {
      {"raccourci", R"("Control+Shift+A")", R"("Control+Shift+A")"},
      {"raccourci_brut", R"("Control+Shift+B")", R"("Control+Shift+B")"},
      {"raccourci_lire", R"("Control+Shift+C")", R"("Control+Shift+C")"},
      {"raccourci_retoucher", R"("Control+Shift+E")", R"("Control+Shift+E")"},
      {"raccourci_note", R"("Control+Shift+F")", R"("Control+Shift+F")"},
      {"raccourci_pause", R"("Control+Shift+G")", R"("Control+Shift+G")"},
      {"raccourci_recoller", R"("Control+Shift+H")", R"("Control+Shift+H")"},
      {"garder_historique", "false", "false"},
      {"historique_jours", "7", "7"},
      {"entree_apres_brut", "true", "true"},
      {"webhook_adresse", R"("https://exemple.org/h")", R"("https://exemple.org/h")"},
      {"webhook_dictees", "true", "true"},
      {"texte_en_direct", "true", "true"},
      {"annuler_avec_echap", "false", "false"},
      {"baisser_son", "true", "true"},
      {"remplacements", R"([{"dit":"stp","ecrit":"s'il te plaît"}])", R"("stp => s'il te plaît")"},
      {"langue", R"("de")", R"("de")"},
      {"vitesse_lecture", "1.5", "1.5"},
      {"onboarding_termine", "true", "true"},
      {"lexique", R"(["Quillora"])", R"(["Quillora"])"},
      {"applications_exclues", R"(["keepassxc"])", R"(["keepassxc"])"},
      {"langue_choisie", "true", "true"},
  };
  // A field of the settings file belongs either here or in the table above, never in both; the
  // last loop checks it.
  const std::set<std::string_view> laissees = {"dossier_notes", "micros", "sans_accessibilite", "langue_interface"};
  // Saves the record, registers its shortcuts and returns the page's state as one compact text per
  // key. Registering matters because the page shows registered shortcuts: without it, the shortcut
  // rows would still show those of the previous call.
  auto etat_pour = [&](const noyau::Reglages& r) {
    poser(r);
    app::enregistrer_raccourcis_modes(a, coquille, r, std::cerr);
    std::map<std::string, std::string> etat;
    for (const auto& [cle, valeur] : analyser(*appeler("etat_general")).membres)
      etat[cle] = json::ecrire_compact(valeur);
    return etat;
  };
  // The reference for every row: the expected state is a copy of this map with one entry replaced.
  const auto defauts = etat_pour(noyau::reglages_par_defaut());
  for (std::string_view cle : laissees) EXPECT_EQ(defauts.count(std::string(cle)), 0u) << cle;

  std::set<std::string_view> vues;
  for (const Cas& c : cas) {
    vues.insert(c.cle);
    // The field is found by its JSON key and filled by its own reader, so a row needs no C++
    // member name and goes through the same conversion as the file.
    const auto champ = std::ranges::find(noyau::champs_reglages(), c.cle, &json::Champ<noyau::Reglages>::cle);
    ASSERT_NE(champ, noyau::champs_reglages().end()) << c.cle;
    noyau::Reglages r = noyau::reglages_par_defaut();
    champ->lire(analyser(c.fichier), r);
    // A row that leaves the record at its defaults would prove nothing about its key, so it stops
    // the test.
    ASSERT_NE(r, noyau::reglages_par_defaut()) << c.cle << ": the row keeps the default";
    auto attendu = defauts;
    attendu[std::string(c.cle)] = c.page;
    EXPECT_EQ(etat_pour(r), attendu) << c.cle << " = " << c.fichier;
  }
  for (const auto& champ : noyau::champs_reglages()) {
    if (champ.membre == nullptr) continue;
    // The two counts must add up to one. Zero means that a new field was put in neither list, two
    // that it stands in both.
    EXPECT_EQ(vues.count(champ.cle) + laissees.count(champ.cle), 1u) << champ.cle << ": shown or left out?";
  }
}

// A keyring daemon that does not answer holds the state of the settings
// window only for the status read's bound: the answer comes with all its
// keys, no provider named and the keyring flag set.
TEST_F(Reglages, EtatGeneralNAttendPasUnTrousseauMuet) {
  plateforme::TrousseauMemoire trousseau;
  // An entry is really there, so "aucun" below comes from the silence of the keyring and not from
  // its being empty.
  trousseau.elements["relais"] = "qk_" + std::string(64, 'c');
  trousseau.muet = true;
  moteurs::redaction::Moyens moyens;
  moyens.trousseau = &trousseau;
  // No environment variable answers, so a key cannot come from there and hide the wait on the
  // keyring.
  moyens.variable = [](const std::string&) { return std::optional<std::string>(); };
  // Very short next to the 20 seconds allowed below: a slow machine still passes, while a read
  // without a bound is caught.
  moyens.limite_etat = std::chrono::milliseconds(50);
  fournisseur = [&] { return moteurs::redaction::etat_fournisseur(moyens); };
  // Runs in another thread so that this one can give up waiting. The future of std::async blocks
  // in its destructor until the call ends, which is why the keyring is made to answer before an
  // assertion may leave the test.
  auto reponse = std::async(std::launch::async, [this] { return appeler("etat_general"); });
  const bool rendu = reponse.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  trousseau.repondre();  // a read that waited ends, so the test ends either way
  ASSERT_TRUE(rendu) << "etat_general waited on the keyring past its bound";
  const auto texte = reponse.get();
  ASSERT_TRUE(texte);
  const auto etat = analyser(*texte);
  EXPECT_EQ(json::lire_texte(cle(etat, "fournisseur")), "aucun");
  EXPECT_TRUE(json::lire_booleen(cle(etat, "fournisseur_verrouille")));
  EXPECT_EQ(cles(etat).size(), 34u);
}
// A caller that did not give a service of the commands stops the program
// naming it when a command uses it: nothing falls back to a service that
// does nothing or to the system's own pages.
using ReglagesDeathTest = Reglages;
TEST_F(ReglagesDeathTest, AServiceTheCallerDidNotGiveStopsWithItsName) {
  // In this style the child process starts the test program again for this test instead of
  // continuing from a plain fork, which is unreliable once other threads exist. The code leading
  // up to the death statement therefore runs in the child as well.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Cas {
    const char* besoin;
    const char* commande;
    const char* args;
    void (*donner)(app::ServicesReglages&);
  };
  const auto rien = [](app::ServicesReglages&) {};
  // When a command uses several services, a row supplies the ones used before the one it names.
  // The general state asks for the automatic start before the provider, so the provider's row
  // gives the first; otherwise the program would stop with the wrong name. Changing the order of
  // use in a command means changing these rows.
  const Cas cas[] = {
      {"reglages.lancement_auto_actif", "etat_general", "{}", rien},
      {"reglages.fournisseur", "etat_general", "{}",
       [](app::ServicesReglages& s) { s.lancement_auto_actif = [] { return noyau::Resultat<bool>(false); }; }},
      {"reglages.changer_lancement_auto", "changer_lancement_auto", R"({"actif":true})", rien},
      {"reglages.lancer_aide", "demander_droit", R"({"quoi":"micro"})", rien},
      {"reglages.ouvrir_panneau", "ouvrir_reglages_systeme", R"({"panneau":"Privacy_Microphone"})", rien},
      {"reglages.lire_page", "changer_langue_interface", R"({"langue":"en"})", rien},
      {"reglages.langue_changee", "changer_langue_interface", R"({"langue":"en"})",
       [](app::ServicesReglages& s) { s.lire_page = [](std::string_view) { return std::optional<std::string>(); }; }},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.besoin);
    // A new command table is built inside the child, since the fixture's own already has every
    // service. The block waits for the answer, so a command that replies later can still stop the
    // program in time. The expected text is a regular expression searched in the child's standard
    // error.
    EXPECT_DEATH(
        {
          app::TableCommandes table;
          app::installer_commandes(table, coquille);
          app::ServicesReglages services;
          c.donner(services);
          app::EtatReglages page;
          app::brancher_commandes_reglages(table, std::move(services), page, coquille);
          essai::Attente<app::ReponseCommande> r;
          if (table.gestionnaire_commandes(a, c.commande, *json::analyser(c.args, "a"), r.rappel())) (void)r.attendre();
        },
        std::string("moyen du bureau non fourni : ") + c.besoin);
  }
}

TEST_F(Reglages, LancementAutoVraiPuisFauxCreeEtRetireLEntree) {
  // The entry is created under a temporary configuration folder, so the test leaves the real
  // session's automatic start alone.
  noyau::essai::DossierTemporaire config;
  const char* avant = std::getenv("XDG_CONFIG_HOME");
  // Copied before the variable is changed, because setenv may invalidate the pointer that getenv
  // returned.
  const std::optional<std::string> sauve = avant ? std::optional<std::string>(avant) : std::nullopt;
  ::setenv("XDG_CONFIG_HOME", config.chemin().c_str(), 1);
  app::TableCommandes table;
  app::installer_commandes(table, coquille);
  // The real autostart entry; the general state's other services on the
  // system's drafting means and the embedded pages.
  app::ServicesReglages services;
  services.lancement_auto_actif = [] { return app::lancement_auto_actif(); };
  services.changer_lancement_auto = [](bool actif) { return app::changer_lancement_auto(actif); };
  services.fournisseur = [] { return moteurs::redaction::etat_fournisseur(moteurs::redaction::moyens_systeme()); };
  services.lire_page = app::lire_page;
  app::EtatReglages page;
  app::brancher_commandes_reglages(table, std::move(services), page, coquille);
  // Does for this local table what appeler does for the fixture's: checks that the command is
  // known, waits for its answer and turns it into text.
  auto appel = [&](const std::string& nom, std::string_view args) {
    essai::Attente<app::ReponseCommande> r;
    EXPECT_TRUE(table.gestionnaire_commandes(a, nom, *json::analyser(args, "a"), r.rappel()));
    return essai::en_texte(*r.attendre());
  };
  const fs::path entree = config / "autostart" / "fr.quillora.desktop";
  // Asks through the general state rather than the service, so the page is shown to follow the
  // entry on disk.
  auto rapporte = [&] { return json::lire_booleen(cle(analyser(appel("etat_general", "{}")), "lancement_auto")); };

  EXPECT_EQ(appel("changer_lancement_auto", R"({"actif":true})"), "true");
  EXPECT_TRUE(fs::exists(entree));
  EXPECT_TRUE(rapporte());
  EXPECT_EQ(appel("changer_lancement_auto", R"({"actif":false})"), "false");
  EXPECT_FALSE(fs::exists(entree));
  EXPECT_FALSE(rapporte());
  // Nothing of it goes to the settings file.
  EXPECT_FALSE(fs::exists(fichier()));

  // The environment belongs to the whole process and later tests would inherit the temporary
  // folder. A variable that was not set is removed, since an empty one is not the same thing.
  if (sauve) ::setenv("XDG_CONFIG_HOME", sauve->c_str(), 1);
  else ::unsetenv("XDG_CONFIG_HOME");
}

TEST_F(Reglages, LancementAutoRefuseDonneLeTexteDuMecanisme) {
  lancement_en_panne = true;
  EXPECT_EQ(appeler("changer_lancement_auto", R"({"actif":true})"), "refus: autostart en panne");
}

TEST_F(Reglages, ProposerRaccourci) {
  struct Cas {
    const char* args;
    const char* reponse;
  };
  // Modifiers come out in the fixed order Control, Alt, Shift, Super, whatever the key, and "KeyD"
  // or "Digit1" lose their prefix. A letter needs a modifier, while F12 may stand alone. "F" and
  // "F1x" only look like function keys and give null, as do an empty code and a key that is itself
  // a modifier.
  const Cas cas[] = {
      {R"({"ctrl":true,"alt":true,"shift":false,"meta":false,"code":"KeyD"})", R"("Control+Alt+D")"},
      {R"({"ctrl":false,"alt":false,"shift":false,"meta":true,"code":"Digit1"})", R"("Super+1")"},
      {R"({"ctrl":false,"alt":false,"shift":true,"meta":false,"code":"F5"})", R"("Shift+F5")"},
      {R"({"ctrl":false,"alt":false,"shift":false,"meta":false,"code":"F12"})", R"("F12")"},
      {R"({"ctrl":false,"alt":false,"shift":false,"meta":false,"code":"KeyA"})", "null"},
      {R"({"ctrl":false,"alt":false,"shift":false,"meta":false,"code":"F"})", "null"},
      {R"({"ctrl":false,"alt":false,"shift":false,"meta":false,"code":"F1x"})", "null"},
      {R"({"ctrl":false,"alt":false,"shift":true,"meta":false,"code":"ShiftLeft"})", "null"},
      {R"({"ctrl":true,"alt":false,"shift":false,"meta":false,"code":"OSRight"})", "null"},
      {R"({"ctrl":true,"alt":false,"shift":false,"meta":false,"code":""})", "null"},
      {R"({"ctrl":true,"alt":false,"shift":false,"meta":false,"code":"Escape"})", R"("Control+Escape")"},
      {R"({"ctrl":true,"alt":true,"shift":true,"meta":true,"code":"Space"})", R"("Control+Alt+Shift+Super+Space")"},
  };
  for (const Cas& c : cas) EXPECT_EQ(appeler("proposer_raccourci", c.args), c.reponse) << c.args;
}

TEST_F(Reglages, ChangerRaccourciEnregistreAvantDeRanger) {
  enregistrer_defauts();
  // The action is named by its mode, "noter"; the refusal of "note" further down shows that near
  // spellings are not accepted.
  EXPECT_EQ(appeler("changer_raccourci", R"({"quoi":"noter","raccourci":"Control+Alt+K"})"), R"("Control+Alt+K")");
  EXPECT_EQ(stockes().raccourci_note, "Control+Alt+K");
  // The file, the mode's current shortcut and the desktop registration must agree after a change,
  // and the old combination must be free again.
  EXPECT_EQ(app::raccourci_du_mode(coquille, noyau::Mode::noter), "Control+Alt+K");
  EXPECT_TRUE(raccourcis.enregistre("Control+Alt+K"));
  EXPECT_FALSE(raccourcis.enregistre("Control+Alt+N"));

  // The three refusals come from different checks: an unknown action, a combination held by
  // another mode and a text that cannot be registered. The last one shows why registration
  // precedes saving: the file must not keep a shortcut the desktop refused.
  const std::string avant = lire(fichier());
  EXPECT_EQ(appeler("changer_raccourci", R"({"quoi":"note","raccourci":"Control+Alt+J"})"), "refus: action inconnue");
  EXPECT_EQ(appeler("changer_raccourci", R"({"quoi":"dicter","raccourci":"Control+Alt+B"})"),
            "refus: ce raccourci est déjà utilisé pour un autre mode");
  EXPECT_EQ(appeler("changer_raccourci", R"({"quoi":"dicter","raccourci":"Control+Alt+Nope"})"),
            "refus: raccourci « Control+Alt+Nope » refusé : raccourci illisible");
  EXPECT_EQ(lire(fichier()), avant);
  // The refused text leaves the old shortcut registered.
  EXPECT_EQ(app::raccourci_du_mode(coquille, noyau::Mode::dicter), "Control+Alt+D");
  EXPECT_TRUE(raccourcis.enregistre("Control+Alt+D"));
}

// Looks at the top level of the menu alone. The marker for a missing entry makes a failed
// comparison readable instead of showing an empty label.
std::string libelle_de(const plateforme::Menu& menu, const std::string& id) {
  for (const auto& n : menu)
    if (n.id == id) return n.libelle;
  return "(absent)";
}

TEST_F(Reglages, LangueInterfaceRechargeLesTextesEtLeMenu) {
  // The byte is set by hand to rights that are known and both granted, so the menu is built for
  // the ordinary case.
  a.etat.droits_connus = app::DROITS_CONNUS | app::DROIT_ECRAN | app::DROIT_TOUCHES;
  essai::ZoneEssai zone;
  // The application keeps a pointer to this local object, so the test takes it back with a null
  // before it ends.
  a.poser_zone(&zone);
  enregistrer_defauts();
  // Drops whatever was sent to the tray during registration, so that the calls checked below come
  // from the language change.
  zone.appels.clear();

  EXPECT_EQ(appeler("changer_langue_interface", R"({"langue":"en"})"), "null");
  // The rebuild is posted to the loop and not done inside the command; before this call the tray
  // would still show the old menu.
  boucle.vider();
  EXPECT_EQ(stockes().langue_interface, "en");
  EXPECT_EQ(a.langue.code(), "en");
  ASSERT_EQ(zone.menus, 1);
  EXPECT_EQ(libelle_de(zone.menu, "quitter"), "Quit Quillora");
  ASSERT_FALSE(zone.appels.empty());
  EXPECT_EQ(zone.appels.back().quoi, "infobulle");
  // The English template with its {raccourci} mark replaced by the registered dictation shortcut.
  EXPECT_EQ(zone.appels.back().valeur, "Quillora — Control+Alt+D to dictate");
  EXPECT_EQ(langues_changees, 1);

  // The language already loaded: nothing is rebuilt.
  EXPECT_EQ(appeler("changer_langue_interface", R"({"langue":"en"})"), "null");
  boucle.vider();
  EXPECT_EQ(zone.menus, 1);
  EXPECT_EQ(langues_changees, 1);

  // A code without a table is stored as given and leaves the texts French.
  EXPECT_EQ(appeler("changer_langue_interface", R"({"langue":"xx"})"), "null");
  boucle.vider();
  EXPECT_EQ(stockes().langue_interface, "xx");
  ASSERT_EQ(zone.menus, 2);
  EXPECT_EQ(libelle_de(zone.menu, "quitter"), "Quitter Quillora");
  // The count rises because the loaded texts really changed, from English back to French.
  EXPECT_EQ(langues_changees, 2);
  a.poser_zone(nullptr);
}

// The codes checked in the menu's "Langue que vous dictez".
std::vector<std::string> langues_cochees(const plateforme::Menu& menu) {
  // Collects all the checked entries instead of stopping at the first, so two languages checked at
  // once would be seen. The submenu is found by its French label, so the menu must have been built
  // with the French texts.
  std::vector<std::string> cochees;
  for (const auto& n : menu)
    if (n.libelle == "Langue que vous dictez")
      for (const auto& e : n.enfants)
        if (e.coche) cochees.push_back(e.id);
  return cochees;
}

// The window sets the dictation language by itself on a first start: the
// tray checks the one the next dictation uses at once, not after a restart.
TEST_F(Reglages, LangueDicteeCocheeDansLeMenuDesQuElleChange) {
  a.etat.droits_connus = app::DROITS_CONNUS | app::DROIT_ECRAN | app::DROIT_TOUCHES;
  essai::ZoneEssai zone;
  a.poser_zone(&zone);
  // "it-IT" shows that the check mark follows the language stored, "fr", and not the text
  // received. Each row moves the mark away from the previous one.
  const struct {
    const char* langue;
    std::string cochee;
  } cas[] = {{"de", "langue:de"}, {"auto", "langue:auto"}, {"it-IT", "langue:fr"}, {"pt", "langue:pt"}};
  int menus = 0;
  for (const auto& c : cas) {
    SCOPED_TRACE(c.langue);
    (void)appeler("changer_langue", R"({"langue":")" + std::string(c.langue) + R"("})");
    boucle.vider();
    // One rebuild per change exactly: a missing or doubled one fails at the row that caused it.
    ASSERT_EQ(zone.menus, ++menus);
    EXPECT_EQ(langues_cochees(zone.menu), std::vector<std::string>{c.cochee});
  }
  // A refused change leaves the menu as it is.
  ecrire(fichier(), "{");
  // The prefix alone is compared, since the rest of the refusal is the loader's text.
  EXPECT_EQ(appeler("changer_langue", R"({"langue":"en"})")->rfind("refus: réglages illisibles", 0), 0u);
  boucle.vider();
  EXPECT_EQ(zone.menus, menus);
  a.poser_zone(nullptr);
}

TEST_F(Reglages, HistoriqueEffaceOuPurge) {
  const fs::path historique = dossier / "historique.json";
  // Taken from the clock so that this entry is always within the last 7 days, while the one of
  // 2020 never is.
  const std::string recent = noyau::heure_locale(std::chrono::system_clock::now());
  const std::string deux = noyau::historique_en_json(
      {{recent, "dicter", "récent"}, {"2020-01-01T10:00:00", "brut", "ancien"}});

  ecrire(historique, deux);
  // Zero sets no limit, so even the old entry stays. The change to 7 below removes it at once,
  // without waiting for another dictation.
  EXPECT_EQ(appeler("changer_historique_jours", R"({"jours":0})"), "0");
  EXPECT_EQ(noyau::charger_historique(historique).size(), 2u);
  EXPECT_EQ(appeler("changer_historique_jours", R"({"jours":7})"), "7");
  const auto restes = noyau::charger_historique(historique);
  ASSERT_EQ(restes.size(), 1u);
  EXPECT_EQ(restes[0].texte, "récent");

  EXPECT_EQ(appeler("changer_garder_historique", R"({"actif":true})"), "true");
  EXPECT_TRUE(fs::exists(historique));
  EXPECT_EQ(appeler("changer_garder_historique", R"({"actif":false})"), "false");
  EXPECT_FALSE(fs::exists(historique));
  // The file is already gone at this point: turning the history off a second time is not an error.
  EXPECT_EQ(appeler("changer_garder_historique", R"({"actif":false})"), "false");

  // A deletion that fails is answered, the setting being saved already.
  fs::create_directories(historique / "dedans");
  // A folder with something in it now stands where the history file would be, and it cannot be
  // removed like a file.
  EXPECT_EQ(appeler("changer_garder_historique", R"({"actif":true})"), "true");
  const auto r = appeler("changer_garder_historique", R"({"actif":false})");
  EXPECT_EQ(r->rfind("refus: ", 0), 0u) << *r;
  // The refusal speaks of the deletion alone. Nothing new must be recorded after it, so the switch
  // itself stays off.
  EXPECT_FALSE(stockes().garder_historique);
}

TEST_F(Reglages, EtatAccesDepuisLOctetEtDrapeauUnique) {
  droits = {false, true, "autorise"};
  noyau::Reglages r;
  r.sans_accessibilite = true;
  poser(r);
  a.etat.montrer_autorisations = true;
  // The rights are not known yet, so this first call asks the helper. The request to show the
  // permissions is answered once and then cleared, as the next call shows.
  EXPECT_EQ(appeler("etat_acces"), R"({"envoyer_touches":true,"lire_ecran":false,"montrer_autorisations":true,)"
                                   R"("sans_accessibilite":true,"touche_coller":"Ctrl+V"})");
  EXPECT_EQ(questions_droits, 1);
  // Afterwards from the byte, even when the desktop changed meanwhile.
  droits = {true, std::nullopt, "autorise"};
  // The fake now grants screen reading, yet the answer still says false: this command does not ask
  // again once the rights are known.
  EXPECT_EQ(appeler("etat_acces"), R"({"envoyer_touches":true,"lire_ecran":false,"montrer_autorisations":false,)"
                                   R"("sans_accessibilite":true,"touche_coller":"Ctrl+V"})");
  EXPECT_EQ(questions_droits, 1);
  // The general state's refresh brings the change; an unreadable file reads
  // as the default.
  (void)appeler("etat_general");
  ecrire(fichier(), "[");
  // Screen reading is now true, brought by the general state. Sending keys, left unanswered by the
  // helper, still reads true. The stored choice to do without accessibility reads false because
  // the file can no longer be read.
  EXPECT_EQ(appeler("etat_acces"), R"({"envoyer_touches":true,"lire_ecran":true,"montrer_autorisations":false,)"
                                   R"("sans_accessibilite":false,"touche_coller":"Ctrl+V"})");
}

TEST_F(Reglages, DemanderDroitEtPanneauxDuBureau) {
  struct Cas {
    const char* nom;
    const char* args;
    std::vector<std::string> journal;
  };
  // The journal also fixes the order: the helper makes its request before the panel opens. An
  // unknown panel is answered like the others but opens nothing.
  const Cas cas[] = {
      {"demander_droit", R"({"quoi":"micro"})", {"aide demander-micro"}},
      // The test is exact: anything else is the accessibility path.
      {"demander_droit", R"({"quoi":"Micro"})", {"aide droits --demander", "panneau Privacy_Accessibility"}},
      {"demander_droit", R"({"quoi":"accessibilite"})", {"aide droits --demander", "panneau Privacy_Accessibility"}},
      {"ouvrir_reglages_systeme", R"({"panneau":"Privacy_Microphone"})", {"panneau Privacy_Microphone"}},
      {"ouvrir_reglages_systeme", R"({"panneau":"Privacy_Accessibility"})", {"panneau Privacy_Accessibility"}},
      {"ouvrir_reglages_systeme", R"({"panneau":"Privacy_Camera"})", {}},
  };
  for (const Cas& c : cas) {
    journal.clear();
    EXPECT_EQ(appeler(c.nom, c.args), "null") << c.args;
    EXPECT_EQ(journal, c.journal) << c.args;
  }
  aide_en_panne = true;
  // An exception thrown while starting the helper becomes a refusal carrying its text; it must not
  // leave the command.
  EXPECT_EQ(appeler("demander_droit", R"({"quoi":"micro"})"), "refus: fil de l'aide perdu");
}

TEST(ProgrammePanneau, PremierProgrammeInstalle) {
  using P = app::ProgrammeReglages;
  struct Cas {
    const char* panneau;
    std::set<std::string> installes;
    std::optional<P> attendu;
  };
  // The desktop's control centre wins when both programs are installed. The volume control is a
  // substitute for the microphone alone, opened on its own tab, so with nothing else installed
  // accessibility has no program.
  const Cas cas[] = {
      {"Privacy_Accessibility",
       {"/usr/bin/gnome-control-center", "/usr/bin/pavucontrol"},
       P{"/usr/bin/gnome-control-center", {"universal-access"}}},
      {"Privacy_Microphone", {"/usr/bin/gnome-control-center"}, P{"/usr/bin/gnome-control-center", {"sound"}}},
      {"Privacy_Microphone", {"/usr/bin/pavucontrol"}, P{"/usr/bin/pavucontrol", {"--tab=4"}}},
      {"Privacy_Accessibility", {"/usr/bin/pavucontrol"}, std::nullopt},
      {"Privacy_Microphone", {}, std::nullopt},
      {"Privacy_Camera", {"/usr/bin/gnome-control-center"}, std::nullopt},
  };
  for (const Cas& c : cas) {
    // The list of installed programs is passed in as a question, so the result does not depend on
    // the machine running the test.
    auto p = app::programme_panneau(c.panneau, [&](const std::string& x) { return c.installes.count(x) > 0; });
    EXPECT_EQ(p, c.attendu) << c.panneau;
  }
}

TEST_F(Reglages, ChangerMicros) {
  micros = {{"Micro interne", false, true, true}, {"Casque BT", true, false, false}};
  a.etat.montrer = true;
  // The name is trimmed before it is stored, which lets it match the plugged-in microphone. That
  // one is then both preferred and in use, and leaves the list of those that can still be added.
  EXPECT_EQ(appeler("changer_micros", R"({"geste":"ajouter","nom":" Casque BT "})"),
            R"({"a_ajouter":[{"bluetooth":false,"nom":"Micro interne"}],"montrer":true,)"
            R"("preferes":[{"bluetooth":true,"branche":true,"nom":"Casque BT","pris":true}],)"
            R"("pris":"Casque BT","pris_par_systeme":false,"systeme":"Micro interne"})");
  EXPECT_EQ(stockes().micros, std::vector<std::string>{"Casque BT"});
  EXPECT_GT(boucle.vider(), 0);  // the menu is rebuilt

  // A gesture that changes nothing still saves the record.
  ecrire(fichier(), R"({"micros": ["Casque BT"]})");
  const auto r = appeler("changer_micros", R"({"geste":"monter","nom":"Casque BT"})");
  // The request to show this part was answered by the first call and is now spent.
  EXPECT_NE(r->find(R"("montrer":false)"), std::string::npos) << *r;
  noyau::Reglages attendu;
  attendu.micros = {"Casque BT"};
  // The file held one key and now holds the full record, byte for byte as the serializer writes
  // it: this proves the save took place.
  EXPECT_EQ(lire(fichier()), noyau::reglages_en_json(attendu));

  const std::string avant = lire(fichier());
  EXPECT_EQ(appeler("changer_micros", R"({"geste":"haut","nom":"Casque BT"})"), "refus: geste inconnu");
  EXPECT_EQ(lire(fichier()), avant);

  // Twelve names at most: a thirteenth is not added; put first, the last goes.
  noyau::Reglages douze;
  for (int i = 1; i <= 12; ++i) douze.micros.push_back("Micro " + std::to_string(i));
  poser(douze);
  (void)appeler("changer_micros", R"({"geste":"ajouter","nom":"Treizième"})");
  EXPECT_EQ(stockes().micros, douze.micros);
  (void)appeler("changer_micros", R"({"geste":"tete","nom":"Treizième"})");
  const auto m = stockes().micros;
  // "Treizième" enters at the front, the others move down one place and "Micro 12" falls off the
  // end.
  ASSERT_EQ(m.size(), 12u);
  EXPECT_EQ(m.front(), "Treizième");
  EXPECT_EQ(m.back(), "Micro 11");

  // No input device at all.
  micros.clear();
  poser(attendu);
  // An empty name is not added. The preferred microphone stays listed though unplugged, and with
  // none in use both "pris" and "systeme" are null.
  EXPECT_EQ(appeler("changer_micros", R"({"geste":"ajouter","nom":""})"),
            R"({"a_ajouter":[],"montrer":false,)"
            R"("preferes":[{"bluetooth":false,"branche":false,"nom":"Casque BT","pris":false}],)"
            R"("pris":null,"pris_par_systeme":true,"systeme":null})");
}

// A round of the rights watcher that throws ends that round alone: the
// next one still sees the rights.
TEST_F(Reglages, UnTourDeVeilleQuiLeveLaisseLaVeilleContinuer) {
  // The watcher sleeps on this clock, so its rounds start when the test advances the time and not
  // after real waiting.
  plateforme::HorlogeVirtuelle horloge;
  a.poser_horloge(horloge);
  std::atomic<int> tours{0};
  coquille.lire_droits = [&] {
    // The first round fails and later ones find both rights granted.
    if (tours++ == 0) throw std::runtime_error("aide en panne");
    return app::DroitsAide{true, true, "autorise"};
  };
  // Cleared so that the screen bit checked at the end can come only from a round that succeeded.
  a.etat.droits_connus.store(0);
  ::testing::internal::CaptureStderr();
  std::thread veille([this] { app::veiller_droits(a, page, coquille); });
  // The virtual clock governs the sleep alone; the round itself takes real time in the other
  // thread. Polling stops after 10 real seconds, so a dead watcher fails the test instead of
  // hanging it.
  const auto attendre_tours = [&](int n) {
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (tours.load() < n && std::chrono::steady_clock::now() < limite)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return tours.load() >= n;
  };
  for (int tour = 1; tour <= 2; ++tour) {
    // The watcher must be asleep before the clock moves. Time advanced too early would not count
    // for a sleep that begins afterwards, and the round would not come.
    ASSERT_TRUE(horloge.attendre_dormeurs(1));
    horloge.avancer(app::PERIODE_VEILLE_DROITS);
    ASSERT_TRUE(attendre_tours(tour)) << "round " << tour;
  }
  // Asleep again means that the second round is over, with its rights stored.
  ASSERT_TRUE(horloge.attendre_dormeurs(1));
  // The flag is lowered while the watcher sleeps, then the clock wakes it: it must leave without
  // asking a third time, which the count of 2 confirms.
  a.vivante()->store(false);
  horloge.avancer(app::PERIODE_VEILLE_DROITS);
  veille.join();
  // Read after the join, when the watcher can no longer write to standard error.
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("« droits » arrêté : aide en panne"), std::string::npos);
  EXPECT_EQ(tours.load(), 2);
  EXPECT_NE(a.etat.droits_connus.load() & app::DROIT_ECRAN, 0);
  a.vivante()->store(true);
}

TEST_F(Reglages, VeilleDesDroitsSeulementSansSondage) {
  plateforme::HorlogeVirtuelle horloge;
  a.poser_horloge(horloge);
  (void)appeler("etat_general");
  // This question by the general state also counts for the watcher, whose own turn is put off by a
  // full period.
  EXPECT_EQ(questions_droits, 1);
  EXPECT_FALSE(app::veille_droits_un_tour(a, page, coquille));
  // One second short of the period there is still no question; the second added below reaches it
  // exactly, and that is enough.
  horloge.avancer(app::PERIODE_VEILLE_DROITS - std::chrono::seconds(1));
  EXPECT_FALSE(app::veille_droits_un_tour(a, page, coquille));
  EXPECT_EQ(questions_droits, 1);
  horloge.avancer(std::chrono::seconds(1));
  EXPECT_TRUE(app::veille_droits_un_tour(a, page, coquille));
  EXPECT_EQ(questions_droits, 2);
  // Changed rights seen by the watcher rebuild the menu. (The menu build
  // starts the microphone watcher, which must not sleep on this clock.)
  a.poser_horloge(plateforme::horloge_systeme());
  essai::ZoneEssai zone;
  a.poser_zone(&zone);
  droits = {false, std::nullopt, "autorise"};
  EXPECT_TRUE(app::veille_droits_un_tour(a, page, coquille));
  boucle.vider();
  // The new rights differ from the known ones, so the round posts a single rebuild, and the access
  // entry now announces the clipboard mode.
  EXPECT_EQ(zone.menus, 1);
  EXPECT_EQ(libelle_de(zone.menu, "acces").rfind("Mode presse-papier", 0), 0u);
  a.poser_zone(nullptr);
}

}  // namespace

namespace {

// A store whose first load pauses until another writer has saved (or, when
// that writer cannot save meanwhile, for a second): the window in which a
// change from another thread can be lost.
class MagasinLent {
 public:
  // The hooks still read and write the real files. The load pauses after reading, so the caller
  // holds a value that another writer can make stale; the save is counted once it is on disk.
  // Settings and profile book share the pause and the counter.
  explicit MagasinLent(app::Application& a) : a_(a) {
    a.reglages.charger = [this](const fs::path& p) {
      auto r = noyau::charger_reglages(p);
      pause();
      return r;
    };
    a.reglages.enregistrer = [this](const noyau::Reglages& r, const fs::path& p) {
      auto e = noyau::enregistrer_reglages(r, p);
      enregistre();
      return e;
    };
    a.magasin.lire_carnet = [this](const fs::path& p, const fs::path& ancien) {
      auto c = noyau::lire_carnet(p, ancien);
      pause();
      return c;
    };
    a.magasin.ecrire_carnet = [this](const fs::path& p, const noyau::Carnet& c) {
      auto e = noyau::ecrire_carnet(p, c);
      enregistre();
      return e;
    };
  }
  ~MagasinLent() { a_.magasin = {}; }

  // The next load is the one that pauses.
  void armer() {
    std::lock_guard v(verrou_);
    arme_ = true;
    charge_ = false;
    enregistrements_ = 0;
  }
  // The condition also holds when the load came before this call, so no signal is missed. After 20
  // seconds it answers false and the test fails instead of hanging.
  bool attendre_chargement() {
    std::unique_lock v(verrou_);
    return signal_.wait_for(v, std::chrono::seconds(20), [this] { return charge_; });
  }

 private:
  // Disarmed before waiting, so the other writer's own load goes straight through. The wait
  // releases the mutex, which lets that writer record its save. If it is held back until this
  // change is finished, the second runs out and the first writer goes on: the pause cannot
  // deadlock them.
  void pause() {
    std::unique_lock v(verrou_);
    if (!arme_) return;
    arme_ = false;
    charge_ = true;
    // Only a save made after this load ends the pause; an earlier one cannot have made the loaded
    // value stale.
    const int avant = enregistrements_;
    signal_.notify_all();
    signal_.wait_for(v, std::chrono::seconds(1), [&] { return enregistrements_ > avant; });
  }
  void enregistre() {
    std::lock_guard v(verrou_);
    ++enregistrements_;
    signal_.notify_all();
  }

  app::Application& a_;
  // Guards the three fields below, which both threads touch.
  std::mutex verrou_;
  std::condition_variable signal_;
  bool arme_ = false;
  bool charge_ = false;
  int enregistrements_ = 0;
};

// A command (the dispatcher's thread) and a menu click (the shell) change
// the same file at once: both changes stay, for the settings and for the
// profile book.
TEST_F(Reglages, DeuxChangementsSimultanesSontGardesTousLesDeux) {
  enregistrer_defauts();
  MagasinLent magasin(a);
  app::ActionsMenu actions;
  // A click on a profile saves the book through this action, so it reaches the slowed store like
  // the command does.
  actions.enregistrer_carnet = [this](const noyau::Carnet& c) { (void)app::enregistrer_carnet(a, coquille, c); };

  // Armed before the thread starts, or the command's load could pass without pausing.
  magasin.armer();
  std::thread commande([this] { EXPECT_EQ(appeler("changer_baisser_son", R"({"actif":true})"), "true"); });
  // The click has to come once the command holds its loaded record; without this wait it might
  // finish first and the two changes would not overlap.
  ASSERT_TRUE(magasin.attendre_chargement());
  app::sur_menu(a, coquille, "langue:en", actions);
  commande.join();
  // Had the command saved a stale record over the click, the language would be lost here; had the
  // click overwritten the command, the lowered sound would be.
  EXPECT_TRUE(stockes().baisser_son);
  EXPECT_EQ(stockes().langue, "en");

  ASSERT_TRUE(appeler("ajouter_profil", R"({"libelle":"Pro","copier":false})"));
  // Armed again after the profile was added, so that the addition does not use up the pause meant
  // for the renaming.
  magasin.armer();
  std::thread renommage([this] { EXPECT_TRUE(appeler("renommer_profil", R"({"index":0,"libelle":"Bureau"})")); });
  ASSERT_TRUE(magasin.attendre_chargement());
  app::sur_menu(a, coquille, "profil:0", actions);
  renommage.join();
  auto carnet = noyau::lire_carnet(dossier / "profils.json", dossier / "profil.json");
  ASSERT_TRUE(carnet) << carnet.message();
  // The active index comes from the click and the label from the command, both in the same file:
  // finding the two together shows that neither save replaced the other.
  EXPECT_EQ(carnet->actif, 0u);
  EXPECT_EQ(carnet->signataires[0].libelle, "Bureau");
}

}  // namespace
