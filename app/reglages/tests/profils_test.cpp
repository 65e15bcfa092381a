/*
 * Checks the profile commands against the book on disk. The tests put a book in profils.json, call
 * commands by name, then compare the answer, the file, the events and the work left in the main
 * loop. A change to the list of profiles is saved, announced with "profils-changes" and followed
 * by a menu rebuild, while saving one profile's content only writes the file. A refusal must leave
 * the file and the events as they were. The last test calls the shared saving function directly,
 * including when the write fails.
 */
#include <gtest/gtest.h>

#include "app/coquille/carnet_app.h"
#include "app/coquille/menu.h"
#include "app/reglages/tests/coeur.h"
#include "noyau/carnet.h"
#include "noyau/texte.h"

namespace {

using essai::Coeur;
namespace fs = std::filesystem;

// Each field is built from the first name, so two profiles never compare equal by accident. The
// parameter is moved from first, which is why the following lines read `p.prenom`.
noyau::Profil profil_de(std::string prenom) {
  noyau::Profil p;
  p.prenom = std::move(prenom);
  p.signature = "Signé " + p.prenom;
  p.exemples = {"exemple de " + p.prenom};
  p.contacts = {noyau::Contact{"Marc", "Durand", "marc@example.org", true}};
  return p;
}

// Three profiles, the last one active.
noyau::Carnet trois_profils() {
  noyau::Carnet c;
  // Indexes start at 0, so 2 is "Asso".
  c.actif = 2;
  c.signataires = {{"Moi", profil_de("Ana")}, {"Pro", profil_de("Bea")}, {"Asso", profil_de("Cyd")}};
  // The active profile alone has a style, so the copy test also shows that styles are copied.
  c.signataires[2].profil.styles = {noyau::Style{"Blog", {"blog"}, {}, "court"}};
  return c;
}

class Profils : public Coeur {
 protected:
  // Known permissions: a menu build asks the helper nothing in the back.
  Profils() { a.etat.droits_connus = app::DROITS_CONNUS | app::DROIT_ECRAN | app::DROIT_TOUCHES; }
  fs::path fichier() const { return dossier / "profils.json"; }
  void poser(const noyau::Carnet& c) { ASSERT_TRUE(noyau::ecrire_carnet(fichier(), c)); }
  // Reads the book back from disk, so the tests see what was really saved. ASSERT needs a function
  // returning void, so here a failed read is recorded with EXPECT and an empty book is returned.
  noyau::Carnet lu() {
    auto c = noyau::lire_carnet(fichier(), dossier / "profil.json");
    EXPECT_TRUE(c) << c.message();
    return c ? *c : noyau::Carnet{};
  }
};

TEST_F(Profils, CasDesCommandes) {
  struct Cas {
    const char* nom;
    const char* args;
    // For a saved case this one text is checked three times: as the answer, as the event's content
    // and as the summary of the file read back.
    const char* reponse;
    bool ecrit;  // the book was saved, with "profils-changes" unless noted
  };
  // Each case starts again from the same three profiles. 18446744073709551615 is the largest
  // 64-bit unsigned value: it is read as a valid index, so the refusal must come from the bounds
  // check. Labels are trimmed, then compared without regard to case with the other entries: "  pRO
  // " is refused for entry 0, while entry 1 may turn its own "Pro" into "PRO".
  const Cas cas[] = {
      {"lister_profils", "{}", R"({"actif":2,"libelles":["Moi","Pro","Asso"]})", false},
      {"choisir_profil", R"({"index":0})", R"({"actif":0,"libelles":["Moi","Pro","Asso"]})", true},
      // Already active: still saved and announced.
      {"choisir_profil", R"({"index":2})", R"({"actif":2,"libelles":["Moi","Pro","Asso"]})", true},
      {"choisir_profil", R"({"index":3})", "refus: ce profil n'existe pas", false},
      {"choisir_profil", R"({"index":18446744073709551615})", "refus: ce profil n'existe pas", false},
      {"renommer_profil", R"({"index":3,"libelle":"Autre"})", "refus: ce profil n'existe pas", false},
      {"renommer_profil", R"({"index":0,"libelle":"  pRO "})", "refus: un profil s'appelle déjà « pRO »", false},
      {"renommer_profil", R"({"index":1,"libelle":"PRO"})", R"({"actif":2,"libelles":["Moi","PRO","Asso"]})", true},
      {"renommer_profil", R"({"index":0,"libelle":" \t "})", "refus: donnez un nom à ce profil", false},
      {"renommer_profil", R"({"index":0,"libelle":" Perso "})", R"({"actif":2,"libelles":["Perso","Pro","Asso"]})",
       true},
      // An entry before the active one goes: the same profile stays active.
      {"supprimer_profil", R"({"index":0})", R"({"actif":1,"libelles":["Pro","Asso"]})", true},
      // The active entry, last in the book, goes: the new last is active.
      {"supprimer_profil", R"({"index":2})", R"({"actif":1,"libelles":["Moi","Pro"]})", true},
      {"supprimer_profil", R"({"index":1})", R"({"actif":1,"libelles":["Moi","Asso"]})", true},
      {"supprimer_profil", R"({"index":3})", "refus: ce profil n'existe pas", false},
      {"ajouter_profil", R"({"libelle":"  Club  ","copier":false})",
       R"({"actif":3,"libelles":["Moi","Pro","Asso","Club"]})", true},
      {"ajouter_profil", R"({"libelle":"moi","copier":true})", "refus: un profil s'appelle déjà « moi »", false},
      {"ajouter_profil", R"({"libelle":"   ","copier":true})", "refus: donnez un nom à ce profil", false},
      {"enregistrer_profil", R"({"index":3,"profil":{}})", "refus: ce profil n'existe pas", false},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(std::string(c.nom) + " " + c.args);
    poser(trois_profils());
    const std::string avant = noyau::essai::lire(fichier());
    evenements.clear();
    // Runs what the previous case left in the loop, so that this case starts with nothing pending.
    boucle.vider();

    EXPECT_EQ(appeler(c.nom, c.args), c.reponse);
    const std::string apres = noyau::essai::lire(fichier());
    if (!c.ecrit) {
      // Compared as raw text: a refusal must not even rewrite the same book in another layout.
      EXPECT_EQ(apres, avant);
      EXPECT_TRUE(evenements_recus().empty());
      continue;
    }
    // The whole list is compared, so a second event or a different one fails too.
    EXPECT_EQ(evenements_recus(), std::vector<std::string>{std::string("profils-changes ") + c.reponse});
    // The file holds what was answered, and the profiles came along unchanged.
    const noyau::Carnet livre = lu();
    EXPECT_EQ(app::resume_en_json(app::resumer_carnet(livre)), c.reponse);
    // The book holds names and e-mail addresses, so only its owner may read or write it.
    EXPECT_EQ(noyau::essai::mode_de(fichier()), 0600u);
    for (const auto& s : livre.signataires) {
      for (const auto& ancien : trois_profils().signataires) {
        // Old and new entries are paired by label without case, so "PRO" still finds "Pro". A new
        // label such as "Perso" or "Club" has no pair and is passed over.
        if (noyau::texte::minuscules(s.libelle) == noyau::texte::minuscules(ancien.libelle)) {
          EXPECT_EQ(s.profil, ancien.profil) << s.libelle;
        }
      }
    }
  }
}

TEST_F(Profils, GarderAuMoinsUnProfil) {
  // No file yet: the default book of one entry "Moi".
  EXPECT_EQ(appeler("lister_profils"), R"({"actif":0,"libelles":["Moi"]})");
  // The index is valid; the refusal comes from this being the last entry. Neither the reading nor
  // the refusal may create the file, as checked below.
  EXPECT_EQ(appeler("supprimer_profil", R"({"index":0})"), "refus: il faut garder au moins un profil");
  EXPECT_FALSE(fs::exists(fichier()));
  EXPECT_TRUE(evenements_recus().empty());
}

TEST_F(Profils, AjouterCopieLeProfilActif) {
  poser(trois_profils());
  EXPECT_EQ(appeler("ajouter_profil", R"({"libelle":"Copie","copier":true})"),
            R"({"actif":3,"libelles":["Moi","Pro","Asso","Copie"]})");
  const noyau::Carnet livre = lu();
  // The source is entry 2, the active one when the command was called. The new entry then becomes
  // active itself.
  EXPECT_EQ(livre.signataires[3].profil, trois_profils().signataires[2].profil);
  EXPECT_EQ(appeler("ajouter_profil", R"({"libelle":"Vide","copier":false})"),
            R"({"actif":4,"libelles":["Moi","Pro","Asso","Copie","Vide"]})");
  // "Copie" was active and full at that point, so an empty profile here shows that `copier` false
  // takes nothing from it.
  EXPECT_EQ(lu().signataires[4].profil, noyau::Profil{});
}

TEST_F(Profils, LireEtEnregistrerUnProfil) {
  poser(trois_profils());
  // The active one; the keys of empty legacy and style lists are left out.
  EXPECT_EQ(appeler("choisir_profil", R"({"index":1})").value().rfind("{", 0), 0u);
  EXPECT_EQ(appeler("lire_profil"),
            R"({"prenom":"Bea","nom":"","signature":"Signé Bea","ajouter_signature":false,)"
            R"("formule_par_messagerie":false,"exemples":["exemple de Bea"],"contacts":[{"prenom":)"
            R"("Marc","nom":"Durand","email":"marc@example.org","tutoie":true}],"consignes":""})");
  // Drops what choisir_profil announced and queued, so the checks below see the effects of the
  // save alone.
  evenements.clear();
  boucle.vider();
  // Only `prenom`: every other field of the stored profile is emptied; no event.
  EXPECT_EQ(appeler("enregistrer_profil", R"({"index":2,"profil":{"prenom":"Zoé","inconnu":1}})"), "null");
  noyau::Carnet livre = lu();
  noyau::Profil attendu;
  attendu.prenom = "Zoé";
  EXPECT_EQ(livre.signataires[2].profil, attendu);
  EXPECT_EQ(livre.signataires[2].libelle, "Asso");
  EXPECT_EQ(livre.actif, 1u);
  EXPECT_TRUE(evenements_recus().empty());
  EXPECT_EQ(boucle.vider(), 0);  // and no menu rebuild
  // The array form of the record.
  EXPECT_EQ(appeler("enregistrer_profil", R"({"index":0,"profil":["Léa","Roy"]})"), "null");
  // In the array form the position gives the field: "Léa" is `prenom` and "Roy" is `nom`.
  EXPECT_EQ(lu().signataires[0].profil.nom, "Roy");
}

TEST_F(Profils, LivreIlisible) {
  // JSON cut off in the middle, so the file exists but cannot be parsed. This differs from a
  // missing file, which gives the default book.
  noyau::essai::ecrire(fichier(), "{\"actif\": 0, \"signataires\": [");
  const std::string avant = noyau::essai::lire(fichier());
  const char* appels[][2] = {
      {"lister_profils", "{}"},
      {"lire_profil", "{}"},
      {"choisir_profil", R"({"index":0})"},
      {"ajouter_profil", R"({"libelle":"X","copier":false})"},
      {"renommer_profil", R"({"index":0,"libelle":"X"})"},
      {"supprimer_profil", R"({"index":0})"},
      {"enregistrer_profil", R"({"index":0,"profil":{}})"},
  };
  // The expected text comes from the reader itself, so its wording can change without touching
  // this test.
  auto erreur = noyau::lire_carnet(fichier(), dossier / "profil.json");
  ASSERT_FALSE(erreur);
  for (const auto& [nom, args] : appels) EXPECT_EQ(appeler(nom, args), "refus: " + erreur.message()) << nom;
  // No command may replace an unreadable book with a default one, which would lose the user's
  // profiles.
  EXPECT_EQ(noyau::essai::lire(fichier()), avant);
  EXPECT_TRUE(evenements_recus().empty());
  // The models do not depend on the book.
  EXPECT_EQ(appeler("styles_modeles"), R"([{"nom":"LinkedIn","sites":["linkedin"],"exemples":[],"consignes":""},)"
                                       R"({"nom":"Instagram","sites":["instagram"],"exemples":[],"consignes":""},)"
                                       R"({"nom":"Facebook","sites":["facebook"],"exemples":[],"consignes":""},)"
                                       R"({"nom":"X","sites":["x.com","twitter"],"exemples":[],"consignes":""}])");
}

TEST_F(Profils, EnregistrerLeCarnet) {
  essai::ZoneEssai zone;
  // The application keeps using this local object until the last line of the test detaches it; `a`
  // belongs to the fixture and outlives `zone`.
  a.poser_zone(&zone);
  noyau::Carnet livre = trois_profils();

  auto r = app::enregistrer_carnet(a, coquille, livre);
  ASSERT_TRUE(r) << r.message();
  EXPECT_EQ(*r, (app::ResumeCarnet{2, {"Moi", "Pro", "Asso"}}));
  EXPECT_EQ(lu(), livre);
  EXPECT_EQ(evenements_recus(),
            std::vector<std::string>{R"(profils-changes {"actif":2,"libelles":["Moi","Pro","Asso"]})"});
  // The menu is rebuilt on the main thread, from this book: the profile
  // submenu lists the three labels.
  EXPECT_EQ(zone.menus, 0);
  boucle.vider();
  ASSERT_EQ(zone.menus, 1);
  std::string libelles;
  for (const auto& n : zone.menu) libelles += n.libelle + "|";
  EXPECT_NE(libelles.find("Écrire au nom de"), std::string::npos) << libelles;

  // A folder that cannot hold the file: its write error, nothing else.
  const fs::path pas_un_dossier = dossier / "fichier";
  noyau::essai::ecrire(pas_un_dossier, "x");
  a.poser_dossier_donnees(pas_un_dossier);
  evenements.clear();
  auto echec = app::enregistrer_carnet(a, coquille, livre);
  ASSERT_FALSE(echec);
  EXPECT_FALSE(echec.message().empty());
  // The write comes before the announcement and the rebuild, so a failure leaves no event, nothing
  // in the loop and the menu count at 1.
  EXPECT_TRUE(evenements_recus().empty());
  EXPECT_EQ(boucle.vider(), 0);
  EXPECT_EQ(zone.menus, 1);
  a.poser_zone(nullptr);
}

}  // namespace
