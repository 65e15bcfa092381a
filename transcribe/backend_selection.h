// The back-end choice: which of ggml's back-ends a model computes on.
//
// - Which back-ends may be used at all: an allow-mask read once from
//   TRANSCRIBE_BACKENDS. This ggml has no registration hook, so the mask is
//   applied whenever devices are listed and picked (the CPU is always allowed).
// - Which device is a model's primary and in which order its back-ends are
//   listed (select_backends): primary first, CPU last.
//
// This build has ggml's CPU back-end only: a Metal request finds no Metal
// device and the Metal family test is compiled out (a non-Metal back-end
// always counts as having simdgroup matrix multiply).
#pragma once

#include <cstdint>
#include <vector>

#include "ggml-backend.h"
#include "transcribe.h"

namespace transcribe {

// ---- back-end families -------------------------------------------------------

enum BackendFamily : int32_t {
  kFamilyUnknown = 0,
  kFamilyCpu = 1,
  kFamilyMetal = 2,
  kFamilyVulkan = 3,
  kFamilyCuda = 4,
  kFamilyRocm = 5,
  kFamilySycl = 6,
  kFamilyAccel = 7,
  kFamilyGpu = 8,  // any GPU family when asking for a device
};

// "cpu", "metal", "vulkan", "cuda", "rocm", "sycl", "accel", "gpu"; else "unknown".
const char* backend_family_name(int32_t family);

// Family of a device from its ggml type and its registry's name.
int32_t backend_family_of(ggml_backend_dev_t device);

// The device's name, or `fallback` when there is no device or it has no name.
const char* dev_name_or(ggml_backend_dev_t dev, const char* fallback);

// Metal devices below GPU family Apple7 lack simdgroup matrix multiply; every
// other back-end counts as having it.
bool has_simdgroup_mm(ggml_backend_t backend);

// ---- allow-mask ---------------------------------------------------------------

enum : uint32_t {
  kAllowCpu = 1u,
  kAllowMetal = 2u,
  kAllowVulkan = 4u,
  kAllowCuda = 8u,
  kAllowRocm = 16u,
  kAllowOther = 0x80000000u,
  kAllowAll = 0xFFFFFFFFu,
};

// The mask TRANSCRIBE_BACKENDS asks for (every bit when unset or empty); logs
// unknown names at level 3. Reads the environment on every call.
uint32_t parse_backends_env();

// The process's mask: parse_backends_env() computed once, with the CPU bit.
uint32_t backend_allow_mask();

// Whether a back-end registry of that name is admitted by the process's mask;
// a refusal is reported at level 4 to an installed log callback only.
bool backend_registration_filter(const char* name);

// Same test and message against a given mask.
bool backend_registration_filter(const char* name, uint32_t mask);

// ---- device selection -----------------------------------------------------------

struct BackendSelection {
  int32_t request = TRANSCRIBE_BACKEND_AUTO;  // the request, or TRANSCRIBE_BACKEND_AUTO when out of range
  ggml_backend_t primary = nullptr;
  int32_t primary_family = kFamilyUnknown;
  std::vector<ggml_backend_t> backends;  // primary first, CPU last

  // Frees every back-end of the list (safe_backend_free) and empties it.
  void release();
};

// Empties `selection` (without freeing what it held) and fills it for a
// backend request and an optional device handle. Returns TRANSCRIBE_OK,
// TRANSCRIBE_ERR_INVALID_ARGUMENT (bad request or handle) or
// TRANSCRIBE_ERR_BACKEND (device missing or cannot start); on any other
// result than TRANSCRIBE_OK the back-ends started so far are freed.
transcribe_status select_backends(int32_t request, ggml_backend_dev_t device, const char* tag,
                                  BackendSelection& selection);

}  // namespace transcribe
