/*
 * Checks how sub-commands are recognised, how their options are read and what JSON they answer,
 * without starting the program. The tests that run a command put the state they need into a Banc,
 * call its lancer with the words after the program name, then compare the returned status with the
 * exact text in sortie. The JSON writer, valeur_option and vitesse_depuis work on plain values and
 * are called directly.
 */
#include <cmath>

#include "aide/tests/banc.h"
#include "noyau/tests/faux_debordements.h"

namespace aide::essai {
namespace {

TEST(Reponse, SortedCompactWithEscapedSolidus) {
  Objet o{{"zeta", true},
          {"alpha", Objet{{"b", std::int64_t{-3}}, {"a", "x/y\n\"q\""}}},
          {"Beta", Liste{Reponse("é"), Reponse(false)}}};
  // "Beta" precedes "alpha" because B is 0x42 and a is 0x61; in the next check é begins with 0xC3
  // in UTF-8, so it sorts after z, 0x7A.
  EXPECT_EQ(ecrire(o), R"({"Beta":["é",false],"alpha":{"a":"x\/y\n\"q\"","b":-3},"zeta":true})");
  // Keys compare by bytes, not by letters.
  EXPECT_EQ(ecrire(Objet{{"é", "1"}, {"z", "2"}, {"Z", "3"}}), R"({"Z":"3","z":"2","é":"1"})");
}

TEST(Commandes, UnknownOrMissingGivesUsageAndStatus2) {
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"Droits"}, {"LIRE"}, {"aide"}, {""}}) {
    Banc b;
    EXPECT_EQ(b.lancer(args), 2);
    EXPECT_EQ(b.sortie.str(), "");
    FAUX_DEBORDEMENTS_DEBUT
    EXPECT_EQ(b.erreurs.str(), std::string(USAGE) + "\n");
    FAUX_DEBORDEMENTS_FIN
  }
  // The usage names the program by its real name and leaves out incruster
  // and the field-only reading.
  EXPECT_EQ(std::string(USAGE).find("incruster"), std::string::npos);
  EXPECT_EQ(std::string(USAGE).find("--champ"), std::string::npos);
  // rfind from position 0 can match only at the very start, so this is a prefix test.
  EXPECT_EQ(std::string(USAGE).rfind("usage: aide-merlodin droits", 0), 0u);
}

// The search covers the whole argument list, even before the sub-command, and takes the next word
// unconditionally: in `--bundle --bundle z` the value is the second `--bundle`, not z. With
// nothing after the option there is no value.
TEST(Commandes, OptionValueIsTheArgumentAfterTheFirstOccurrence) {
  using V = std::vector<std::string>;
  struct Cas {
    V args;
    std::optional<std::string> attendu;
  };
  for (const auto& c : {Cas{{"p", "lire", "--bundle", "a.b"}, "a.b"}, Cas{{"p", "lire", "--bundle"}, std::nullopt},
                        Cas{{"p", "--bundle", "x", "lire", "--bundle", "y"}, "x"},
                        Cas{{"p", "lire", "--bundle", "--bundle", "z"}, "--bundle"}, Cas{{"p", "lire"}, std::nullopt}})
    EXPECT_EQ(valeur_option(c.args, "--bundle"), c.attendu);
}

// The whole text must be a number, so a space on either side falls back to 1.0, as a missing value
// does. Hexadecimal is accepted (0x1p1 is 1 × 2 = 2), and infinity and NaN pass through:
// debit_pour has to bound them.
TEST(Commandes, SpeedParsing) {
  struct Cas {
    std::optional<std::string> texte;
    float attendu;
  };
  for (const auto& c : {Cas{"1.5", 1.5f}, Cas{"0x1p1", 2.0f}, Cas{"2e0", 2.0f}, Cas{" 1.5", 1.0f}, Cas{"1.5 ", 1.0f},
                        Cas{"vite", 1.0f}, Cas{"", 1.0f}, Cas{std::nullopt, 1.0f}, Cas{"inf", INFINITY}})
    EXPECT_EQ(vitesse_depuis(c.texte), c.attendu) << c.texte.value_or("(none)");
  // NaN differs from itself, so it cannot sit in the table above, which compares with EXPECT_EQ.
  EXPECT_TRUE(std::isnan(vitesse_depuis("nan")));
}

// `touches` is true when either accessibility or synthetic events are available; only the third
// case, with neither, gives false.
TEST(DroitsAide, ReportsAndRequests) {
  struct Cas {
    bool acces, xtest;
    plateforme::EtatMicro micro;
    std::vector<std::string> args;
    const char* attendu;
  };
  using plateforme::EtatMicro;
  for (const auto& c : {
           Cas{true,
               false,
               EtatMicro::autorise,
               {"droits"},
               R"({"accessibilite":true,"micro":"autorise","touches":true})"},
           Cas{false,
               true,
               EtatMicro::refuse,
               {"droits"},
               R"({"accessibilite":false,"micro":"refuse","touches":true})"},
           Cas{false,
               false,
               EtatMicro::a_demander,
               {"droits"},
               R"({"accessibilite":false,"micro":"a-demander","touches":false})"},
           // The flag counts wherever it stands, and the answer is the state after the request.
           Cas{false,
               false,
               EtatMicro::autorise,
               {"droits", "x", "--demander"},
               R"({"accessibilite":true,"micro":"autorise","touches":true})"},
       }) {
    Banc b;
    b.accessibilite.approuvee_ = c.acces;
    b.clavier.disponible_ = c.xtest;
    b.micro.valeur = c.micro;
    EXPECT_EQ(b.lancer(c.args), 0);
    EXPECT_EQ(b.sortie.str(), std::string(c.attendu) + "\n");
  }
  // Without the flag, reporting the rights must not trigger a request.
  Banc sans;
  sans.lancer({"droits"});
  EXPECT_EQ(sans.accessibilite.demandes, 0);
}

// A refused microphone is still a successful answer: status 0, with the state in the JSON.
TEST(DroitsAide, MicrophoneRequestAnswersTheState) {
  Banc b;
  b.micro.valeur = plateforme::EtatMicro::refuse;
  EXPECT_EQ(b.lancer({"demander-micro"}), 0);
  EXPECT_EQ(b.sortie.str(), "{\"micro\":\"refuse\"}\n");
}

}  // namespace
}  // namespace aide::essai
