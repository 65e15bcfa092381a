/*
 * Checks how the "lire" command turns a tree of accessibility nodes into one JSON line, and how
 * valeur_champ reads a field's text around its caret. The Lire tests build a tree of NoeudDouble,
 * put it in front with Banc::devant, run lancer and compare the reply. The later tests call
 * valeur_champ directly and compare it with lue_entiere, a simple reference that takes the whole
 * value and then cuts it. Counters attached to the nodes show how many characters were asked for,
 * so both the result and its cost are held.
 */
#include <climits>

#include "aide/caracteres.h"
#include "aide/tests/banc.h"
#include "aide/tests/utf16.h"
#include "noyau/texte.h"

namespace aide::essai {
namespace {

using plateforme::NoeudDouble;
using A = plateforme::ElementAcc::Attribut;

std::shared_ptr<NoeudDouble> noeud(std::string role, std::string valeur = {}) {
  return NoeudDouble::nouveau(std::move(role), std::move(valeur));
}

// The count of 10 covers the window, its six children, the text inside the link, the web area's
// heading and cell, less nothing hidden: the texts under the secure field and under the heading
// are not visited. The focused field is counted too, but its value appears in champ_actif and not
// among the texts.
TEST(Lire, WindowFieldAndTextsInDocumentOrder) {
  Banc b;
  auto fenetre = noeud("AXWindow");
  fenetre->attributs[A::titre] = "  Courrier  ";
  fenetre->ajouter(noeud("AXStaticText", "Bonjour"));
  auto secret = fenetre->ajouter(noeud("AXTextField", "motdepasse"));
  secret->attributs[A::sous_role] = "AXSecureTextField";
  secret->ajouter(noeud("AXStaticText", "sous le secret"));
  auto champ = fenetre->ajouter(noeud("AXTextField", "Cher client"));
  champ->attributs[A::description] = "Objet";
  // Caret at position 5 with nothing selected: "Cher " falls before it and "client" after.
  champ->plage = plateforme::Plage{5, 0};
  auto lien = fenetre->ajouter(noeud("AXLink"));
  lien->attributs[A::titre] = "Aide";
  lien->ajouter(noeud("AXStaticText", "dans le lien"));
  // A value made of blanks counts as no text, so the title is used instead.
  auto blanc = fenetre->ajouter(noeud("AXStaticText", "   "));
  blanc->attributs[A::titre] = "par le titre";
  auto web = fenetre->ajouter(noeud("AXWebArea"));
  auto titre = web->ajouter(noeud("AXHeading", "Titre"));
  titre->ajouter(noeud("AXStaticText", "jamais lu"));
  web->ajouter(noeud("AXCell", "case"));
  b.devant(fenetre, champ);

  EXPECT_EQ(b.lancer({"lire"}), 0);
  EXPECT_EQ(b.sortie.str(),
            R"({"application":"Exemple","champ_actif":{"apres_curseur":"client","avant_curseur":"Cher )"
            R"(","libelle":"Objet","role":"AXTextField","valeur":"Cher client"},"identifiant":"org.ex.App",)"
            R"("noeuds_parcourus":10,"systeme":"linux","textes":[)"
            R"({"role":"AXStaticText","texte":"Bonjour","zone":"app"},)"
            R"({"role":"AXLink","texte":"Aide","zone":"app"},)"
            R"({"role":"AXStaticText","texte":"dans le lien","zone":"app"},)"
            R"({"role":"AXStaticText","texte":"par le titre","zone":"app"},)"
            R"({"role":"AXHeading","texte":"Titre","zone":"web"},)"
            R"({"role":"AXCell","texte":"case","zone":"web"}],"titre_fenetre":"Courrier"})"
            "\n");
}

// With --champ the reply has neither "noeuds_parcourus" nor "textes", while the window title and
// the field stay. The caret at 4 leaves the space on the "after" side.
TEST(Lire, FieldOnlyReadingSkipsTheWalk) {
  Banc b;
  auto fenetre = noeud("AXWindow");
  fenetre->attributs[A::titre] = "Courrier";
  fenetre->ajouter(noeud("AXStaticText", "Bonjour"));
  auto champ = fenetre->ajouter(noeud("AXTextField", "Cher client"));
  champ->plage = plateforme::Plage{4, 0};
  b.devant(fenetre, champ);

  EXPECT_EQ(b.lancer({"lire", "--champ"}), 0);
  EXPECT_EQ(b.sortie.str(),
            R"({"application":"Exemple","champ_actif":{"apres_curseur":" client","avant_curseur":"Cher",)"
            R"("libelle":"","role":"AXTextField","valeur":"Cher client"},"identifiant":"org.ex.App",)"
            R"("systeme":"linux","titre_fenetre":"Courrier"})"
            "\n");
}

TEST(Lire, SecureFocusedFieldIsNeverRead) {
  Banc b;
  auto fenetre = noeud("AXWindow");
  // The role is a text area on purpose: the secure subrole decides, and the reply gives
  // AXTextField with an empty value.
  auto secret = fenetre->ajouter(noeud("AXTextArea", "motdepasse"));
  secret->attributs[A::sous_role] = "AXSecureTextField";
  // A range is set so that the test would notice if the text around the caret were given; the
  // expected reply has no cursor keys.
  secret->plage = plateforme::Plage{2, 0};
  b.devant(fenetre, secret);
  EXPECT_EQ(b.lancer({"lire"}), 0);
  EXPECT_NE(b.sortie.str().find(R"("champ_actif":{"libelle":"","role":"AXTextField","valeur":""})"), std::string::npos)
      << b.sortie.str();
  // Searches the whole reply, since the secret could also come out through the list of texts.
  EXPECT_EQ(b.sortie.str().find("motdepasse"), std::string::npos);
}

TEST(Lire, WithoutWindow) {
  Banc b;
  // The focused field is read even without a window. It has no range, so the reply carries no
  // cursor keys.
  b.devant(nullptr, noeud("AXTextField", "x"));
  EXPECT_EQ(b.lancer({"lire"}), 0);
  EXPECT_EQ(b.sortie.str(),
            R"({"application":"Exemple","champ_actif":{"libelle":"","role":"AXTextField","valeur":"x"},)"
            R"("identifiant":"org.ex.App","noeuds_parcourus":0,"systeme":"linux","textes":[]})"
            "\n");
}

TEST(Lire, WalkStopsAtTheNodeLimitAndBelowTheDepthLimit) {
  Banc b;
  auto fenetre = noeud("AXWindow");
  // The window takes one of the 6,000 places, so the children read are t0 to t5998 and the other
  // 1,001 are left out.
  for (int i = 0; i < 7000; ++i) fenetre->ajouter(noeud("AXStaticText", std::string("t").append(std::to_string(i))));
  b.devant(fenetre);
  b.lancer({"lire"});
  const std::string r = b.sortie.str();
  EXPECT_NE(r.find("\"noeuds_parcourus\":6000,"), std::string::npos);
  EXPECT_NE(r.find("\"t5998\""), std::string::npos);  // the window plus 5,999 children
  EXPECT_EQ(r.find("\"t5999\""), std::string::npos);

  Banc p;
  auto racine = noeud("AXWindow");
  auto courant = racine;
  // The window is at depth 0 and each group at depth `profondeur`, so the text it holds is one
  // deeper, which is the number in its name. The chain goes on to level 83, past the limit, so
  // that the cut is really exercised.
  for (int profondeur = 1; profondeur <= 82; ++profondeur) {
    auto groupe = courant->ajouter(noeud("AXGroup"));
    groupe->ajouter(noeud("AXStaticText", "niveau " + std::to_string(profondeur + 1)));
    courant = groupe;
  }
  p.devant(racine);
  p.lancer({"lire"});
  // A text at depth 80 is examined; nothing below it is visited.
  EXPECT_NE(p.sortie.str().find("\"niveau 80\""), std::string::npos);
  EXPECT_EQ(p.sortie.str().find("\"niveau 81\""), std::string::npos);
}

TEST(Lire, LongValueGivesBothEnds) {
  Banc b;
  // Once the outer blanks are trimmed, 5,000 characters remain and each end keeps 4,000. The start
  // is 2,500 a and 1,500 b, the end 1,500 a and 2,500 b, so the two overlap by 3,000.
  std::string valeur = "  " + std::string(2500, 'a') + std::string(2500, 'b') + "  ";
  auto champ = noeud("AXTextArea", valeur);
  b.devant(noeud("AXWindow"), champ);
  b.lancer({"lire"});
  const std::string r = b.sortie.str();
  EXPECT_NE(r.find("\"valeur\":\"" + std::string(2500, 'a') + std::string(1500, 'b') + "\""), std::string::npos);
  EXPECT_NE(r.find("\"valeur_fin\":\"" + std::string(1500, 'a') + std::string(2500, 'b') + "\""), std::string::npos);
}

TEST(Lire, AnUnresponsiveApplicationIsCutByTheDeadline) {
  Banc b;
  // Each request to a node moves the fake clock by 100 ms, so the deadline passes without any real
  // waiting. The nodes hold the address of this function, which must therefore outlive their use.
  std::function<void()> lent = [&] { b.horloge.avancer(std::chrono::milliseconds(100)); };
  auto fenetre = noeud("AXWindow");
  fenetre->a_chaque_requete = &lent;
  for (int i = 0; i < 200; ++i) {
    auto t = fenetre->ajouter(noeud("AXStaticText", "t"));
    t->a_chaque_requete = &lent;
  }
  b.devant(fenetre);
  EXPECT_EQ(b.lancer({"lire"}), 0);
  const std::string r = b.sortie.str();
  auto pos = r.find("\"noeuds_parcourus\":");
  ASSERT_NE(pos, std::string::npos) << r;
  // 19 is the length of the key searched for, with its quotes and colon, so the number starts
  // right there.
  int n = std::stoi(r.substr(pos + 19));
  EXPECT_GT(n, 0);
  EXPECT_LT(n, 30);  // about 3 s of 100 ms requests, never the 201 elements
}

TEST(Lire, TargetAndPermissionErrors) {
  {
    Banc b;
    b.devant(noeud("AXWindow"));
    // A named application that is not found is an error; the front one does not stand in for it.
    EXPECT_EQ(b.lancer({"lire", "--bundle", "org.absent"}), 1);
    EXPECT_EQ(b.sortie.str(), "{\"erreur\":\"aucune-application\"}\n");
  }
  {
    Banc b;
    EXPECT_EQ(b.lancer({"lire"}), 1);
    EXPECT_EQ(b.sortie.str(), "{\"erreur\":\"aucune-application\"}\n");
  }
  {
    Banc b;
    b.devant(noeud("AXWindow"));
    b.accessibilite.approuvee_ = false;
    EXPECT_EQ(b.lancer({"lire"}), 1);
    EXPECT_EQ(b.sortie.str(), "{\"erreur\":\"accessibilite-refusee\"}\n");
    // The refusal must come before any application is opened.
    EXPECT_EQ(b.accessibilite.applications_ouvertes, 0);
  }
  {
    // --bundle as the last argument names nothing: the front application is read.
    Banc b;
    b.devant(noeud("AXWindow"));
    EXPECT_EQ(b.lancer({"lire", "--bundle"}), 0);
  }
}

// Positions and lengths count code points, and bad ranges are clamped to the value. For "Bonjour",
// {3, 2} ends at 5 and leaves "Bon" and "ur"; {2, -10} has its end brought back to its start and
// acts as a caret at 2; {1, LLONG_MAX} saturates, then stops at 7, so nothing follows.
TEST(ContexteCurseur, ArithmeticSaturatesAndKeepsWholeCharacters) {
  const std::string e_aigu = "e\xCC\x81";         // e + combining acute: one character, two code points
  // Position 2 in "a", this face, "b" is just after the face; counted in UTF-16 units it would
  // fall inside it.
  const std::string visage = "\xF0\x9F\x98\x80";  // U+1F600: one code point, two UTF-16 units
  struct Cas {
    std::string valeur;
    std::int64_t l, n;
    std::string avant, apres;
  };
  for (const auto& c : {
           Cas{"Bonjour", 0, 0, "", "Bonjour"}, Cas{"Bonjour", 3, 2, "Bon", "ur"}, Cas{"Bonjour", 99, 0, "Bonjour", ""},
           Cas{"Bonjour", -5, 2, "", "Bonjour"}, Cas{"Bonjour", 2, -10, "Bo", "njour"},
           Cas{"Bonjour", LLONG_MAX, LLONG_MAX, "Bonjour", ""}, Cas{"Bonjour", 1, LLONG_MAX, "B", ""},
           Cas{"Bonjour", LLONG_MIN, LLONG_MIN, "", "Bonjour"}, Cas{"a" + visage + "b", 2, 0, "a" + visage, "b"},
           Cas{"a" + e_aigu + "b", 2, 0, "a", e_aigu + "b"},  // caret inside the cluster
           Cas{"a" + visage + "b", 1, 1, "a", "b"},           // the selection itself is in neither
           Cas{"a\xEF\xBF\xBC"
               "bc",
               2, 0, "a", "bc"},  // an embedded object counts as a position
       }) {
    auto champ = noeud("AXTextField", c.valeur);
    champ->plage = plateforme::Plage{c.l, c.n};
    auto r = valeur_champ(*champ);
    // Stops the test here when there is no cursor, because the next lines dereference it.
    ASSERT_TRUE(r.curseur) << c.valeur;
    EXPECT_EQ(r.curseur->avant, c.avant) << c.valeur << " " << c.l << "," << c.n;
    EXPECT_EQ(r.curseur->apres, c.apres) << c.valeur << " " << c.l << "," << c.n;
  }
  // Each side keeps LIMITE_TEXTE characters: the last ones before, the first after.
  auto champ = noeud("AXTextArea", std::string(5000, 'x') + std::string(5000, 'y'));
  champ->plage = plateforme::Plage{5000, 0};
  auto r = valeur_champ(*champ);
  ASSERT_TRUE(r.curseur);
  EXPECT_EQ(r.curseur->avant, std::string(4000, 'x'));
  EXPECT_EQ(r.curseur->apres, std::string(4000, 'y'));
}

// The last character boundary at or before `position` (the end past it).
std::size_t frontiere_avant(const std::u16string& s, std::size_t position) {
  // Covers the empty string as well, where the only boundary is 0.
  if (position >= s.size()) return s.size();
  std::size_t r = 0;
  // Stopping at the first boundary past the position relies on ascending order. With "a", "e" plus
  // a combining acute, then "b", position 2 lies inside the cluster and gives 1.
  for (const std::size_t b : frontieres(s)) {
    if (b > position) break;
    r = b;
  }
  return r;
}

// What the reply held when the helper read a value whole and cut it
// afterwards: the reading by pieces must give the same bytes.
ValeurChamp lue_entiere(const std::string& brute, std::optional<plateforme::Plage> plage) {
  // Range positions count code points, whereas character boundaries are found in UTF-16, so the
  // value goes through both forms.
  const std::u32string points = noyau::texte::vers_u32(brute);
  std::u16string v;
  // The extra slot is for the position at the very end. For "a", an embedded object, "bc", the
  // table is 0, 1, 1, 2, 3: position 2, after the object, falls at unit 1, before "b".
  std::vector<std::size_t> unite(points.size() + 1);  // where each position falls without U+FFFC
  for (std::size_t i = 0; i < points.size(); ++i) {
    unite[i] = v.size();
    if (points[i] == U'\uFFFC') continue;
    v += vers_utf16(noyau::texte::vers_utf8(points[i]));
  }
  unite[points.size()] = v.size();
  ValeurChamp r;
  // Only the value is trimmed. The cursor's two sides are cut from the untrimmed text, or the
  // positions would shift by the leading blanks.
  const std::string rognee = noyau::texte::rogner(depuis_utf16(v));
  if (!rognee.empty()) r.valeur = premiers_caracteres(rognee, LIMITE_TEXTE);
  // Exactly LIMITE_TEXTE characters fit in `valeur` whole, so the second end appears only from one
  // more.
  if (nombre_caracteres(rognee) > LIMITE_TEXTE) r.valeur_fin = derniers_caracteres(rognee, LIMITE_TEXTE);
  if (plage) {
    const auto t = static_cast<std::int64_t>(points.size());
    std::int64_t fin_plage;
    // On overflow the stored sum has wrapped, so it is replaced by the extreme on the side the
    // length points to.
    if (__builtin_add_overflow(plage->position, plage->longueur, &fin_plage))
      fin_plage = plage->longueur > 0 ? LLONG_MAX : LLONG_MIN;
    const std::int64_t debut = std::max<std::int64_t>(0, std::min(plage->position, t));
    // The end is held between the start and the size, which turns a negative length into a plain
    // caret at the start.
    const std::int64_t fin = std::max(debut, std::min(t, fin_plage));
    // Both ends move back to a character boundary, so a cluster cut by an end of the range goes
    // whole to the "after" side, unless the selection began before it, in which case only the
    // end's cluster does.
    const std::size_t d = frontiere_avant(v, unite[static_cast<std::size_t>(debut)]);
    const std::size_t f = std::max(d, frontiere_avant(v, unite[static_cast<std::size_t>(fin)]));
    r.curseur = Contexte{derniers_caracteres(depuis_utf16(v.substr(0, d)), LIMITE_TEXTE),
                         premiers_caracteres(depuis_utf16(v.substr(f)), LIMITE_TEXTE)};
  }
  return r;
}

std::string repete(const std::string& motif, std::size_t fois) {
  std::string r;
  for (std::size_t i = 0; i < fois; ++i) r += motif;
  return r;
}

// Compares valeur_champ with lue_entiere for every pair of value and range below, then limits the
// characters asked for on the long values.
TEST(ValeurParPieces, GivesTheBytesOfTheWholeValueAndAsksOnlyForWhatItKeeps) {
  const std::string aigu = "\xCC\x81";                                         // combining acute
  const std::string drapeau_demi = "\xF0\x9F\x87\xAB";                         // one regional indicator
  const std::string famille = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9";  // man ZWJ woman
  const std::string objet = "\xEF\xBF\xBC";
  const std::string hangul = "\xEA\xB0\x80";  // a syllable
  // Plain ASCII words, so n is both bytes and characters. One word in 13 ends with a comma and CR
  // LF, a pair that makes a single character and must not be split.
  auto mots = [](std::size_t n) {
    std::string r;
    for (std::size_t i = 0; r.size() < n; ++i) r += "mot" + std::to_string(i % 97) + (i % 13 ? " " : ",\r\n");
    return r.substr(0, n);
  };
  struct Champ {
    const char* nom;
    std::string valeur;
  };
  // The sizes 4000 and 4001 sit on each side of the limit, with and without outer blanks. The long
  // runs of marks, flags, joined emoji and jamos are there because a character boundary in them
  // may depend on text well before the place being read.
  const std::vector<Champ> champs = {
      {"court", "  Cher client, merci  "},
      {"vide", ""},
      {"blanc", "   \n\t "},
      {"4000", std::string(4000, 'a')},
      {"4000 et blancs", "\n" + std::string(4000, 'a') + "  "},
      {"4001", std::string(4001, 'a')},
      {"8001", mots(8001)},
      {"accents", repete("d\xC3\xA9j\xC3\xA0 " + std::string("e") + aigu + " \xE2\x82\xAC ", 3000)},
      {"long", mots(300000)},
      {"long accentue", repete("\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80 ", 40000)},
      {"blancs en tete", std::string(30000, ' ') + mots(20000) + std::string(30000, '\n')},
      {"blancs partout", std::string(40000, ' ') + "x" + std::string(40000, ' ')},
      {"tout blanc", std::string(70000, ' ')},
      {"marques", "a" + repete(aigu, 20000) + mots(30000) + "e" + repete(aigu, 20000)},
      {"drapeaux", repete(drapeau_demi, 30001) + "z" + repete(drapeau_demi, 30001)},
      {"familles", repete(famille, 12000)},
      {"hangul", repete(hangul, 25000) + " fin " + repete(hangul, 25000)},
      {"long hangul", repete(hangul, 200000)},
      {"jamos", repete("\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8", 12000)},  // L V T: one syllable each
      {"objets", repete("ab" + objet + aigu + "c ", 15000)},
  };
  for (const auto& c : champs) {
    const auto n = static_cast<std::int64_t>(noyau::texte::vers_u32(c.valeur).size());
    // No range, carets at the start, middle and end, a selection inside, one running past the end,
    // a caret past the end and a negative length. The fixed 20001 is odd, so in the run of
    // regional indicators it falls between the two halves of a flag.
    std::vector<std::optional<plateforme::Plage>> plages = {
        std::nullopt,
        plateforme::Plage{0, 0},
        plateforme::Plage{n / 2, 0},
        plateforme::Plage{n, 0},
        plateforme::Plage{n / 3, n / 3},
        plateforme::Plage{1, n},
        plateforme::Plage{n + 5, 0},
        plateforme::Plage{n / 2 + 1, -7},
        plateforme::Plage{20001, 3},
    };
    for (const auto& plage : plages) {
      // A new node and a new counter for each range, so that the cost measured is that of one
      // reading.
      auto champ = noeud("AXTextArea");
      champ->valeur = c.valeur;
      champ->plage = plage;
      std::int64_t demandes = 0;
      champ->caracteres_demandes = &demandes;
      const ValeurChamp attendu = lue_entiere(c.valeur, plage);
      const ValeurChamp lu = valeur_champ(*champ);
      const std::string quoi = std::string(c.nom) +
                               (plage ? " @" + std::to_string(plage->position) + "+" + std::to_string(plage->longueur)
                                      : "");
      EXPECT_EQ(lu.valeur, attendu.valeur) << quoi;
      EXPECT_EQ(lu.valeur_fin, attendu.valeur_fin) << quoi;
      // Fatal on a mismatch, since the block below dereferences both cursors once `lu` has one.
      ASSERT_EQ(lu.curseur.has_value(), attendu.curseur.has_value()) << quoi;
      if (lu.curseur) {
        EXPECT_EQ(lu.curseur->avant, attendu.curseur->avant) << quoi;
        EXPECT_EQ(lu.curseur->apres, attendu.curseur->apres) << quoi;
      }
      // Ordinary long text is read around the places kept, not whole.
      if (std::string(c.nom).rfind("long", 0) == 0) {
        EXPECT_LT(demandes, 80000) << quoi;
      }
    }
  }
}

// A value that decides nothing where the reply looks (blanks, combining
// marks, embedded objects) costs what the reply keeps and a bounded read,
// not a multiple of its length. Blanks and objects give what the whole
// value gives; a run of marks gives its start as far as it was read.
TEST(ValeurParPieces, AValueThatDecidesNothingCostsABoundedRead) {
  const std::size_t n = 1 << 18;
  struct Champ {
    const char* nom;
    std::string valeur;
    // False where the bounded read may return less than the whole value would give.
    bool comme_entiere;
  };
  const Champ champs[] = {
      {"blanks", std::string(n, ' ') + "\n" + std::string(n, '\t'), true},
      {"combining marks", "a" + repete("\xCC\x81", n), false},
      {"embedded objects", repete("\xEF\xBF\xBC", n), true},
  };
  // Counts code points, the unit of the ranges, and takes an absent string as empty.
  auto points = [](const std::optional<std::string>& s) {
    return static_cast<std::int64_t>(noyau::texte::vers_u32(s.value_or("")).size());
  };
  for (const auto& c : champs) {
    const std::int64_t t = points(c.valeur);
    for (const auto plage : {plateforme::Plage{0, 0}, plateforme::Plage{t / 2, 0}, plateforme::Plage{t, 0}}) {
      const std::string quoi = std::string(c.nom) + " @" + std::to_string(plage.position);
      auto champ = noeud("AXTextArea", c.valeur);
      champ->plage = plage;
      std::int64_t demandes = 0;
      champ->caracteres_demandes = &demandes;
      const ValeurChamp lu = valeur_champ(*champ);
      ASSERT_TRUE(lu.curseur) << quoi;
      // Four places, the cursor's two read on both sides of it: six sides,
      // each read once and at most LECTURE_MAX_COTE characters far.
      EXPECT_LE(demandes, 6 * LECTURE_MAX_COTE) << quoi;
      const ValeurChamp entiere = lue_entiere(c.valeur, plage);
      if (c.comme_entiere) {
        EXPECT_EQ(lu.valeur, entiere.valeur) << quoi;
        EXPECT_EQ(lu.valeur_fin, entiere.valeur_fin) << quoi;
        EXPECT_EQ(lu.curseur->avant, entiere.curseur->avant) << quoi;
        EXPECT_EQ(lu.curseur->apres, entiere.curseur->apres) << quoi;
      } else {
        ASSERT_TRUE(lu.valeur) << quoi;
        // The letter and all its marks form one character, so a limit in characters does not
        // shorten it. Each mark takes two bytes, so this asks for about LIMITE_TEXTE marks at
        // least.
        EXPECT_GT(lu.valeur->size(), 2 * LIMITE_TEXTE) << quoi;
        // Searching at position 0 only makes this a prefix check: the text read must be the true
        // start of the value.
        EXPECT_EQ(entiere.valeur->rfind(*lu.valeur, 0), 0u) << quoi;
      }
    }
  }
}

TEST(ValeurParPieces, TheWalkReadsTheStartOfALongTextOnly) {
  Banc b;
  auto fenetre = noeud("AXWindow");
  // After the two leading blanks, "debut " gives 6 characters, which leaves 3,994 x to reach the
  // limit of 4,000.
  auto zone = fenetre->ajouter(noeud("AXTextArea", "  debut " + std::string(1'000'000, 'x')));
  std::int64_t demandes = 0;
  zone->caracteres_demandes = &demandes;
  b.devant(fenetre);
  EXPECT_EQ(b.lancer({"lire"}), 0);
  EXPECT_NE(b.sortie.str().find("\"texte\":\"debut " + std::string(3994, 'x') + "\""), std::string::npos);
  // At most 8,000 characters asked for out of 1,000,008: the walk needs the start of a text and
  // not its end.
  EXPECT_LE(demandes, 2 * static_cast<std::int64_t>(LIMITE_TEXTE));
  // An element that has no text is no value: its title stands in.
  auto titre = noeud("AXStaticText");
  titre->attributs[A::titre] = "par le titre";
  EXPECT_EQ(debut_valeur(*titre), std::nullopt);
}

// The flag and the accented letter are four code points but two characters. Four indicators in a
// row pair up as two flags, and taking one character from the end returns a whole flag, not its
// second half.
TEST(Caracteres, LimitsCountUserPerceivedCharacters) {
  const std::string drapeau = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";  // two regional indicators: one flag
  EXPECT_EQ(nombre_caracteres(drapeau + "e\xCC\x81"), 2u);
  EXPECT_EQ(premiers_caracteres(drapeau + drapeau + "z", 2), drapeau + drapeau);
  EXPECT_EQ(derniers_caracteres("ab" + drapeau, 1), drapeau);
}

}  // namespace
}  // namespace aide::essai
