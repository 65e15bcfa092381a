// One replacement rule of the settings: what the recognizer hears and what
// the user wants written instead.
#pragma once

#include <string>

namespace noyau {

struct Remplacement {
  std::string dit;
  std::string ecrit;
  bool operator==(const Remplacement&) const = default;
};

}  // namespace noyau
