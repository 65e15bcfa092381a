/*
 * Writes named float arrays to disk as a raw data file plus a JSON description, and does nothing
 * until dump_init has found a target directory. That first call fixes the decision in one
 * process-wide state, which the other entry points test before they do any work. Tensors and host
 * buffers are checked by their own functions, then meet in write_item, which computes the
 * statistics and writes both files. A failed check or write ends in a warning and an early return,
 * so a dump can be absent while the program carries on.
 */
#include "dump.h"

#include <ggml-backend.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace transcribe {

namespace {

struct DumpState {
  bool initialised = false;
  bool enabled = false;
  std::string dir;
  std::vector<std::string> scopes;
};

// A function-local static is built at first use, so it does not depend on the initialisation order
// of other globals.
DumpState& state() {
  static DumpState s;
  return s;
}

bool active() { return state().initialised && state().enabled; }

void warn(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void warn(const char* fmt, ...) {
  // Longer messages are cut to 1023 characters, since vsnprintf keeps room for the terminator.
  char buf[1024];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  std::fprintf(stderr, "transcribe-debug: %s\n", buf);
}

const char* shown(const char* name) { return name != nullptr ? name : "(null)"; }

// The name becomes part of a file path, so separators, control characters and empty names are
// refused. The unsigned cast keeps bytes above 127, as in UTF-8, from comparing as negative and
// being taken for control characters.
bool unsafe_name(const char* name) {
  if (name == nullptr || *name == '\0') return true;
  for (const char* p = name; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 32 || c == '/' || c == '\\') return true;
  }
  return false;
}

// Scopes do not add up: after pushing "a." and then "b.", the item "x" becomes "b.x", so a nested
// prefix must be pushed in full.
std::string stem(const char* name) {
  const DumpState& s = state();
  return s.scopes.empty() ? std::string(name) : s.scopes.back() + name;
}

std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// JSON has no token for infinity or NaN, so these become null.
void json_number(std::ostringstream& os, double v) {
  if (std::isfinite(v)) os << v;
  else os << "null";
}

// Writes S.f32 then S.json; op names the operation in warnings.
void write_item(const char* op, const char* name, const std::string& file_stem, const std::string& json_name,
                const float* data, size_t count, const std::vector<int64_t>& shape, const char* stage) {
  // A NaN fails both comparisons and leaves min and max alone, but it turns the sum, and so the
  // mean, into NaN. The division needs count > 0, which both callers ensure.
  float mn = std::numeric_limits<float>::infinity();
  float mx = -std::numeric_limits<float>::infinity();
  double sum = 0.0;
  for (size_t i = 0; i < count; ++i) {
    const float v = data[i];
    if (v < mn) mn = v;
    if (v > mx) mx = v;
    sum += v;
  }
  const double mean = sum / static_cast<double>(count);

  const std::string base = state().dir + "/" + file_stem;
  const std::string f32_path = base + ".f32";
  {
    // Opening truncates, so a second item with the same stem replaces the first. The enclosing
    // block closes the data file before the description is begun, and a failure here returns
    // without writing a description.
    std::ofstream f(f32_path, std::ios::binary | std::ios::trunc);
    if (!f.is_open()) {
      warn("%s(\"%s\"): cannot open %s for write", op, name, f32_path.c_str());
      return;
    }
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(count * sizeof(float)));
    f.flush();
    if (!f.good()) {
      warn("%s(\"%s\"): write failed for %s", op, name, f32_path.c_str());
      return;
    }
  }

  std::ostringstream os;
  // Nine significant digits are enough to restore a float exactly.
  os << std::setprecision(9);
  os << "{\n";
  os << "  \"name\": " << json_string(json_name) << ",\n";
  if (stage != nullptr && *stage != '\0') os << "  \"stage\": " << json_string(stage) << ",\n";
  os << "  \"shape\": [";
  for (size_t i = 0; i < shape.size(); ++i) os << (i ? ", " : "") << shape[i];
  os << "],\n";
  os << "  \"dtype\": \"f32\",\n";
  os << "  \"layout\": \"row-major\",\n";
  os << "  \"min\": ";
  json_number(os, mn);
  os << ",\n  \"max\": ";
  json_number(os, mx);
  os << ",\n  \"mean\": ";
  json_number(os, mean);
  os << ",\n";
  os << "  \"source\": { \"kind\": \"cpp\" }\n";
  os << "}\n";

  const std::string json_path = base + ".json";
  std::ofstream j(json_path, std::ios::trunc);
  if (!j.is_open()) {
    warn("%s(\"%s\"): cannot open %s for write", op, name, json_path.c_str());
    return;
  }
  j << os.str();
  j.flush();
  if (!j.good()) warn("%s(\"%s\"): write failed for %s", op, name, json_path.c_str());
}

}  // namespace

bool dump_init() {
  DumpState& s = state();
  if (s.initialised) return s.enabled;
  // Set before the variable is looked at, so an unset directory is also a final decision.
  s.initialised = true;
  const char* dir = std::getenv("TRANSCRIBE_DUMP_DIR");
  if (dir != nullptr && *dir != '\0') {
    s.dir = dir;
    s.enabled = true;
    std::fprintf(stderr, "transcribe-debug: dumping tensors to %s\n", dir);
  }
  return s.enabled;
}

bool dump_enabled() { return active(); }

void dump_push_scope(const char* prefix) {
  if (!active() || prefix == nullptr) return;
  state().scopes.emplace_back(prefix);
}

void dump_pop_scope() {
  if (!active()) return;
  // A pop without a matching push is ignored, as happens when the push came before dumping was on.
  if (!state().scopes.empty()) state().scopes.pop_back();
}

void dump_mark_output(ggml_tensor* tensor) {
  if (!active()) return;
  // The output flag stops the graph allocator from reusing a tensor's memory. A view has no memory
  // of its own, so its sources need the flag too, and it must be set before the graph is
  // allocated.
  for (ggml_tensor* t = tensor; t != nullptr; t = t->view_src) ggml_set_output(t);
}

void dump_tensor(const char* name, const ggml_tensor* tensor, const char* stage) {
  if (!active()) return;
  if (tensor == nullptr) {
    warn("dump_tensor(\"%s\"): null tensor", shown(name));
    return;
  }
  if (unsafe_name(name)) {
    warn("dump_tensor: rejecting unsafe name \"%s\"", shown(name));
    return;
  }
  if (tensor->type != GGML_TYPE_F32) {
    warn("dump_tensor(\"%s\"): only fp32 supported, got %s", name, ggml_type_name(tensor->type));
    return;
  }
  const size_t nbytes = ggml_nbytes(tensor);
  if (nbytes == 0) {
    warn("dump_tensor(\"%s\"): tensor has 0 bytes", name);
    return;
  }
  if (nbytes % sizeof(float) != 0) {
    warn("dump_tensor(\"%s\"): nbytes (%zu) not a multiple of sizeof(float)", name, nbytes);
    return;
  }
  // Freed on every return below.
  std::unique_ptr<float, decltype(&std::free)> host(static_cast<float*>(std::malloc(nbytes)), &std::free);
  if (!host) {
    warn("dump_tensor(\"%s\"): malloc failed for %zu bytes", name, nbytes);
    return;
  }
  // A tensor with a buffer may live in device memory, so its bytes are fetched through the
  // back-end and not by pointer.
  if (tensor->buffer != nullptr) {
    ggml_backend_tensor_get(tensor, host.get(), 0, nbytes);
  } else if (tensor->data != nullptr) {
    std::memcpy(host.get(), tensor->data, nbytes);  // a tensor of a plain CPU context
  } else {
    warn("dump_tensor(\"%s\"): tensor has no data", name);
    return;
  }
  // Trailing dimensions of 1 are dropped but at least one is kept. ggml puts the fastest-varying
  // dimension first, so the order is reversed for row-major: ne = {80, 300, 1, 1} gives the shape
  // [300, 80].
  int n = GGML_MAX_DIMS;
  while (n > 1 && tensor->ne[n - 1] == 1) --n;
  std::vector<int64_t> shape;
  for (int i = n - 1; i >= 0; --i) shape.push_back(tensor->ne[i]);
  write_item("dump_tensor", name, stem(name), name, host.get(), nbytes / sizeof(float), shape, stage);
}

void dump_host_f32(const char* name, const float* data, int64_t count, const int64_t* shape, int32_t rank,
                   const char* stage) {
  if (!active()) return;
  if (data == nullptr || count <= 0) {
    warn("dump_host_f32(\"%s\"): null data or zero elements", shown(name));
    return;
  }
  if (unsafe_name(name)) {
    warn("dump_host_f32: rejecting unsafe name \"%s\"", shown(name));
    return;
  }
  if (shape == nullptr || rank <= 0) {
    warn("dump_host_f32(\"%s\"): missing shape", name);
    return;
  }
  int64_t product = 1;
  bool overflow = false;
  for (int32_t i = 0; i < rank; ++i) {
    if (shape[i] <= 0) {
      warn("dump_host_f32(\"%s\"): non-positive shape[%d]=%lld", name, i, static_cast<long long>(shape[i]));
      return;
    }
    // After an overflow the product is no longer used, but the loop goes on so that a later
    // non-positive dimension is still reported.
    if (!overflow && __builtin_mul_overflow(product, shape[i], &product)) overflow = true;
  }
  if (overflow || product != count) {
    // an overflowing product can never equal a real count
    warn("dump_host_f32(\"%s\"): shape product %lld != n_elem %lld", name,
         overflow ? -1LL : static_cast<long long>(product), static_cast<long long>(count));
    return;
  }
  const std::string s = stem(name);
  write_item("dump_host_f32", name, s, s, data, static_cast<size_t>(count), std::vector<int64_t>(shape, shape + rank),
             stage);
}

// The next dump_init reads the environment again.
void dump_reset_for_tests() {
  DumpState& s = state();
  s.initialised = false;
  s.enabled = false;
  s.dir.clear();
  s.scopes.clear();
}

}  // namespace transcribe
