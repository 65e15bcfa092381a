// Around a test's line that joins or inserts texts: GCC 12's optimiser, once
// it has inlined <string>'s copies, believes some of them run past a short
// string's inline buffer or past the largest object size (-Warray-bounds,
// -Wstringop-overflow, -Wstringop-overread), which cannot happen. Those three
// warnings are off between the two marks only, for GCC only.
#pragma once

#if defined(__GNUC__) && !defined(__clang__)
#define FAUX_DEBORDEMENTS_DEBUT                                                       \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Warray-bounds\"") \
      _Pragma("GCC diagnostic ignored \"-Wstringop-overflow\"")                       \
          _Pragma("GCC diagnostic ignored \"-Wstringop-overread\"")
#define FAUX_DEBORDEMENTS_FIN _Pragma("GCC diagnostic pop")
#else
#define FAUX_DEBORDEMENTS_DEBUT
#define FAUX_DEBORDEMENTS_FIN
#endif
