/*
 * Decides which ggml back-ends a model runs on and starts them. TRANSCRIBE_BACKENDS becomes a bit
 * mask, the mask filters ggml's registries into one device list kept for the life of the process,
 * and select_backends works from that list, guided by the caller's device handle or by the request
 * alone. Both ways, when they succeed, end in assemble, which orders the back-ends as GPU,
 * accelerators, CPU and names the primary. Mask and list are fixed at first use, so changing the
 * environment variable later does not alter the selection. select_backends frees what a failed
 * selection had put in the list.
 */
#include "backend_selection.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "environment.h"
#include "safe_free.h"
#include "cpu.h"
#include "logging.h"

#ifdef GGML_USE_METAL
#include "ggml-metal.h"
#endif

namespace transcribe {

// ---- families -----------------------------------------------------------------

const char* backend_family_name(int32_t family) {
  switch (family) {
    case kFamilyCpu: return "cpu";
    case kFamilyMetal: return "metal";
    case kFamilyVulkan: return "vulkan";
    case kFamilyCuda: return "cuda";
    case kFamilyRocm: return "rocm";
    case kFamilySycl: return "sycl";
    case kFamilyAccel: return "accel";
    case kFamilyGpu: return "gpu";
    default: return "unknown";
  }
}

namespace {

// A null `s` counts as no match, so a device without a registry name falls through the family
// tests to kFamilyGpu.
bool starts_with(const char* s, const char* prefix) { return s && std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

}  // namespace

const char* dev_name_or(ggml_backend_dev_t dev, const char* fallback) {
  const char* n = dev ? ggml_backend_dev_name(dev) : nullptr;
  return n ? n : fallback;
}

int32_t backend_family_of(ggml_backend_dev_t device) {
  if (!device) return kFamilyUnknown;
  switch (ggml_backend_dev_type(device)) {
    case GGML_BACKEND_DEVICE_TYPE_CPU: return kFamilyCpu;
    case GGML_BACKEND_DEVICE_TYPE_ACCEL: return kFamilyAccel;
    case GGML_BACKEND_DEVICE_TYPE_GPU:
    case GGML_BACKEND_DEVICE_TYPE_IGPU: {
      // ggml's device type says only that this is a GPU, so the vendor family has to come from the
      // registry's name. The test is a case-sensitive prefix match, and a name that fits none of
      // them still yields the generic kFamilyGpu rather than unknown.
      ggml_backend_reg_t reg = ggml_backend_dev_backend_reg(device);
      const char* name = reg ? ggml_backend_reg_name(reg) : nullptr;
      if (starts_with(name, "MTL") || starts_with(name, "Metal")) return kFamilyMetal;
      if (starts_with(name, "Vulkan")) return kFamilyVulkan;
      if (starts_with(name, "CUDA")) return kFamilyCuda;
      if (starts_with(name, "ROCm")) return kFamilyRocm;
      if (starts_with(name, "SYCL")) return kFamilySycl;
      return kFamilyGpu;
    }
    default: return kFamilyUnknown;
  }
}

// Metal devices below GPU family Apple7 lack simdgroup matrix multiply; every
// other back-end counts as having it.
bool has_simdgroup_mm(ggml_backend_t backend) {
#ifdef GGML_USE_METAL
  if (backend && ggml_backend_is_metal(backend)) return ggml_backend_metal_supports_family(backend, 7);
#else
  (void)backend;
#endif
  return true;
}

// ---- allow-mask -----------------------------------------------------------------

namespace {

// Maps a registry's whole name, ignoring case, to one mask bit. BLAS and ZenDNN share the CPU's
// bit, so they stay admitted wherever the CPU is. A null or unlisted name, SYCL for instance, gets
// kAllowOther.
uint32_t bit_of_registry_name(const char* name) {
  if (!name) name = "";
  if (!strcasecmp(name, "cpu") || !strcasecmp(name, "blas") || !strcasecmp(name, "zendnn")) return kAllowCpu;
  if (!strcasecmp(name, "metal")) return kAllowMetal;
  if (!strcasecmp(name, "vulkan")) return kAllowVulkan;
  if (!strcasecmp(name, "cuda")) return kAllowCuda;
  if (!strcasecmp(name, "hip")) return kAllowRocm;
  return kAllowOther;
}

// Guards the single write of g_mask. backend_allow_mask reads it only after call_once has
// returned, so the kAllowAll it starts with is not what callers see.
std::once_flag g_mask_once;
uint32_t g_mask = kAllowAll;

}  // namespace

uint32_t parse_backends_env() {
  const std::optional<std::string> value = env_get("TRANSCRIBE_BACKENDS");
  if (!value) return kAllowAll;
  static const std::pair<const char*, uint32_t> kNames[] = {
      {"cpu", kAllowCpu},   {"metal", kAllowMetal}, {"vulkan", kAllowVulkan}, {"cuda", kAllowCuda},
      {"rocm", kAllowRocm}, {"other", kAllowOther}, {"all", kAllowAll},
  };
  uint32_t mask = 0;
  bool unknown = false;
  size_t i = 0;
  const std::string& v = *value;
  // Splits at commas, spaces and tabs. With "metal, foo" the first piece is "metal" (mask 2), the
  // next is the empty one between comma and space, and the last is "foo", which only sets
  // `unknown`; the result is 2.
  while (i < v.size()) {
    const size_t j = v.find_first_of(", \t", i);
    const std::string piece = v.substr(i, j == std::string::npos ? std::string::npos : j - i);
    // Steps past the separator, or to the end when none is left, which ends the loop.
    i = j == std::string::npos ? v.size() : j + 1;
    if (piece.empty()) continue;
    bool matched = false;
    for (const auto& [name, bit] : kNames) {
      if (!strcasecmp(piece.c_str(), name)) {
        mask |= bit;
        matched = true;
        break;
      }
    }
    // An unknown name does not discard the known ones; it only triggers the message below.
    if (!matched) unknown = true;
  }
  if (unknown) {
    char list[64];
    // Only the word "all" can lead here: the single names together set just 0x8000001F, not every
    // bit.
    if (mask == kAllowAll) {
      std::snprintf(list, sizeof list, "all");
    } else {
      // The list starts with "cpu" even if the variable did not name it, because
      // backend_allow_mask adds that bit afterwards. The text therefore describes the process's
      // mask, not the bare return value.
      std::string s = "cpu";
      static const std::pair<uint32_t, const char*> kOrder[] = {
          {kAllowMetal, "metal"}, {kAllowVulkan, "vulkan"}, {kAllowCuda, "cuda"},
          {kAllowRocm, "rocm"},   {kAllowOther, "other"},
      };
      for (const auto& [bit, name] : kOrder) {
        if (mask & bit) {
          s += ",";
          s += name;
        }
      }
      std::snprintf(list, sizeof list, "%s", s.c_str());
    }
    transcribe_log(TRANSCRIBE_LOG_ERROR,
                   "TRANSCRIBE_BACKENDS='%s': unknown backend name(s) ignored; it now allows: %s "
                   "(valid: cpu, metal, vulkan, cuda, rocm, other, all)",
                   v.c_str(), list);
  }
  // May be 0, for example for the value "foo"; the CPU bit that backend_allow_mask adds then
  // leaves only the CPU group admitted.
  return mask;
}

uint32_t backend_allow_mask() {
  std::call_once(g_mask_once, [] { g_mask = parse_backends_env() | kAllowCpu; });
  return g_mask;
}

// Admits a registry when its one bit is in the mask. With mask 3 (CPU and Metal), "BLAS" passes
// through the CPU bit while "Vulkan", bit 4, is refused.
bool backend_registration_filter(const char* name, uint32_t mask) {
  if (bit_of_registry_name(name) & mask) return true;
  char msg[160];
  std::snprintf(msg, sizeof msg, "backend '%s' not registered: excluded by allowed-backend mask",
                name ? name : "(null)");
  transcribe_log_callback_only(TRANSCRIBE_LOG_DEBUG, msg);
  return false;
}

bool backend_registration_filter(const char* name) { return backend_registration_filter(name, backend_allow_mask()); }

namespace {

// The requests are TRANSCRIBE_BACKEND_AUTO up to TRANSCRIBE_BACKEND_ROCM.
bool valid_request(int32_t request) { return request >= TRANSCRIBE_BACKEND_AUTO && request <= TRANSCRIBE_BACKEND_ROCM; }

// The family a request names (the CPU for both CPU requests), or
// kFamilyUnknown for the automatic one.
int32_t family_of_request(int32_t request) {
  switch (request) {
    case TRANSCRIBE_BACKEND_CPU:
    case TRANSCRIBE_BACKEND_CPU_ACCEL: return kFamilyCpu;
    case TRANSCRIBE_BACKEND_METAL: return kFamilyMetal;
    case TRANSCRIBE_BACKEND_VULKAN: return kFamilyVulkan;
    case TRANSCRIBE_BACKEND_CUDA: return kFamilyCuda;
    case TRANSCRIBE_BACKEND_ROCM: return kFamilyRocm;
    default: return kFamilyUnknown;
  }
}

// ggml registers every back-end it was built with; the devices of the
// registries the mask admits are what this library sees as "registered".
// Filtered once, like a registration hook would.
const std::vector<ggml_backend_dev_t>& admitted_devices() {
  // A function-local static is initialised once even with concurrent callers, so refusals are
  // reported once and the reference stays valid until the process ends. Back-ends registered with
  // ggml after the first call do not appear here.
  static const std::vector<ggml_backend_dev_t> devices = [] {
    std::vector<ggml_backend_dev_t> out;
    for (size_t r = 0; r < ggml_backend_reg_count(); ++r) {
      ggml_backend_reg_t reg = ggml_backend_reg_get(r);
      if (!backend_registration_filter(ggml_backend_reg_name(reg))) continue;
      for (size_t d = 0; d < ggml_backend_reg_dev_count(reg); ++d) out.push_back(ggml_backend_reg_dev_get(reg, d));
    }
    return out;
  }();
  return devices;
}

// Starts a device and turns any exception into nullptr, so callers have a single failure to test
// for and can go on with the next device. The back-end returned belongs to the caller.
ggml_backend_t init_device(ggml_backend_dev_t dev, const char* tag) {
  try {
    return ggml_backend_dev_init(dev, nullptr);
  } catch (const std::exception& e) {
    transcribe_log(TRANSCRIBE_LOG_WARN, "%s: device \"%s\" init threw: %s - skipping it", tag, dev_name_or(dev, "?"),
                   e.what());
  } catch (...) {
    transcribe_log(TRANSCRIBE_LOG_WARN, "%s: device \"%s\" init threw an unknown exception - skipping it", tag,
                   dev_name_or(dev, "?"));
  }
  return nullptr;
}

void warn_no_simdgroup(const char* tag, ggml_backend_dev_t dev) {
  transcribe_log(TRANSCRIBE_LOG_WARN,
                 "%s: Metal device \"%s\" has no simdgroup matrix multiply (pre-Apple7 GPU); transcription "
                 "may be incorrect and very slow",
                 tag, dev_name_or(dev, "?"));
}

// Appends each admitted accelerator that starts. One that fails is left out without failing the
// selection, since accelerators are optional helpers beside the primary.
void add_accel_backends(std::vector<ggml_backend_t>& list, const char* tag) {
  for (ggml_backend_dev_t dev : admitted_devices()) {
    if (ggml_backend_dev_type(dev) != GGML_BACKEND_DEVICE_TYPE_ACCEL) continue;
    if (ggml_backend_t b = init_device(dev, tag)) {
      transcribe_log(TRANSCRIBE_LOG_INFO, "%s: using accel backend: %s", tag, dev_name_or(dev, "?"));
      list.push_back(b);
    }
  }
}

// Returns the first GPU that matches `family` and starts, or nullptr. `out_family` is written only
// on success and receives the device's real family, for example kFamilyCuda when kFamilyGpu was
// asked for.
ggml_backend_t pick_gpu_backend(int32_t family, const char* tag, int32_t& out_family) {
  std::vector<ggml_backend_dev_t> candidates;
  // Two passes over the same list put every discrete GPU ahead of the integrated ones, whatever
  // order ggml registered them in; within a type the registration order holds.
  for (auto type : {GGML_BACKEND_DEVICE_TYPE_GPU, GGML_BACKEND_DEVICE_TYPE_IGPU})
    for (ggml_backend_dev_t dev : admitted_devices())
      if (ggml_backend_dev_type(dev) == type) candidates.push_back(dev);
  for (ggml_backend_dev_t dev : candidates) {
    const int32_t fam = backend_family_of(dev);
    if (family != kFamilyGpu && fam != family) continue;
    ggml_backend_t b = init_device(dev, tag);
    if (!b) continue;
    // The test needs a running back-end, which is why it comes after init_device. When any GPU
    // would do, such a device is freed and the search goes on, possibly ending on the CPU; when
    // the caller named the family, the device is kept and only a warning is logged.
    if (!has_simdgroup_mm(b)) {
      if (family == kFamilyGpu) {
        transcribe_log(TRANSCRIBE_LOG_WARN,
                       "%s: skipping Metal device \"%s\": no simdgroup matrix multiply (pre-Apple7 GPU)", tag,
                       dev_name_or(dev, "?"));
        safe_backend_free(b);
        continue;
      }
      warn_no_simdgroup(tag, dev);
    }
    transcribe_log(TRANSCRIBE_LOG_INFO, "%s: using %s backend: %s", tag, backend_family_name(fam),
                   dev_name_or(dev, "?"));
    out_family = fam;
    return b;
  }
  return nullptr;
}

// Starts the CPU back-end by type rather than from the admitted list, as the CPU may not be masked
// out. An exception and a null result are reported the same way, as nullptr.
ggml_backend_t init_cpu_backend(const char* tag) {
  ggml_backend_t b = nullptr;
  try {
    b = ggml_backend_init_by_type(GGML_BACKEND_DEVICE_TYPE_CPU, nullptr);
  } catch (...) {
    b = nullptr;
  }
  if (!b) {
    transcribe_log(TRANSCRIBE_LOG_ERROR, "%s: failed to initialize CPU backend", tag);
    return b;
  }
  // Which of our kernels this process runs (the processor's level, capped by
  // TRANSCRIBE_CPU); ggml's CPU code is built for AVX2 whatever the level.
  transcribe_log(TRANSCRIBE_LOG_INFO, "%s: cpu level: %s", tag, level_name(cpu_level()));
  return b;
}

// The scheduler's list around the chosen primary, in priority order: a GPU
// primary first, then the accelerators when `with_accel`, then the CPU
// (`cpu` when it is already running, else started here), which is the
// primary when no GPU is.
transcribe_status assemble(ggml_backend_t gpu, int32_t gpu_family, ggml_backend_t cpu, bool with_accel, const char* tag,
                           BackendSelection& sel) {
  // The GPU enters the list before anything else can fail, so that select_backends finds and frees
  // it if the CPU does not start.
  if (gpu) {
    sel.primary = gpu;
    sel.primary_family = gpu_family;
    sel.backends.push_back(gpu);
  }
  if (with_accel) add_accel_backends(sel.backends, tag);
  if (!cpu) cpu = init_cpu_backend(tag);
  if (!cpu) return TRANSCRIBE_ERR_BACKEND;
  // The CPU goes last because ggml's scheduler gives earlier back-ends priority and expects the
  // CPU as its final fallback.
  sel.backends.push_back(cpu);
  if (!sel.primary) {
    sel.primary = cpu;
    sel.primary_family = kFamilyCpu;
  }
  return TRANSCRIBE_OK;
}

// Checks a caller's device handle in full before starting it. An argument that does not fit gives
// TRANSCRIBE_ERR_INVALID_ARGUMENT; a device that fits but does not start gives
// TRANSCRIBE_ERR_BACKEND, with no fallback to another one.
transcribe_status select_with_device(int32_t request, ggml_backend_dev_t device, const char* tag,
                                     BackendSelection& sel) {
  if (!valid_request(request)) {
    transcribe_log(TRANSCRIBE_LOG_ERROR, "%s: invalid transcribe_backend_request value %d", tag, request);
    return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  }
  const auto& devices = admitted_devices();
  // The handle is only compared as a pointer here, and must be found in the list before ggml is
  // asked anything about it. A device excluded by the mask is refused in the same way as a foreign
  // one.
  if (std::find(devices.begin(), devices.end(), device) == devices.end()) {
    transcribe_log(TRANSCRIBE_LOG_ERROR, "%s: device handle is not registered with this runtime", tag);
    return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  }
  if (ggml_backend_dev_type(device) == GGML_BACKEND_DEVICE_TYPE_ACCEL) {
    transcribe_log(TRANSCRIBE_LOG_ERROR, "%s: accelerator device %s cannot be a model primary", tag,
                   dev_name_or(device, "?"));
    return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  }
  const int32_t expected = family_of_request(request);
  const int32_t fam = backend_family_of(device);
  // kFamilyUnknown here means the automatic request, which accepts a device of any family.
  // Otherwise the two must agree: a Vulkan device with a CUDA request is refused.
  if (expected != kFamilyUnknown && fam != expected) {
    transcribe_log(TRANSCRIBE_LOG_ERROR, "%s: selected %s device does not match requested %s backend", tag,
                   backend_family_name(fam), backend_family_name(expected));
    return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  }
  ggml_backend_t b = init_device(device, tag);
  if (!b) {
    transcribe_log(TRANSCRIBE_LOG_ERROR, "%s: failed to initialize selected device %s", tag, dev_name_or(device, "?"));
    return TRANSCRIBE_ERR_BACKEND;
  }
  transcribe_log(TRANSCRIBE_LOG_INFO, "%s: using selected %s device: %s", tag, backend_family_name(fam),
                 dev_name_or(device, "?"));
  if (!has_simdgroup_mm(b)) warn_no_simdgroup(tag, device);
  // A chosen CPU device is handed on as the running CPU, so assemble does not start a second one.
  // Accelerators join only for TRANSCRIBE_BACKEND_CPU_ACCEL, not for an automatic request that
  // came with a CPU device.
  if (fam == kFamilyCpu) return assemble(nullptr, kFamilyUnknown, b, request == TRANSCRIBE_BACKEND_CPU_ACCEL, tag, sel);
  return assemble(b, fam, nullptr, true, tag, sel);
}

// Chooses from the request alone. Only the automatic request may fall back from GPU to CPU; a
// named GPU family that is not available is an error.
transcribe_status select_automatic(int32_t request, const char* tag, BackendSelection& sel) {
  switch (request) {
    case TRANSCRIBE_BACKEND_AUTO: {
      int32_t fam = kFamilyUnknown;
      ggml_backend_t gpu = pick_gpu_backend(kFamilyGpu, tag, fam);
      // `gpu` may be null here; assemble then makes the CPU the primary, still listing
      // accelerators ahead of it.
      return assemble(gpu, fam, nullptr, true, tag, sel);
    }
    case TRANSCRIBE_BACKEND_CPU:
    case TRANSCRIBE_BACKEND_CPU_ACCEL: {
      ggml_backend_t cpu = init_cpu_backend(tag);
      if (!cpu) return TRANSCRIBE_ERR_BACKEND;
      transcribe_log(TRANSCRIBE_LOG_INFO, "%s: using cpu backend (%s)", tag,
                     request == TRANSCRIBE_BACKEND_CPU ? "strict" : "with accel");
      return assemble(nullptr, kFamilyUnknown, cpu, request == TRANSCRIBE_BACKEND_CPU_ACCEL, tag, sel);
    }
    case TRANSCRIBE_BACKEND_METAL:
    case TRANSCRIBE_BACKEND_VULKAN:
    case TRANSCRIBE_BACKEND_CUDA:
    case TRANSCRIBE_BACKEND_ROCM: {
      const int32_t want = family_of_request(request);
      int32_t fam = kFamilyUnknown;
      ggml_backend_t gpu = pick_gpu_backend(want, tag, fam);
      if (!gpu) {
        transcribe_log(TRANSCRIBE_LOG_ERROR, "%s: %s backend requested but not available", tag,
                       backend_family_name(want));
        return TRANSCRIBE_ERR_BACKEND;
      }
      return assemble(gpu, fam, nullptr, true, tag, sel);
    }
    default:
      transcribe_log(TRANSCRIBE_LOG_ERROR, "%s: invalid transcribe_backend_request value %d", tag, request);
      return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  }
}

}  // namespace

void BackendSelection::release() {
  // The primary is always one of the list's back-ends.
  for (ggml_backend_t b : backends) safe_backend_free(b);
  backends.clear();
  primary = nullptr;
  primary_family = kFamilyUnknown;
}

transcribe_status select_backends(int32_t request, ggml_backend_dev_t device, const char* tag,
                                  BackendSelection& selection) {
  selection = BackendSelection{};
  // The stored request is normalised, but the raw value is passed on below, so that an
  // out-of-range request is still rejected there instead of being treated as automatic.
  selection.request = valid_request(request) ? request : TRANSCRIBE_BACKEND_AUTO;
  transcribe_status st;
  try {
    st = device ? select_with_device(request, device, tag, selection) : select_automatic(request, tag, selection);
  } catch (...) {
    selection.release();
    throw;
  }
  if (st != TRANSCRIBE_OK) {
    // A failed selection keeps nothing running (the primary is always in the list).
    const int32_t req = selection.request;
    selection.release();
    selection.request = req;
  }
  return st;
}

}  // namespace transcribe
