// Speech synthesis: the catalogue of voices, and speaking one text to the
// default sound output.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plateforme {

struct Voix {
  std::string nom;     // what selects it
  std::string langue;  // its language tag, as the engine spells it ("en-gb", "de")
  int qualite = 1;     // 1 default, 2 enhanced, 3 premium
};

class Synthese {
 public:
  virtual ~Synthese() = default;
  // The voices in the engine's order.
  virtual std::vector<Voix> voix() = 0;
  // Default and highest speaking rates, in the engine's unit.
  virtual float debit_normal() const = 0;
  virtual float debit_maximal() const = 0;
  // Speaks `texte` (UTF-8) and returns when the speech is over. `progres` is
  // called each time the engine moves on. No voice: the engine's default.
  // False when the engine refused the text.
  virtual bool parler(std::string_view texte, const std::optional<Voix>& voix, float debit,
                      const std::function<void()>& progres) = 0;
};

// espeak-ng through the sound server. Null when the engine cannot start.
std::unique_ptr<Synthese> synthese_espeak();

// The dominant language of a text as a two-letter code ("fr", "en"); none
// when it cannot be told reliably.
std::optional<std::string> langue_du_texte(std::string_view texte);

}  // namespace plateforme
