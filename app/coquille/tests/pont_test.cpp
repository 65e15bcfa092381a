/*
 * Checks the bridge between the pages and the application: a window sends a JSON message, the
 * bridge checks its key and the window's rights, then runs a command from the table or passes a
 * name such as fenetre:glisser to the built-in handler, and answers in JSON. The fixture registers
 * two small commands and records what reaches the built-in handler. The remaining tests look at
 * the generated window settings and content policy, the making of keys, and the embedded pages.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "app/coeur/application.h"
#include "app/coeur/configuration.h"
#include "app/coeur/pont.h"
#include "app/coquille/pages.h"
#include "app/coeur/tests/doubles.h"
#include "noyau/tests/dossier_temporaire.h"
#include "noyau/tests/faux_debordements.h"

namespace {

// Waits for the answer, which may come from the dispatcher's thread.
class Reponse {
 public:
  // The callback points to this object, which must still exist when the answer comes. The text is
  // set under the lock, so the waiting thread cannot miss it.
  std::function<void(std::string)> rappel() {
    return [this](std::string r) {
      std::lock_guard v(verrou_);
      texte_ = std::move(r);
      pret_.notify_all();
    };
  }
  // The predicate covers an answer given before the wait begins, as a synchronous command does.
  // After 20 seconds without one, a placeholder text is returned, which makes the comparison fail
  // instead of hanging the test.
  std::string attendre() {
    std::unique_lock v(verrou_);
    pret_.wait_for(v, std::chrono::seconds(20), [this] { return texte_.has_value(); });
    return texte_.value_or("(pas de réponse)");
  }

 private:
  std::mutex verrou_;
  std::condition_variable pret_;
  std::optional<std::string> texte_;
};

class PontTest : public ::testing::Test {
 protected:
  // The built-in handler only notes the window and the name, then returns the JSON text true; no
  // real window is touched.
  PontTest()
      : pont("CLE", app::table_autorisations(), commandes,
             [this](std::string_view fenetre, std::string_view nom, const noyau::json::Valeur&) {
               integrees.push_back(std::string(fenetre) + " " + std::string(nom));
               return app::ReponseCommande(std::string("true"));
             }) {
    // A command returns its value as JSON text, hence the added quotes. A texte that is not a
    // string is reported by lire_texte, a missing one by the error at the end.
    commandes.ajouter("echo", app::Execution::synchrone,
                      [](app::Application&, const noyau::json::Valeur& args) -> app::ReponseCommande {
                        for (auto& [k, v] : args.membres)
                          if (k == "texte") return "\"" + noyau::json::lire_texte(v) + "\"";
                        return noyau::Erreur{"texte manquant"};
                      });
    // Runs as a task, unlike echo, so its answer may come from another thread.
    commandes.ajouter("refus", app::Execution::tache,
                      [](app::Application&, const noyau::json::Valeur&) -> app::ReponseCommande {
                        return noyau::Erreur{"accès refusé"};
                      });
  }
  // Waits before returning, because the callback refers to the local r. The flag local tells
  // whether the page is the application's own.
  std::string appeler(std::string_view fenetre, std::string_view message, bool local = true) {
    Reponse r;
    pont.recevoir(a, fenetre, local, message, r.rappel());
    return r.attendre();
  }

  essai::BoucleEssai boucle;
  app::Application a{boucle};
  app::TableCommandes commandes;
  std::vector<std::string> integrees;
  // Declared last: its constructor receives the table, and its handler writes to integrees, so
  // both must exist first and be destroyed after it.
  app::Pont pont;
};

TEST_F(PontTest, CommandesDeLApplication) {
  EXPECT_EQ(appeler("reglages", R"({"cle":"CLE","nom":"echo","args":{"texte":"salut"}})"),
            R"({"ok":true,"valeur":"salut"})");
  // Only the settings page calls them; the strip is refused.
  EXPECT_EQ(appeler("direct", R"({"cle":"CLE","nom":"echo","args":{"texte":"x"}})"),
            R"({"ok":false,"erreur":"commande echo non autorisée pour la fenêtre direct"})");
  EXPECT_EQ(appeler("reglages", R"({"cle":"CLE","nom":"echo","args":{"texte":3}})"),
            R"({"ok":false,"erreur":"arguments invalides : invalid type: integer `3`, expected a string"})");
  EXPECT_EQ(appeler("reglages", R"({"cle":"CLE","nom":"refus","args":{}})"), R"({"ok":false,"erreur":"accès refusé"})");
  // Here inconnue is the name that was called, quoted in the message. The settings window passes
  // the rights check with it, and only the search in the table fails.
  EXPECT_EQ(appeler("reglages", R"({"cle":"CLE","nom":"inconnue","args":{}})"),
            R"({"ok":false,"erreur":"commande inconnue introuvable"})");
}

// A missing, wrong or null key, text that is not JSON, and JSON that is not an object all get the
// same kind of refusal, before the command is considered.
TEST_F(PontTest, CleDInvocationExigee) {
  for (const char* message :
       {R"({"nom":"echo","args":{"texte":"x"}})", R"({"cle":"AUTRE","nom":"echo","args":{"texte":"x"}})",
        R"({"cle":null,"nom":"echo"})", "pas du json", "[]"}) {
    const std::string r = appeler("reglages", message);
    EXPECT_TRUE(r.starts_with(R"({"ok":false,"erreur":"appel refusé)")) << message << " -> " << r;
  }
  EXPECT_TRUE(integrees.empty());
}

TEST_F(PontTest, AutorisationsParFenetre) {
  struct Cas {
    const char* fenetre;
    const char* nom;
    bool local;
    bool permis;
  };
  // clang-format off
  const Cas cas[] = {
      {"direct", "evenements:ecouter", true, true},
      {"direct", "fenetre:glisser", true, true},
      {"direct", "fenetre:taille_interieure", true, false},
      {"direct", "fenetre:basculer_agrandie", true, false},
      {"reglages", "fenetre:basculer_agrandie", true, true},
      {"reglages", "fenetre:taille_interieure", true, true},
      {"reglages", "raccourcis:enregistrer", true, false},
      {"reglages", "maj:installer", true, false},
      {"reglages", "evenements:ecouter", false, false},  // a page from elsewhere
      {"autre", "evenements:ecouter", true, false},
  };
  // clang-format on
  for (const auto& c : cas) {
    // Emptied on each pass, so the checks see only what this call recorded.
    integrees.clear();
    const std::string r = appeler(c.fenetre, std::string(R"({"cle":"CLE","nom":")") + c.nom + R"(","args":{}})",
                                  c.local);
    if (c.permis) {
      // The handler's text is placed in the answer as it is: true appears as a JSON boolean,
      // without quotes.
      EXPECT_EQ(r, R"({"ok":true,"valeur":true})") << c.fenetre << " " << c.nom;
      EXPECT_EQ(integrees, std::vector<std::string>{std::string(c.fenetre) + " " + c.nom});
    } else {
      // A page from elsewhere and an unknown window get the same message as a missing right.
      EXPECT_EQ(r, std::string(R"({"ok":false,"erreur":"commande )") + c.nom + " non autorisée pour la fenêtre " +
                       c.fenetre + "\"}");
      EXPECT_TRUE(integrees.empty()) << c.nom;
    }
  }
}

TEST(Configuration, FenetresEtPolitique) {
  const auto c = app::contexte_genere();
  // The checks below index both windows, so a wrong count must stop the test.
  ASSERT_EQ(c.fenetres.size(), 2u);
  EXPECT_EQ(c.fenetres[0].label, "reglages");
  // The outer parentheses are needed: the macro would otherwise split its argument at the comma
  // between the braces.
  EXPECT_EQ(c.fenetres[0].taille_min, (std::pair{860, 640}));
  EXPECT_FALSE(c.fenetres[1].accepte_le_focus);
  EXPECT_TRUE(c.fenetres[1].sur_tous_les_bureaux);
  EXPECT_TRUE(c.fenetres[1].hors_barre_des_taches);
  EXPECT_FALSE(c.fenetres[1].redimensionnable);
  EXPECT_EQ(c.cle_publique_maj.size(), 152u);
  EXPECT_TRUE(
      c.politique_contenu.starts_with("default-src 'self'; script-src 'self'; "
                                      "style-src 'self' 'unsafe-inline'; img-src "));
  // Only the two ends of the policy are compared; what lies between, from img-src on, is left
  // open.
  EXPECT_TRUE(c.politique_contenu.ends_with("object-src 'none'; base-uri 'none'; form-action 'none'"));
}

TEST(CleInvocation, Z85EtFraicheur) {
  // The Z85 reference vector.
  const std::array<std::uint8_t, 16> octets{0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B,
                                            0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  // Z85 turns 4 bytes into 5 characters, so these 16 bytes, the 8-byte vector written twice, give
  // 20.
  EXPECT_EQ(app::z85(octets), "HelloWorldHelloWorld");
  std::set<std::string> cles;
  for (int i = 0; i < 8; ++i) cles.insert(app::nouvelle_cle_invocation());
  // A set drops duplicates, so a size of 8 means that no key came twice.
  EXPECT_EQ(cles.size(), 8u);
  EXPECT_EQ(cles.begin()->size(), 20u);
}

TEST(PagesEmbarquees, PageServieALIdentique) {
  FAUX_DEBORDEMENTS_DEBUT
  const std::string attendu = noyau::essai::lire(std::string(QUILLORA_ESSAIS_APP) + "/pages/essai.html");
  FAUX_DEBORDEMENTS_FIN
  EXPECT_EQ(app::lire_page("/essai.html"), attendu);
  // An unknown path gives no value, which differs from an empty page.
  EXPECT_EQ(app::lire_page("/absente.html"), std::nullopt);
  EXPECT_EQ(app::type_de_page("/essai.html"), "text/html; charset=utf-8");
}

}  // namespace
