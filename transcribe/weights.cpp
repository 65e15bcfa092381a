/*
 * Brings a model's tensors from its GGUF file into backend memory in two passes over the same ggml
 * context. Placement first gives tensors an address, inside a read-only mapping of the file when
 * the device can use it, otherwise in a buffer on the primary device; reading then fills the ones
 * outside the mapping. WeightStorage carries the mapping and both buffers from one pass to the
 * next, and reading recognizes mapped tensors by comparing their buffer with the stored one. A
 * scan for NaN and infinity ends the load. The tensor lookup stands apart: it checks a named
 * tensor's type and shape against what the caller expects.
 */
#include "weights.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "environment.h"
#include "safe_free.h"
#include "ggml-alloc.h"
#include "logging.h"
#include "model.h"

namespace transcribe {

// ---- weights -----------------------------------------------------------------------

void WeightStorage::unmap() {
  // A null map means nothing is mapped. Clearing both fields afterwards lets this run again, from
  // release or before a new mapping, without unmapping the same range twice.
  if (map) munmap(map, map_len);
  map = nullptr;
  map_len = 0;
}

// The mapped buffer wraps addresses inside the mapping, so it is freed before the file is
// unmapped. Each pointer is cleared once freed, because the destructor calls this again after an
// explicit release.
void WeightStorage::release() {
  safe_buffer_free(mapped_buffer);
  mapped_buffer = nullptr;
  safe_buffer_free(copy_buffer);
  copy_buffer = nullptr;
  unmap();
}

bool map_model_file(WeightStorage& storage, const std::string& path, std::string& error) {
  storage.unmap();
  // The error number comes in as an argument, so it is read before the ::close that follows on the
  // failure paths, which may overwrite errno.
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
  // mmap refuses a length of zero, and st_size gives a usable length only for regular files, so
  // both cases are turned away before mapping.
  if (!S_ISREG(st.st_mode) || st.st_size < 1) {
    error = "not a non-empty regular file";
    ::close(fd);
    return false;
  }
  const size_t len = static_cast<size_t>(st.st_size);
  // The mapping stays valid after the descriptor is closed below. Its pages are read-only: nothing
  // may write to a tensor placed in it.
  void* p = ::mmap(nullptr, len, PROT_READ, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    with_errno("mmap failed", errno);
    ::close(fd);
    return false;
  }
  // Ask the kernel to read ahead, one 1 GiB chunk at a time.
  constexpr size_t kChunk = 1073741824;
  // A 2.5 GiB file gives three calls, of 1, 1 and 0.5 GiB, the min trimming the last one. The
  // result is ignored because this is only a hint: the pages load on first access anyway.
  for (size_t off = 0; off < len; off += kChunk)
    ::posix_fadvise(fd, static_cast<off_t>(off), static_cast<off_t>(std::min(kChunk, len - off)), POSIX_FADV_WILLNEED);
  ::close(fd);
  storage.map = p;
  storage.map_len = len;
  return true;
}

namespace {

constexpr double kMiB = 1048576.0;

// A view counts as placed because it takes its address from its source tensor and must not be
// given one of its own.
bool is_placed(const ggml_tensor* t) { return t->data || t->buffer || t->view_src; }

// Copy buffer on the primary for every tensor still without data.
transcribe_status alloc_weight_buffer(ggml_context* weights, const BackendSelection& sel, const char* tag,
                                      WeightStorage& storage, size_t& count, size_t& bytes) {
  // The totals are taken before allocating, since afterwards the new tensors have data too and can
  // no longer be told from the mapped ones.
  count = 0;
  bytes = 0;
  for (ggml_tensor* t = ggml_get_first_tensor(weights); t; t = ggml_get_next_tensor(weights, t)) {
    if (!t->data && !t->view_src) {
      ++count;
      bytes += ggml_nbytes(t);
    }
  }
  // With every tensor already placed, ggml's allocator would return null, which would be mistaken
  // below for a lack of memory.
  if (count == 0) return TRANSCRIBE_OK;
  // A storage holds one copy buffer. Overwriting the pointer with a second would lose the first,
  // with tensors still living in it.
  if (storage.copy_buffer || !sel.primary) {
    transcribe_log(TRANSCRIBE_LOG_ERROR, "%s: weight storage already allocated or no primary backend", tag);
    return TRANSCRIBE_ERR_BACKEND;
  }
  // ggml skips tensors that already have data, so those placed in the mapping keep their address.
  ggml_backend_buffer_t buf = ggml_backend_alloc_ctx_tensors(weights, sel.primary);
  if (!buf) {
    transcribe_log(TRANSCRIBE_LOG_ERROR, "%s: ggml_backend_alloc_ctx_tensors failed", tag);
    return TRANSCRIBE_ERR_OOM;
  }
  ggml_backend_buffer_set_usage(buf, GGML_BACKEND_BUFFER_USAGE_WEIGHTS);
  storage.copy_buffer = buf;
  return TRANSCRIBE_OK;
}

}  // namespace

transcribe_status place_weights(const LoadContext& lc, gguf_context* gguf, ggml_context* weights,
                                const BackendSelection& selection, const transcribe_model_load_params* params,
                                const char* tag, WeightStorage& storage) {
  // `reason` steers the rest of this function: while it is empty the mapping is still possible,
  // and each obstacle fills it and so skips the later mapping steps. Tensors left without an
  // address are then picked up by alloc_weight_buffer, and the text ends up in the log line.
  if (!gguf || !weights || !selection.primary) return TRANSCRIBE_ERR_INVALID_ARGUMENT;

  std::string reason;
  size_t mapped_bytes = 0, converted = 0, misaligned = 0;
  ggml_backend_dev_t dev = ggml_backend_get_device(selection.primary);

  if ((params && params->no_mmap) || env_flag("TRANSCRIBE_NO_MMAP")) {
    reason = "memory mapping disabled";
  } else {
    ggml_backend_dev_props props{};
    if (dev) ggml_backend_dev_get_props(dev, &props);
    if (!dev || !props.caps.buffer_from_host_ptr || !props.caps.mmap_support || !has_simdgroup_mm(selection.primary))
      reason = "device keeps weights in its own memory";
  }
  std::string error;
  if (reason.empty() && !map_model_file(storage, lc.path, error)) {
    transcribe_log(TRANSCRIBE_LOG_WARN, "%s: cannot memory-map %s (%s); copying weights instead", tag, lc.path.c_str(),
                   error.c_str());
    reason = "memory mapping failed";
  }

  if (reason.empty()) {
    const size_t data_off = gguf_get_data_offset(gguf);
    // Tensors are listed first and placed later, because wrapping the mapping requires the size of
    // the largest one before any can be given an address.
    struct Listed {
      ggml_tensor* t;
      char* addr;
    };
    std::vector<Listed> listed;
    size_t largest = 0;
    // This also keeps map_len - data_off, used in the bounds test below, from wrapping around.
    if (storage.map_len >= data_off) {
      char* base = static_cast<char*>(storage.map);
      for (ggml_tensor* t = ggml_get_first_tensor(weights); t; t = ggml_get_next_tensor(weights, t)) {
        if (is_placed(t)) continue;
        const int64_t id = gguf_find_tensor(gguf, ggml_get_name(t));
        // A tensor absent from the file is left to the copy buffer, and read_tensor_data then
        // reports it by name.
        if (id < 0) continue;
        const size_t size = ggml_nbytes(t);
        // Only bytes already in the layout the tensor expects can be used in place. The others go
        // to the copy buffer, where read_tensor_data converts a differing element type.
        if (gguf_get_tensor_type(gguf, id) != t->type || gguf_get_tensor_size(gguf, id) != size ||
            !ggml_is_contiguous(t)) {
          ++converted;
          continue;
        }
        const size_t off = gguf_get_tensor_offset(gguf, id);
        // Subtracting instead of adding keeps huge offsets from overflowing. With map_len 1000 and
        // data_off 200, 800 bytes remain: an offset of 700 passes the first test, but leaves 100,
        // so a size of 150 is skipped.
        if (off > storage.map_len - data_off || size > storage.map_len - data_off - off) continue;
        listed.push_back({t, base + data_off + off});
        largest = std::max(largest, size);
      }
    }
    if (listed.empty()) {
      storage.unmap();
      reason = "no tensor is stored as-is in the file";
    } else {
      // The whole mapping is wrapped from its start, which mmap puts on a page boundary, rather
      // than from data_off, which need not be on one.
      ggml_backend_buffer_t buf = ggml_backend_dev_buffer_from_host_ptr(dev, storage.map, storage.map_len, largest);
      if (!buf) {
        transcribe_log(TRANSCRIBE_LOG_WARN, "%s: %s cannot wrap the memory-mapped file; copying weights instead", tag,
                       dev_name_or(dev, "?"));
        storage.unmap();
        reason = "device could not wrap the mapping";
      } else {
        const size_t align = ggml_backend_buffer_get_alignment(buf);
        size_t placed = 0;
        for (const Listed& l : listed) {
          // A device may want more bytes for a tensor than the file stores, which would run into
          // the next tensor's data. Such tensors are copied, and counted with the converted ones.
          if (ggml_backend_buffer_get_alloc_size(buf, l.t) != ggml_nbytes(l.t)) {
            ++converted;
            continue;
          }
          // The mapping starts on a page boundary, so the position in the file decides. With an
          // alignment of 32, a tensor at file position 4112 leaves a remainder of 16 and is
          // copied.
          if (align >= 2 && reinterpret_cast<uintptr_t>(l.addr) % align != 0) {
            ++misaligned;
            continue;
          }
          if (ggml_backend_tensor_alloc(buf, l.t, l.addr) != GGML_STATUS_SUCCESS) {
            transcribe_log(TRANSCRIBE_LOG_ERROR, "%s: %s rejected memory-mapped tensor \"%s\"", tag,
                           dev_name_or(dev, "?"), ggml_get_name(l.t));
            // Tensors placed earlier in the loop may already point into this buffer, so storage
            // takes ownership of it before the error return.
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
          // No tensor points into the buffer and storage never received it, so it is freed here,
          // again before the mapping it wraps.
          safe_buffer_free(buf);
          storage.unmap();
          reason = misaligned ? "tensors misaligned in the file" : "no tensor is stored as-is in the file";
        }
      }
    }
  }

  size_t copied = 0, copied_bytes = 0;
  // Runs whether or not the mapping worked: it takes all unplaced tensors after a fallback, or
  // just the leftovers.
  const transcribe_status st = alloc_weight_buffer(weights, selection, tag, storage, copied, copied_bytes);
  if (st != TRANSCRIBE_OK) return st;

  if (storage.mapped_buffer) {
    const char* bname = ggml_backend_buffer_name(storage.mapped_buffer);
    if (copied > 0) {
      char note[96];
      if (converted && misaligned)
        std::snprintf(note, sizeof note, "%zu converted at load, %zu misaligned in the file", converted, misaligned);
      else std::snprintf(note, sizeof note, "%s", misaligned ? "misaligned in the file" : "converted at load");
      transcribe_log(TRANSCRIBE_LOG_INFO,
                     "%s: weights memory-mapped: %.1f MiB in %s; %zu tensors (%.1f MiB) copied (%s)", tag,
                     mapped_bytes / kMiB, bname, copied, copied_bytes / kMiB, note);
    } else {
      transcribe_log(TRANSCRIBE_LOG_INFO, "%s: weights memory-mapped: %.1f MiB in %s", tag, mapped_bytes / kMiB, bname);
    }
  } else {
    transcribe_log(TRANSCRIBE_LOG_INFO, "%s: weights copied: %.1f MiB in %s (%s)", tag, copied_bytes / kMiB,
                   storage.copy_buffer ? ggml_backend_buffer_name(storage.copy_buffer) : "-", reason.c_str());
  }
  return TRANSCRIBE_OK;
}

transcribe_status read_tensor_data(const LoadContext& lc, gguf_context* gguf, ggml_context* weights, const char* tag,
                                   const WeightStorage& storage) {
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
    // A view shares its source's bytes, and a tensor without a buffer has nowhere to receive any.
    if (t->view_src || !t->buffer) continue;
    // These already show the file's bytes, and writing to the read-only mapping would crash.
    if (storage.mapped_buffer && t->buffer == storage.mapped_buffer) continue;
    const char* name = ggml_get_name(t);
    const int64_t id = gguf_find_tensor(gguf, name);
    if (id < 0) {
      transcribe_log(TRANSCRIBE_LOG_ERROR, "%s: tensor \"%s\" not in gguf data", tag, name);
      return TRANSCRIBE_ERR_GGUF;
    }
    // GGUF offsets count from the start of the data section: with data_off 4096, a tensor at
    // offset 512 is read from 4608. Each tensor seeks anew because skipped ones leave gaps.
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
      // The size test matters because to_float consumes exactly n elements from the raw bytes. An
      // F32 target needs no from_float_ref, since the decoded floats are already its final form.
      if (!from->to_float || (!to_f32 && !to->from_float_ref) || !ggml_is_contiguous(t) ||
          file_size != ggml_row_size(file_type, n)) {
        transcribe_log(TRANSCRIBE_LOG_ERROR, "%s: tensor \"%s\" stored as %s cannot be converted to %s", tag, name,
                       ggml_type_name(file_type), ggml_type_name(t->type));
        return TRANSCRIBE_ERR_GGUF;
      }
      raw.resize(file_size);
      if (std::fread(raw.data(), 1, file_size, f.get()) != file_size) {
        transcribe_log(TRANSCRIBE_LOG_ERROR, "%s: short read for tensor \"%s\" (%zu bytes)", tag, name, file_size);
        return TRANSCRIBE_ERR_GGUF;
      }
      floats.resize(static_cast<size_t>(n));
      // For 1000 F16 elements bound for F32, 2000 bytes are read, 1000 floats decoded and 4000
      // bytes stored.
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
    // Host memory can be written directly, so the file is read straight into the tensor without
    // staging.
    if (ggml_backend_buffer_is_host(t->buffer)) {
      if (std::fread(t->data, 1, size, f.get()) != size) {
        transcribe_log(TRANSCRIBE_LOG_ERROR, "%s: short read for tensor \"%s\" (%zu bytes)", tag, name, size);
        return TRANSCRIBE_ERR_GGUF;
      }
      continue;
    }
    const size_t want = std::min(size, kStagingMax);
    // The staging buffer only grows, up to 16 MiB, and is reused between tensors. A 40 MiB tensor
    // goes through in chunks of 16, 16 and 8 MiB.
    if (staging.size() < want) staging.resize(want);
    for (size_t off = 0; off < size;) {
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

namespace {

// Whether the values at p are all finite: n values of T (uint32_t: F32;
// uint16_t: F16, exponent mask 0x7C00, or BF16, 0x7F80), `step` bytes apart.
// Read through memcpy: a file may align its tensors on any boundary.
template <typename T>
bool values_finite(const uint8_t* p, size_t n, T exponent, size_t step) {
  T all = 0;
  for (size_t i = 0; i < n; ++i, p += step) {
    T v;
    std::memcpy(&v, p, sizeof v);
    // An exponent with all bits set means infinity or NaN, whatever the sign and mantissa. In F16,
    // 0x7C00 and 0xFE00 both mask to 0x7C00 and are caught, while 1.0, 0x3C00, is not.
    all |= T((v & exponent) == exponent);
  }
  return all == 0;
}

}  // namespace

const char* first_non_finite_weight(ggml_context* weights) {
  for (ggml_tensor* t = ggml_get_first_tensor(weights); t != nullptr; t = ggml_get_next_tensor(weights, t)) {
    // Device memory cannot be read through a plain pointer, so tensors there are passed over, and
    // a null result says nothing about them.
    if (t->data == nullptr || (t->buffer != nullptr && !ggml_backend_buffer_is_host(t->buffer))) continue;
    const size_t n = size_t(ggml_nelements(t));
    const auto* p = static_cast<const uint8_t*>(t->data);
    bool finite = true;
    // The last argument is the distance between checked values. A Q8_0 block takes 34 bytes, a
    // 2-byte scale and 32 one-byte integers, which are always finite, so 96 values mean three
    // scales, at bytes 0, 34 and 68.
    switch (t->type) {
      case GGML_TYPE_F32: finite = values_finite<uint32_t>(p, n, 0x7F800000u, 4); break;
      case GGML_TYPE_F16: finite = values_finite<uint16_t>(p, n, 0x7C00u, 2); break;
      case GGML_TYPE_BF16: finite = values_finite<uint16_t>(p, n, 0x7F80u, 2); break;
      // Each block of 32 values starts with its F16 scale.
      case GGML_TYPE_Q8_0: finite = values_finite<uint16_t>(p, n / 32, 0x7C00u, 34); break;
      // Other types are not examined and count as finite.
      default: break;
    }
    if (!finite) return t->name;
  }
  return nullptr;
}

// On failure the mapping and buffers stay in `storage`, which frees them on release; tensors may
// still point into them until then. The finite check comes last because it needs both mapped and
// copied bytes in place.
transcribe_status load_weights(const LoadContext& lc, gguf_context* gguf, ggml_context* weights,
                               const BackendSelection& selection, const transcribe_model_load_params* params,
                               const char* tag, WeightStorage& storage) {
  transcribe_status st = place_weights(lc, gguf, weights, selection, params, tag, storage);
  if (st != TRANSCRIBE_OK) return st;
  st = read_tensor_data(lc, gguf, weights, tag, storage);
  if (st != TRANSCRIBE_OK) return st;
  // A value that is not finite (a damaged or hostile file: one shifted by a
  // byte reads as random floats) would make every product after it
  // meaningless: the file is refused here rather than run.
  if (const char* name = first_non_finite_weight(weights)) {
    transcribe_log(TRANSCRIBE_LOG_ERROR, "%s: tensor \"%s\" holds a value that is not finite (NaN or infinity)", tag,
                   name);
    return TRANSCRIBE_ERR_GGUF;
  }
  return TRANSCRIBE_OK;
}

ggml_tensor* lookup_tensor(ggml_context* ctx, const char* name, const ggml_type* types, size_t n_types,
                           const int64_t* ne, size_t n_dims, const char* tag) {
  ggml_tensor* t = ctx ? ggml_get_tensor(ctx, name) : nullptr;
  if (!t) {
    transcribe_log(TRANSCRIBE_LOG_ERROR, "%s: missing tensor \"%s\"", tag, name);
    return nullptr;
  }
  bool type_ok = false;
  for (size_t i = 0; i < n_types; ++i) type_ok = type_ok || types[i] == t->type;
  if (!type_ok) {
    char list[192];
    size_t used = 0;
    list[0] = '\0';
    // snprintf returns the length it wanted, not what it wrote, so `used` can pass the end: 190
    // plus 6 gives 196. The loop condition then stops before the remaining size wraps around,
    // leaving a shortened but terminated list.
    for (size_t i = 0; i < n_types && used < sizeof list; ++i) {
      const int w = std::snprintf(list + used, sizeof list - used, "%s%s", i ? "," : "", ggml_type_name(types[i]));
      if (w < 0) break;
      used += static_cast<size_t>(w);
    }
    transcribe_log(TRANSCRIBE_LOG_ERROR, "%s: tensor \"%s\" type mismatch: expected one of {%s}, got %s", tag, name,
                   list, ggml_type_name(t->type));
    return nullptr;
  }
  // ggml tensors have four sizes, so a larger n_dims would index past the end of t->ne.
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
  // ggml sets unused sizes to 1. When 80 x 512 is expected, 80 x 512 x 1 passes but 80 x 512 x 3
  // is refused here, although its first two sizes match.
  for (size_t d = n_dims; d < 4; ++d) {
    if (t->ne[d] != 1) {
      transcribe_log(TRANSCRIBE_LOG_ERROR, "%s: tensor \"%s\" has unexpected non-1 ne[%zu]=%lld (rank too high)", tag,
                     name, d, static_cast<long long>(t->ne[d]));
      return nullptr;
    }
  }
  return t;
}

}  // namespace transcribe
