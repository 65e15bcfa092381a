// How a test prints a settings record when a comparison fails: as the JSON
// its file holds, key by key, instead of GoogleTest's dump of its bytes.
// Included by every test that compares whole records, so that each test
// program prints them one way.
#pragma once

#include <ostream>

#include "noyau/reglages.h"

namespace noyau {

inline void PrintTo(const Reglages& reglages, std::ostream* sortie) { *sortie << reglages_en_json(reglages); }

}  // namespace noyau
