#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <memory>

#include "app/coeur/application.h"
#include "app/coeur/arret.h"
#include "app/coeur/tests/doubles.h"

namespace {

using app::EvenementApplication;

// A process that exists (reaped or not) answers signal 0.
bool existe(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

TEST(Arret, SansLectureNiMoteur) {
  essai::BoucleEssai boucle;
  app::Application a{boucle};
  app::sur_evenement_application(a, EvenementApplication::sortie);
  EXPECT_EQ(a.etat.moteur.copie(), nullptr);
  EXPECT_FALSE(a.etat.lecture_en_cours.avec([](auto& l) { return l.has_value(); }));
}

TEST(Arret, LaLectureEnCoursEstTueeEtLeMoteurLache) {
  essai::BoucleEssai boucle;
  app::Application a{boucle};
  auto lecteur = plateforme::Enfant::demarrer("/bin/sleep", {"60"});
  ASSERT_TRUE(lecteur) << lecteur.message();
  const pid_t pid = lecteur->pid();
  a.etat.lecture_en_cours.poser(app::LectureEnCours{7, std::move(*lecteur)});
  // The engine handle stands for any holder: what counts is that the state
  // lets its share go.
  auto proprietaire = std::make_shared<int>(0);
  std::weak_ptr<int> temoin = proprietaire;
  a.etat.moteur.poser(std::shared_ptr<moteurs::Moteur>(proprietaire, nullptr));
  proprietaire.reset();

  // Another run event changes nothing.
  app::sur_evenement_application(a, EvenementApplication::autre);
  EXPECT_TRUE(existe(pid));
  EXPECT_FALSE(temoin.expired());

  app::sur_evenement_application(a, EvenementApplication::sortie);
  EXPECT_TRUE(temoin.expired());
  EXPECT_FALSE(a.etat.lecture_en_cours.avec([](auto& l) { return l.has_value(); }));
  // Killed and reaped before the handler returns.
  EXPECT_FALSE(existe(pid));
}

}  // namespace
