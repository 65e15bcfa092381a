// The processor's kernel level: which of the library's own x86 kernels (and
// of ggml's code) this machine can run, capped by the environment switch
// TRANSCRIBE_CPU so that a machine with more instructions can measure and
// test the lower levels too.
//
//   avx2     AVX2, FMA and F16C: the floor every build needs
//   avxvnni  256-bit integer dot products: AVX-VNNI (VEX), or AVX-512 VL + VNNI
//            (EVEX) on a processor that has those instead
//   avx512   AVX-512 F, BW, DQ, VL and VNNI with the 512-bit registers saved
//   amx      and AMX tiles with their 8-bit products, the system having
//            granted this process the tiles' state
//
// This file is built for baseline x86-64: it runs before any code built for
// AVX2, so a processor without it can be told so instead of crashing.
#pragma once

#include <optional>
#include <string_view>

namespace transcribe {

enum class CpuLevel { none = 0, avx2 = 1, avxvnni = 2, avx512 = 3, amx = 4 };

// Instructions the processor has and the system saves the registers of.
struct CpuInstructions {
  bool avx2 = false;         // with FMA and F16C, YMM state saved
  bool avx_vnni = false;     // VEX-coded 256-bit VNNI
  bool avx512_vnni = false;  // F, BW, DQ, VL and VNNI, ZMM and opmask state saved
  bool amx_int8 = false;     // and AMX-TILE, AMX-INT8, tile state saved and granted
};

CpuInstructions cpu_instructions();

// The highest level these instructions allow.
CpuLevel detected_level(const CpuInstructions& i);

// The level a TRANSCRIBE_CPU value names ("avx2", "avxvnni", "avx512", "amx"), or
// none for anything else.
std::optional<CpuLevel> level_named(std::string_view name);

// The level in use: the detected one, capped by TRANSCRIBE_CPU when it names
// a level (a cap above the processor's level changes nothing). Read once.
CpuLevel cpu_level();

// "avx2", "avxvnni", "avx512", "amx", or "none".
const char* level_name(CpuLevel n);

}  // namespace transcribe
