/*
 * Loads the profile book from one folder in three successive states: empty, with an old single
 * profile, then with a broken book.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "app/coeur/application.h"
#include "app/coeur/lecture_carnet.h"
#include "app/coeur/tests/doubles.h"
#include "noyau/tests/dossier_temporaire.h"

TEST(ChargerCarnet, MigrationEtDefaut) {
  noyau::essai::DossierTemporaire dossier;
  essai::BoucleEssai boucle;
  app::Application a(boucle);
  a.poser_dossier_donnees(dossier.chemin());

  auto defaut = app::charger_carnet(a);
  ASSERT_TRUE(defaut) << defaut.message();
  ASSERT_EQ(defaut->signataires.size(), 1u);
  EXPECT_EQ(defaut->signataires[0].libelle, "Moi");

  // The temporary stream closes at the end of the statement, so the file is complete before the
  // next load.
  std::ofstream(dossier.chemin() / "profil.json") << R"({"prenom":"Lina","nom":"Morel"})";
  auto migre = app::charger_carnet(a);
  ASSERT_TRUE(migre) << migre.message();
  EXPECT_EQ(migre->signataires[0].profil.prenom, "Lina");

  std::ofstream(dossier.chemin() / "profils.json") << "{ pas du json";
  EXPECT_FALSE(app::charger_carnet(a));
}
