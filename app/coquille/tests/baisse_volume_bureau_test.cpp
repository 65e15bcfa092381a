// The output volume on the session's real sound server (default sink "haut").
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include "app/coquille/baisse_volume.h"
#include "plateforme/volume.h"

namespace {

// Runs a command and returns its standard output, final newline included. The exit status is
// dropped, and a command that cannot be started gives an empty string.
std::string sortie_de(const std::string& commande) {
  std::string r;
  std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(commande.c_str(), "r"), ::pclose);
  if (!p) return r;
  std::array<char, 512> tampon{};
  while (std::fgets(tampon.data(), tampon.size(), p.get()) != nullptr) r += tampon.data();
  return r;
}

// The raw volume of every channel of "haut", as pactl prints it ("65536 / 100% / ...").
std::string volume_brut() {
  std::string s = sortie_de("pactl get-sink-volume haut");
  std::string r;
  // Takes the number that follows each colon, up to the next space. One figure may appear twice,
  // after the "Volume:" label and after the channel name; this is harmless since results are only
  // compared with each other.
  for (std::size_t i = s.find(':'); i != std::string::npos; i = s.find(':', i + 1)) {
    std::size_t debut = s.find_first_of("0123456789", i);
    if (debut == std::string::npos) break;
    r += s.substr(debut, s.find(' ', debut) - debut) + " ";
  }
  return r;
}

TEST(VolumePulse, BaisseEtRetablitSurLaSortieParDefaut) {
  ASSERT_EQ(sortie_de("pactl get-default-sink"), "haut\n");
  auto sortie = plateforme::volume_pulse();
  app::BaisseVolume baisse(*sortie);
  struct Cas {
    const char* depart;
    unsigned lu, baisse;
  };
  // A fifth of 4 is 0.8, which is cut down to 0.
  for (const Cas& c : {Cas{"100%", 100, 20}, Cas{"4%", 4, 0}}) {
    ASSERT_EQ(std::system((std::string("pactl set-sink-volume haut ") + c.depart).c_str()), 0);
    const std::string avant = volume_brut();
    ASSERT_FALSE(avant.empty());
    EXPECT_EQ(sortie->lire(), c.lu);

    baisse.baisser_volume(true);
    EXPECT_EQ(sortie->lire(), c.baisse) << c.depart;
    EXPECT_NE(volume_brut(), avant);

    baisse.retablir_volume();
    // Raw figures catch what percentages hide: 4% of 65536 is 2621.44, so several raw values read
    // as 4.
    EXPECT_EQ(volume_brut(), avant) << c.depart;
  }
}

}  // namespace
