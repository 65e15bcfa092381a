/*
 * Reports the unfilled need's name on stderr, then ends the program.
 */
#include "app/coeur/besoin.h"

#include <cstdio>
#include <cstdlib>

namespace app {

void besoin_absent(const char* nom) {
  std::fprintf(stderr, "moyen du bureau non fourni : %s\n", nom);
  std::fflush(stderr);
  std::abort();
}

}  // namespace app
