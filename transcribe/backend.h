// The library's shared layer over ggml's back-ends.
//
// - Which back-ends may be used at all: an allow-mask read once from
//   TRANSCRIBE_BACKENDS. This ggml has no registration hook, so the mask is
//   applied whenever devices are listed and picked (the CPU is always allowed).
// - Which device is a model's primary and in which order its back-ends are
//   listed (select_backends): primary first, CPU last.
// - How weights reach the device: memory-mapped from the model file and
//   wrapped without a copy when the device can use host memory, copied
//   otherwise (load_weights); TRANSCRIBE_NO_MMAP forbids the mapping.
// - Checked tensor lookup, scheduler buffer-size logging, thread counts,
//   flash-attention switches, length masks, and releases of ggml objects that
//   never let an exception out.
//
// This build has ggml's CPU back-end only: a Metal request finds no Metal
// device and the Metal family test is compiled out (a non-Metal back-end
// always counts as having simdgroup matrix multiply).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ggml-backend.h"
#include "ggml.h"
#include "gguf.h"
#include "transcribe.h"

namespace transcribe {

struct LoadContext;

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
    int32_t request = 0;  // transcribe_backend_request (0 when out of range)
    ggml_backend_t primary = nullptr;
    int32_t primary_family = kFamilyUnknown;
    std::vector<ggml_backend_t> backends;  // primary first, CPU last

    // Frees every back-end of the list (safe_backend_free) and empties it.
    void release();
};

// Empties `selection` (without freeing what it held) and fills it for a
// backend request and an optional device handle. Returns 0, 1 (bad request or
// handle) or 8 (device missing or cannot start); on a non-zero result the
// back-ends started so far are freed.
transcribe_status select_backends(int32_t request, ggml_backend_dev_t device, const char* tag,
                                  BackendSelection& selection);

// ---- weights -----------------------------------------------------------------------

struct WeightStorage {
    void* map = nullptr;  // read-only shared mapping of the whole model file
    size_t map_len = 0;
    ggml_backend_buffer_t mapped_buffer = nullptr;  // wraps the mapping
    ggml_backend_buffer_t copy_buffer = nullptr;    // copied weights, on the primary

    WeightStorage() = default;
    WeightStorage(const WeightStorage&) = delete;
    WeightStorage& operator=(const WeightStorage&) = delete;
    ~WeightStorage() { release(); }

    // Frees both buffers (safe_buffer_free), then unmaps the file.
    void release();
    // Unmaps the file and clears map and map_len.
    void unmap();
};

// Maps the whole file read-only and shared (any earlier mapping released).
// On failure sets `error` ("open failed[: why]", "fstat failed[: why]",
// "not a non-empty regular file", "mmap failed[: why]") and returns false.
bool map_model_file(WeightStorage& storage, const std::string& path, std::string& error);

// The first half of load_weights: places every tensor of `weights` that the file holds
// as-is at its address in the mapping, and allocates the rest on the primary.
transcribe_status place_weights(const LoadContext& lc, gguf_context* gguf, ggml_context* weights,
                                const BackendSelection& selection,
                                const transcribe_model_load_params* params, const char* tag,
                                WeightStorage& storage);

// The second half of load_weights, run once place_weights gave 0: reads from the
// file every tensor that does not live in the mapping.
transcribe_status read_tensor_data(const LoadContext& lc, gguf_context* gguf, ggml_context* weights,
                                   const char* tag, const WeightStorage& storage);

// place_weights, then read_tensor_data when it gave 0.
transcribe_status load_weights(const LoadContext& lc, gguf_context* gguf, ggml_context* weights,
                               const BackendSelection& selection,
                               const transcribe_model_load_params* params, const char* tag,
                               WeightStorage& storage);

// On a CPU primary, replaces each listed F16 tensor (through its slot) by an
// F32 copy made in a new context and buffer handed to the caller (who frees
// them). Returns 0 or 7.
transcribe_status promote_conv_pw_f32(const BackendSelection& selection,
                                      const std::vector<std::pair<ggml_tensor**, ggml_tensor*>>& pairs,
                                      const char* tag, ggml_context** out_ctx,
                                      ggml_backend_buffer_t* out_buffer);

// The named tensor when its type is one of `types` and its first n_dims sizes
// equal `ne` (the others being 1); NULL with a level-3 message otherwise.
ggml_tensor* lookup_tensor(ggml_context* ctx, const char* name, const ggml_type* types, size_t n_types,
                           const int64_t* ne, size_t n_dims, const char* tag);

// ---- scheduler, threads, switches, masks ---------------------------------------------

// ggml_backend_sched_alloc_graph, then logs (level 4) every back-end buffer
// whose size changed since the scheduler's last call. extent < 0: not shown.
bool sched_alloc_logged(ggml_backend_sched_t sched, ggml_cgraph* graph, const char* tag, int call_site,
                        long long extent);

// Buffer-size changes found by this thread's last sched_alloc_logged call:
// (back-end name, new size in bytes).
const std::vector<std::pair<std::string, size_t>>& sched_size_changes();

// Sets the thread count of every back-end of the scheduler that has one;
// n < 1 means default_thread_count(). Returns the count used.
int set_backend_threads(ggml_backend_sched_t sched, int n);

// Cores this process may run on (its affinity mask), at least 1.
int32_t allowed_cores();

// Tasks the kernel has runnable right now besides the caller (procs_running
// of /proc/stat, less one), 0 when unknown.
int32_t other_running_tasks();

// The automatic worker count for `allowed` usable cores while `others`
// tasks are runnable: the cores left free, capped at 8, at least 1. ggml's
// workers wait for each other after every graph node, so one worker that has
// to share its core with another task holds all of them up.
int32_t automatic_thread_count(int32_t allowed, int32_t others);

// automatic_thread_count(allowed_cores(), other_running_tasks()), measured
// at each call: the library's default worker count.
int32_t default_thread_count();

// The automatic thread count within a run whose graph is computed in pieces
// (the encoder, a layer at a time): the count is chosen when the run starts,
// but other work can start or stop during it, and one worker that shares
// its core holds all the others up at every barrier. After each piece two
// signs say whether the workers had their cores: the time the products'
// fastest threads spent waiting for the slowest, as a share of the piece's
// wall time (above kTrop), and the piece's cost in thread time against the
// cheapest piece so far (above kLent times it: a worker was off its core for
// whole time slices, which the products' waits do not always see). Either
// one: one worker fewer for the next piece. Below kCalme for `patience`
// pieces in a row, one more, but only up to the cores that are free at that
// moment (nobody else runnable on them) and the ceiling: a worker added
// beside a program that keeps a core busy costs a whole piece at many times
// its time. A count that has just proved too many waits twice as long
// before it is tried again.
struct CadenceFils {
    static constexpr double kTrop = 0.10;
    static constexpr double kCalme = 0.03;
    static constexpr double kLent = 1.5;
    static constexpr int32_t kPatienceMax = 32;
    int32_t courant = 1;
    int32_t plafond = 1;
    int32_t patience = 2;
    int32_t calmes = 0;
    bool essai = false;  // the last change was one more worker
    int64_t cout_min = 0;  // the cheapest piece so far, thread-nanoseconds

    // Starts at n workers, never above `plafond`.
    void debuter(int32_t n, int32_t plafond);
    // The count for the next piece, after one of `duree_ns` in which the
    // products waited `attente_ns`, with `libres` cores free now.
    int32_t apres(int64_t duree_ns, int64_t attente_ns, int32_t libres = INT32_MAX);
};

// requested when 0 < requested < allowed cores, else the allowed cores.
int32_t resolve_thread_count(int32_t requested);

// A session's own CPU back-end and thread pool. Made at the session's first
// run and kept until it ends, so runs start no threads; the pool's idle
// workers sleep instead of polling. The pool grows when a run asks for more
// threads than it has.
//
// A second, smaller back-end serves the decoder's step graphs (steps()): a
// pool of exactly the threads they use, so a step does not wake idle
// workers it has no work for (ggml wakes every worker of a pool at each
// graph).
struct CpuWorkers {
    ggml_backend_t backend = nullptr;
    ggml_threadpool_t pool = nullptr;
    int32_t pool_threads = 0;
    ggml_backend_t step_backend = nullptr;
    ggml_threadpool_t step_pool = nullptr;
    int32_t step_threads = 0;

    CpuWorkers() = default;
    CpuWorkers(const CpuWorkers&) = delete;
    CpuWorkers& operator=(const CpuWorkers&) = delete;
    ~CpuWorkers() { release(); }

    // Ready to compute with n threads (n >= 1): back-end started, pool of at
    // least n workers attached, thread count set. False when the back-end or
    // the pool cannot be made (the back-end then computes without a pool).
    bool prepare(int32_t n);
    // A CPU back-end computing with a pool of exactly n >= 2 threads, kept
    // until a different n is asked for; NULL when it cannot be made.
    ggml_backend_t steps(int32_t n);
    void release();
};

// `list` with every CPU back-end replaced by the session's own: what a
// session's scheduler is built from. Unchanged when `workers` has no back-end.
std::vector<ggml_backend_t> with_session_cpu(const std::vector<ggml_backend_t>& list, const CpuWorkers& workers);

// The variable's value, or nothing when unset or empty.
std::optional<std::string> env_get(const char* name);
// Set, not empty, and not beginning with "0".
bool env_flag(const char* name);

// TRANSCRIBE_NO_FLASH clears both flags; TRANSCRIBE_FORCE_FLASH then sets both.
void apply_flash_env(bool& a, bool& b);

// rows x width float table: 0 / -1e30 (additive) or 1 / 0, entry (r, c) on
// when c < lengths[r]; uploaded whole. A NULL tensor does nothing.
void build_additive_length_mask(ggml_tensor* t, const std::vector<int32_t>& lengths, int64_t width,
                                int64_t rows);
void build_length_mask(ggml_tensor* t, const std::vector<int32_t>& lengths, int64_t width, int64_t rows);

// ---- contained releases ------------------------------------------------------------------

void safe_backend_free(ggml_backend_t backend);
void safe_buffer_free(ggml_backend_buffer_t buffer);
void safe_sched_free(ggml_backend_sched_t sched);
// Frees the scheduler and the compute context and clears both slots.
void release_sched_and_ctx(ggml_backend_sched_t& sched, ggml_context*& ctx);

}  // namespace transcribe
