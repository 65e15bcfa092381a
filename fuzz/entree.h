// The one entry every fuzz target defines, as libFuzzer calls it. Without
// libFuzzer, rejouer.cpp calls it on the files of a corpus.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
