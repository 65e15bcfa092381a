// For the files of this library with AVX-512 intrinsics, included after
// <immintrin.h>. GCC 12's AVX-512 headers build their "undefined" registers
// from themselves and then warn about it wherever such an intrinsic is
// inlined (fixed in GCC 13): the warning says nothing about the includer's
// code, and is off from here to the end of its file.
#pragma once

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
