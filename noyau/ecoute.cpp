/*
 * Works on both ends of recognition with fixed thresholds and a fixed phrase list, keeping no
 * state. The audio test measures loudness per frame, estimates the noise floor from the quietest
 * frames and counts the frames well above it. The text filter cuts the transcript into sentences,
 * compares them through their normalised form, and rebuilds the text from the original sentences
 * that remain.
 */
#include "noyau/ecoute.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "noyau/texte.h"

namespace noyau {
namespace {

namespace t = texte;

constexpr std::size_t ECHANTILLONS_PAR_TRAME = 480;  // 30 ms at 16 kHz
constexpr std::size_t TRAMES_MIN = 8;
constexpr float SEUIL_MIN = 0.004f;
constexpr float SEUIL_MAX = 0.05f;

// What recognizers reproduce from subtitle credits and channel outros when
// they hear only silence or noise.
constexpr std::array<std::string_view, 13> PHRASES_DE_REMPLISSAGE = {
    "amara.org",
    "sous-titres réalisés par",
    "sous-titres par la communauté",
    "sous-titrage st",
    "sous-titrage société radio-canada",
    "opensubtitles.org",
    "merci d'avoir regardé",
    "merci d'avoir visionné",
    "abonnez-vous à la chaîne",
    "thanks for watching",
    "thank you for watching",
    "subtitles by",
    "subscribe to my channel",
};

bool termine_phrase(char32_t c) { return c == U'.' || c == U'!' || c == U'?' || c == U'…'; }

std::vector<std::string> decouper_phrases(std::u32string_view texte) {
  std::vector<std::string> phrases;
  std::size_t debut = 0;
  for (std::size_t i = 0; i < texte.size(); ++i) {
    const bool dernier = i + 1 == texte.size();
    // An end mark cuts only before white space, so "amara.org" and "3.5" stay whole and "..." cuts
    // once, after its last dot. The end of the text closes the last sentence, with or without a
    // mark.
    if (!dernier && !(termine_phrase(texte[i]) && t::est_espace(texte[i + 1]))) continue;
    std::string phrase = t::rogner(t::vers_utf8(texte.substr(debut, i + 1 - debut)));
    if (!phrase.empty()) phrases.push_back(std::move(phrase));
    debut = i + 1;
  }
  return phrases;
}

// `cle` must come from normaliser_phrase, and the list must be written in that same form (lower
// case, straight apostrophes), or nothing matches. One match anywhere condemns the whole sentence.
bool contient_remplissage(std::string_view cle) {
  return std::any_of(PHRASES_DE_REMPLISSAGE.begin(), PHRASES_DE_REMPLISSAGE.end(),
                     [&](std::string_view p) { return cle.find(p) != std::string_view::npos; });
}

}  // namespace

std::string normaliser_phrase(std::string_view phrase) {
  std::u32string gardes;
  for (char32_t c : t::vers_u32(t::minuscules(phrase))) {
    if (c == U'\u2019') c = U'\'';
    if (t::est_alphanumerique(c) || c == U' ' || c == U'\'' || c == U'-' || c == U'.') gardes.push_back(c);
  }
  // Inner full stops stay for the sake of "amara.org"; outer ones go, so that "Merci." and "Merci"
  // compare equal.
  std::size_t debut = 0, fin = gardes.size();
  while (debut < fin && gardes[debut] == U'.') ++debut;
  while (fin > debut && gardes[fin - 1] == U'.') --fin;
  return t::rogner(t::vers_utf8(std::u32string_view(gardes).substr(debut, fin - debut)));
}

std::string filtrer_transcription(std::string_view transcription) {
  const std::vector<std::string> phrases = decouper_phrases(t::vers_u32(transcription));
  // Views into `phrases`, which must stay alive and unchanged until the result is joined.
  std::vector<std::string_view> gardees;
  for (std::size_t p = 0; p < phrases.size();) {
    const std::string cle = normaliser_phrase(phrases[p]);
    std::size_t r = 1;
    while (p + r < phrases.size() && normaliser_phrase(phrases[p + r]) == cle) ++r;
    if (!contient_remplissage(cle)) {
      // "Oui. Oui." stays as it is, while "Oui. Oui. Oui." becomes "Oui.", in the spelling of its
      // first occurrence.
      const std::size_t k = r >= 3 ? 1 : r;
      for (std::size_t i = 0; i < k; ++i) gardees.push_back(phrases[p + i]);
    }
    p += r;
  }
  if (gardees.size() == phrases.size()) return t::rogner(transcription);
  std::string r;
  for (std::size_t i = 0; i < gardees.size(); ++i) {
    if (i > 0) r += ' ';
    r += gardees[i];
  }
  return r;
}

bool parole_presente(std::span<const float> echantillons) {
  // Samples after the last full frame are ignored.
  const std::size_t n = echantillons.size() / ECHANTILLONS_PAR_TRAME;
  // Fewer frames could never reach the count required at the end; this also keeps the index into
  // the sorted values valid.
  if (n < TRAMES_MIN) return false;
  std::vector<float> rms(n);
  for (std::size_t f = 0; f < n; ++f) {
    float somme = 0.0f;
    for (float e : echantillons.subspan(f * ECHANTILLONS_PAR_TRAME, ECHANTILLONS_PAR_TRAME)) somme += e * e;
    rms[f] = std::sqrt(somme / static_cast<float>(ECHANTILLONS_PAR_TRAME));
    // A NaN keeps the sign of the sample it came from; a negative one would
    // sort first in the total order and become the noise floor.
    if (std::isnan(rms[f])) rms[f] = std::fabs(rms[f]);
  }
  std::vector<float> tries = rms;
  // IEEE total order, so that a frame holding NaN sorts after +inf instead
  // of breaking the ordering.
  std::sort(tries.begin(), tries.end(), [](float a, float b) {
    auto cle = [](float x) {
      std::int32_t bits;
      std::memcpy(&bits, &x, sizeof bits);
      // Flips the magnitude bits of negative values so that plain integer order matches the float
      // order.
      return bits ^ ((bits >> 31) & 0x7FFFFFFF);
    };
    return cle(a) < cle(b);
  });
  // The floor is the value a tenth of the way up the sorted frames. A floor of 0.002 gives 0.006;
  // 0.0005 is raised to SEUIL_MIN; 0.03 is lowered to SEUIL_MAX, so a recording loud almost
  // throughout can still pass.
  float seuil = 3.0f * tries[n / 10];
  if (seuil < SEUIL_MIN) seuil = SEUIL_MIN;
  if (seuil > SEUIL_MAX) seuil = SEUIL_MAX;
  // A NaN frame compares false and is not counted. The frames need not follow one another.
  const auto au_dessus = std::count_if(rms.begin(), rms.end(), [&](float v) { return v > seuil; });
  return au_dessus > 7;
}

}  // namespace noyau
