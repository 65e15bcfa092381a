// The clipboard and the selection's fall-back against the session's X
// server: xclip plays the other applications, a GTK entry the front one.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "moteurs/client_aide.h"
#include "moteurs/depot_presse_papiers.h"
#include "noyau/tests/dossier_temporaire.h"
#include "plateforme/processus.h"

namespace moteurs {
namespace {

using namespace std::chrono_literals;
using noyau::essai::DossierTemporaire;
using Montre = std::chrono::steady_clock;

std::string xclip_lire(const std::string& cible = "UTF8_STRING") {
  plateforme::OptionsProcessus o;
  o.limite = 20s;
  auto r = plateforme::executer("xclip", {"-selection", "clipboard", "-o", "-t", cible}, o);
  return r.ok() ? r->sortie : "";
}

template <class F>
bool attendre_que(F condition, std::chrono::seconds limite = 20s) {
  auto fin = Montre::now() + limite;
  while (!condition()) {
    if (Montre::now() > fin) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

plateforme::PressePapiers& x11() {
  auto* pp = plateforme::presse_papiers_x11().prendre();
  if (pp == nullptr) std::abort();
  return *pp;
}

// The delay is shortened, yet long enough for the checks made meanwhile on a
// loaded machine.
constexpr auto DELAI = 4s;

TEST(PressePapierBureau, DepositIsClearedAfterTheDelayOnlyWhenUnchanged) {
  ASSERT_TRUE(
      deposer_presse_papier("déposé", plateforme::presse_papiers_x11(), plateforme::horloge_systeme(), DELAI).ok());
  EXPECT_EQ(xclip_lire(), "déposé");
  EXPECT_NE(xclip_lire("TARGETS").find("x-kde-passwordManagerHint"), std::string::npos);
  EXPECT_TRUE(attendre_que([] { return !x11().lire_texte().has_value(); }));
  EXPECT_EQ(xclip_lire(), "");

  // Another application copies the same words meanwhile: they are its own,
  // and stay.
  auto depot = Montre::now();
  ASSERT_TRUE(
      deposer_presse_papier("mêmes mots", plateforme::presse_papiers_x11(), plateforme::horloge_systeme(), DELAI).ok());
  plateforme::OptionsProcessus o;
  o.entree = "mêmes mots";
  o.limite = 30s;
  std::thread autre([&] { (void)plateforme::executer("xclip", {"-selection", "clipboard", "-i", "-quiet"}, o); });
  ASSERT_TRUE(attendre_que([] { return !x11().proprietaire(); }));
  std::this_thread::sleep_until(depot + DELAI + 1s);  // past the delay
  EXPECT_EQ(x11().lire_texte(), "mêmes mots");
  x11().vider();  // xclip loses the selection and ends
  autre.join();
}

TEST(PressePapierBureau, SelectionFallsBackToARealCopyFromTheFrontEntry) {
  DossierTemporaire d;
  // The fake helper: no selection through accessibility, and "copier" posts
  // a real Ctrl+C to the window in front.
  noyau::essai::ecrire(d / "aide-merlodin",
                       "#!/bin/sh\n"
                       "case \"$1\" in\n"
                       "  selection) echo '{}' ;;\n"
                       "  copier) exec xdotool key --clearmodifiers ctrl+c ;;\n"
                       "  *) exit 2 ;;\n"
                       "esac\n");
  ::chmod((d / "aide-merlodin").c_str(), 0755);
  auto fixture = std::filesystem::path(QUILLORA_RACINE) / "moteurs" / "tests" / "fixture_entree.py";
  auto fenetre = plateforme::Enfant::demarrer("/usr/bin/python3", {fixture.string(), (d / "pret").string()});
  ASSERT_TRUE(fenetre.ok()) << fenetre.message();
  ASSERT_TRUE(attendre_que([&] { return std::filesystem::exists(d / "pret"); }, 60s));

  ASSERT_TRUE(copier_presse_papier("ancien texte").ok());
  OptionsAide options;  // the real clipboard and clock
  auto selection = lire_selection((d / "aide-merlodin").string(), options);
  EXPECT_EQ(selection, "texte choisi dans l'entrée");
  // The clipboard holds the old text again, concealed.
  EXPECT_EQ(xclip_lire(), "ancien texte");
  EXPECT_NE(xclip_lire("TARGETS").find("x-kde-passwordManagerHint"), std::string::npos);
  EXPECT_TRUE(x11().proprietaire());
  fenetre->tuer();
}

}  // namespace
}  // namespace moteurs
