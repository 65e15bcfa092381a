/*
 * Drives the command table the way a page would: a name and JSON arguments go in, and the tests
 * compare the text that comes back, where a refusal starts with "refus: ". The first tests hold
 * the table's names, kinds of execution and argument reading; the next ones replace or add bodies
 * to see which thread runs them, in what order, and what a throwing body answers. The last one
 * enters through the bridge. Answers come through callbacks, possibly from another thread, so
 * whatever a callback or a body refers to must live until its answer has been waited for.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <future>
#include <set>
#include <thread>

#include "app/coeur/configuration.h"
#include "app/coeur/pont.h"
#include "app/reglages/tests/coeur.h"

namespace {

using essai::Coeur;

TEST_F(Coeur, LaTableEntiere) {
  const auto noms = commandes.noms();
  // An exact count, so adding or removing a command means changing this number too.
  EXPECT_EQ(noms.size(), 57u);
  std::set<std::string> taches;
  for (const auto& nom : noms) {
    // Lengths run from 10 to 28 bytes with a hole at 27. The next test builds its unknown names on
    // these limits: 9 and 29 bytes fall just outside, 27 falls in the hole.
    EXPECT_GE(nom.size(), 10u) << nom;
    EXPECT_LE(nom.size(), 28u) << nom;
    EXPECT_NE(nom.size(), 27u) << nom;
    if (commandes.execution(nom) == app::Execution::tache) taches.insert(nom);
  }
  // The tasks are those that wait on the network or on a permission prompt.
  std::set<std::string> attendues = {"demander_droit", "note_en_publication", "changer_webhook", "webhook_etat",
                                     "avis_envoyer"};
  // The expected set takes the compte_ names from the table itself, so a compte_ command
  // registered as synchronous shows up as missing from `taches`.
  for (const auto& nom : noms)
    if (nom.rfind("compte_", 0) == 0) attendues.insert(nom);
  // Five names are written out above, so 18 means the table holds 13 compte_ commands. Without
  // this count, losing one would go unseen by the comparison below, because both sets would shrink
  // together.
  EXPECT_EQ(attendues.size(), 18u);
  EXPECT_EQ(taches, attendues);
}

TEST_F(Coeur, NomsQuiNeSontPasDesCommandes) {
  const std::string noms[] = {
      "",
      "etat_gene",                      // 9 bytes
      "changer_applications_exclues_",  // 29 bytes
      "changer_applications_exclue",    // 27 bytes
      "Lister_profils",
      "LISTER_PROFILS",
      "lister_profils ",
      "lister-profils",
  };
  // An unknown name gets no answer at all (nullopt), which differs from a known command refusing
  // its arguments. Names match exactly: a capital, a trailing space or a hyphen makes another
  // name.
  for (const auto& nom : noms) EXPECT_EQ(appeler(nom), std::nullopt) << "«" << nom << "»";
}

TEST_F(Coeur, LectureDesArguments) {
  struct Cas {
    const char* nom;
    const char* args;
    const char* debut;  // how the answer starts
  };
  // What a case with a null `debut` expects, followed by the command's name: the arguments were
  // accepted and the call reached a body that is not available yet. This is how a case proves that
  // reading passed, as with {"jours":-3}.
  const std::string indisponible = std::string("refus: ") + app::PAS_ENCORE_DISPONIBLE;
  const Cas cas[] = {
      // A signed integer refuses a fraction; a negative one reaches the body.
      {"changer_historique_jours", R"({"jours":7.5})",
       "refus: arguments invalides pour la commande changer_historique_jours, clé jours : "},
      {"changer_historique_jours", R"({"jours":-3})", nullptr},
      {"changer_historique_jours", R"({"jours":1e2})", "refus: arguments invalides"},
      // An unsigned integer refuses a negative one and a fraction.
      {"choisir_profil", R"({"index":-1})", "refus: arguments invalides pour la commande choisir_profil, clé index : "},
      {"choisir_profil", R"({"index":1.0})", "refus: arguments invalides"},
      {"choisir_profil", R"({"index":"0"})", "refus: arguments invalides"},
      {"choisir_profil", R"({})", "refus: arguments invalides pour la commande choisir_profil : clé index manquante"},
      // A number takes integers and decimals alike, never a string.
      {"changer_vitesse_lecture", R"({"vitesse":2})", nullptr},
      {"changer_vitesse_lecture", R"({"vitesse":1.25})", nullptr},
      {"changer_vitesse_lecture", R"({"vitesse":1e300})", nullptr},
      {"changer_vitesse_lecture", R"({"vitesse":"1"})", "refus: arguments invalides"},
      // The first argument in reading order that fails decides.
      {"proposer_raccourci", R"({"ctrl":true,"alt":1,"shift":"x","code":"KeyD"})",
       "refus: arguments invalides pour la commande proposer_raccourci, clé alt : "},
      {"proposer_raccourci", R"({"code":3,"ctrl":true,"alt":false,"shift":false})",
       "refus: arguments invalides pour la commande proposer_raccourci : clé meta manquante"},
      {"renommer_profil", R"({"libelle":3})",
       "refus: arguments invalides pour la commande renommer_profil : clé index manquante"},
      {"avis_envoyer", R"({"note":5,"texte":"x","publier":null,"signature":"y"})",
       "refus: arguments invalides pour la commande avis_envoyer, clé publier : "},
      // A null is no boolean; extra keys are ignored.
      {"changer_baisser_son", R"({"actif":null})", "refus: arguments invalides"},
      {"changer_baisser_son", R"({"actif":true,"autre":1})", nullptr},
      // A record: not an object or array, a key twice, an array too long.
      {"enregistrer_profil", R"({"index":0,"profil":3})",
       "refus: arguments invalides pour la commande enregistrer_profil, clé profil : "},
      {"enregistrer_profil", R"({"index":0,"profil":{"nom":"a","nom":"b"}})", "refus: arguments invalides"},
      {"enregistrer_profil", R"({"index":0,"profil":["a","b","c",false,false,[],[],[],"",[],"en trop"]})",
       "refus: arguments invalides"},
      {"enregistrer_profil", R"({"index":0,"profil":{"contacts":[{"tutoie":"oui"}]}})", "refus: arguments invalides"},
      // Inside a task, the same reading.
      {"compte_region_equipe", R"({"region":"eu"})",
       "refus: arguments invalides pour la commande compte_region_equipe : clé verrouiller manquante"},
      {"compte_region_equipe", R"({"region":"eu","verrouiller":false})", nullptr},
  };
  for (const auto& c : cas) {
    auto r = appeler(c.nom, c.args);
    // Stops here on an unknown command, since `r` is dereferenced below.
    ASSERT_TRUE(r) << c.nom;
    const std::string attendu = c.debut ? c.debut : indisponible + c.nom;
    // Only the start is compared, because after "clé jours : " comes the reader's own detail,
    // which the cases leave open. An answer shorter than `attendu` is simply unequal: substr clips
    // the length.
    EXPECT_EQ(r->substr(0, attendu.size()), attendu) << c.nom << " " << c.args << " → " << *r;
  }
  // Nothing of a refused call reached the book.
  EXPECT_FALSE(std::filesystem::exists(dossier / "profils.json"));
}

TEST_F(Coeur, UnCorpsDonneGardeLesArgumentsDeclares) {
  // Only the body changes; the declared arguments still stand in front of it. So -3 reaches the
  // new body and comes back as text, while the string "7" is refused before the body runs.
  EXPECT_TRUE(commandes.remplacer_corps("changer_historique_jours",
                                        [](app::Application&, const noyau::json::Valeur& a) -> app::ReponseCommande {
                                          return std::to_string(app::argument(a, "jours").entier);
                                        }));
  EXPECT_EQ(appeler("changer_historique_jours", R"({"jours":-3})"), "-3");
  EXPECT_EQ(appeler("changer_historique_jours", R"({"jours":"7"})")->rfind("refus: arguments invalides", 0), 0u);
  // Replacing the body of an unknown command reports false and must not create an entry, which the
  // next line checks.
  EXPECT_FALSE(commandes.remplacer_corps("commande_inconnue", nullptr));
  EXPECT_FALSE(commandes.connait("commande_inconnue"));
}

TEST_F(Coeur, SynchronesDansLOrdreTachesAPart) {
  std::vector<int> ordre;
  std::set<std::thread::id> fils;
  // Guards `ordre` and `fils`. If synchronous commands ever ran on several threads, the test
  // should fail on its expectations and not on a data race.
  std::mutex verrou;
  commandes.ajouter("essai_suite", app::Execution::synchrone, {{"n", app::SorteArgument::signe}},
                    [&](app::Application&, const noyau::json::Valeur& args) -> app::ReponseCommande {
                      std::lock_guard v(verrou);
                      ordre.push_back(int(noyau::json::lire_i64(app::argument(args, "n"))));
                      fils.insert(std::this_thread::get_id());
                      return std::string("null");
                    });
  // A task that waits for a later synchronous command: it must not hold the
  // dispatcher's thread.
  std::promise<void> feu;
  // Shared because the body captures it by copy, which a plain std::future does not allow.
  auto attendu = feu.get_future().share();
  commandes.ajouter("essai_attente", app::Execution::tache, {},
                    [attendu](app::Application&, const noyau::json::Valeur&) -> app::ReponseCommande {
                      // The limit turns a blocked dispatcher into a failed answer instead of a
                      // test that hangs.
                      if (attendu.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
                        return noyau::Erreur{"jamais réveillée"};
                      return std::string("\"réveillée\"");
                    });
  commandes.ajouter("essai_reveil", app::Execution::synchrone, {},
                    [&feu](app::Application&, const noyau::json::Valeur&) -> app::ReponseCommande {
                      // A promise can be set only once, so essai_reveil may be called only once in
                      // this test.
                      feu.set_value();
                      return std::string("null");
                    });

  essai::Attente<app::ReponseCommande> tache;
  auto vide = *noyau::json::analyser("{}", "a");
  // The order of calls is the point: the waiting task goes first, then the 30 numbered calls, then
  // the wake-up. If the task held the dispatcher's thread, the wake-up behind it could not run and
  // the task would give up after 20 seconds.
  ASSERT_TRUE(commandes.gestionnaire_commandes(a, "essai_attente", vide, tache.rappel()));
  // Held by pointer so that each Attente keeps its address when the vector grows, as earlier
  // callbacks may already be writing to theirs.
  std::vector<std::unique_ptr<essai::Attente<app::ReponseCommande>>> reponses;
  for (int n = 0; n < 30; ++n) {
    reponses.push_back(std::make_unique<essai::Attente<app::ReponseCommande>>());
    auto args = *noyau::json::analyser("{\"n\":" + std::to_string(n) + "}", "a");
    ASSERT_TRUE(commandes.gestionnaire_commandes(a, "essai_suite", args, reponses.back()->rappel()));
  }
  essai::Attente<app::ReponseCommande> reveil;
  ASSERT_TRUE(commandes.gestionnaire_commandes(a, "essai_reveil", vide, reveil.rappel()));

  auto r = tache.attendre();
  ASSERT_TRUE(r);
  EXPECT_EQ(essai::en_texte(*r), "\"réveillée\"");
  // Once all 30 answers are in, no body is still writing, so `ordre` and `fils` can be read below
  // without the lock.
  for (auto& rep : reponses) ASSERT_TRUE(rep->attendre());
  // The waking call's answer too: the dispatcher's thread writes it into
  // `reveil` and reads `feu`, which must outlive that.
  ASSERT_TRUE(reveil.attendre());
  std::vector<int> attendus(30);
  for (int n = 0; n < 30; ++n) attendus[n] = n;
  EXPECT_EQ(ordre, attendus);
  // One thread ran all 30 bodies, and the next line checks that it is not the caller's.
  EXPECT_EQ(fils.size(), 1u);
  EXPECT_EQ(fils.count(std::this_thread::get_id()), 0u);
}

// A body that throws (a fault of ours) answers that call with its error, on
// both kinds of thread; the dispatcher goes on serving the next calls.
TEST_F(Coeur, UnCorpsQuiLeveRepondSonErreur) {
  struct Cas {
    const char* nom;
    app::Execution execution;
    std::function<void()> lever;
    const char* reponse;
  };
  // Both kinds of execution meet exceptions that carry a what() text, and 42 stands for a thrown
  // value that has none, hence the fixed "exception inconnue". The text of vector::at belongs to
  // the standard library, so that case stops after the colon.
  const Cas cas[] = {
      {"essai_hors_limites", app::Execution::synchrone, [] { (void)std::vector<int>{}.at(3); },
       "refus: la commande a échoué : "},
      {"essai_exception_tache", app::Execution::tache, [] { throw std::runtime_error("disque débranché"); },
       "refus: la commande a échoué : disque débranché"},
      {"essai_autre_valeur", app::Execution::synchrone, [] { throw 42; },
       "refus: la commande a échoué : exception inconnue"},
      {"essai_allocation", app::Execution::tache, [] { throw std::bad_alloc(); },
       "refus: la commande a échoué : std::bad_alloc"},
  };
  for (const Cas& c : cas) {
    // Capturing `c` by reference holds because it is an element of `cas`, which lives until the
    // end of the test, and not a copy made for the loop turn.
    commandes.ajouter(c.nom, c.execution, [&c](app::Application&, const noyau::json::Valeur&) -> app::ReponseCommande {
      // Throws in each case of the table; the return after it only gives the lambda its normal
      // ending.
      c.lever();
      return std::string("null");
    });
    const auto r = appeler(c.nom);
    ASSERT_TRUE(r) << c.nom;
    EXPECT_EQ(r->substr(0, std::strlen(c.reponse)), c.reponse) << c.nom << " → " << *r;
  }
  EXPECT_EQ(appeler("lister_profils"), R"({"actif":0,"libelles":["Moi"]})");
}

// The page's way in: the bridge with its invoke key, then the table.
TEST_F(Coeur, ParLePont) {
  const std::string cle = app::nouvelle_cle_invocation();
  app::Pont pont(cle, app::table_autorisations(), commandes,
                 [](std::string_view, std::string_view, const noyau::json::Valeur&) {
                   return app::ReponseCommande(std::string("null"));
                 });
  // The key is written as an escaped JSON string, but the name is pasted in as it is, so it must
  // hold no quote or backslash.
  auto message = [&](std::string_view k, std::string_view nom) {
    std::string m = "{\"cle\":";
    noyau::json::ajouter_chaine(m, k);
    m += ",\"nom\":\"" + std::string(nom) + "\",\"args\":{}}";
    return m;
  };
  auto envoyer = [&](const std::string& m) {
    essai::Attente<std::string> r;
    pont.recevoir(a, "reglages", true, m, r.rappel());
    // The fallback text matches neither expected form, so a missing answer fails the comparison
    // instead of throwing.
    return r.attendre().value_or("(pas de réponse)");
  };
  EXPECT_EQ(envoyer(message(cle, "lister_profils")), R"({"ok":true,"valeur":{"actif":0,"libelles":["Moi"]}})");
  // In turn: a key one character short, a name not in the table, a name with the wrong case, and a
  // message without a key.
  for (const std::string& m : {message(cle.substr(1), "lister_profils"), message(cle, "lister_profil"),
                               message(cle, "Lister_profils"), std::string(R"({"nom":"lister_profils","args":{}})")}) {
    const std::string r = envoyer(m);
    EXPECT_EQ(r.rfind(R"({"ok":false,"erreur":)", 0), 0u) << m;
    EXPECT_EQ(r.find(cle), std::string::npos) << "la clé apparaît dans : " << r;
    // The shortened key is searched for as well: an answer that echoed the first message's key
    // would not contain the whole one.
    EXPECT_EQ(r.find(cle.substr(1)), std::string::npos) << r;
  }
}

}  // namespace
