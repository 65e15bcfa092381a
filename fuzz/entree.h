// The one entry every fuzz target defines, as libFuzzer calls it. Without
// libFuzzer, rejouer.cpp calls it on the files of a corpus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace quillora::fuzz {

// A property every input must keep: its failure aborts, which libFuzzer
// (and the replay) reports with the input.
inline void verifier(bool condition) {
  if (!condition) std::abort();
}

}  // namespace quillora::fuzz
