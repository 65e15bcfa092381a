/*
 * Checks the sub-commands that press keys (coller, copier, entree) and the one that reads the
 * selected text. Each test arranges windows, rights and focus on a Banc, runs a command, then
 * reads back the JSON together with what the doubles recorded: key events, window activations and
 * time elapsed on the bench's clock. The two groups need different rights: keys go through with
 * accessibility or synthetic events, while selection requires accessibility itself.
 */
#include "aide/tests/banc.h"

namespace aide::essai {
namespace {

using plateforme::NoeudDouble;
using A = plateforme::ElementAcc::Attribut;
using namespace std::chrono_literals;

struct Deux : Banc {
  // Two applications; the second is in front.
  Deux() {
    // The leading 10 and 20 are the values that activations records. index_active counts from
    // zero, so 1 puts org.ex.Autre in front and leaves org.ex.Cible as the one to bring back.
    fenetres.fenetres = {{10, 1, "org.ex.Cible", "Cible", "cible"}, {20, 2, "org.ex.Autre", "Autre", "autre"}};
    fenetres.index_active = 1;
  }
};

// A window is activated only if the requested bundle is open and not already in front. With no
// bundle, the front one or an absent one, the paste still happens in the current window and the
// answer says `reactive` false.
TEST(Coller, ReactivationRules) {
  struct Cas {
    std::vector<std::string> args;
    bool reactive;
    std::vector<unsigned long> activations;
  };
  for (const auto& c : {Cas{{"coller"}, false, {}}, Cas{{"coller", "--bundle", "org.ex.Autre"}, false, {}},
                        Cas{{"coller", "--bundle", "org.ex.Absente"}, false, {}},
                        Cas{{"coller", "--bundle", "org.ex.Cible"}, true, {10}}}) {
    Deux b;
    // Taken before the command, so that the difference below covers the re-activation wait as well
    // as the key press: 350 + 150 = 500 ms.
    auto debut = b.horloge.maintenant();
    EXPECT_EQ(b.lancer(c.args), 0);
    EXPECT_EQ(b.sortie.str(), std::string(R"({"colle":true,"reactive":)") + (c.reactive ? "true" : "false") +
                                  R"(,"saisie_securisee":false,"touches_tenues":false})" + "\n");
    EXPECT_EQ(b.fenetres.activations, c.activations);
    // One key press is 150 ms; a re-activation waits 350 ms more.
    EXPECT_EQ(b.horloge.maintenant() - debut, c.reactive ? 500ms : 150ms);
    EXPECT_EQ(b.clavier.evenements, (std::vector<std::string>{"v+cmd down", "v+cmd up"}));
  }
}

// Held keys and secure input are only passed on in the answer; the two events expected are the
// press and the release of the same paste as usual.
TEST(Coller, FlagsReportButNeverStopThePaste) {
  Deux b;
  b.clavier.tenus = true;
  b.clavier.securisee = true;
  EXPECT_EQ(b.lancer({"coller"}), 0);
  EXPECT_EQ(b.sortie.str(), "{\"colle\":true,\"reactive\":false,\"saisie_securisee\":true,\"touches_tenues\":true}\n");
  EXPECT_EQ(b.clavier.evenements.size(), 2u);
}

TEST(Touches, CopyAndReturn) {
  Deux c;
  EXPECT_EQ(c.lancer({"copier"}), 0);
  EXPECT_EQ(c.sortie.str(), "{\"copie\":true}\n");
  EXPECT_EQ(c.clavier.evenements, (std::vector<std::string>{"c+cmd down", "c+cmd up"}));
  Deux e;
  EXPECT_EQ(e.lancer({"entree"}), 0);
  EXPECT_EQ(e.sortie.str(), "{\"entree\":true}\n");
  EXPECT_EQ(e.clavier.evenements, (std::vector<std::string>{"retour down", "retour up"}));
}

TEST(Touches, RefusedWhenNoKeysMayBeSent) {
  for (const char* commande : {"coller", "copier", "entree"}) {
    Deux b;
    b.accessibilite.approuvee_ = false;
    b.clavier.disponible_ = false;
    // The bundle named here is one that coller would otherwise re-activate, so the empty
    // activations below show that the refusal comes before any window is touched.
    EXPECT_EQ(b.lancer({commande, "--bundle", "org.ex.Cible"}), 1) << commande;
    EXPECT_EQ(b.sortie.str(), "{\"erreur\":\"accessibilite-refusee\"}\n");
    EXPECT_TRUE(b.clavier.evenements.empty());
    EXPECT_TRUE(b.fenetres.activations.empty());
  }
  // Synthetic events alone are enough for keys.
  Deux x;
  x.accessibilite.approuvee_ = false;
  EXPECT_EQ(x.lancer({"copier"}), 0);
}

// Spaces around the selection are kept, and 25,000 characters are cut to 20,000. No selection, a
// secure field or no focused element gives an empty text with status 0, not an error.
TEST(Selection, AnswersTheSelectedTextAsItStands) {
  struct Cas {
    std::optional<std::string> selection;
    bool secret;
    std::string attendu;
  };
  for (const auto& c : {Cas{"  client  ", false, "  client  "}, Cas{std::nullopt, false, ""}, Cas{"cache", true, ""},
                        Cas{std::string(25000, 'z'), false, std::string(20000, 'z')}}) {
    Banc b;
    // The field's own value differs from every selection tried, so an answer that fell back on the
    // whole value would show up as "valeur".
    auto champ = NoeudDouble::nouveau("AXTextField", "valeur");
    if (c.selection) champ->attributs[A::texte_selectionne] = *c.selection;
    // The secure sub-role wins over a selection that is present: "cache" must not appear in the
    // answer.
    if (c.secret) champ->attributs[A::sous_role] = "AXSecureTextField";
    b.devant(NoeudDouble::nouveau("AXWindow"), champ);
    EXPECT_EQ(b.lancer({"selection"}), 0);
    EXPECT_EQ(b.sortie.str(), "{\"texte\":\"" + c.attendu + "\"}\n");
  }
  Banc sans_focus;
  sans_focus.devant(NoeudDouble::nouveau("AXWindow"));
  EXPECT_EQ(sans_focus.lancer({"selection"}), 0);
  EXPECT_EQ(sans_focus.sortie.str(), "{\"texte\":\"\"}\n");
}

TEST(Selection, Errors) {
  // Nothing is placed in front on this bench, which is an error, unlike a front window without
  // focus.
  Banc personne;
  EXPECT_EQ(personne.lancer({"selection"}), 1);
  EXPECT_EQ(personne.sortie.str(), "{\"erreur\":\"aucune-application\"}\n");
  Banc refuse;
  refuse.devant(NoeudDouble::nouveau("AXWindow"));
  refuse.accessibilite.approuvee_ = false;  // synthetic events do not count here
  EXPECT_EQ(refuse.lancer({"selection"}), 1);
  EXPECT_EQ(refuse.sortie.str(), "{\"erreur\":\"accessibilite-refusee\"}\n");
}

}  // namespace
}  // namespace aide::essai
