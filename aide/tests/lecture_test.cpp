#include <climits>

#include "aide/caracteres.h"
#include "aide/tests/banc.h"

namespace aide::essai {
namespace {

using plateforme::NoeudDouble;
using A = plateforme::ElementAcc::Attribut;

std::shared_ptr<NoeudDouble> noeud(std::string role, std::string valeur = {}) {
  return NoeudDouble::nouveau(std::move(role), std::move(valeur));
}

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
  champ->plage = plateforme::Plage{5, 0};
  auto lien = fenetre->ajouter(noeud("AXLink"));
  lien->attributs[A::titre] = "Aide";
  lien->ajouter(noeud("AXStaticText", "dans le lien"));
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
  auto secret = fenetre->ajouter(noeud("AXTextArea", "motdepasse"));
  secret->attributs[A::sous_role] = "AXSecureTextField";
  secret->plage = plateforme::Plage{2, 0};
  b.devant(fenetre, secret);
  EXPECT_EQ(b.lancer({"lire"}), 0);
  EXPECT_NE(b.sortie.str().find(R"("champ_actif":{"libelle":"","role":"AXTextField","valeur":""})"), std::string::npos)
      << b.sortie.str();
  EXPECT_EQ(b.sortie.str().find("motdepasse"), std::string::npos);
}

TEST(Lire, WithoutWindow) {
  Banc b;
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
  int n = std::stoi(r.substr(pos + 19));
  EXPECT_GT(n, 0);
  EXPECT_LT(n, 30);  // about 3 s of 100 ms requests, never the 201 elements
}

TEST(Lire, TargetAndPermissionErrors) {
  {
    Banc b;
    b.devant(noeud("AXWindow"));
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
    EXPECT_EQ(b.accessibilite.applications_ouvertes, 0);
  }
  {
    // --bundle as the last argument names nothing: the front application is read.
    Banc b;
    b.devant(noeud("AXWindow"));
    EXPECT_EQ(b.lancer({"lire", "--bundle"}), 0);
  }
}

TEST(ContexteCurseur, ArithmeticSaturatesAndKeepsWholeCharacters) {
  const std::string e_aigu = "e\xCC\x81";         // e + combining acute: one character, two units
  const std::string visage = "\xF0\x9F\x98\x80";  // U+1F600: a surrogate pair
  struct Cas {
    std::string valeur;
    std::int64_t l, n;
    std::string avant, apres;
  };
  for (const auto& c : {
           Cas{"Bonjour", 0, 0, "", "Bonjour"}, Cas{"Bonjour", 3, 2, "Bon", "ur"}, Cas{"Bonjour", 99, 0, "Bonjour", ""},
           Cas{"Bonjour", -5, 2, "", "Bonjour"}, Cas{"Bonjour", 2, -10, "Bo", "njour"},
           Cas{"Bonjour", LLONG_MAX, LLONG_MAX, "Bonjour", ""}, Cas{"Bonjour", 1, LLONG_MAX, "B", ""},
           Cas{"Bonjour", LLONG_MIN, LLONG_MIN, "", "Bonjour"},
           Cas{"a" + visage + "b", 2, 0, "a", visage + "b"},  // caret between the two halves
           Cas{"a" + e_aigu + "b", 2, 0, "a", e_aigu + "b"},  // caret inside the cluster
           Cas{"a" + visage + "b", 1, 1, "a", visage + "b"},  // selection ends mid-pair
       }) {
    auto r = contexte_curseur(c.valeur, plateforme::Plage{c.l, c.n});
    EXPECT_EQ(r.avant, c.avant) << c.valeur << " " << c.l << "," << c.n;
    EXPECT_EQ(r.apres, c.apres) << c.valeur << " " << c.l << "," << c.n;
  }
  // Each side keeps LIMITE_TEXTE characters: the last ones before, the first after.
  std::string long_texte = std::string(5000, 'x') + std::string(5000, 'y');
  auto r = contexte_curseur(long_texte, plateforme::Plage{5000, 0});
  EXPECT_EQ(r.avant, std::string(4000, 'x'));
  EXPECT_EQ(r.apres, std::string(4000, 'y'));
}

TEST(Caracteres, LimitsCountUserPerceivedCharacters) {
  const std::string drapeau = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";  // two regional indicators: one flag
  EXPECT_EQ(nombre_caracteres(drapeau + "e\xCC\x81"), 2u);
  EXPECT_EQ(premiers_caracteres(drapeau + drapeau + "z", 2), drapeau + drapeau);
  EXPECT_EQ(derniers_caracteres("ab" + drapeau, 1), drapeau);
}

}  // namespace
}  // namespace aide::essai
