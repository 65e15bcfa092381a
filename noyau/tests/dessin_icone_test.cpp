#include "noyau/dessin_icone.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

namespace {

using noyau::EtatIcone;
using Image = std::vector<std::uint8_t>;

struct Pixel {
  int r, g, b, a;
  bool operator==(const Pixel&) const = default;
};

Pixel pixel(const Image& img, int x, int y) {
  const std::size_t i = (static_cast<std::size_t>(y) * 44 + static_cast<std::size_t>(x)) * 4;
  return {img[i], img[i + 1], img[i + 2], img[i + 3]};
}

bool blanc(const Pixel& p) { return p.r >= 250 && p.g >= 250 && p.b >= 250; }

// First row from the top where column `x` is white; 44 when none is.
int premiere_ligne_blanche(const Image& img, int x) {
  for (int y = 0; y < 44; ++y)
    if (blanc(pixel(img, x, y))) return y;
  return 44;
}

int derniere_ligne_blanche(const Image& img, int x) {
  for (int y = 43; y >= 0; --y)
    if (blanc(pixel(img, x, y))) return y;
  return -1;
}

int ecart_max(const Image& a, const Image& b) {
  int e = 0;
  for (std::size_t i = 0; i < a.size(); ++i) e = std::max(e, std::abs(a[i] - b[i]));
  return e;
}

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
// Centre columns of the bars when not idle: (0.126 + 0.1117 k + 0.03885) * 44.
constexpr int COLONNE_BARRE_0 = 7;
constexpr int COLONNE_BARRE_3 = 22;

TEST(Icone, TailleEtCoinsDansChaqueEtat) {
  for (auto etat : {EtatIcone::repos, EtatIcone::enregistrement, EtatIcone::redaction, EtatIcone::pause}) {
    const Image img = noyau::dessiner_icone(etat, 1.3f, 0.6f);
    ASSERT_EQ(img.size(), 44u * 44u * 4u);
    for (auto [x, y] : {std::array{0, 0}, {43, 0}, {0, 43}, {43, 43}})
      EXPECT_EQ(pixel(img, x, y).a, 0) << "state " << int(etat) << " corner " << x << "," << y;
    if (etat != EtatIcone::repos) {
      EXPECT_EQ(pixel(img, 22, 22).a, 255) << int(etat);
    }
  }
}

TEST(Icone, ReposSilhouetteSombre) {
  const Image img = noyau::dessiner_icone(EtatIcone::repos, 0.0f, 0.0f);
  for (std::size_t i = 0; i < img.size(); i += 4) {
    ASSERT_EQ(img[i] | img[i + 1] | img[i + 2], 0) << "pixel " << i / 4;
  }
  // Enlarged: the outer bar (centre column 2) from about row 8 to row 36,
  // the middle bar (column 22) from about row 23.
  EXPECT_EQ(pixel(img, 2, 6).a, 0);
  EXPECT_EQ(pixel(img, 2, 8).a, 255);
  EXPECT_EQ(pixel(img, 2, 35).a, 255);
  EXPECT_EQ(pixel(img, 2, 37).a, 0);
  EXPECT_EQ(pixel(img, 22, 22).a, 0);
  EXPECT_EQ(pixel(img, 22, 24).a, 255);
  // Fully transparent between the first two bars; soft at the edges.
  EXPECT_EQ(pixel(img, 5, 30).a, 0);
  EXPECT_GT(pixel(img, 2, 7).a, 0);
  EXPECT_LT(pixel(img, 2, 7).a, 255);
  // Neither time nor level moves the idle shape.
  EXPECT_EQ(img, noyau::dessiner_icone(EtatIcone::repos, 7.7f, 1.0f));
}

TEST(Icone, EnregistrementSuitLeNiveau) {
  struct Cas {
    float niveau, t;
    int colonne;
    float haut_px;
  };
  // Bar tops in pixels: 44 * (0.6703 - (0.6703 - H) * m).
  // clang-format off
  const Cas cas[] = {
      {0.0f, 0.0f, COLONNE_BARRE_0, 29.49f},           // a dot at silence
      {0.0f, 0.0f, COLONNE_BARRE_3, 29.49f},
      {1.0f, 0.0f, COLONNE_BARRE_0, 16.47f},           // m = 0.725
      {0.5f, 0.0f, COLONNE_BARRE_0, 22.98f},           // m = 0.3625
      {1.0f, 0.25f / 2.3f, COLONNE_BARRE_0, 11.53f},   // peak of its pulse: resting top
      {0.5f, 0.25f / 2.3f, COLONNE_BARRE_0, 20.51f},
  };
  // clang-format on
  for (const auto& c : cas) {
    const Image img = noyau::dessiner_icone(EtatIcone::enregistrement, c.t, c.niveau);
    const int haut = premiere_ligne_blanche(img, c.colonne);
    EXPECT_NEAR(haut, c.haut_px, 1.0f) << "level " << c.niveau << " t " << c.t;
    EXPECT_NEAR(derniere_ligne_blanche(img, c.colonne), 31.9f, 1.0f);  // bottom 32.91
  }

  // Over the gradient, the resting shape shows as a lighter ghost.
  const Image silence = noyau::dessiner_icone(EtatIcone::enregistrement, 0.0f, 0.0f);
  const Pixel fantome = pixel(silence, COLONNE_BARRE_3, 25);
  const Pixel fond = pixel(silence, 24, 25);  // between bars 3 and 4, same row
  EXPECT_GT(fantome.r, fond.r);
  EXPECT_GT(fantome.g, fond.g);
  EXPECT_FALSE(blanc(fantome));
  EXPECT_EQ(fantome.a, 255);
}

TEST(Icone, NiveauHorsBornes) {
  const float t = 0.37f;
  const auto dessin = [&](float niveau) { return noyau::dessiner_icone(EtatIcone::enregistrement, t, niveau); };
  EXPECT_EQ(dessin(NaN), dessin(0.0f));
  EXPECT_EQ(dessin(-0.5f), dessin(0.0f));
  EXPECT_EQ(dessin(3.0f), dessin(1.0f));
  EXPECT_EQ(dessin(std::numeric_limits<float>::infinity()), dessin(1.0f));
  EXPECT_NE(dessin(0.5f), dessin(0.0f));
  // A time that is not a number draws as the start instant.
  EXPECT_EQ(noyau::dessiner_icone(EtatIcone::enregistrement, NaN, 0.8f),
            noyau::dessiner_icone(EtatIcone::enregistrement, 0.0f, 0.8f));
}

TEST(Icone, RedactionVague) {
  // Bar 0 at t = 0 is half-way through its wave; a quarter period later it
  // reaches its resting top.
  const Image debut = noyau::dessiner_icone(EtatIcone::redaction, 0.0f, 0.0f);
  EXPECT_NEAR(premiere_ligne_blanche(debut, COLONNE_BARRE_0), 17.9f, 1.0f);
  const Image sommet = noyau::dessiner_icone(EtatIcone::redaction, 0.25f / 1.2f, 0.0f);
  EXPECT_NEAR(premiere_ligne_blanche(sommet, COLONNE_BARRE_0), 11.53f, 1.0f);
  // No ghost: between bars the tile keeps its plain gradient.
  EXPECT_EQ(pixel(debut, 24, 25), pixel(noyau::dessiner_icone(EtatIcone::pause, 0, 0), 22, 25));

  // The level has no effect; the picture repeats every 1/1.2 s.
  EXPECT_EQ(debut, noyau::dessiner_icone(EtatIcone::redaction, 0.0f, 1.0f));
  const Image plus_tard = noyau::dessiner_icone(EtatIcone::redaction, 0.4f, 0.0f);
  EXPECT_LE(ecart_max(plus_tard, noyau::dessiner_icone(EtatIcone::redaction, 0.4f + 1.0f / 1.2f, 0.0f)), 1);
  EXPECT_NE(plus_tard, debut);
}

TEST(Icone, PauseFixe) {
  const Image img = noyau::dessiner_icone(EtatIcone::pause, 0.0f, 0.0f);
  EXPECT_EQ(img, noyau::dessiner_icone(EtatIcone::pause, 12.5f, 1.0f));
  // Two white bars on the tile, the gradient between them.
  EXPECT_EQ(pixel(img, 16, 22), (Pixel{255, 255, 255, 255}));
  EXPECT_EQ(pixel(img, 27, 22), (Pixel{255, 255, 255, 255}));
  EXPECT_FALSE(blanc(pixel(img, 22, 22)));
  EXPECT_FALSE(blanc(pixel(img, 16, 10)));
  EXPECT_TRUE(blanc(pixel(img, 16, 13)));
  // The gradient is computed under transparent pixels too: the top corner
  // holds the warm top colour, the bottom corner the darker one.
  EXPECT_EQ(pixel(img, 0, 0), (Pixel{232, 127, 94, 0}));
  EXPECT_EQ(pixel(img, 0, 43), (Pixel{194, 82, 48, 0}));
}

TEST(Icone, EtatInconnuDessineLeRepos) {
  EXPECT_EQ(noyau::dessiner_icone(static_cast<EtatIcone>(9), 1.0f, 0.5f),
            noyau::dessiner_icone(EtatIcone::repos, 0.0f, 0.0f));
}

}  // namespace
