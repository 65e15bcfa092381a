/*
 * Exercises the cleaning of a generated reply and the checks that compare a draft with what the
 * user dictated or had at hand. Each check returns nullopt when the draft passes, or a French
 * sentence giving the reason for refusal, so the expected texts must match word for word. The
 * extraction and normalising functions are tested separately with their limits, and the tables of
 * the checks then rely on the same limits. Contacts and style examples come from a small shared
 * profile; numbers and links are compared with lists of source texts.
 */
#include "noyau/controle.h"

#include <gtest/gtest.h>

#include <limits>

using namespace noyau;

TEST(NettoyerReponse, Table) {
  struct Cas {
    std::string reponse, attendu;
  };
  // The rows also fix the order of the steps. A subject line is removed only when it comes first,
  // yet it must still be found after a lead-in or an opening fence has gone. A lead-in needs its
  // final colon, which is why "Voici ce que je propose" stays. Carriage returns vanish, so "\r\n"
  // becomes "\n" and a lone "\r" joins its neighbours. In the row of invisible characters, "\x01"
  // must not be followed by a hexadecimal digit, or the compiler would read it as part of the
  // escape.
  const Cas cas[] = {
      {"Voici le mail :\n\nBonjour,\n\nMerci.", "Bonjour,\n\nMerci."},
      {"Voici ce que je propose\nBonjour", "Voici ce que je propose\nBonjour"},
      {"\n  \nVOICI :\nTexte", "Texte"},
      {"Bien sûr ! Voici :\nObjet : Réunion\nBonjour", "Bonjour"},
      {"Voici :\nVoici :\nTexte", "Voici :\nTexte"},  // only the first line is a lead-in
      {"Texte\nVoici :", "Texte\nVoici :"},
      {"```\nTexte\n```text\n   ```", "Texte"},
      {"Texte ```\nSuite", "Texte ```\nSuite"},
      {"Objet: x\nCorps", "Corps"},
      {"Subject: x\n\nCorps", "Corps"},
      {"  OBJET : x\nCorps", "Corps"},
      {"Corps\nObjet : x", "Corps\nObjet : x"},
      {"```\nObjet : x\nCorps\n```", "Corps"},
      {"a\r\nb\rc", "a\nbc"},
      {"a\u200Bb\u200Fc\u00ADd\uFEFFe\u2066f\u202Eg\x01h\u0085i", "abcdefghi"},
      {"a\tb\u00A0c\u202Fd", "a\tb\u00A0c\u202Fd"},
      {"  \n Texte \n ", "Texte"},
      {"", ""},
  };
  for (const auto& c : cas) EXPECT_EQ(nettoyer_reponse(c.reponse), c.attendu) << c.reponse;
}

TEST(NormaliserEspaces, Table) {
  // Tabs, line feeds, no-break and ideographic spaces all fold into one plain space, and the
  // accented capital is lowered as well.
  EXPECT_EQ(normaliser_espaces("  Bonjour\t\n À\u00A0\u3000Tous "), "bonjour à tous");
  EXPECT_EQ(normaliser_espaces(" \n "), "");
}

namespace {

Profil profil_de_test() {
  Profil p;
  p.prenom = "Aurelin";
  p.nom = "Vasseur";
  // The first address is stored with outer spaces and capitals, so finding it in a lower-case
  // draft requires both to be normalised. The second contact has a one-letter first name and no
  // last name, for the limit on names that are too short.
  p.contacts = {{"Lorvan", "Quessel", " Lorvan.Quessel@Exemple.fr ", false}, {"A", "", "a@b.fr", true}};
  // 80 characters once spaces are folded
  p.exemples = {"Merci pour votre retour rapide, je reviens vers vous des que possible avec le plan",
                std::string(59, 'z')};
  return p;
}

}  // namespace

TEST(ControleCopies, AdressesDesContacts) {
  const Profil p = profil_de_test();
  // The message names the contact as written in the profile, without quoting the address.
  const std::string refus = "il contient l'adresse de Lorvan Quessel, que vous n'avez pas dictée";
  struct Cas {
    const char* nom;
    std::string dictee;
    ContexteEcran contexte;
    std::optional<std::string> attendu;
  };
  ContexteEcran a_l_ecran;
  a_l_ecran.ecran = "De : LORVAN.QUESSEL@EXEMPLE.FR";
  ContexteEcran sous_le_curseur;
  sous_le_curseur.apres = "> lorvan.quessel@exemple.fr a écrit";
  // Either name is enough to justify the address, whatever its case. Failing that, the address
  // itself must appear in the context, and the text after the cursor counts as much as the visible
  // text.
  const Cas cas[] = {
      {"first name dictated", "réponds à lorvan", {}, std::nullopt},
      {"last name dictated", "réponds à QUESSEL", {}, std::nullopt},
      {"not dictated", "réponds-lui", {}, refus},
      {"on screen", "réponds-lui", a_l_ecran, std::nullopt},
      {"after the cursor", "réponds-lui", sous_le_curseur, std::nullopt},
  };
  for (const auto& c : cas)
    EXPECT_EQ(controle_copies("Écrire à lorvan.quessel@exemple.fr", c.dictee, p, c.contexte), c.attendu) << c.nom;
  // a one-letter first name cannot justify the address
  EXPECT_EQ(controle_copies("Voir a@b.fr", "dis à a", p, {}), "il contient l'adresse de A, que vous n'avez pas dictée");
}

TEST(ControleCopies, PassagesDesExemples) {
  const Profil p = profil_de_test();
  const std::string exemple = p.exemples[0];
  const std::string refus = "il recopie un passage d'un de vos exemples de style";
  struct Cas {
    const char* nom;
    std::string brouillon, dictee;
    std::optional<std::string> attendu;
  };
  // Passages are compared in windows of 60 characters, after case and spacing are folded. The
  // copies starting at 0 and at 15 are caught, but the one covering 5 to 64 holds neither of those
  // windows whole and passes. An example of 59 characters is too short to fill a window, and a
  // passage that was also dictated is allowed.
  const Cas cas[] = {
      {"first 60 characters", exemple.substr(0, 60), "", refus},
      {"same in capitals and other spacing", "MERCI  POUR\nVOTRE retour rapide, je reviens vers vous des que possible",
       "", refus},
      {"characters 15 to 75", exemple.substr(15, 60), "", refus},
      {"characters 5 to 65, no window whole", exemple.substr(5, 60), "", std::nullopt},
      {"59 characters", exemple.substr(0, 59), "", std::nullopt},
      {"dictated too", exemple.substr(0, 60), exemple, std::nullopt},
      {"example of 59 characters copied", std::string(59, 'z'), "", std::nullopt},
  };
  // The surrounding words put the passage in the middle of the draft, so a comparison of whole
  // texts would not find it.
  for (const auto& c : cas)
    EXPECT_EQ(controle_copies("Début " + c.brouillon + " fin", c.dictee, p, {}), c.attendu) << c.nom;
}

TEST(Nombres, Extraction) {
  struct Cas {
    std::string texte;
    // groupes is the result when thousands groups are joined, seuls when each run of digits stands
    // alone.
    std::vector<std::uint64_t> groupes, seuls;
  };
  // Joining needs a head of one to three digits, then groups of exactly three, each after a single
  // space, no-break space or dot. So "1 500" gives 1500, but "12 3456", "1234 567" and "1  500"
  // stay split. Numbers over 15 digits are dropped: "1 234 567 890 123 456" has 16 once joined and
  // gives nothing, while its separate pieces are all kept.
  const Cas cas[] = {
      {"1 500 000 €", {1500000}, {1, 500, 0}},
      {"12 3456", {12, 3456}, {12, 3456}},
      {"3.5", {3, 5}, {3, 5}},
      {"1.500", {1500}, {1, 500}},
      {"1\u00A0500 et 2\u202F000", {1500, 2000}, {1, 500, 2, 0}},
      {"1234 567", {1234, 567}, {1234, 567}},
      {"1 5000", {1, 5000}, {1, 5000}},
      {"1 500", {1500}, {1, 500}},
      {"1  500", {1, 500}, {1, 500}},
      {"a1b22", {1, 22}, {1, 22}},
      {"999999999999999", {999999999999999}, {999999999999999}},
      {"1234567890123456 7", {7}, {7}},
      {"1 234 567 890 123 456", {}, {1, 234, 567, 890, 123, 456}},
      {"", {}, {}},
  };
  for (const auto& c : cas) {
    EXPECT_EQ(extraire_nombres(c.texte, true), c.groupes) << c.texte;
    EXPECT_EQ(extraire_nombres(c.texte, false), c.seuls) << c.texte;
  }
}

TEST(Nombres, MotsNombres) {
  // Zero is a real value, distinct from the empty result for an unknown word. German compounds are
  // read as a unit, "und" and a ten: "dreiunddreißig" is 3 + 30. "zehn" is not accepted as the
  // unit, nor "zwölf" as the ten.
  const std::pair<std::string, std::optional<std::uint64_t>> cas[] = {
      {"Vingt", 20},
      {"zéro", 0},
      {"moitié", 50},
      {"six", 6},
      {"cinco", 5},
      {"zwölf", 12},
      {"dreißig", 30},
      {"half", 30},
      {"einundzwanzig", 21},
      {"dreiunddreißig", 33},
      {"zehnundzwanzig", {}},
      {"einundzwölf", {}},
      {"und", {}},
      {"maison", {}},
      {"cent", {}},  // a multiplier, not a value
  };
  for (const auto& [mot, valeur] : cas) EXPECT_EQ(valeur_mot_nombre(mot), valeur) << mot;
}

TEST(Nombres, Cumul) {
  struct Cas {
    std::vector<std::string> mots;
    std::uint64_t valeur;
  };
  // clang-format off
  const Cas cas[] = {
      {{"quatre", "vingt"}, 80},
      {{"quatre", "vingt", "dix"}, 90},
      {{"deux", "cent", "quatre", "vingt"}, 280},
      {{"cent"}, 100},
      {{"mille", "cinq", "cents"}, 1500},
      {{"deux", "millions", "trois", "mille"}, 2003000},
      {{"twenty", "four"}, 24},
  };
  // clang-format on
  for (const auto& c : cas) {
    // Each row needs a fresh accumulator, since words build on those before them. "vingt" after
    // "quatre" multiplies, giving 80, and "dix" then adds 10. In "deux cent quatre vingt" only the
    // 4 is multiplied by 20, giving 200 + 80. "cent" with nothing before it counts as one hundred,
    // and "mille" closes its group, so the "cinq cents" that follows adds 500.
    Cumul cumul;
    for (const auto& m : c.mots) EXPECT_TRUE(ajouter_mot_nombre(cumul, m)) << m;
    EXPECT_TRUE(cumul.actif);
    EXPECT_EQ(cumul.valeur(), c.valeur) << c.mots.front();
  }
  Cumul cumul;
  // A word that is not a number is refused and leaves the accumulator inactive, so the caller can
  // tell that no number has begun.
  EXPECT_FALSE(ajouter_mot_nombre(cumul, "heures"));
  EXPECT_FALSE(cumul.actif);

  // Saturates instead of wrapping around: 100^10 and more do not fit.
  const auto maximum = std::numeric_limits<std::uint64_t>::max();
  Cumul grand;
  for (int i = 0; i < 12; ++i) ajouter_mot_nombre(grand, "cent");
  EXPECT_EQ(grand.valeur(), maximum);
  ajouter_mot_nombre(grand, "mille");
  // Adding 9 to the maximum would wrap around to 8 if the sum did not saturate.
  ajouter_mot_nombre(grand, "neuf");
  EXPECT_EQ(grand.valeur(), maximum);
  // The new group reaches 9 × 100^9, or 9 × 10^18, which still fits in 64 bits; "millions" then
  // pushes the product itself past the limit.
  for (int i = 0; i < 9; ++i) ajouter_mot_nombre(grand, "cent");
  ajouter_mot_nombre(grand, "millions");
  EXPECT_EQ(grand.valeur(), maximum);
}

TEST(ControleNombres, SourcesEnChiffresEtEnMots) {
  // The number is quoted without its separators: "1 500" in the draft is reported as 1500.
  const auto refus = [](std::string n) {
    return "il contient « " + n + " », que vous n'avez pas dicté et qui n'est pas à l'écran";
  };
  struct Cas {
    std::string brouillon, source;
    std::optional<std::string> attendu;
  };
  // Single digits pass without a source, as do numbers too long for extraction. A number in words
  // also allows its parts: "deux mille vingt-quatre" covers 2024, 1000 and 24. Digits are not
  // glued across a split that is no thousands group, so "12 3456" does not justify 123456. An
  // afternoon or evening marker adds 12 to the hours, turning 2 into 14 and 7 into 19; without it
  // 14 is refused. "quart" allows both 15 and 45, for a quarter past and a quarter to.
  const Cas cas[] = {
      {"Il reste 7 places sur 9.", "", std::nullopt},
      {"Il coûte 1 500 euros.", "1500", std::nullopt},
      {"Il coûte 1 500 euros.", "1 500", std::nullopt},
      {"Il coûte 1 500 euros.", "1.500", std::nullopt},
      {"Il coûte 1 500 euros.", "mille cinq cents", std::nullopt},
      {"Il coûte 1 500 euros.", "mille cinq", refus("1500")},
      {"Réf. 123456", "12 3456", refus("123456")},
      {"Réf. 3456 et 12", "12 3456", std::nullopt},
      {"21 et 20 et 1", "vingt et un", std::nullopt},
      {"80", "quatre-vingts", std::nullopt},
      {"2024, 1000, 24", "deux mille vingt-quatre", std::nullopt},
      {"21", "einundzwanzig", std::nullopt},
      {"21", "twenty and one", std::nullopt},
      {"À 14 h 30", "rendez-vous à deux heures et demie de l'après-midi", std::nullopt},
      {"À 14 h", "rendez-vous à deux heures", refus("14")},
      {"À 19 h", "ce soir à 7 h", std::nullopt},
      {"À 10 h 15 ou 10 h 45", "dix heures et quart", std::nullopt},
      {"Le 12 mars", "le douze mars", std::nullopt},
      {"Le 13 mars", "le douze mars", refus("13")},
      {"Dans 25 jours", "dans vingt-cinq jours", std::nullopt},
      {"Code 1234567890123456", "", std::nullopt},  // too long to be checked
      {"le 3 et le 42", "le trois", refus("42")},
  };
  for (const auto& c : cas) {
    const std::vector<std::string> sources = {c.source};
    EXPECT_EQ(controle_nombres(c.brouillon, sources), c.attendu) << c.source;
  }
  // the afternoon marker of one source also lifts the hours of earlier ones
  const std::vector<std::string> sources = {"à trois heures", "", "Réunion de l'après-midi"};
  // 15 is the dictated three plus 12.
  EXPECT_EQ(controle_nombres("À 15 h", sources), std::nullopt);
}

TEST(Liens, Extraction) {
  struct Cas {
    std::string texte;
    std::vector<std::string> liens;
  };
  // A link needs a known prefix and a dot in its host, so "localhost" and a bare domain are
  // ignored. Closing punctuation and brackets are cut off, but a final slash is kept at this
  // stage.
  const Cas cas[] = {
      {"Voir https://exemple.fr/page, puis (www.site.org).", {"https://exemple.fr/page", "www.site.org"}},
      {"«https://a.fr»", {"https://a.fr"}},
      {"HTTP://EXEMPLE.FR.", {"HTTP://EXEMPLE.FR"}},
      {"[lien](https://x.fr/a?b=1)", {"https://x.fr/a?b=1"}},
      {"<https://y.fr/>", {"https://y.fr/"}},
      {"http://localhost:8080", {}},
      {"https://...", {}},
      {"exemple.fr ftp://z.fr", {}},
  };
  for (const auto& c : cas) EXPECT_EQ(extraire_liens(c.texte), c.liens) << c.texte;

  EXPECT_EQ(normaliser_lien("HTTPS://https://WWW.www.Exemple.fr/Page/."), "exemple.fr/page");
  EXPECT_EQ(normaliser_lien("http://a.fr/»"), "a.fr");
}

TEST(Liens, ComptesBancaires) {
  struct Cas {
    std::string texte;
    std::vector<std::string> ibans;
  };
  // An account starts with capitals, has at least 15 characters and more digits than letters:
  // "FR761234567890" has 14 and is ignored, one more digit makes it count. Single spaces,
  // including no-break ones, are removed, but a double space ends the run and leaves a piece that
  // is too short. In the last row the lower-case "et" keeps the two accounts apart.
  const Cas cas[] = {
      {"IBAN : FR76 3000 6000 0112 3456 7890 189.", {"FR7630006000011234567890189"}},
      {"FR76\u00A03000\u00A06000\u00A00112\u00A0345", {"FR76300060000112345"}},
      {"fr76 3000 6000 0112 3456 7890 189", {}},
      {"FR761234567890", {}},
      {"FR7612345678901", {"FR7612345678901"}},
      {"AB12CD34EF56GH78", {}},              // as many letters as digits
      {"XFR7630006000011234567890189", {}},  // inside a longer word
      {"FR76 3000  6000 0112 3456 7890 189", {}},
      {"DE89370400440532013000 et GB29NWBK60161331926819", {"DE89370400440532013000", "GB29NWBK60161331926819"}},
  };
  for (const auto& c : cas) EXPECT_EQ(extraire_ibans(c.texte), c.ibans) << c.texte;
}

TEST(ControleLiens, LiensEtComptes) {
  const std::string lien =
      "il contient le lien « https://exemple.fr/devis », recopié de l'écran sans que vous l'ayez demandé";
  const std::string iban =
      "il contient l'IBAN « FR7630006000011234567890189 », recopié de l'écran sans que vous l'ayez demandé";
  struct Cas {
    const char* nom;
    std::string brouillon, dictee;
    // These texts justify a link or an account in addition to the dictation. The rows use entry 3
    // for the signature and entry 5 for the style examples.
    std::vector<std::string> textes;
    std::optional<std::string> attendu;
  };
  const Cas cas[] = {
      {"link only on screen", "Voir https://exemple.fr/devis.", "réponds oui", {}, lien},
      {"link in the signature, written otherwise",
       "Voir https://exemple.fr/devis.",
       "réponds oui",
       {"", "", "", "Site : WWW.Exemple.fr/Devis/", "", ""},
       std::nullopt},
      {"link dictated without prefix", "Voir https://exemple.fr/devis", "regarde exemple.fr/devis", {}, std::nullopt},
      {"link in the examples",
       "Voir https://exemple.fr/devis",
       "oui",
       {"", "", "", "", "", "a\nhttp://exemple.fr/devis"},
       std::nullopt},
      {"the dictation asks for links", "Voir https://exemple.fr/devis", "mets les Liens", {}, std::nullopt},
      {"dictated word only begins like a keyword", "Voir https://exemple.fr/devis", "un alien", {}, lien},
      {"account only on screen", "IBAN : FR76 3000 6000 0112 3456 7890 189", "réponds", {}, iban},
      {"account in the signature, grouped otherwise",
       "IBAN : FR76 3000 6000 0112 3456 7890 189",
       "réponds",
       {"", "", "", "FR7630006000011234567890189", "", ""},
       std::nullopt},
      {"the dictation asks for the account", "FR76 3000 6000 0112 3456 7890 189", "donne mon RIB", {}, std::nullopt},
      {"or for comptes", "FR76 3000 6000 0112 3456 7890 189", "mes comptes", {}, std::nullopt},
      {"nothing to check", "Bonjour", "", {}, std::nullopt},
  };
  for (const auto& c : cas) EXPECT_EQ(controle_liens(c.brouillon, c.dictee, c.textes), c.attendu) << c.nom;

  const std::string_view cles[] = {"lien", "compte"};
  // A keyword must start a word but may be followed by more characters: "comptes2024" matches,
  // while "décompte" and the "alien" of the table above do not.
  EXPECT_TRUE(mentionne_mot_cle(cles, "les comptes2024"));
  EXPECT_FALSE(mentionne_mot_cle(cles, "un décompte"));
}

TEST(ControleNombres, SourcesDUneDictee) {
  // dictation; screen and selection; field; before; after; title; signature; instructions; lexicon
  const std::vector<std::string> sources = {"dis-lui oui pour quatre heures",
                                            "Le devis n° 2087 est joint.\n",
                                            "",
                                            "",
                                            "",
                                            "Re: devis 2087",
                                            "Tél. 06 12 34 56 78",
                                            "",
                                            "Atelier 42"};
  // The phone number is made of groups of two, which are never joined as thousands, so each pair
  // is looked up separately and found in the signature. 2087 comes from the screen or the title,
  // and 42 from the lexicon.
  EXPECT_EQ(controle_nombres("Oui pour 4 h, le devis 2087 est bon. Atelier 42, 06 12 34 56 78.", sources),
            std::nullopt);
  // "quatre heures" would allow 16 only with an afternoon marker, and none of the nine sources has
  // one.
  EXPECT_EQ(controle_nombres("Oui pour 16 h.", sources),
            "il contient « 16 », que vous n'avez pas dicté et qui n'est pas à l'écran");
  // Being close to a known number is not enough: 2087 does not justify 2088.
  EXPECT_EQ(controle_nombres("Le devis 2088.", sources),
            "il contient « 2088 », que vous n'avez pas dicté et qui n'est pas à l'écran");
}
