// Timing marks for measuring the dictation path across processes.
//
// They exist only in builds with the benchmarks (QUILLORA_BENCH, which
// compiles this file with QUILLORA_AVEC_MARQUES); elsewhere, and so in the
// install's build, `marquer` does nothing and reads no environment. In a
// benchmark build, when QUILLORA_MARQUES names a file, each `marquer(nom)`
// appends one line "<nom> <monotonic clock, nanoseconds>" to it (one write,
// opened for appending, so the program and its helper can share the file);
// without the variable a mark costs one load of a flag. The clock is
// CLOCK_MONOTONIC, the one a measuring script reads as `time.monotonic_ns()`.
#pragma once

#include <string_view>

namespace noyau {

void marquer(std::string_view nom);

}  // namespace noyau
