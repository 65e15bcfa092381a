// The model download's progress as the state holds it and the model manager
// publishes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace app {

struct ProgresModele {
  std::uint64_t fait = 0;   // bytes written so far
  std::uint64_t total = 0;  // the larger of the announced length and `fait`
  std::optional<std::string> erreur;
  bool operator==(const ProgresModele&) const = default;
};

}  // namespace app
