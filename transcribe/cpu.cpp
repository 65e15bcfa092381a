#include "cpu.h"

#include <cpuid.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "transcribe.h"

namespace transcribe {

static_assert(int(CpuLevel::none) == TRANSCRIBE_CPU_NONE && int(CpuLevel::avx2) == TRANSCRIBE_CPU_AVX2 &&
                  int(CpuLevel::avxvnni) == TRANSCRIBE_CPU_AVXVNNI && int(CpuLevel::avx512) == TRANSCRIBE_CPU_AVX512 &&
                  int(CpuLevel::amx) == TRANSCRIBE_CPU_AMX,
              "the C interface's levels are the enum's");

namespace {

// XCR0: which register states the system saves on a context switch.
unsigned long long xcr0() {
  unsigned lo = 0, hi = 0;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0u));
  return (static_cast<unsigned long long>(hi) << 32) | lo;
}

// The tiles' registers (8 KiB) are saved for a process only once it asks:
// Linux 5.16 and later grant them to every thread of the process; an older
// system refuses the request, and one that never saves them has the bits
// of XCR0 unset. Asked once, the answer kept.
bool tiles_granted() {
  static const bool granted = [] {
    constexpr long kReqXcompPerm = 0x1023;  // ARCH_REQ_XCOMP_PERM
    constexpr long kXtiledata = 18;         // XFEATURE_XTILEDATA
    return ::syscall(SYS_arch_prctl, kReqXcompPerm, kXtiledata) == 0;
  }();
  return granted;
}

}  // namespace

// Read with cpuid, which GCC and clang both offer: clang 14 does not know
// every feature name of __builtin_cpu_supports.
CpuInstructions cpu_instructions() {
  CpuInstructions r;
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return r;
  const bool osxsave = (c >> 27) & 1u, fma = (c >> 12) & 1u, f16c = (c >> 29) & 1u, avx = (c >> 28) & 1u;
  if (!osxsave || !avx) return r;
  const unsigned long long x = xcr0();
  const bool ymm = (x & 0x6u) == 0x6u;    // SSE and AVX state
  const bool zmm = (x & 0xE6u) == 0xE6u;  // and opmask, both halves of ZMM
  if (__get_cpuid_max(0, nullptr) < 7) return r;
  __cpuid_count(7, 0, a, b, c, d);
  const bool avx2 = (b >> 5) & 1u;
  const bool f = (b >> 16) & 1u, dq = (b >> 17) & 1u, bw = (b >> 30) & 1u, vl = (b >> 31) & 1u;
  const bool vnni512 = (c >> 11) & 1u;
  const bool amx_tile = (d >> 24) & 1u, amx_int8 = (d >> 25) & 1u;
  const bool tiles = (x & 0x60000ull) == 0x60000ull;  // XTILECFG and XTILEDATA
  unsigned a1 = 0, b1 = 0, c1 = 0, d1 = 0;
  __cpuid_count(7, 1, a1, b1, c1, d1);
  const bool vnni256 = (a1 >> 4) & 1u;
  r.avx2 = ymm && avx2 && fma && f16c;
  r.avx_vnni = r.avx2 && vnni256;
  r.avx512_vnni = r.avx2 && zmm && f && dq && bw && vl && vnni512;
  r.amx_int8 = r.avx512_vnni && amx_tile && amx_int8 && tiles && tiles_granted();
  return r;
}

CpuLevel detected_level(const CpuInstructions& i) {
  if (i.amx_int8) return CpuLevel::amx;
  if (i.avx512_vnni) return CpuLevel::avx512;
  if (i.avx_vnni) return CpuLevel::avxvnni;
  if (i.avx2) return CpuLevel::avx2;
  return CpuLevel::none;
}

std::optional<CpuLevel> level_named(std::string_view name) {
  if (name == "avx2") return CpuLevel::avx2;
  if (name == "avxvnni") return CpuLevel::avxvnni;
  if (name == "avx512") return CpuLevel::avx512;
  if (name == "amx") return CpuLevel::amx;
  return std::nullopt;
}

CpuLevel cpu_level() {
  static const CpuLevel level = [] {
    const CpuLevel detected = detected_level(cpu_instructions());
    const char* v = std::getenv("TRANSCRIBE_CPU");
    const std::optional<CpuLevel> cap = v ? level_named(v) : std::nullopt;
    return cap ? std::min(detected, *cap) : detected;
  }();
  return level;
}

const char* level_name(CpuLevel n) {
  switch (n) {
    case CpuLevel::avx2: return "avx2";
    case CpuLevel::avxvnni: return "avxvnni";
    case CpuLevel::avx512: return "avx512";
    case CpuLevel::amx: return "amx";
    case CpuLevel::none: break;
  }
  return "none";
}

}  // namespace transcribe

int32_t transcribe_cpu_detected_level(void) {
  return static_cast<int32_t>(transcribe::detected_level(transcribe::cpu_instructions()));
}

int32_t transcribe_cpu_level(void) { return static_cast<int32_t>(transcribe::cpu_level()); }

const char* transcribe_cpu_level_name(int32_t level) {
  if (level < TRANSCRIBE_CPU_AVX2 || level > TRANSCRIBE_CPU_AMX) return "none";
  return transcribe::level_name(static_cast<transcribe::CpuLevel>(level));
}

// A processor without AVX2, FMA and F16C cannot run ggml's CPU code, which is
// built for them: refused with a clear line and status 1 instead of an
// illegal instruction. This runs before every static constructor of the
// program but those of priority 101, which a program may keep for a refusal
// in its own words, so before any code built for AVX2 (ggml's own
// constructors included). Every program linked with the library has it: the
// library's link options ask for this symbol.
extern "C" __attribute__((constructor(102))) void transcribe_refuse_cpu_without_avx2() {
  if (transcribe_cpu_detected_level() != TRANSCRIBE_CPU_NONE) return;
  static const char text[] = "transcribe: this processor lacks the AVX2, FMA and F16C instructions the library needs\n";
  [[maybe_unused]] const ssize_t n = ::write(2, text, sizeof text - 1);
  ::_exit(1);
}
