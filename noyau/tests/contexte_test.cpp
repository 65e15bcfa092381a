/*
 * Pins how contexte_ecran reduces a raw reading of the screen to the context that is kept, and
 * what text texte_du_champ returns for a field. Several tests start from the same full reading,
 * replace one part and look at the result, so a failure points at the part replaced. An excluded
 * window is compared as a whole structure, because nothing beyond the application and its
 * identifier may remain. The tests share no state: lecture_complete builds a new reading at each
 * call.
 */
#include "noyau/contexte.h"

#include <gtest/gtest.h>

#include "noyau/tests/faux_debordements.h"

using noyau::ChampActif;
using noyau::LectureBrute;
using noyau::TexteLu;
using noyau::ContexteEcran;
using noyau::contexte_ecran;
using noyau::texte_du_champ;

namespace {

// A mail being answered in a browser: every part of the reading filled.
LectureBrute lecture_complete() {
  LectureBrute l;
  l.application = "Firefox";
  l.identifiant = "org.mozilla.firefox";
  l.titre_fenetre = "Re: devis — Messagerie";
  // The value and the text before the cursor have blanks at both ends, and the text after starts
  // with a line feed. That lets LectureComplete show that the first two are trimmed and the third
  // is not.
  l.champ_actif = ChampActif{"AXTextArea", "  Bonjour Lorvan,\n\nmerci  ", std::string(" Bonjour Lorvan, "),
                             std::string("\n-- \nAurelin"), std::nullopt};
  // Apart from the two texts that survive, each entry falls to a different rule: wrong zone,
  // repeat once trimmed, same as the trimmed field, blank.
  l.textes = {{"", "Boîte de réception", "app"},
              {"", "  Le devis est prêt.  ", "web"},
              {"", "Bonjour Lorvan,\n\nmerci", "web"},
              {"", "Le devis est prêt.", "web"},
              {"", "   ", "web"},
              {"", "Envoyé le 3 mars", "web"}};
  return l;
}

// Builds what an excluded window must give. The other fields keep their defaults, so comparing
// with it also fails if the title, the field or the visible text gets through.
ContexteEcran reduit(std::string application, std::string identifiant) {
  ContexteEcran c;
  c.application = std::move(application);
  c.identifiant = std::move(identifiant);
  return c;
}

}  // namespace

TEST(Contexte, LectureComplete) {
  ContexteEcran attendu;
  attendu.application = "Firefox";
  attendu.identifiant = "org.mozilla.firefox";
  attendu.titre = "Re: devis — Messagerie";
  attendu.champ = "Bonjour Lorvan,\n\nmerci";
  attendu.avant = "Bonjour Lorvan,";
  attendu.apres = "\n-- \nAurelin";
  // only the web texts, trimmed, without repeats, blanks or the field itself
  attendu.ecran = "Le devis est prêt.\nEnvoyé le 3 mars";
  // The field ends with "merci", which does not count as a closing formula.
  attendu.politesse_presente = false;
  EXPECT_EQ(contexte_ecran(lecture_complete(), {}), attendu);
}

TEST(Contexte, FenetresExclues) {
  struct Cas {
    const char* nom;
    std::string titre;
    std::vector<std::string> exclues;
    bool exclue;
  };
  // Exclusions are looked for without regard to case in the title and in the application's
  // identity: "  MOZILLA " matches org.mozilla.firefox. "fi" and "re" do occur in "firefox" but
  // are too short to count, and a short entry does not stop the search from reaching the next one.
  // The password manager rows pass an empty list, so those words are built in.
  const Cas cas[] = {
      {"nothing excluded", "Re: devis", {}, false},
      {"two-letter entry never excludes", "Re: devis", {"fi", "re"}, false},
      {"entry trimmed and lower-cased", "Re: devis", {"  MOZILLA "}, true},
      {"entry found in the title", "Banque en ligne", {"banque"}, true},
      {"password manager in the title", "Extension BitWarden", {}, true},
      {"trousseau in the title", "Trousseau d'accès", {}, true},
      {"entry too short, then a matching one", "Re: devis", {"ab", "devis"}, true},
  };
  for (const auto& c : cas) {
    LectureBrute l = lecture_complete();
    l.titre_fenetre = c.titre;
    const ContexteEcran r = contexte_ecran(l, c.exclues);
    // A window that is kept only needs some visible text here; its exact content is checked in
    // LectureComplete.
    if (c.exclue) EXPECT_EQ(r, reduit("Firefox", "org.mozilla.firefox")) << c.nom;
    else EXPECT_FALSE(r.ecran.empty()) << c.nom;
  }
  // The title stays the harmless mail title, so the exclusion can only come from the application
  // name or the identifier.
  LectureBrute l = lecture_complete();
  l.application = "1Password 8";
  l.identifiant = "com.1password.1password";
  EXPECT_EQ(contexte_ecran(l, {}), reduit("1Password 8", "com.1password.1password"));
}

TEST(Contexte, ChampActif) {
  struct Cas {
    const char* nom;
    ChampActif champ;
    std::string attendu_champ, attendu_avant;
    // Absent and empty differ: nullopt means the cursor position is unknown, while an empty string
    // means that nothing follows the cursor.
    std::optional<std::string> attendu_apres;
  };
  // When the text before the cursor is missing, the whole trimmed value stands in for it and any
  // text after is dropped, as "ignoré" shows. A value that is nothing but an address clears all
  // three results, even with "x" and "y" supplied around the cursor. The address prefix is matched
  // in lower case only.
  const Cas cas[] = {
      {"whole value one address",
       {"", " https://exemple.fr/a?b=c ", std::string("x"), std::string("y"), {}},
       "",
       "",
       std::nullopt},
      {"file and www addresses", {"", "file:///tmp/a", {}, {}, {}}, "", "", std::nullopt},
      {"www", {"", "www.exemple.fr", {}, {}, {}}, "", "", std::nullopt},
      {"address followed by a word",
       {"", "https://exemple.fr voilà", {}, {}, {}},
       "https://exemple.fr voilà",
       "https://exemple.fr voilà",
       std::nullopt},
      {"prefix in capitals stays",
       {"", "HTTPS://EXEMPLE.FR", {}, {}, {}},
       "HTTPS://EXEMPLE.FR",
       "HTTPS://EXEMPLE.FR",
       std::nullopt},
      {"no text before the cursor", {"", " texte ", {}, std::string("ignoré"), {}}, "texte", "texte", std::nullopt},
      {"text before, none after", {"", "texte", std::string(" te "), {}, {}}, "texte", "te", std::string("")},
      {"text after kept untrimmed",
       {"", "texte", std::string(""), std::string(" xte "), {}},
       "texte",
       "",
       std::string(" xte ")},
      {"blank value", {"", "  ", {}, {}, {}}, "", "", std::nullopt},
      // the helper never reads a password field: it sends this fixed empty form
      {"password field", {"AXTextField", "", {}, {}, {}}, "", "", std::nullopt},
  };
  for (const auto& c : cas) {
    LectureBrute l = lecture_complete();
    l.champ_actif = c.champ;
    const ContexteEcran r = contexte_ecran(l, {});
    EXPECT_EQ(r.champ, c.attendu_champ) << c.nom;
    EXPECT_EQ(r.avant, c.attendu_avant) << c.nom;
    EXPECT_EQ(r.apres, c.attendu_apres) << c.nom;
  }
  LectureBrute l = lecture_complete();
  l.champ_actif.reset();
  const ContexteEcran r = contexte_ecran(l, {});
  // A missing field gives the same three results as a blank one.
  EXPECT_EQ(r.champ, "");
  EXPECT_EQ(r.avant, "");
  EXPECT_EQ(r.apres, std::nullopt);
  // without a field value to skip, the visible text equal to it comes back
  EXPECT_EQ(r.ecran, "Le devis est prêt.\nBonjour Lorvan,\n\nmerci\nEnvoyé le 3 mars");
}

TEST(Contexte, FormulesDePolitesse) {
  // "À BIENTÔT" needs accented capitals to be lowered too; folding ASCII letters alone would miss
  // it.
  const std::pair<std::string, bool> cas[] = {
      {"Merci.\nBien à vous,", true},
      {"Best Regards", true},
      {"CORDIALEMENT", true},
      {"À BIENTÔT", true},
      {"Merci.", false},
      {"", false},
  };
  for (const auto& [valeur, attendu] : cas) {
    LectureBrute l = lecture_complete();
    l.champ_actif = ChampActif{"", valeur, {}, {}, {}};
    EXPECT_EQ(contexte_ecran(l, {}).politesse_presente, attendu) << valeur;
  }
}

TEST(Contexte, TexteVisible) {
  LectureBrute l;
  // Zone names are compared exactly. If "WEB" counted as web, only "un" would remain; as no text
  // qualifies, the texts of all zones are used and the second "un" is dropped as a repeat.
  l.textes = {{"", "un", "app"}, {"", "deux", "App"}, {"", "un", "WEB"}};
  EXPECT_EQ(contexte_ecran(l, {}).ecran, "un\ndeux");  // no zone exactly "web"

  // the 6,000-character cap, counted in characters
  const std::string six_mille(6000, 'e');
  // In UTF-8 each "é" takes two bytes, so this string has 12,000 bytes for 6,000 characters and a
  // cap counted in bytes would cut it in half.
  std::string accents;
  for (int i = 0; i < 6000; ++i) accents += "é";
  FAUX_DEBORDEMENTS_DEBUT
  const std::pair<std::vector<TexteLu>, std::string> cas[] = {
      {{{"", six_mille, "app"}}, six_mille},
      {{{"", six_mille + "f", "app"}}, six_mille + "…"},
      {{{"", accents, "app"}}, accents},
      {{{"", accents + "é", "app"}}, accents + "…"},
      // the line feed between texts counts
      {{{"", std::string(2999, 'a'), "app"}, {"", std::string(3000, 'b'), "app"}},
       std::string(2999, 'a') + "\n" + std::string(3000, 'b')},
      {{{"", std::string(3000, 'a'), "app"}, {"", std::string(3000, 'b'), "app"}},
       std::string(3000, 'a') + "\n" + std::string(2999, 'b') + "…"},
  };
  FAUX_DEBORDEMENTS_FIN
  for (const auto& [textes, attendu] : cas) {
    // No active field is set in this reading, so no text is skipped for being equal to it. With
    // the line feed, 2999 + 1 + 3000 makes exactly 6000 and fits; 3000 + 1 + 3000 loses its last
    // character, and the ellipsis is added on top of the 6000 kept.
    l.textes = textes;
    EXPECT_EQ(contexte_ecran(l, {}).ecran, attendu);
  }
}

// A blank exclusion and an empty reading must give the default context.
TEST(Contexte, LectureVide) { EXPECT_EQ(contexte_ecran(LectureBrute{}, {"  "}), ContexteEcran{}); }

TEST(Contexte, TexteDuChamp) {
  // The last member is joined to the value by a line feed. Nothing is trimmed, and a member that
  // is present but empty still adds the line feed, whereas an absent one adds nothing.
  EXPECT_EQ(texte_du_champ({"", "abc", {}, {}, std::string("xyz")}), "abc\nxyz");
  EXPECT_EQ(texte_du_champ({"", " abc ", {}, {}, {}}), " abc ");
  EXPECT_EQ(texte_du_champ({"", "", {}, {}, std::string("")}), "\n");
}
