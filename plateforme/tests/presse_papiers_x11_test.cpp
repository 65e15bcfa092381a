// Against the session's X server, with xclip playing the other application.
#include "plateforme/presse_papiers.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "plateforme/processus.h"

namespace plateforme {
namespace {

using namespace std::chrono_literals;

std::string xclip_lire(const std::string& cible = "UTF8_STRING") {
  OptionsProcessus o;
  o.limite = 20s;
  auto r = executer("xclip", {"-selection", "clipboard", "-o", "-t", cible}, o);
  EXPECT_TRUE(r.ok()) << r.message();
  return r.ok() ? r->sortie : "";
}

// xclip stays in the background as the owner until someone else takes over.
void xclip_copier(const std::string& texte) {
  OptionsProcessus o;
  o.entree = texte;
  o.limite = 20s;
  auto r = executer("xclip", {"-selection", "clipboard", "-i", "-quiet"}, o);
  (void)r;
}

PressePapiers& presse_papiers() {
  PressePapiers* pp = presse_papiers_x11().prendre();
  if (pp == nullptr) std::abort();
  return *pp;
}

TEST(PressePapiersX11, OthersReadWhatWeWriteWithTheMarkerWhenConcealed) {
  auto& pp = presse_papiers();
  ASSERT_TRUE(pp.ecrire_texte("Bonjour Zoé", true).ok());
  EXPECT_TRUE(pp.proprietaire());
  EXPECT_EQ(xclip_lire(), "Bonjour Zoé");
  EXPECT_EQ(xclip_lire("STRING"), "Bonjour Zo\xE9");
  std::string cibles = xclip_lire("TARGETS");
  EXPECT_NE(cibles.find("x-kde-passwordManagerHint"), std::string::npos) << cibles;
  EXPECT_EQ(xclip_lire("x-kde-passwordManagerHint"), "secret");
  EXPECT_TRUE(pp.est_masque());

  ASSERT_TRUE(pp.ecrire_texte("simple copie", false).ok());
  EXPECT_EQ(xclip_lire(), "simple copie");
  EXPECT_EQ(xclip_lire("TARGETS").find("x-kde-passwordManagerHint"), std::string::npos);
  EXPECT_FALSE(pp.est_masque());
}

TEST(PressePapiersX11, LargeTextGoesBothWaysInPieces) {
  auto& pp = presse_papiers();
  std::string grand;
  for (int i = 0; grand.size() < 3'000'000; ++i) grand += "ligne " + std::to_string(i) + " éà\n";
  ASSERT_TRUE(pp.ecrire_texte(grand, false).ok());
  EXPECT_EQ(xclip_lire(), grand);

  std::thread autre([&] { xclip_copier(grand + "fin"); });
  std::optional<std::string> lu;
  auto limite = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < limite) {
    lu = pp.lire_texte();
    if (lu && *lu == grand + "fin") break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_FALSE(pp.proprietaire());
  EXPECT_EQ(lu.value_or("").size(), grand.size() + 3);
  EXPECT_TRUE(lu == grand + "fin");
  pp.vider();  // xclip gives up and ends
  autre.join();
}

TEST(PressePapiersX11, EmptyingTakesAwayOursAndOthersText) {
  auto& pp = presse_papiers();
  ASSERT_TRUE(pp.ecrire_texte("à effacer", true).ok());
  pp.vider();
  EXPECT_FALSE(pp.proprietaire());
  EXPECT_EQ(pp.lire_texte(), std::nullopt);
  EXPECT_EQ(xclip_lire(), "");

  std::thread autre([] { xclip_copier("d'une autre application"); });
  auto limite = std::chrono::steady_clock::now() + 30s;
  while (pp.lire_texte() != "d'une autre application" && std::chrono::steady_clock::now() < limite)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(pp.lire_texte(), "d'une autre application");
  EXPECT_FALSE(pp.est_masque());
  pp.vider();
  autre.join();
  EXPECT_EQ(pp.lire_texte(), std::nullopt);
}

}  // namespace
}  // namespace plateforme
