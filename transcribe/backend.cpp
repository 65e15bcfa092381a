/*
 * Picks the ggml back-ends a model runs on, fills their memory with its weights, and supplies
 * thread counts, length masks and exception-proof releases. Selection comes first: it filters
 * devices through an environment mask and yields a primary plus an ordered list ending with the
 * CPU. Weight loading then maps the model file where the primary can use it in place, allocates a
 * buffer for the remaining tensors, and reads only those. The mask and device list are settled
 * once per process; recorded scheduler sizes are shared under a mutex, and the latest changes are
 * kept per thread.
 */
#include "backend.h"

#include <fcntl.h>
#include <sched.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "ggml-alloc.h"
#include "cpu.h"
#include "ggml-cpu.h"
#include "journal.h"
#include "modele.h"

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

bool starts_with(const char* s, const char* prefix) {
    return s && std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// Keeps a null out of the "%s" arguments of the log calls, both for a missing device and for a
// device without a name.
const char* dev_name_or(ggml_backend_dev_t dev, const char* fallback) {
    const char* n = dev ? ggml_backend_dev_name(dev) : nullptr;
    return n ? n : fallback;
}

}  // namespace

// GPU families are told apart by the prefix of the registry name, case included, so a suffix such
// as the 0 in "Vulkan0" does no harm. A GPU or integrated GPU whose registry matches no prefix is
// still usable and comes back as the generic kFamilyGpu.
int32_t backend_family_of(ggml_backend_dev_t device) {
    if (!device) return kFamilyUnknown;
    switch (ggml_backend_dev_type(device)) {
        case GGML_BACKEND_DEVICE_TYPE_CPU: return kFamilyCpu;
        case GGML_BACKEND_DEVICE_TYPE_ACCEL: return kFamilyAccel;
        case GGML_BACKEND_DEVICE_TYPE_GPU:
        case GGML_BACKEND_DEVICE_TYPE_IGPU: {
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

// ---- allow-mask -----------------------------------------------------------------

namespace {

uint32_t bit_of_registry_name(const char* name) {
    if (!name) name = "";
    // BLAS and ZenDNN share the CPU's bit, so naming only "cpu" in the mask still admits these
    // accelerators.
    if (!strcasecmp(name, "cpu") || !strcasecmp(name, "blas") || !strcasecmp(name, "zendnn")) return kAllowCpu;
    if (!strcasecmp(name, "metal")) return kAllowMetal;
    if (!strcasecmp(name, "vulkan")) return kAllowVulkan;
    if (!strcasecmp(name, "cuda")) return kAllowCuda;
    if (!strcasecmp(name, "hip")) return kAllowRocm;
    return kAllowOther;
}

// The flag guards the only write to g_mask. Read the mask through backend_allow_mask(), since
// before that first call it still holds the permissive default.
std::once_flag g_mask_once;
uint32_t g_mask = kAllowAll;

}  // namespace

// Turns a list separated by commas, spaces or tabs into a bit mask. An unset or empty variable
// allows everything. The CPU bit is not forced here, so a value with no known name gives 0;
// backend_allow_mask() adds that bit afterwards.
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
    while (i < v.size()) {
        const size_t j = v.find_first_of(", \t", i);
        const std::string piece = v.substr(i, j == std::string::npos ? std::string::npos : j - i);
        i = j == std::string::npos ? v.size() : j + 1;
        // In "metal, cuda" the comma and the following space are two separators with an empty
        // piece between them, which must not count as an unknown name.
        if (piece.empty()) continue;
        bool matched = false;
        for (const auto& [name, bit] : kNames) {
            if (!strcasecmp(piece.c_str(), name)) {
                mask |= bit;
                matched = true;
                break;
            }
        }
        // An unknown name does not stop the parsing: "metal,foo" still yields the Metal bit, and
        // the message below then reports "cpu,metal".
        if (!matched) unknown = true;
    }
    if (unknown) {
        char list[64];
        if (mask == kAllowAll) {
            std::snprintf(list, sizeof list, "all");
        } else {
            // The CPU is listed even when the user left it out, because the effective mask
            // includes it anyway. With every other name added the text is 32 characters long, so
            // it fits the 64-byte array.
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
    return mask;
}

// Parsed once per process, whichever thread comes first, so later changes to the variable have no
// effect. The CPU bit is added because a model can be given a CPU device explicitly, and that
// device is looked up in the filtered list.
uint32_t backend_allow_mask() {
    std::call_once(g_mask_once, [] { g_mask = parse_backends_env() | kAllowCpu; });
    return g_mask;
}

// A registry is admitted when its bit is in the mask. The overload below supplies the process-wide
// mask; this one depends on nothing but its arguments and the log.
bool backend_registration_filter(const char* name, uint32_t mask) {
    if (bit_of_registry_name(name) & mask) return true;
    char msg[160];
    // snprintf cuts an overlong registry name instead of writing past the array, and the null case
    // needs its own text.
    std::snprintf(msg, sizeof msg, "backend '%s' not registered: excluded by allowed-backend mask",
                  name ? name : "(null)");
    transcribe_log_callback_only(TRANSCRIBE_LOG_DEBUG, msg);
    return false;
}

bool backend_registration_filter(const char* name) {
    return backend_registration_filter(name, backend_allow_mask());
}

namespace {

// ggml registers every back-end it was built with; the devices of the
// registries the mask admits are what this library sees as "registered".
// Filtered once, like a registration hook would.
const std::vector<ggml_backend_dev_t>& admitted_devices() {
    // A static local is initialized once even when several threads arrive together. Registry order
    // is kept, and pick_gpu_backend relies on it to rank devices of the same type.
    static const std::vector<ggml_backend_dev_t> devices = [] {
        std::vector<ggml_backend_dev_t> out;
        for (size_t r = 0; r < ggml_backend_reg_count(); ++r) {
            ggml_backend_reg_t reg = ggml_backend_reg_get(r);
            if (!backend_registration_filter(ggml_backend_reg_name(reg))) continue;
            for (size_t d = 0; d < ggml_backend_reg_dev_count(reg); ++d)
                out.push_back(ggml_backend_reg_dev_get(reg, d));
        }
        return out;
    }();
    return devices;
}

// A failed start gives null whether ggml returned null or threw, so callers have one case to
// handle and one broken driver does not stop the search for another device.
ggml_backend_t init_device(ggml_backend_dev_t dev, const char* tag) {
    try {
        return ggml_backend_dev_init(dev, nullptr);
    } catch (const std::exception& e) {
        transcribe_log(TRANSCRIBE_LOG_WARN, "%s: device \"%s\" init threw: %s - skipping it", tag,
                       dev_name_or(dev, "?"), e.what());
    } catch (...) {
        transcribe_log(TRANSCRIBE_LOG_WARN, "%s: device \"%s\" init threw an unknown exception - skipping it",
                       tag, dev_name_or(dev, "?"));
    }
    return nullptr;
}

// Metal devices below GPU family Apple7 lack simdgroup matrix multiply; every
// other back-end counts as having it.
bool has_simdgroup_mm(ggml_backend_t backend) {
#ifdef GGML_USE_METAL
    if (backend && ggml_backend_is_metal(backend)) return ggml_backend_metal_supports_family(backend, 7);
#else
    (void)backend;
#endif
    // Null back-ends and builds without Metal land here too, so callers can ask without checking
    // the back-end's kind first.
    return true;
}

void warn_no_simdgroup(const char* tag, ggml_backend_dev_t dev) {
    transcribe_log(TRANSCRIBE_LOG_WARN,
                   "%s: Metal device \"%s\" has no simdgroup matrix multiply (pre-Apple7 GPU); transcription "
                   "may be incorrect and very slow",
                   tag, dev_name_or(dev, "?"));
}

// Accelerators are optional helpers: one that fails to start is left out and the selection goes
// on. Callers place this call before adding the CPU, so accelerators come ahead of it in the list.
void add_accel_backends(std::vector<ggml_backend_t>& list, const char* tag) {
    for (ggml_backend_dev_t dev : admitted_devices()) {
        if (ggml_backend_dev_type(dev) != GGML_BACKEND_DEVICE_TYPE_ACCEL) continue;
        if (ggml_backend_t b = init_device(dev, tag)) {
            transcribe_log(TRANSCRIBE_LOG_INFO, "%s: using accel backend: %s", tag, dev_name_or(dev, "?"));
            list.push_back(b);
        }
    }
}

// Returns the first working device of the wanted family, where kFamilyGpu means any family.
// out_family is written only on success, so callers set a default before the call. The returned
// back-end belongs to the caller.
ggml_backend_t pick_gpu_backend(int32_t family, const char* tag, int32_t& out_family) {
    std::vector<ggml_backend_dev_t> candidates;
    // The outer loop over types puts discrete GPUs before integrated ones whatever the registry
    // order. If an integrated device is registered first and a discrete one second, the discrete
    // one is still tried first.
    for (auto type : {GGML_BACKEND_DEVICE_TYPE_GPU, GGML_BACKEND_DEVICE_TYPE_IGPU})
        for (ggml_backend_dev_t dev : admitted_devices())
            if (ggml_backend_dev_type(dev) == type) candidates.push_back(dev);
    for (ggml_backend_dev_t dev : candidates) {
        const int32_t fam = backend_family_of(dev);
        if (family != kFamilyGpu && fam != family) continue;
        ggml_backend_t b = init_device(dev, tag);
        if (!b) continue;
        if (!has_simdgroup_mm(b)) {
            // The same weak device is treated in two ways: when any GPU will do it is dropped,
            // leaving room for another GPU or the CPU; when Metal was named by the caller it is
            // kept, with a warning.
            if (family == kFamilyGpu) {
                transcribe_log(TRANSCRIBE_LOG_WARN,
                               "%s: skipping Metal device \"%s\": no simdgroup matrix multiply (pre-Apple7 GPU)",
                               tag, dev_name_or(dev, "?"));
                // The device was already started to query its features, so it has to be freed
                // before moving on or it would leak.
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

// Exceptions and null results end the same way, with an error in the log and null returned.
// Callers turn that null into TRANSCRIBE_ERR_BACKEND.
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
    transcribe_log(TRANSCRIBE_LOG_INFO, "%s: niveau processeur : %s", tag, nom_niveau(niveau_cpu()));
    return b;
}

// Handles a device chosen by the caller. All checks on the request and the device come before it
// is started, so these early exits have nothing to free. Later failures may leave back-ends in the
// list, and select_backends releases them.
transcribe_status select_with_device(int32_t request, ggml_backend_dev_t device, const char* tag,
                                     BackendSelection& sel) {
    if (request < 0 || request >= 7) {
        transcribe_log(TRANSCRIBE_LOG_ERROR, "%s: invalid transcribe_backend_request value %d", tag, request);
        return TRANSCRIBE_ERR_INVALID_ARGUMENT;
    }
    const auto& devices = admitted_devices();
    // Handles are compared as plain pointers, so this test must come before any call that reads
    // through the device. A device excluded by the mask is refused in the same way as an unknown
    // handle.
    if (std::find(devices.begin(), devices.end(), device) == devices.end()) {
        transcribe_log(TRANSCRIBE_LOG_ERROR, "%s: device handle is not registered with this runtime", tag);
        return TRANSCRIBE_ERR_INVALID_ARGUMENT;
    }
    if (ggml_backend_dev_type(device) == GGML_BACKEND_DEVICE_TYPE_ACCEL) {
        transcribe_log(TRANSCRIBE_LOG_ERROR, "%s: accelerator device %s cannot be a model primary", tag,
                       dev_name_or(device, "?"));
        return TRANSCRIBE_ERR_INVALID_ARGUMENT;
    }
    // Indexed by the request value. Entry 0 accepts any family, and 1 and 4 both expect the CPU
    // because they differ only in whether accelerators join. For example, request 3 with a CUDA
    // device finds kFamilyVulkan here and is refused.
    static const int32_t kExpected[7] = {kFamilyUnknown, kFamilyCpu,  kFamilyMetal, kFamilyVulkan,
                                         kFamilyCpu,     kFamilyCuda, kFamilyRocm};
    const int32_t expected = kExpected[request];
    const int32_t fam = backend_family_of(device);
    if (expected != kFamilyUnknown && fam != expected) {
        transcribe_log(TRANSCRIBE_LOG_ERROR, "%s: selected %s device does not match requested %s backend", tag,
                       backend_family_name(fam), backend_family_name(expected));
        return TRANSCRIBE_ERR_INVALID_ARGUMENT;
    }
    ggml_backend_t b = init_device(device, tag);
    if (!b) {
        transcribe_log(TRANSCRIBE_LOG_ERROR, "%s: failed to initialize selected device %s", tag,
                       dev_name_or(device, "?"));
        return TRANSCRIBE_ERR_BACKEND;
    }
    transcribe_log(TRANSCRIBE_LOG_INFO, "%s: using selected %s device: %s", tag, backend_family_name(fam),
                   dev_name_or(device, "?"));
    if (!has_simdgroup_mm(b)) warn_no_simdgroup(tag, device);
    sel.primary = b;
    if (fam == kFamilyCpu) {
        sel.primary_family = kFamilyCpu;
        // Only request 4 brings in accelerators here; a CPU device passed with request 0 or 1 runs
        // alone.
        if (request == 4) add_accel_backends(sel.backends, tag);
        sel.backends.push_back(b);
        return TRANSCRIBE_OK;
    }
    sel.primary_family = fam;
    // The order is GPU, accelerators, CPU. ggml's scheduler treats earlier back-ends as preferred
    // and requires the CPU at the end, as the fallback for operations the others do not support.
    sel.backends.push_back(b);
    add_accel_backends(sel.backends, tag);
    ggml_backend_t cpu = init_cpu_backend(tag);
    if (!cpu) return TRANSCRIBE_ERR_BACKEND;
    sel.backends.push_back(cpu);
    return TRANSCRIBE_OK;
}

// Picks devices without a handle from the caller. The request values have the same meaning as the
// indices of the table in select_with_device.
transcribe_status select_automatic(int32_t request, const char* tag, BackendSelection& sel) {
    switch (request) {
        case 0: {
            int32_t fam = kFamilyUnknown;
            // No usable GPU is not an error in automatic mode: the primary stays null until the
            // CPU takes its place below. On a machine without a GPU the list is then the
            // accelerators followed by the CPU.
            if (ggml_backend_t gpu = pick_gpu_backend(kFamilyGpu, tag, fam)) {
                sel.primary = gpu;
                sel.primary_family = fam;
                sel.backends.push_back(gpu);
            }
            add_accel_backends(sel.backends, tag);
            ggml_backend_t cpu = init_cpu_backend(tag);
            // A GPU alone is not enough, so the selection fails when the CPU back-end cannot
            // start. What is already in the list is released by select_backends.
            if (!cpu) return TRANSCRIBE_ERR_BACKEND;
            sel.backends.push_back(cpu);
            if (!sel.primary) {
                sel.primary = cpu;
                sel.primary_family = kFamilyCpu;
            }
            return TRANSCRIBE_OK;
        }
        case 1:
        case 4: {
            ggml_backend_t cpu = init_cpu_backend(tag);
            if (!cpu) return TRANSCRIBE_ERR_BACKEND;
            transcribe_log(TRANSCRIBE_LOG_INFO, "%s: using cpu backend (%s)", tag,
                           request == 1 ? "strict" : "with accel");
            sel.primary = cpu;
            sel.primary_family = kFamilyCpu;
            if (request == 4) add_accel_backends(sel.backends, tag);
            sel.backends.push_back(cpu);
            return TRANSCRIBE_OK;
        }
        case 2:
        case 3:
        case 5:
        case 6: {
            const int32_t want = request == 2   ? kFamilyMetal
                                 : request == 3 ? kFamilyVulkan
                                 : request == 5 ? kFamilyCuda
                                                : kFamilyRocm;
            int32_t fam = kFamilyUnknown;
            ggml_backend_t gpu = pick_gpu_backend(want, tag, fam);
            // A family requested by name has no fallback: the caller gets an error instead of a
            // silent run on the CPU.
            if (!gpu) {
                transcribe_log(TRANSCRIBE_LOG_ERROR, "%s: %s backend requested but not available", tag,
                               backend_family_name(want));
                return TRANSCRIBE_ERR_BACKEND;
            }
            sel.primary = gpu;
            sel.primary_family = fam;
            sel.backends.push_back(gpu);
            add_accel_backends(sel.backends, tag);
            ggml_backend_t cpu = init_cpu_backend(tag);
            if (!cpu) return TRANSCRIBE_ERR_BACKEND;
            sel.backends.push_back(cpu);
            return TRANSCRIBE_OK;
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
    // Emptying the list makes a second release harmless, since no freed back-end is left to free
    // again.
    backends.clear();
    primary = nullptr;
    primary_family = kFamilyUnknown;
}

// Entry point for both ways of choosing. On failure, by status or by exception, the back-ends
// already started are freed, so the caller receives either a complete selection or an empty one.
transcribe_status select_backends(int32_t request, ggml_backend_dev_t device, const char* tag,
                                  BackendSelection& selection) {
    selection = BackendSelection{};
    // An out-of-range request is stored as 0, while the raw value still goes to the selection
    // functions, which reject it. Code that reads the stored request therefore sees a value from 0
    // to 6.
    selection.request = (request < 0 || request >= 7) ? 0 : request;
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

// ---- weights -----------------------------------------------------------------------

void WeightStorage::unmap() {
    if (map) munmap(map, map_len);
    map = nullptr;
    map_len = 0;
}

// Buffers go before the mapping, because the mapped buffer wraps that memory and must not outlive
// it. Tensors placed in either buffer must not be used after this call.
void WeightStorage::release() {
    safe_buffer_free(mapped_buffer);
    mapped_buffer = nullptr;
    safe_buffer_free(copy_buffer);
    copy_buffer = nullptr;
    unmap();
}

// On success the storage owns a read-only mapping of the whole file; on failure it owns none and
// `error` says why. Any earlier mapping is dropped first, so no buffer may still be wrapping it.
bool map_model_file(WeightStorage& storage, const std::string& path, std::string& error) {
    storage.unmap();
    // errno is passed by value, so the string work here and the close() calls afterwards cannot
    // change the code being reported.
    auto with_errno = [&](const char* what, int err) {
        error = what;
        if (err) {
            error += ": ";
            error += std::strerror(err);
        }
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        with_errno("open failed", errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        with_errno("fstat failed", errno);
        ::close(fd);
        return false;
    }
    // mmap refuses a length of zero, and for directories or pipes the size does not describe
    // readable content, so these are turned away with a clear message.
    if (!S_ISREG(st.st_mode) || st.st_size < 1) {
        error = "not a non-empty regular file";
        ::close(fd);
        return false;
    }
    const size_t len = static_cast<size_t>(st.st_size);
    // The pages are read-only: anything that writes to a tensor placed here would fault. This is
    // why read_tensor_data skips mapped tensors.
    void* p = ::mmap(nullptr, len, PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        with_errno("mmap failed", errno);
        ::close(fd);
        return false;
    }
    // Ask the kernel to read ahead, one 1 GiB chunk at a time.
    constexpr size_t kChunk = 1073741824;
    // A 2.5 GiB file gives offsets 0, 1 and 2 GiB, the last with a length of 0.5 GiB. The result
    // is ignored because this is only a hint, and the mapping works without it.
    for (size_t off = 0; off < len; off += kChunk)
        ::posix_fadvise(fd, static_cast<off_t>(off), static_cast<off_t>(std::min(kChunk, len - off)),
                        POSIX_FADV_WILLNEED);
    ::close(fd);
    // The mapping stays valid after the descriptor is closed, so only the address and length need
    // keeping for munmap.
    storage.map = p;
    storage.map_len = len;
    return true;
}

namespace {

constexpr double kMiB = 1048576.0;

// True when a tensor already has memory or borrows it from another tensor, in which case it must
// not be given a second place.
bool is_placed(const ggml_tensor* t) { return t->data || t->buffer || t->view_src; }

// Copy buffer on the primary for every tensor still without data.
transcribe_status alloc_weight_buffer(ggml_context* weights, const BackendSelection& sel, const char* tag,
                                      WeightStorage& storage, size_t& count, size_t& bytes) {
    count = 0;
    bytes = 0;
    // Sizes are summed before allocating, while a null data pointer still tells which tensors are
    // waiting. Views are left out because they use the memory of their source.
    for (ggml_tensor* t = ggml_get_first_tensor(weights); t; t = ggml_get_next_tensor(weights, t)) {
        if (!t->data && !t->view_src) {
            ++count;
            bytes += ggml_nbytes(t);
        }
    }
    // When every tensor was mapped there is nothing to allocate. ggml would return null in that
    // case, which the test below would report as out of memory.
    if (count == 0) return TRANSCRIBE_OK;
    // A second allocation would overwrite the handle of the first buffer and leak it, so storage
    // has to be released before it is used again.
    if (storage.copy_buffer || !sel.primary) {
        transcribe_log(TRANSCRIBE_LOG_ERROR, "%s: weight storage already allocated or no primary backend", tag);
        return TRANSCRIBE_ERR_BACKEND;
    }
    ggml_backend_buffer_t buf = ggml_backend_alloc_ctx_tensors(weights, sel.primary);
    if (!buf) {
        transcribe_log(TRANSCRIBE_LOG_ERROR, "%s: ggml_backend_alloc_ctx_tensors failed", tag);
        return TRANSCRIBE_ERR_OOM;
    }
    // The usage mark tells ggml's scheduler that these are weights, so it tends to run an
    // operation where its weights already are.
    ggml_backend_buffer_set_usage(buf, GGML_BACKEND_BUFFER_USAGE_WEIGHTS);
    storage.copy_buffer = buf;
    return TRANSCRIBE_OK;
}

}  // namespace

// Gives every tensor of the context its memory, but reads no data. `reason` steers the first half:
// while it is empty mapping is still possible, and any obstacle fills it and leads to copying.
// Mapping is therefore an optimization whose absence is not an error. After a failure the caller
// still has to release the storage.
transcribe_status place_weights(const LoadContext& lc, gguf_context* gguf, ggml_context* weights,
                                const BackendSelection& selection, const transcribe_model_load_params* params,
                                const char* tag, WeightStorage& storage) {
    if (!gguf || !weights || !selection.primary) return TRANSCRIBE_ERR_INVALID_ARGUMENT;

    std::string reason;
    size_t mapped_bytes = 0, converted = 0, misaligned = 0;
    ggml_backend_dev_t dev = ggml_backend_get_device(selection.primary);

    if ((params && params->no_mmap) || env_flag("TRANSCRIBE_NO_MMAP")) {
        reason = "memory mapping disabled";
    } else {
        // Zeroed properties read as "not supported", so a primary without a device falls through
        // to copying.
        ggml_backend_dev_props props{};
        if (dev) ggml_backend_dev_get_props(dev, &props);
        if (!dev || !props.caps.buffer_from_host_ptr || !props.caps.mmap_support ||
            !has_simdgroup_mm(selection.primary))
            reason = "device keeps weights in its own memory";
    }
    std::string error;
    // The file is mapped only if nothing has ruled mapping out. A failure here costs a warning and
    // a slower load, not the model.
    if (reason.empty() && !map_model_file(storage, lc.path, error)) {
        transcribe_log(TRANSCRIBE_LOG_WARN, "%s: cannot memory-map %s (%s); copying weights instead", tag,
                       lc.path.c_str(), error.c_str());
        reason = "memory mapping failed";
    }

    if (reason.empty()) {
        const size_t data_off = gguf_get_data_offset(gguf);
        struct Listed {
            ggml_tensor* t;
            char* addr;
        };
        std::vector<Listed> listed;
        size_t largest = 0;
        // A file shorter than its own data offset lists no tensor. The test also keeps the
        // subtraction of these unsigned values below from wrapping around.
        if (storage.map_len >= data_off) {
            char* base = static_cast<char*>(storage.map);
            for (ggml_tensor* t = ggml_get_first_tensor(weights); t; t = ggml_get_next_tensor(weights, t)) {
                if (is_placed(t)) continue;
                const int64_t id = gguf_find_tensor(gguf, ggml_get_name(t));
                // A name absent from the file is not reported at this point: the tensor goes to
                // the copy buffer, and read_tensor_data then fails with its name.
                if (id < 0) continue;
                const size_t size = ggml_nbytes(t);
                // File bytes can serve as they are only if element type, byte size and layout all
                // agree. An F16 tensor wanted as F32 needs twice the room, so it is left for the
                // copy and converted there.
                if (gguf_get_tensor_type(gguf, id) != t->type || gguf_get_tensor_size(gguf, id) != size ||
                    !ggml_is_contiguous(t)) {
                    ++converted;
                    continue;
                }
                const size_t off = gguf_get_tensor_offset(gguf, id);
                // Subtracting instead of adding keeps huge offsets from overflowing. With map_len
                // 1000, data_off 200, off 700 and size 150, the offset passes (700 <= 800) but
                // only 100 bytes remain, so the tensor is not mapped.
                if (off > storage.map_len - data_off || size > storage.map_len - data_off - off) continue;
                listed.push_back({t, base + data_off + off});
                largest = std::max(largest, size);
            }
        }
        if (listed.empty()) {
            storage.unmap();
            reason = "no tensor is stored as-is in the file";
        } else {
            // The entire mapping is wrapped, header included, because mmap returns a page-aligned
            // start while the data section may begin anywhere. The largest tensor size lets the
            // device split the range into views that can each hold a whole tensor.
            ggml_backend_buffer_t buf =
                ggml_backend_dev_buffer_from_host_ptr(dev, storage.map, storage.map_len, largest);
            if (!buf) {
                transcribe_log(TRANSCRIBE_LOG_WARN, "%s: %s cannot wrap the memory-mapped file; copying weights instead",
                               tag, dev_name_or(dev, "?"));
                storage.unmap();
                reason = "device could not wrap the mapping";
            } else {
                const size_t align = ggml_backend_buffer_get_alignment(buf);
                size_t placed = 0;
                for (const Listed& l : listed) {
                    // A back-end that wants padding or its own layout asks for more bytes than the
                    // file holds. Placing such a tensor here would let it reach into its
                    // neighbour's data.
                    if (ggml_backend_buffer_get_alloc_size(buf, l.t) != ggml_nbytes(l.t)) {
                        ++converted;
                        continue;
                    }
                    // With an alignment of 32, an address 16 bytes past a multiple of 32 is
                    // refused and the tensor copied. Alignments of 0 and 1 skip the test, which
                    // also avoids a division by zero.
                    if (align >= 2 && reinterpret_cast<uintptr_t>(l.addr) % align != 0) {
                        ++misaligned;
                        continue;
                    }
                    if (ggml_backend_tensor_alloc(buf, l.t, l.addr) != GGML_STATUS_SUCCESS) {
                        transcribe_log(TRANSCRIBE_LOG_ERROR, "%s: %s rejected memory-mapped tensor \"%s\"", tag,
                                       dev_name_or(dev, "?"), ggml_get_name(l.t));
                        // Tensors placed earlier in the loop already point into this buffer, so it
                        // is handed to the storage before the error return and is freed with it.
                        storage.mapped_buffer = buf;
                        return TRANSCRIBE_ERR_BACKEND;
                    }
                    ++placed;
                    mapped_bytes += ggml_nbytes(l.t);
                }
                if (placed > 0) {
                    ggml_backend_buffer_set_usage(buf, GGML_BACKEND_BUFFER_USAGE_WEIGHTS);
                    storage.mapped_buffer = buf;
                } else {
                    // Nothing uses the wrapper, so it is freed, and again before the mapping it
                    // refers to.
                    safe_buffer_free(buf);
                    storage.unmap();
                    reason = misaligned ? "tensors misaligned in the file" : "no tensor is stored as-is in the file";
                }
            }
        }
    }

    size_t copied = 0, copied_bytes = 0;
    // This must follow the mapping step: it claims every tensor still without data, so run first
    // it would leave nothing to map. After a failed mapping attempt it takes all the tensors.
    const transcribe_status st = alloc_weight_buffer(weights, selection, tag, storage, copied, copied_bytes);
    if (st != TRANSCRIBE_OK) return st;

    if (storage.mapped_buffer) {
        const char* bname = ggml_backend_buffer_name(storage.mapped_buffer);
        if (copied > 0) {
            char note[96];
            if (converted && misaligned)
                std::snprintf(note, sizeof note, "%zu converted at load, %zu misaligned in the file", converted,
                              misaligned);
            else
                std::snprintf(note, sizeof note, "%s", misaligned ? "misaligned in the file" : "converted at load");
            transcribe_log(TRANSCRIBE_LOG_INFO, "%s: weights memory-mapped: %.1f MiB in %s; %zu tensors (%.1f MiB) copied (%s)",
                           tag, mapped_bytes / kMiB, bname, copied, copied_bytes / kMiB, note);
        } else {
            transcribe_log(TRANSCRIBE_LOG_INFO, "%s: weights memory-mapped: %.1f MiB in %s", tag, mapped_bytes / kMiB,
                           bname);
        }
    } else {
        // A dash stands for the buffer name when the context had no tensor to allocate.
        transcribe_log(TRANSCRIBE_LOG_INFO, "%s: weights copied: %.1f MiB in %s (%s)", tag, copied_bytes / kMiB,
                       storage.copy_buffer ? ggml_backend_buffer_name(storage.copy_buffer) : "-", reason.c_str());
    }
    return TRANSCRIBE_OK;
}

// Fills the tensors that live in the copy buffer, so place_weights must have run on the same
// context and storage. It stops at the first failure, leaving later tensors uninitialized; the
// weights must then not be used.
transcribe_status read_tensor_data(const LoadContext& lc, gguf_context* gguf, ggml_context* weights,
                                   const char* tag, const WeightStorage& storage) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(lc.path.c_str(), "rbe"), &std::fclose);
    if (!f) {
        transcribe_log(TRANSCRIBE_LOG_ERROR, "%s: failed to reopen %s for tensor data", tag, lc.path.c_str());
        return TRANSCRIBE_ERR_GGUF;
    }
    const size_t data_off = gguf_get_data_offset(gguf);
    constexpr size_t kStagingMax = 16777216;
    std::vector<char> staging;
    std::vector<char> raw;
    std::vector<float> floats;
    for (ggml_tensor* t = ggml_get_first_tensor(weights); t; t = ggml_get_next_tensor(weights, t)) {
        // A view shows the bytes of its source, which gets its own turn, and a tensor without a
        // buffer has nowhere to store data.
        if (t->view_src || !t->buffer) continue;
        // Mapped tensors already hold the file's bytes.
        if (storage.mapped_buffer && t->buffer == storage.mapped_buffer) continue;
        const char* name = ggml_get_name(t);
        const int64_t id = gguf_find_tensor(gguf, name);
        if (id < 0) {
            transcribe_log(TRANSCRIBE_LOG_ERROR, "%s: tensor \"%s\" not in gguf data", tag, name);
            return TRANSCRIBE_ERR_GGUF;
        }
        // Tensors come in context order, which need not match their order in the file, so each one
        // seeks from the start of the file.
        if (fseeko(f.get(), static_cast<off_t>(data_off + gguf_get_tensor_offset(gguf, id)), SEEK_SET) != 0) {
            transcribe_log(TRANSCRIBE_LOG_ERROR, "%s: seek failed for tensor \"%s\"", tag, name);
            return TRANSCRIBE_ERR_GGUF;
        }
        const size_t size = ggml_nbytes(t);
        const ggml_type file_type = gguf_get_tensor_type(gguf, id);
        if (file_type != t->type) {
            // Stored in another element type: read whole, convert through float.
            const int64_t n = ggml_nelements(t);
            const auto* from = ggml_get_type_traits(file_type);
            const auto* to = ggml_get_type_traits(t->type);
            const size_t file_size = gguf_get_tensor_size(gguf, id);
            const bool to_f32 = t->type == GGML_TYPE_F32;
            // All conditions are checked before any byte is read: the file type can be decoded to
            // float, the target is F32 or has an encoder, the tensor is contiguous, and the stored
            // size matches the element count. For 1000 F16 elements that size is 2000 bytes.
            if (!from->to_float || (!to_f32 && !to->from_float_ref) || !ggml_is_contiguous(t) ||
                file_size != ggml_row_size(file_type, n)) {
                transcribe_log(TRANSCRIBE_LOG_ERROR, "%s: tensor \"%s\" stored as %s cannot be converted to %s", tag,
                               name, ggml_type_name(file_type), ggml_type_name(t->type));
                return TRANSCRIBE_ERR_GGUF;
            }
            raw.resize(file_size);
            if (std::fread(raw.data(), 1, file_size, f.get()) != file_size) {
                transcribe_log(TRANSCRIBE_LOG_ERROR, "%s: short read for tensor \"%s\" (%zu bytes)", tag, name,
                               file_size);
                return TRANSCRIBE_ERR_GGUF;
            }
            // `raw` and `floats` live outside the loop, so their memory is reused from one
            // converted tensor to the next.
            floats.resize(static_cast<size_t>(n));
            from->to_float(raw.data(), floats.data(), n);
            if (to_f32) {
                ggml_backend_tensor_set(t, floats.data(), 0, size);
            } else {
                std::vector<char> conv(size);
                to->from_float_ref(floats.data(), conv.data(), n);
                ggml_backend_tensor_set(t, conv.data(), 0, size);
            }
            continue;
        }
        // Host memory can be written directly, which saves the detour through the staging buffer.
        // For device memory t->data need not be an address the processor can write to.
        if (ggml_backend_buffer_is_host(t->buffer)) {
            if (std::fread(t->data, 1, size, f.get()) != size) {
                transcribe_log(TRANSCRIBE_LOG_ERROR, "%s: short read for tensor \"%s\" (%zu bytes)", tag, name, size);
                return TRANSCRIBE_ERR_GGUF;
            }
            continue;
        }
        const size_t want = std::min(size, kStagingMax);
        // The staging buffer grows to what the largest tensor so far needs, up to 16 MiB. A model
        // made of small tensors never pays for the full size.
        if (staging.size() < want) staging.resize(want);
        for (size_t off = 0; off < size;) {
            // A 40 MiB tensor goes over in pieces of 16, 16 and 8 MiB. The bound by the remaining
            // size also matters for a small tensor after a large one, when the buffer is longer
            // than the tensor.
            const size_t chunk = std::min(staging.size(), size - off);
            if (std::fread(staging.data(), 1, chunk, f.get()) != chunk) {
                transcribe_log(TRANSCRIBE_LOG_ERROR, "%s: short read for tensor \"%s\" (%zu bytes)", tag, name, size);
                return TRANSCRIBE_ERR_GGUF;
            }
            ggml_backend_tensor_set(t, staging.data(), off, chunk);
            off += chunk;
        }
    }
    return TRANSCRIBE_OK;
}

// Placement has to come first, since reading needs each tensor's buffer to know whether to skip,
// read directly or stage.
transcribe_status load_weights(const LoadContext& lc, gguf_context* gguf, ggml_context* weights,
                               const BackendSelection& selection, const transcribe_model_load_params* params,
                               const char* tag, WeightStorage& storage) {
    const transcribe_status st = place_weights(lc, gguf, weights, selection, params, tag, storage);
    if (st != TRANSCRIBE_OK) return st;
    return read_tensor_data(lc, gguf, weights, tag, storage);
}

// Makes F32 copies of F16 weights when the CPU is the primary and points each slot at its copy.
// Sources must be F16, since their bytes are decoded as such. On success the caller owns the new
// context and buffer. When nothing is promoted the outputs are not written although the status is
// OK, so they have to be null beforehand.
transcribe_status promote_conv_pw_f32(const BackendSelection& selection,
                                      const std::vector<std::pair<ggml_tensor**, ggml_tensor*>>& pairs,
                                      const char* tag, ggml_context** out_ctx, ggml_backend_buffer_t* out_buffer) {
    if (selection.primary_family != kFamilyCpu || pairs.empty() || !selection.primary) return TRANSCRIBE_OK;
    ggml_init_params ip{};
    // The context holds only tensor descriptions, hence no_alloc; the data goes into a back-end
    // buffer allocated below. The extra 256 bytes are slack on top of the per-tensor overhead.
    ip.mem_size = pairs.size() * ggml_tensor_overhead() + 256;
    ip.no_alloc = true;
    ggml_context* ctx = ggml_init(ip);
    if (!ctx) return TRANSCRIBE_ERR_OOM;
    std::vector<ggml_tensor*> twins;
    twins.reserve(pairs.size());
    for (const auto& [slot, src] : pairs) {
        ggml_tensor* t = ggml_new_tensor(ctx, GGML_TYPE_F32, GGML_MAX_DIMS, src->ne);
        if (!t) {
            ggml_free(ctx);
            return TRANSCRIBE_ERR_OOM;
        }
        ggml_set_name(t, ggml_get_name(src));
        twins.push_back(t);
    }
    ggml_backend_buffer_t buf = ggml_backend_alloc_ctx_tensors(ctx, selection.primary);
    if (!buf) {
        transcribe_log(TRANSCRIBE_LOG_ERROR, "%s: conv_pw f32 promotion buffer alloc failed", tag);
        ggml_free(ctx);
        return TRANSCRIBE_ERR_OOM;
    }
    ggml_backend_buffer_set_usage(buf, GGML_BACKEND_BUFFER_USAGE_WEIGHTS);
    const auto* traits = ggml_get_type_traits(GGML_TYPE_F16);
    // Without a decoder the F16 weights simply stay in use. Returning OK is right because no slot
    // has been changed yet, and both new resources are freed first.
    if (!traits || !traits->to_float) {
        transcribe_log(TRANSCRIBE_LOG_WARN, "%s: no f16 to_float trait — skipping conv pw promotion", tag);
        safe_buffer_free(buf);
        ggml_free(ctx);
        return TRANSCRIBE_OK;
    }
    std::vector<char> half;
    std::vector<float> full;
    // No failure exit follows, so the slots are never left half switched by an error return. Each
    // slot moves only once its copy holds data: 1000 elements are read as 2000 bytes and written
    // as 4000.
    for (size_t i = 0; i < pairs.size(); ++i) {
        ggml_tensor* src = pairs[i].second;
        const int64_t n = ggml_nelements(src);
        half.resize(ggml_nbytes(src));
        full.resize(static_cast<size_t>(n));
        ggml_backend_tensor_get(src, half.data(), 0, half.size());
        traits->to_float(half.data(), full.data(), n);
        ggml_backend_tensor_set(twins[i], full.data(), 0, full.size() * sizeof(float));
        *pairs[i].first = twins[i];
    }
    *out_ctx = ctx;
    *out_buffer = buf;
    transcribe_log(TRANSCRIBE_LOG_INFO, "%s: promoted %zu conv pointwise weights from F16 → F32 for CPU backend", tag,
                   pairs.size());
    return TRANSCRIBE_OK;
}

// Finds a tensor and checks it against what the model code expects, so that a wrong file fails at
// load with a named tensor and not later inside a graph. Any mismatch is logged and gives null.
// `ne` must hold n_dims entries, in ggml order with the fastest-varying dimension first.
ggml_tensor* lookup_tensor(ggml_context* ctx, const char* name, const ggml_type* types, size_t n_types,
                           const int64_t* ne, size_t n_dims, const char* tag) {
    ggml_tensor* t = ctx ? ggml_get_tensor(ctx, name) : nullptr;
    if (!t) {
        transcribe_log(TRANSCRIBE_LOG_ERROR, "%s: missing tensor \"%s\"", tag, name);
        return nullptr;
    }
    // One match among the accepted types is enough; an empty list accepts nothing.
    bool type_ok = false;
    for (size_t i = 0; i < n_types; ++i) type_ok = type_ok || types[i] == t->type;
    if (!type_ok) {
        char list[192];
        size_t used = 0;
        list[0] = '\0';
        // snprintf returns the length it wanted to write, so `used` can pass the array size when
        // the list is cut. The loop condition then stops before the unsigned subtraction wraps
        // around.
        for (size_t i = 0; i < n_types && used < sizeof list; ++i) {
            const int w = std::snprintf(list + used, sizeof list - used, "%s%s", i ? "," : "", ggml_type_name(types[i]));
            if (w < 0) break;
            used += static_cast<size_t>(w);
        }
        transcribe_log(TRANSCRIBE_LOG_ERROR, "%s: tensor \"%s\" type mismatch: expected one of {%s}, got %s", tag, name,
                       list, ggml_type_name(t->type));
        return nullptr;
    }
    // A ggml tensor has four extents, so a larger count would read past them in the loop below.
    if (n_dims < 1 || n_dims > 4) {
        transcribe_log(TRANSCRIBE_LOG_ERROR, "%s: bad expected_ne size %zu for \"%s\"", tag, n_dims, name);
        return nullptr;
    }
    for (size_t d = 0; d < n_dims; ++d) {
        if (t->ne[d] != ne[d]) {
            transcribe_log(TRANSCRIBE_LOG_ERROR, "%s: tensor \"%s\" shape mismatch: expected ne[%zu]=%lld, got %lld", tag,
                           name, d, static_cast<long long>(ne[d]), static_cast<long long>(t->ne[d]));
            return nullptr;
        }
    }
    // ggml sets unused extents to 1. With 512 x 1024 expected, a tensor of 512 x 1024 x 3 passes
    // the loop above and is caught here at ne[2].
    for (size_t d = n_dims; d < 4; ++d) {
        if (t->ne[d] != 1) {
            transcribe_log(TRANSCRIBE_LOG_ERROR, "%s: tensor \"%s\" has unexpected non-1 ne[%zu]=%lld (rank too high)", tag,
                           name, d, static_cast<long long>(t->ne[d]));
            return nullptr;
        }
    }
    return t;
}

// ---- scheduler sizes ------------------------------------------------------------------

namespace {

// Protects the table returned by sched_sizes(), which several sessions may update from different
// threads. Take it before calling that function and hold it while using the result.
std::mutex g_sched_mutex;
std::map<ggml_backend_sched_t, std::vector<size_t>>& sched_sizes() {
    static std::map<ggml_backend_sched_t, std::vector<size_t>> m;
    return m;
}
// One list per thread, so a session reads the changes of its own last allocation without a lock.
thread_local std::vector<std::pair<std::string, size_t>> t_changes;

}  // namespace

// The reference stays valid for the life of the thread, but the next successful sched_alloc_logged
// on that thread replaces the content.
const std::vector<std::pair<std::string, size_t>>& sched_size_changes() { return t_changes; }

// Allocates the graph and records which back-end buffers changed size. A failed allocation returns
// at once, so the list of changes still describes the last successful call on this thread.
bool sched_alloc_logged(ggml_backend_sched_t sched, ggml_cgraph* graph, const char* tag, int call_site,
                        long long extent) {
    if (!ggml_backend_sched_alloc_graph(sched, graph)) return false;
    t_changes.clear();
    {
        std::lock_guard<std::mutex> lock(g_sched_mutex);
        // A scheduler seen for the first time gets an empty record, filled with zeros just below,
        // so each of its non-empty buffers counts as a change.
        std::vector<size_t>& rec = sched_sizes()[sched];
        const int n = ggml_backend_sched_get_n_backends(sched);
        rec.resize(static_cast<size_t>(std::max(n, 0)), 0);
        for (int i = 0; i < n; ++i) {
            ggml_backend_t b = ggml_backend_sched_get_backend(sched, i);
            const size_t size = ggml_backend_sched_get_buffer_size(sched, b);
            // A buffer that goes from 0 to 50 MB is noted, stays silent while it remains at 50 MB,
            // and is noted again at 80 MB.
            if (size != rec[static_cast<size_t>(i)]) {
                rec[static_cast<size_t>(i)] = size;
                t_changes.emplace_back(ggml_backend_name(b), size);
            }
        }
    }
    // The lock is released by now, so a slow log callback does not hold up allocations on other
    // threads.
    for (const auto& [name, size] : t_changes) {
        // A negative extent means the caller has none to report.
        if (extent >= 0)
            transcribe_log(TRANSCRIBE_LOG_DEBUG, "%s@%d: sched buffer %s -> %.1f MB (extent %lld)", tag, call_site,
                           name.c_str(), size / 1000000.0, extent);
        else
            transcribe_log(TRANSCRIBE_LOG_DEBUG, "%s@%d: sched buffer %s -> %.1f MB", tag, call_site, name.c_str(),
                           size / 1000000.0);
    }
    return true;
}

// ---- threads and switches ----------------------------------------------------------------

int32_t allowed_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask counts the cores this thread may use, not those of the machine: bound to 2
    // cores out of 8, it gives 2. If the call fails, the hardware count is used, with a floor of 1
    // because that count may be 0 when unknown.
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    return static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
}

int32_t other_running_tasks() {
    // /proc/stat is small; procs_running counts the reading thread itself.
    std::FILE* f = std::fopen("/proc/stat", "re");
    if (!f) return 0;
    char line[256];
    long running = 0;
    while (std::fgets(line, sizeof line, f)) {
        // 14 is the length of the key with its trailing space, so the number starts right after
        // it.
        if (std::strncmp(line, "procs_running ", 14) == 0) {
            running = std::strtol(line + 14, nullptr, 10);
            break;
        }
    }
    std::fclose(f);
    // The reader is taken off the count: 5 running gives 4 others. A missing line or a count of 1
    // gives 0, and the upper bound keeps the conversion to 32 bits in range.
    return running > 1 ? static_cast<int32_t>(std::min<long>(running - 1, 1 << 20)) : 0;
}

// Leaves busy cores to other tasks, uses at least one thread and at most eight. With 16 cores and
// 3 other tasks, 13 are free and the result is 8; with 6 and 4 it is 2; with 4 and 9 it is 1.
int32_t automatic_thread_count(int32_t allowed, int32_t others) {
    allowed = std::max<int32_t>(allowed, 1);
    others = std::max<int32_t>(others, 0);
    const int32_t free_cores = allowed > others ? allowed - others : 1;
    return std::max<int32_t>(1, std::min<int32_t>({free_cores, allowed, 8}));
}

// Measured anew on each call, so two calls can give different answers as the machine's load
// changes.
int32_t default_thread_count() { return automatic_thread_count(allowed_cores(), other_running_tasks()); }

// Starts a new adaptation and must come before the first apres(). The thread count is held between
// 1 and the ceiling, itself at least 1, and the learned cost is forgotten.
void CadenceFils::debuter(int32_t n, int32_t plafond_) {
    plafond = std::max<int32_t>(1, plafond_);
    courant = std::clamp<int32_t>(n, 1, plafond);
    patience = 2;
    calmes = 0;
    essai = false;
    cout_min = 0;
}

// Takes the duration of the last step, the part of it spent waiting and the number of free cores,
// and returns the thread count for the next step. It drops a thread as soon as one step goes badly
// but adds one only after several calm steps, so the count does not swing back and forth.
int32_t CadenceFils::apres(int64_t duree_ns, int64_t attente_ns, int32_t libres) {
    const double part = duree_ns > 0 ? double(attente_ns) / double(duree_ns) : 0.0;
    // Cost is time multiplied by threads. 100 ms on 4 threads costs 400; if a fifth brings it to
    // 80 ms the cost is still 400, but at 95 ms it is 475, meaning the extra thread mostly waited.
    const int64_t cout = std::max<int64_t>(duree_ns, 0) * courant;
    const bool lent = cout_min > 0 && double(cout) > kLent * double(cout_min);
    // The lowest cost only falls until debuter() resets it, so comparing steps against it supposes
    // that they do similar amounts of work. Zero stands for "nothing measured yet".
    if (cout > 0 && (cout_min == 0 || cout < cout_min)) cout_min = cout;
    if (part > kTrop || lent) {
        if (courant > 1) --courant;
        // One more worker has just been tried and did not pay: wait longer
        // before the next try.
        if (essai) patience = std::min(patience * 2, kPatienceMax);
        essai = false;
        calmes = 0;
        return courant;
    }
    if (part < kCalme) {
        // A try that stayed calm paid off, so the patience is halved again, down to 2 at the
        // least.
        if (essai) patience = std::max<int32_t>(2, patience / 2);
        essai = false;
        // The counter moves only when there is room to grow, because && skips the increment
        // otherwise. With a patience of 2, the second calm step adds the thread.
        if (courant < std::min(plafond, libres) && ++calmes >= patience) {
            ++courant;
            calmes = 0;
            // Marks the next steps as the trial of this new thread, so that their outcome adjusts
            // the patience.
            essai = true;
        }
    } else {
        // Between the two thresholds the thread count stays and the run of calm steps starts over.
        // A trial under way remains open until a clearly good or bad step.
        calmes = 0;
    }
    return courant;
}

// A request is honoured only below the number of allowed cores: with 8 cores, 3 gives 3, while 0,
// a negative value or 64 gives 8.
int32_t resolve_thread_count(int32_t requested) {
    const int32_t h = allowed_cores();
    return (requested > 0 && requested < h) ? requested : h;
}

// Returns the count actually used, which differs from `n` when the caller left the choice open
// with a value below 1. A null scheduler is accepted, and only the number is worked out.
int set_backend_threads(ggml_backend_sched_t sched, int n) {
    if (n < 1) n = default_thread_count();
    if (!sched) return n;
    const int count = ggml_backend_sched_get_n_backends(sched);
    for (int i = 0; i < count; ++i) {
        ggml_backend_t b = ggml_backend_sched_get_backend(sched, i);
        ggml_backend_dev_t dev = ggml_backend_get_device(b);
        ggml_backend_reg_t reg = dev ? ggml_backend_dev_backend_reg(dev) : nullptr;
        if (!reg) continue;
        // The setter is looked up through the registry, so any back-end that offers one gets the
        // count, and those without one, such as GPUs, are passed over.
        auto fn = reinterpret_cast<ggml_backend_set_n_threads_t>(
            ggml_backend_reg_get_proc_address(reg, "ggml_backend_set_n_threads"));
        if (fn) fn(b, n);
    }
    return n;
}

// Readies the session's own CPU back-end for `n` threads. It can be called again with other
// values: the back-end is kept and the pool is replaced only when it is too small. The caller must
// check for false.
bool CpuWorkers::prepare(int32_t n) {
    n = std::max<int32_t>(n, 1);
    if (!backend) {
        backend = ggml_backend_init_by_type(GGML_BACKEND_DEVICE_TYPE_CPU, nullptr);
        if (!backend) return false;
    }
    ggml_backend_cpu_set_n_threads(backend, n);
    // One thread needs no pool, and a larger pool serves a smaller count: after 8 threads, asking
    // for 4 only changes the number set above.
    if (n == 1 || (pool && pool_threads >= n)) return true;
    // A larger pool replaces the old one; the back-end must not point at a freed pool.
    if (pool) {
        ggml_backend_cpu_set_threadpool(backend, nullptr);
        ggml_threadpool_free(pool);
        pool = nullptr;
        pool_threads = 0;
    }
    // The pool is made larger than asked when cores allow, so later increases need no rebuild. On
    // 16 cores a request for 2 creates 8 workers, and a request for 12 creates 12.
    const int32_t size = std::max(n, std::min<int32_t>(allowed_cores(), 8));
    ggml_threadpool_params tp = ggml_threadpool_params_default(size);
    tp.poll = 0;  // idle workers sleep: a dictation session is idle most of the time
    pool = ggml_threadpool_new(&tp);
    // The old pool is already detached and its fields cleared, so a failure leaves the back-end
    // without a dangling pool and a later call can try again.
    if (!pool) return false;
    pool_threads = size;
    ggml_backend_cpu_set_threadpool(backend, pool);
    return true;
}

namespace {
void free_pool(ggml_backend_t b, ggml_threadpool_t& pool) {
    // The back-end must not point at a freed pool.
    if (b && pool) ggml_backend_cpu_set_threadpool(b, nullptr);
    // The pool is passed by reference and nulled below, so calling this twice does not free it
    // twice.
    if (pool) ggml_threadpool_free(pool);
    pool = nullptr;
}
}  // namespace

// Gives a second CPU back-end whose pool has exactly `n` workers, separate from the one set up by
// prepare(). Null means there is none, either because `n` is below 2 or because creation failed.
// The object keeps ownership, and a call with another `n` changes the pool behind the same
// back-end, so no graph may be running on it then.
ggml_backend_t CpuWorkers::steps(int32_t n) {
    if (n < 2) return nullptr;
    if (step_backend && step_pool && step_threads == n) return step_backend;
    if (!step_backend) {
        step_backend = ggml_backend_init_by_type(GGML_BACKEND_DEVICE_TYPE_CPU, nullptr);
        if (!step_backend) return nullptr;
    }
    free_pool(step_backend, step_pool);
    // Zeroed before the new pool exists, so that after a failed creation the next call does not
    // take the old count for a match.
    step_threads = 0;
    ggml_threadpool_params tp = ggml_threadpool_params_default(n);
    tp.poll = 0;  // a polling worker would take a core from the next single-thread step
    step_pool = ggml_threadpool_new(&tp);
    if (!step_pool) return nullptr;
    step_threads = n;
    ggml_backend_cpu_set_threadpool(step_backend, step_pool);
    ggml_backend_cpu_set_n_threads(step_backend, n);
    return step_backend;
}

// Each pool is detached and freed before its back-end, while the back-end can still be told to let
// go of it. All fields end up null or zero, so the object can be released again or prepared anew.
void CpuWorkers::release() {
    free_pool(step_backend, step_pool);
    step_threads = 0;
    safe_backend_free(step_backend);
    step_backend = nullptr;
    free_pool(backend, pool);
    pool_threads = 0;
    safe_backend_free(backend);
    backend = nullptr;
}

// Copies the list and puts the session's own CPU back-end in place of the shared one, so thread
// settings of one session do not touch another's. Positions are unchanged, which keeps the CPU
// last. The result owns nothing and must not be used after workers.release().
std::vector<ggml_backend_t> with_session_cpu(const std::vector<ggml_backend_t>& list, const CpuWorkers& workers) {
    std::vector<ggml_backend_t> out = list;
    if (!workers.backend) return out;
    for (ggml_backend_t& b : out) {
        ggml_backend_dev_t dev = b ? ggml_backend_get_device(b) : nullptr;
        if (dev && ggml_backend_dev_type(dev) == GGML_BACKEND_DEVICE_TYPE_CPU) b = workers.backend;
    }
    return out;
}

// An empty variable counts as unset, so callers that read the first character of the result can do
// so without a length check.
std::optional<std::string> env_get(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

// Only the first character matters: the switch is off when the variable is unset, empty or begins
// with 0, and on otherwise.
bool env_flag(const char* name) {
    const std::optional<std::string> v = env_get(name);
    return v && (*v)[0] != '0';
}

void apply_flash_env(bool& a, bool& b) {
    // When both variables are on, the second line wins because it runs last. With neither, the
    // caller's values are untouched.
    if (env_flag("TRANSCRIBE_NO_FLASH")) a = b = false;
    if (env_flag("TRANSCRIBE_FORCE_FLASH")) a = b = true;
}

// ---- length masks ----------------------------------------------------------------------------

namespace {
// Fills `rows` rows of `width` floats, the first lengths[r] of row r with `on` and the rest with
// `off`. The tensor must hold that many F32 values. With width 4, lengths {2, 3} and 3 rows, the
// rows have 2, 3 and 0 leading `on` values, since a row without a length counts as empty.
void build_mask(ggml_tensor* t, const std::vector<int32_t>& lengths, int64_t width, int64_t rows, float on,
                float off) {
    // A graph built without a mask passes null, and there is nothing to upload.
    if (!t) return;
    std::vector<float> table(static_cast<size_t>(std::max<int64_t>(width, 0) * std::max<int64_t>(rows, 0)), off);
    for (int64_t r = 0; r < rows; ++r) {
        const int64_t len = r < static_cast<int64_t>(lengths.size()) ? lengths[static_cast<size_t>(r)] : 0;
        // Lengths beyond the width are cut to it, so a row cannot spill into the next; a negative
        // length sets nothing.
        for (int64_t c = 0; c < std::min(len, width); ++c) table[static_cast<size_t>(r * width + c)] = on;
    }
    ggml_backend_tensor_set(t, table.data(), 0, table.size() * sizeof(float));
}
}  // namespace

void build_additive_length_mask(ggml_tensor* t, const std::vector<int32_t>& lengths, int64_t width, int64_t rows) {
    // For masks added to attention scores before softmax: 0 changes nothing and -1e30 brings the
    // weight down to zero. The value is finite so that a row masked from end to end does not turn
    // into NaN, as minus infinity would make it.
    build_mask(t, lengths, width, rows, 0.0f, -1e30f);
}

void build_length_mask(ggml_tensor* t, const std::vector<int32_t>& lengths, int64_t width, int64_t rows) {
    // For masks that are multiplied: 1 keeps a value and 0 clears it.
    build_mask(t, lengths, width, rows, 1.0f, 0.0f);
}

// ---- contained releases -------------------------------------------------------------------------

namespace {
// Runs a release and turns any exception into a warning. Releases also happen while an error is
// being handled, as in select_backends, where a second exception would replace the first or end
// the process.
template <typename F>
void contained(const char* fn_name, F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        transcribe_log(TRANSCRIBE_LOG_WARN, "%s threw during teardown (contained; resource may leak): %s", fn_name,
                       e.what());
    } catch (...) {
        transcribe_log(TRANSCRIBE_LOG_WARN, "%s threw an unknown exception during teardown (contained; resource may leak)",
                       fn_name);
    }
}
}  // namespace

void safe_backend_free(ggml_backend_t backend) {
    if (backend) contained("ggml_backend_free", [&] { ggml_backend_free(backend); });
}

void safe_buffer_free(ggml_backend_buffer_t buffer) {
    if (buffer) contained("ggml_backend_buffer_free", [&] { ggml_backend_buffer_free(buffer); });
}

void safe_sched_free(ggml_backend_sched_t sched) {
    if (!sched) return;
    contained("ggml_backend_sched_free", [&] { ggml_backend_sched_free(sched); });
    std::lock_guard<std::mutex> lock(g_sched_mutex);
    // The record is keyed by address, and a later scheduler may be given the same one. Left in
    // place, the old sizes would hide that scheduler's first allocations from the change list.
    sched_sizes().erase(sched);
}

// The scheduler goes first, while the context holding the tensors it worked with still exists.
// Both references are nulled, so repeating the call does nothing.
void release_sched_and_ctx(ggml_backend_sched_t& sched, ggml_context*& ctx) {
    safe_sched_free(sched);
    sched = nullptr;
    if (ctx) ggml_free(ctx);
    ctx = nullptr;
}

}  // namespace transcribe
