/*
 * Renders a frame by sampling shapes analytically, with no drawing library. The state, time and
 * level first become seven bar tops in unit coordinates with y pointing down, so a smaller top
 * means a taller bar. These become rounded rectangles in pixels, and each pixel centre is tested
 * against them for a coverage from 0 to 1. Coverage then serves as alpha when idle, or as the
 * share of white laid over the gradient otherwise. Nothing is kept between calls: equal arguments
 * give the same frame.
 */
#include "noyau/dessin_icone.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace noyau {

namespace {

constexpr float DEUX_PI = 6.28318530717958647692f;
constexpr float COTE = static_cast<float>(COTE_ICONE);
constexpr int BARRES = 7;

constexpr std::array<float, BARRES> HAUTS_REPOS = {0.262f, 0.35f, 0.437f, 0.524f, 0.437f, 0.35f, 0.262f};
constexpr std::array<float, BARRES> FREQUENCES = {2.3f, 3.1f, 2.7f, 3.7f, 2.9f, 3.3f, 2.5f};
constexpr float GAUCHE = 0.126f;
constexpr float PAS = 0.1117f;
constexpr float LARGEUR = 0.0777f;
constexpr float BAS = 0.748f;
constexpr float POINT = 0.6703f;  // a bar at silence: the bottom less one width
constexpr float CREUX_REDACTION = 0.648f;

// A rectangle with rounded corners, in pixels.
struct Forme {
  float cx, cy, dx, dy, r;  // centre, half-size, corner radius
};

// Signed distance to the outline, negative inside, turned into antialiasing over one pixel: a
// centre on the edge gives 0.5, half a pixel inside gives 1, half a pixel outside gives 0.
float couverture(const Forme& f, float px, float py) {
  const float qx = std::fabs(px - f.cx) - (f.dx - f.r);
  const float qy = std::fabs(py - f.cy) - (f.dy - f.r);
  const float ex = std::max(qx, 0.0f);
  const float ey = std::max(qy, 0.0f);
  const float d = std::sqrt(ex * ex + ey * ey) + std::min(std::max(qx, qy), 0.0f) - f.r;
  return std::clamp(0.5f - d, 0.0f, 1.0f);
}

// The seven bars with the given tops (unit coordinates); `agrandir` is the
// idle enlargement that fills the icon.
std::array<Forme, BARRES> barres(const std::array<float, BARRES>& hauts, bool agrandir) {
  // The enlargement and shifts go together: the bars span 0.126 to 0.874 across, and 1.32 times
  // that less 0.16 gives about 0.006 to 0.994, still centred. Changing one alone pushes the outer
  // bars off the icon.
  const float echelle = agrandir ? 1.32f : 1.0f;
  const float decale_x = agrandir ? -0.16f : 0.0f;
  const float decale_y = agrandir ? -0.165f : 0.0f;
  std::array<Forme, BARRES> formes{};
  for (int k = 0; k < BARRES; ++k) {
    const float gauche = (GAUCHE + PAS * static_cast<float>(k)) * echelle + decale_x;
    const float droite = (GAUCHE + PAS * static_cast<float>(k) + LARGEUR) * echelle + decale_x;
    const float haut = hauts[static_cast<std::size_t>(k)] * echelle + decale_y;
    const float bas = BAS * echelle + decale_y;
    // Also used as the corner radius, which makes the ends half circles. This needs a bar at least
    // as tall as it is wide; a top at POINT is the limit, where the bar becomes a round dot.
    const float demi_largeur = 0.5f * (droite - gauche) * COTE;
    formes[static_cast<std::size_t>(k)] = {0.5f * (gauche + droite) * COTE, 0.5f * (haut + bas) * COTE, demi_largeur,
                                           0.5f * (bas - haut) * COTE, demi_largeur};
  }
  return formes;
}

template <std::size_t N>
float couverture_max(const std::array<Forme, N>& formes, float px, float py) {
  float c = 0.0f;
  for (const auto& f : formes) c = std::max(c, couverture(f, px, py));
  return c;
}

std::uint8_t octet(float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 255.0f))); }

float eclaircir(float c, float part) { return c + (255.0f - c) * part; }

}  // namespace

std::vector<std::uint8_t> dessiner_icone(EtatIcone etat, float t, float niveau) {
  // A level or time that is not a number would spread NaN through every
  // coverage; silence and the start instant draw instead.
  const float l = std::isnan(niveau) ? 0.0f : std::clamp(niveau, 0.0f, 1.0f);
  if (!std::isfinite(t)) t = 0.0f;
  // Must precede the tests below: an unknown state would otherwise get the tile and unenlarged
  // bars.
  if (etat != EtatIcone::enregistrement && etat != EtatIcone::redaction && etat != EtatIcone::pause)
    etat = EtatIcone::repos;

  std::array<float, BARRES> hauts = HAUTS_REPOS;
  for (int k = 0; k < BARRES; ++k) {
    const auto i = static_cast<std::size_t>(k);
    const float kf = static_cast<float>(k);
    if (etat == EtatIcone::enregistrement) {
      const float pulsation = 0.5f + 0.5f * std::sin(DEUX_PI * FREQUENCES[i] * t + 1.7f * kf);
      // At full level a bar swings between 45 % and 100 % of its resting height above the dot; at
      // level 0 the pulse has no effect. Since m stays within 1, bars never rise above the ghost.
      const float m = std::min(l * (0.45f + 0.55f * pulsation), 1.0f);
      hauts[i] = POINT - (POINT - HAUTS_REPOS[i]) * m;
    } else if (etat == EtatIcone::redaction) {
      // The phase lag of 0.9 radian per bar makes the crest travel from left to right, 1.2 times a
      // second.
      const float w = 0.5f + 0.5f * std::sin(DEUX_PI * 1.2f * t - 0.9f * kf);
      // At the crest (w = 1) the bar has its resting top; in the trough it goes three quarters of
      // the way to CREUX_REDACTION, so an outer bar drops from 0.262 to about 0.55.
      hauts[i] = HAUTS_REPOS[i] + 0.75f * (1.0f - w) * (CREUX_REDACTION - HAUTS_REPOS[i]);
    }
  }
  const auto formes = barres(hauts, etat == EtatIcone::repos);
  const auto fantome = barres(HAUTS_REPOS, false);
  const std::array<Forme, 2> pause = {Forme{16.28f, 22.0f, 3.08f, 10.12f, 1.76f},
                                      Forme{27.72f, 22.0f, 3.08f, 10.12f, 1.76f}};
  const Forme tuile{22.0f, 22.0f, 22.0f, 22.0f, 9.9f};

  std::vector<std::uint8_t> image(OCTETS_ICONE, 0);
  for (int y = 0; y < COTE_ICONE; ++y) {
    const float py = static_cast<float>(y) + 0.5f;
    const float v = py / COTE;
    const std::array<float, 3> base = {232.0f - 38.0f * v, 128.0f - 47.0f * v, 95.0f - 48.0f * v};
    for (int x = 0; x < COTE_ICONE; ++x) {
      const float px = static_cast<float>(x) + 0.5f;
      std::uint8_t* pixel = &image[(static_cast<std::size_t>(y) * COTE_ICONE + static_cast<std::size_t>(x)) * 4];
      const float p = etat == EtatIcone::pause ? couverture_max(pause, px, py) : couverture_max(formes, px, py);
      if (etat == EtatIcone::repos) {
        // Colour stays at the zeros the image was filled with, so only alpha draws the black
        // silhouette.
        pixel[3] = octet(255.0f * p);
        continue;
      }
      const float accent = etat == EtatIcone::enregistrement ? couverture_max(fantome, px, py) : 0.0f;
      // The ghost goes on first and the bar over it: full bar coverage gives pure white whatever
      // lies beneath.
      for (std::size_t c = 0; c < 3; ++c) pixel[c] = octet(eclaircir(eclaircir(base[c], 0.42f * accent), p));
      pixel[3] = octet(255.0f * couverture(tuile, px, py));
    }
  }
  return image;
}

}  // namespace noyau
