// A constructed Parakeet model whose transcript is known: its TDT head
// ignores the audio and emits "▁bon" with the longest duration at every
// step, so 2 s of audio read "bon" seven times, 320 ms a word.
#pragma once

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/fixtures/parakeet_fixture.h"

namespace moteurs::essais {

inline transcribe::fixtures::ParakeetFixtureOptions modele_bon() {
  namespace fx = transcribe::fixtures;
  fx::ParakeetFixtureOptions o;
  const int v = static_cast<int>(fx::parakeet_fixture_vocab(o));
  o.fill = [v](const std::string& nom, const std::vector<int64_t>&, std::vector<float>& valeurs) {
    if (nom == "joint.out.weight") std::fill(valeurs.begin(), valeurs.end(), 0.0f);
    if (nom == "joint.out.bias") {
      std::fill(valeurs.begin(), valeurs.end(), 0.0f);
      valeurs[9] = 8.0f;                                // "▁bon"
      valeurs[static_cast<std::size_t>(v + 4)] = 8.0f;  // duration 4 frames
    }
  };
  return o;
}

inline const char* const texte_bon = "bon bon bon bon bon bon bon";

// A 16 kHz tone loud enough to count as speech.
inline std::vector<float> ton(std::size_t n, float amplitude = 0.3f) {
  std::vector<float> s(n);
  for (std::size_t i = 0; i < n; ++i) s[i] = amplitude * std::sin(static_cast<float>(i) * 0.05f);
  return s;
}

}  // namespace moteurs::essais
