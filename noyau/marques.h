// Timing marks for measuring the dictation path across processes.
//
// They exist only in the measuring programs of a benchmark build
// (QUILLORA_BENCH: the noyau_marques object, this file compiled with
// QUILLORA_AVEC_MARQUES). Everywhere else, and so in merlodin and
// aide-merlodin of every configuration, `marquer` does nothing and reads no
// environment. In a measuring program, when QUILLORA_MARQUES names a file, each `marquer(nom)`
// appends one line "<nom> <monotonic clock, nanoseconds>" to it (one write,
// opened for appending, so the program and its helper can share the file);
// without the variable a mark costs one load of a flag. The clock is
// CLOCK_MONOTONIC, the one a measuring script reads as `time.monotonic_ns()`.
#pragma once

#include <string_view>

namespace noyau {

void marquer(std::string_view nom);

}  // namespace noyau
