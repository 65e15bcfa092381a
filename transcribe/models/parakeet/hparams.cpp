/*
 * Turns a model file's GGUF keys into a ParakeetHparams and refuses values that the rest of the
 * program could not run with. read_parakeet_hparams wraps the context in Keys, passes one hp
 * through the read_ functions, which fill it and settle defaults, then through the check_
 * functions, which only read it. The first failure logs one message and gives TRANSCRIBE_ERR_GGUF,
 * leaving hp partly filled. The order matters: the bounds divide by a hop length and the segmenter
 * check multiplies by a sample rate that earlier checks have shown to be positive. Two further
 * functions derive the mel front-end's settings and the subsampled size from a filled hp.
 */
#include "models/parakeet/hparams.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "logging.h"
#include "frontend.h"
#include "gguf.h"

namespace transcribe::parakeet {
namespace {

// What a raw read found under a key.
enum class Found { absent, read, wrong_type };

// Reads one file's keys with the uniform messages; every failure logs and
// gives TRANSCRIBE_ERR_GGUF, so the caller can stop at the first one.
class Keys {
 public:
  // Keeps the pointer without owning it: the context must outlive this object. Strings and arrays
  // are copied out by the readers, so hp itself does not depend on the context afterwards.
  explicit Keys(const gguf_context* ctx) : ctx_(ctx) {}

  // Tells only that the key is present, whatever its type. The optional sections use it as their
  // switch, and the typed read that follows reports a wrong type.
  bool has(const std::string& key) const { return find(key) >= 0; }

  // The stored type must match exactly: an INT32 of the same value counts as missing. The type is
  // tested before the value is taken because gguf's typed getters expect the caller to have done
  // so. On failure out keeps its old value.
  transcribe_status required_u32(const std::string& key, uint32_t& out) const {
    const int64_t id = find(key);
    if (id < 0 || gguf_get_kv_type(ctx_, id) != GGUF_TYPE_UINT32) return missing(key);
    out = gguf_get_val_u32(ctx_, id);
    return TRANSCRIBE_OK;
  }

  // Takes FLOAT32 only, with no conversion from FLOAT64 or from integers. NaN and infinities pass
  // through here and are left for the checks to refuse.
  transcribe_status required_f32(const std::string& key, float& out) const {
    const int64_t id = find(key);
    if (id < 0 || gguf_get_kv_type(ctx_, id) != GGUF_TYPE_FLOAT32) return missing(key);
    out = gguf_get_val_f32(ctx_, id);
    return TRANSCRIBE_OK;
  }

  // An empty string is accepted as a value; the callers compare the text against the names they
  // support.
  transcribe_status required_string(const std::string& key, std::string& out) const {
    const int64_t id = find(key);
    if (id < 0 || gguf_get_kv_type(ctx_, id) != GGUF_TYPE_STRING) return missing(key);
    const char* s = gguf_get_val_str(ctx_, id);
    if (s == nullptr) return missing(key);
    out = s;
    return TRANSCRIBE_OK;
  }

  // The default stands in for an absent key only. A key present with another type is an error, so
  // a badly written file is not silently run with the default.
  transcribe_status optional_bool(const std::string& key, bool& out, bool dflt) const {
    const int64_t id = find(key);
    if (id < 0) {
      out = dflt;
      return TRANSCRIBE_OK;
    }
    if (gguf_get_kv_type(ctx_, id) != GGUF_TYPE_BOOL) return wrong_optional(key);
    out = gguf_get_val_bool(ctx_, id);
    return TRANSCRIBE_OK;
  }

  // Same rule as optional_bool: only INT32 is taken, so a count stored as UINT32 fails here.
  // Several callers pass -1 as the default, meaning that the file gives no value.
  transcribe_status optional_i32(const std::string& key, int32_t& out, int32_t dflt) const {
    const int64_t id = find(key);
    if (id < 0) {
      out = dflt;
      return TRANSCRIBE_OK;
    }
    if (gguf_get_kv_type(ctx_, id) != GGUF_TYPE_INT32) return wrong_optional(key);
    out = gguf_get_val_i32(ctx_, id);
    return TRANSCRIBE_OK;
  }

  // dflt is copied into the string and so must not be null. A wrong type and a null value both end
  // as the same error, through the null s.
  transcribe_status optional_string(const std::string& key, std::string& out, const char* dflt) const {
    const int64_t id = find(key);
    if (id < 0) {
      out = dflt;
      return TRANSCRIBE_OK;
    }
    const char* s = gguf_get_kv_type(ctx_, id) == GGUF_TYPE_STRING ? gguf_get_val_str(ctx_, id) : nullptr;
    if (s == nullptr) return wrong_optional(key);
    out = s;
    return TRANSCRIBE_OK;
  }

  // The raw readers tell a key absent, read, or present with another type,
  // and write the output only when read.
  Found u32(const std::string& key, uint32_t& out) const {
    // Logs nothing, unlike the functions above. That lets a caller keep a default already in out
    // when the key is absent and word its own message for a wrong type.
    const int64_t id = find(key);
    if (id < 0) return Found::absent;
    if (gguf_get_kv_type(ctx_, id) != GGUF_TYPE_UINT32) return Found::wrong_type;
    out = gguf_get_val_u32(ctx_, id);
    return Found::read;
  }

  // INT32 or UINT32, kept as a signed 32-bit number.
  Found integer(const std::string& key, int32_t& out) const {
    const int64_t id = find(key);
    if (id < 0) return Found::absent;
    switch (gguf_get_kv_type(ctx_, id)) {
      case GGUF_TYPE_INT32: out = gguf_get_val_i32(ctx_, id); return Found::read;
      // Values above INT32_MAX wrap to negative ones: 4294967295 stored as UINT32 reads as -1, the
      // same as a signed -1.
      case GGUF_TYPE_UINT32: out = static_cast<int32_t>(gguf_get_val_u32(ctx_, id)); return Found::read;
      default: return Found::wrong_type;
    }
  }

  Found i32_array(const std::string& key, std::vector<int32_t>& out) const {
    const int64_t id = find(key);
    if (id < 0) return Found::absent;
    // The key's own type is only ARRAY; the element type is a separate query, made after it
    // because it has a meaning only for arrays.
    if (gguf_get_kv_type(ctx_, id) != GGUF_TYPE_ARRAY || gguf_get_arr_type(ctx_, id) != GGUF_TYPE_INT32)
      return Found::wrong_type;
    const size_t n = gguf_get_arr_n(ctx_, id);
    const auto* data = static_cast<const int32_t*>(gguf_get_arr_data(ctx_, id));
    // A null pointer is fine for an empty array, where the assign below just empties out. With
    // elements to copy it would be read from, so it is turned into a failure first.
    if (n > 0 && data == nullptr) return Found::wrong_type;
    out.assign(data, data + n);
    return Found::read;
  }

  Found string_array(const std::string& key, std::vector<std::string>& out) const {
    const int64_t id = find(key);
    if (id < 0) return Found::absent;
    if (gguf_get_kv_type(ctx_, id) != GGUF_TYPE_ARRAY || gguf_get_arr_type(ctx_, id) != GGUF_TYPE_STRING)
      return Found::wrong_type;
    const size_t n = gguf_get_arr_n(ctx_, id);
    // Collected in a local vector so that a null string halfway leaves out as it was; out is
    // replaced only once all n strings are read. Strings have to be fetched one by one, since gguf
    // does not give string arrays as one flat block.
    std::vector<std::string> read;
    read.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      const char* s = gguf_get_arr_str(ctx_, id, i);
      if (s == nullptr) return Found::wrong_type;
      read.emplace_back(s);
    }
    out = std::move(read);
    return Found::read;
  }

 private:
  // Gives the key's index, or a negative number when it is absent. Index 0 is a valid hit, which
  // is why callers test for below zero.
  int64_t find(const std::string& key) const { return gguf_find_key(ctx_, key.c_str()); }

  // Absent and wrongly typed share one message, because for a required key both mean that the file
  // cannot be used.
  static transcribe_status missing(const std::string& key) {
    transcribe_log(TRANSCRIBE_LOG_ERROR, "%s: required KV \"%s\" missing or wrong type", "parakeet", key.c_str());
    return TRANSCRIBE_ERR_GGUF;
  }

  static transcribe_status wrong_optional(const std::string& key) {
    transcribe_log(TRANSCRIBE_LOG_ERROR, "%s: optional KV \"%s\" has wrong type", "parakeet", key.c_str());
    return TRANSCRIBE_ERR_GGUF;
  }

  // Not owned and never null: read_parakeet_hparams turns a null context away before it builds a
  // Keys.
  const gguf_context* ctx_;
};

// Key prefixes, joined with the short names in the tables below. They are built during static
// initialisation, so nothing here should be called from another file's static initialiser, which
// may run earlier.
const std::string kEnc = "stt.parakeet.encoder.";
const std::string kPar = "stt.parakeet.";
const std::string kFront = "stt.frontend.";

// Declared apart from its definition because GCC does not take the attribute on a definition in
// this position. With it the compiler checks each call's arguments against its format string.
transcribe_status fail(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Returns the error status so that a check can log and leave in one statement. A message longer
// than 1023 characters is cut, not overrun. The finished text goes to the log through "%s", so a
// percent sign that came from a string in the file is not read as a format a second time.
transcribe_status fail(const char* fmt, ...) {
  char text[1024];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  transcribe_log(TRANSCRIBE_LOG_ERROR, "%s", text);
  return TRANSCRIBE_ERR_GGUF;
}

// A segmenter second value as the long-form run sees it: printed with %.6g
// and read back, so 0.1f becomes the double nearest 0.1.
double seconds_as_run(float v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6g", static_cast<double>(v));
  return std::strtod(text, nullptr);
}

// Clearing the lowest set bit leaves zero only when there was one bit: 512 & 511 is 0, while 400 &
// 399 is 384. Zero would pass that test too, hence the separate condition.
bool is_power_of_two(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Fills the encoder fields and ties them together where one key depends on another; ranges are
// left to check_encoder and check_bounds. The left and right context must be read before the list
// of choices, which is compared with them or built from them.
transcribe_status read_encoder(const Keys& keys, ParakeetHparams& hp) {
  struct {
    const char* name;
    uint32_t* field;
  } const required[] = {
      {"n_layers", &hp.n_layers},
      {"d_model", &hp.d_model},
      {"n_heads", &hp.n_heads},
      {"d_ff", &hp.d_ff},
      {"conv_kernel", &hp.conv_kernel},
      {"subsampling_factor", &hp.subsampling_factor},
      {"subsampling_channels", &hp.subsampling_channels},
      {"pos_emb_max_len", &hp.pos_emb_max_len},
  };
  // Stops at the first key that fails, so a file lacking several reports one of them. The table
  // holds pointers into hp, which means the fields before the failing one are already written.
  for (const auto& r : required) {
    if (keys.required_u32(kEnc + r.name, *r.field) != TRANSCRIBE_OK) return TRANSCRIBE_ERR_GGUF;
  }
  if (keys.optional_bool(kEnc + "use_bias", hp.use_bias, false) != TRANSCRIBE_OK) return TRANSCRIBE_ERR_GGUF;
  if (keys.optional_bool(kEnc + "xscaling", hp.xscaling, false) != TRANSCRIBE_OK) return TRANSCRIBE_ERR_GGUF;
  if (keys.optional_i32(kEnc + "att_context_left", hp.att_context_left, -1) != TRANSCRIBE_OK)
    return TRANSCRIBE_ERR_GGUF;
  if (keys.optional_i32(kEnc + "att_context_right", hp.att_context_right, -1) != TRANSCRIBE_OK)
    return TRANSCRIBE_ERR_GGUF;

  std::vector<int32_t> flat;
  // Whichever way this goes, a success leaves at least one choice and the first one equals
  // (att_context_left, att_context_right). An absent list becomes that single pair.
  switch (keys.i32_array(kEnc + "att_context_size_choices", flat)) {
    case Found::absent: hp.att_context_size_choices = {{hp.att_context_left, hp.att_context_right}}; break;
    case Found::wrong_type:
      return fail("parakeet: stt.parakeet.encoder.att_context_size_choices has wrong type (expected int32 array)");
    default:
      // The list is flat, two numbers to a choice: [70, 0, 70, 6] gives (70, 0) and (70, 6), and
      // then att_context_left and att_context_right must be 70 and 0. Three numbers, or none, are
      // refused.
      if (flat.empty() || flat.size() % 2 != 0) {
        return fail("parakeet: stt.parakeet.encoder.att_context_size_choices has odd length %zu (expected pairs)",
                    flat.size());
      }
      hp.att_context_size_choices.clear();
      for (size_t i = 0; i < flat.size(); i += 2) hp.att_context_size_choices.emplace_back(flat[i], flat[i + 1]);
      if (hp.att_context_size_choices[0] != std::make_pair(hp.att_context_left, hp.att_context_right)) {
        return fail(
            "parakeet: att_context_size_choices[0] = (%d, %d) but att_context_left/right = (%d, %d); "
            "GGUF is inconsistent",
            flat[0], flat[1], hp.att_context_left, hp.att_context_right);
      }
  }

  struct {
    const char* name;
    std::vector<int32_t>* field;
  } const chunks[] = {
      {"att_chunk_left_choices", &hp.att_chunk_left_choices},
      {"att_chunk_chunk_choices", &hp.att_chunk_chunk_choices},
      {"att_chunk_right_choices", &hp.att_chunk_right_choices},
  };
  for (const auto& c : chunks) {
    const std::string key = kEnc + c.name;
    // i32_array leaves its output alone when the key is absent, so the clear is what makes absent
    // mean empty rather than whatever hp held before.
    c.field->clear();
    if (keys.i32_array(key, *c.field) == Found::wrong_type) {
      return fail("parakeet: %s has wrong type (expected int32 array)", key.c_str());
    }
  }

  std::string style;
  if (keys.optional_string(kEnc + "att_context_style", style, "regular") != TRANSCRIBE_OK) return TRANSCRIBE_ERR_GGUF;
  if (style == "regular") {
    hp.att_context_style = AttContextStyle::regular;
  } else if (style == "chunked_limited") {
    hp.att_context_style = AttContextStyle::chunked_limited;
  } else if (style == "chunked_limited_with_rc") {
    hp.att_context_style = AttContextStyle::chunked_limited_with_rc;
    // The other two styles accept empty lists. This one needs an entry in each of the three, and
    // the test can only come here because the lists are read before the style is known.
    if (hp.att_chunk_left_choices.empty() || hp.att_chunk_chunk_choices.empty() || hp.att_chunk_right_choices.empty()) {
      return fail(
          "parakeet: att_context_style=chunked_limited_with_rc requires non-empty "
          "att_chunk_{left,chunk,right}_choices arrays in the GGUF; got %zu/%zu/%zu entries",
          hp.att_chunk_left_choices.size(), hp.att_chunk_chunk_choices.size(), hp.att_chunk_right_choices.size());
    }
  } else {
    return fail(
        "parakeet: unsupported att_context_style \"%s\" (allowed: regular, chunked_limited, "
        "chunked_limited_with_rc)",
        style.c_str());
  }

  // -1 on either side means that no explicit padding is given. check_encoder then asks for an odd
  // kernel instead of a matching sum.
  if (keys.optional_i32(kEnc + "conv_context_left", hp.conv_context_left, -1) != TRANSCRIBE_OK)
    return TRANSCRIBE_ERR_GGUF;
  if (keys.optional_i32(kEnc + "conv_context_right", hp.conv_context_right, -1) != TRANSCRIBE_OK)
    return TRANSCRIBE_ERR_GGUF;

  std::string norm;
  if (keys.optional_string(kEnc + "conv_norm_type", norm, "batch_norm") != TRANSCRIBE_OK) return TRANSCRIBE_ERR_GGUF;
  if (norm == "batch_norm") {
    hp.conv_norm_type = ConvNormType::batch_norm;
  } else if (norm == "layer_norm") {
    hp.conv_norm_type = ConvNormType::layer_norm;
  } else {
    return fail("parakeet: unsupported conv_norm_type \"%s\" (allowed: batch_norm, layer_norm)", norm.c_str());
  }

  // These three default to 0, not -1, and their values are not range-checked here.
  const std::string streaming = kEnc + "streaming.";
  if (keys.optional_i32(streaming + "pre_encode_cache_size", hp.pre_encode_cache_size, 0) != TRANSCRIBE_OK)
    return TRANSCRIBE_ERR_GGUF;
  if (keys.optional_i32(streaming + "drop_extra_pre_encoded", hp.drop_extra_pre_encoded, 0) != TRANSCRIBE_OK)
    return TRANSCRIBE_ERR_GGUF;
  if (keys.optional_i32(streaming + "sampling_frames_first", hp.sampling_frames_first, 0) != TRANSCRIBE_OK)
    return TRANSCRIBE_ERR_GGUF;
  return TRANSCRIBE_OK;
}

// Reads only the keys that the head needs, from fewest to most: ctc leaves first, then rnnt, then
// tdt. Fields past the exit keep what hp held, so code that reads them must look at head_kind
// first, as check_head does.
transcribe_status read_head(const Keys& keys, ParakeetHparams& hp) {
  std::string head;
  if (keys.optional_string(kPar + "head_kind", head, "tdt") != TRANSCRIBE_OK) return TRANSCRIBE_ERR_GGUF;
  if (head == "tdt") {
    hp.head_kind = HeadKind::tdt;
  } else if (head == "rnnt") {
    hp.head_kind = HeadKind::rnnt;
  } else if (head == "ctc") {
    hp.head_kind = HeadKind::ctc;
  } else {
    return fail("parakeet: unsupported head_kind \"%s\" (allowed: tdt, rnnt, ctc)", head.c_str());
  }

  // Cleared before the early exits, so ctc and rnnt end with no durations. check_bounds loops over
  // the list for every kind of head and relies on that.
  hp.durations.clear();
  if (hp.head_kind == HeadKind::ctc) {
    hp.max_symbols = 0;
    return TRANSCRIBE_OK;
  }
  if (keys.required_u32(kPar + "predictor.hidden", hp.pred_hidden) != TRANSCRIBE_OK) return TRANSCRIBE_ERR_GGUF;
  if (keys.required_u32(kPar + "predictor.n_layers", hp.pred_n_layers) != TRANSCRIBE_OK) return TRANSCRIBE_ERR_GGUF;
  if (keys.required_u32(kPar + "predictor.vocab", hp.pred_vocab) != TRANSCRIBE_OK) return TRANSCRIBE_ERR_GGUF;
  if (keys.required_u32(kPar + "joint.hidden", hp.joint_hidden) != TRANSCRIBE_OK) return TRANSCRIBE_ERR_GGUF;
  if (keys.required_u32(kPar + "joint.num_extra_outputs", hp.num_extra_outputs) != TRANSCRIBE_OK)
    return TRANSCRIBE_ERR_GGUF;
  if (keys.required_string(kPar + "joint.activation", hp.joint_activation) != TRANSCRIBE_OK) return TRANSCRIBE_ERR_GGUF;

  // The value for rnnt, which has no key of its own for it here, and replaced below for tdt.
  hp.max_symbols = 10;
  if (hp.head_kind == HeadKind::rnnt) return TRANSCRIBE_OK;

  // Compared with read rather than switched over: for a tdt head an absent list is as fatal as one
  // of another type. An empty array still counts as read and is refused in check_head.
  if (keys.i32_array(kPar + "tdt.durations", hp.durations) != Found::read) {
    return fail("parakeet: required KV \"stt.parakeet.tdt.durations\" missing or wrong type (head_kind=tdt)");
  }
  uint32_t max_symbols = 10;
  switch (keys.u32(kPar + "tdt.max_symbols", max_symbols)) {
    case Found::wrong_type: return fail("parakeet: optional KV \"stt.parakeet.tdt.max_symbols\" has wrong type");
    // Covers both absent and read, since u32 writes only when it reads and the local already holds
    // 10. A value above INT32_MAX turns negative in the cast and is then caught by the max_symbols
    // < 0 test in check_head.
    default: hp.max_symbols = static_cast<int32_t>(max_symbols);
  }
  return TRANSCRIBE_OK;
}

// Every key here is required, with no defaults. Whether the names and numbers are supported is
// decided in check_frontend.
transcribe_status read_frontend(const Keys& keys, ParakeetHparams& hp) {
  if (keys.required_string(kFront + "type", hp.frontend_type) != TRANSCRIBE_OK) return TRANSCRIBE_ERR_GGUF;
  struct {
    const char* name;
    uint32_t* field;
  } const ints[] = {
      {"num_mels", &hp.num_mels},     {"sample_rate", &hp.sample_rate}, {"n_fft", &hp.n_fft},
      {"win_length", &hp.win_length}, {"hop_length", &hp.hop_length},
  };
  for (const auto& i : ints) {
    if (keys.required_u32(kFront + i.name, *i.field) != TRANSCRIBE_OK) return TRANSCRIBE_ERR_GGUF;
  }
  if (keys.required_string(kFront + "window", hp.window) != TRANSCRIBE_OK) return TRANSCRIBE_ERR_GGUF;
  if (keys.required_string(kFront + "normalize", hp.normalize) != TRANSCRIBE_OK) return TRANSCRIBE_ERR_GGUF;
  struct {
    const char* name;
    float* field;
  } const numbers[] = {
      {"dither", &hp.dither},
      {"pre_emphasis", &hp.pre_emphasis},
      {"f_min", &hp.f_min},
      {"f_max", &hp.f_max},
  };
  for (const auto& n : numbers) {
    if (keys.required_f32(kFront + n.name, *n.field) != TRANSCRIBE_OK) return TRANSCRIBE_ERR_GGUF;
  }
  return TRANSCRIBE_OK;
}

// Optional as a whole, keyed on num_prompts: absent or 0 leaves has_prompt untouched and skips the
// rest. Once there is a prompt, its keys are required except auto_id. Unlike the other readers
// this one also does its own range checks, so no check_prompt follows.
transcribe_status read_prompt(const Keys& keys, ParakeetHparams& hp) {
  const std::string p = kPar + "prompt.";
  if (!keys.has(p + "num_prompts")) return TRANSCRIBE_OK;
  if (keys.required_u32(p + "num_prompts", hp.num_prompts) != TRANSCRIBE_OK) return TRANSCRIBE_ERR_GGUF;
  if (hp.num_prompts < 1) return TRANSCRIBE_OK;

  hp.has_prompt = true;
  if (keys.required_u32(p + "hidden", hp.prompt_hidden) != TRANSCRIBE_OK) return TRANSCRIBE_ERR_GGUF;
  if (keys.required_string(p + "field", hp.prompt_field) != TRANSCRIBE_OK) return TRANSCRIBE_ERR_GGUF;
  if (keys.required_string(p + "activation", hp.prompt_activation) != TRANSCRIBE_OK) return TRANSCRIBE_ERR_GGUF;

  switch (keys.string_array(p + "dictionary.locales", hp.prompt_locales)) {
    case Found::absent:
      return fail("parakeet: stt.parakeet.prompt.dictionary.locales is required when prompt.num_prompts > 0");
    case Found::wrong_type:
      return fail("parakeet: stt.parakeet.prompt.dictionary.locales has wrong type (expected string array)");
    default: break;
  }
  switch (keys.i32_array(p + "dictionary.indices", hp.prompt_indices)) {
    case Found::absent:
      return fail("parakeet: stt.parakeet.prompt.dictionary.indices is required when prompt.num_prompts > 0");
    case Found::wrong_type:
      return fail("parakeet: stt.parakeet.prompt.dictionary.indices has wrong type (expected int32 array)");
    default: break;
  }
  // The two arrays are parallel: entry i of the indices belongs to locale i. Unequal lengths would
  // leave an entry without its partner.
  if (hp.prompt_locales.size() != hp.prompt_indices.size()) {
    return fail("parakeet: prompt dictionary locales/indices length mismatch (%zu vs %zu)", hp.prompt_locales.size(),
                hp.prompt_indices.size());
  }

  // Set first because integer writes only on a read. An absent key therefore ends as -1, the same
  // as a file that states -1.
  hp.prompt_auto_id = -1;
  // The id may be -1, so a signed value is accepted beside UINT32.
  if (keys.integer(p + "auto_id", hp.prompt_auto_id) == Found::wrong_type) {
    return fail("parakeet: required KV \"%s\" missing or wrong type", (p + "auto_id").c_str());
  }

  const int32_t n = static_cast<int32_t>(hp.num_prompts);
  if (hp.prompt_activation != "relu") {
    return fail("parakeet: unsupported prompt activation \"%s\" (only \"relu\" is implemented)",
                hp.prompt_activation.c_str());
  }
  // Tested as a signed number, so that both 0 and anything above INT32_MAX fail in one comparison.
  if (static_cast<int32_t>(hp.prompt_hidden) < 1) {
    return fail("parakeet: prompt.hidden must be > 0 (got %d)", static_cast<int32_t>(hp.prompt_hidden));
  }
  // With num_prompts 4 the indices 0 to 3 pass and 4 fails. Two locales may share an index;
  // duplicates are not refused.
  for (const int32_t index : hp.prompt_indices) {
    if (index < 0 || index >= n) return fail("parakeet: prompt dictionary index %d out of range [0, %d)", index, n);
  }
  // Only the upper end is tested, because -1 has to pass as the value for no automatic prompt
  // entry.
  if (hp.prompt_auto_id >= n) {
    return fail("parakeet: prompt.auto_id %d out of range [0, %d)", hp.prompt_auto_id, n);
  }
  return TRANSCRIBE_OK;
}

// vad.hidden is the switch: without it the segmenter keys are not looked at either. With it all of
// them are required, and has_vad_head then turns on the checks in check_bounds and
// check_segmenter.
transcribe_status read_vad(const Keys& keys, ParakeetHparams& hp) {
  if (!keys.has(kPar + "vad.hidden")) return TRANSCRIBE_OK;
  hp.has_vad_head = true;
  std::string activation;
  if (keys.required_u32(kPar + "vad.hidden", hp.vad_hidden) != TRANSCRIBE_OK) return TRANSCRIBE_ERR_GGUF;
  if (keys.required_u32(kPar + "vad.context_kernel", hp.vad_context_kernel) != TRANSCRIBE_OK)
    return TRANSCRIBE_ERR_GGUF;
  if (keys.required_string(kPar + "vad.activation", activation) != TRANSCRIBE_OK) return TRANSCRIBE_ERR_GGUF;
  struct {
    const char* key;
    float* field;
  } const numbers[] = {
      {"vad.speech_threshold", &hp.speech_threshold},
      {"vad.min_speech_seconds", &hp.min_speech_seconds},
      {"vad.min_gap_seconds", &hp.min_gap_seconds},
      {"segmenter.max_segment_seconds", &hp.max_segment_seconds},
      {"segmenter.min_segment_seconds", &hp.min_segment_seconds},
      {"segmenter.min_pause_seconds", &hp.min_pause_seconds},
      {"segmenter.scan_block_seconds", &hp.scan_block_seconds},
  };
  for (const auto& n : numbers) {
    if (keys.required_f32(kPar + n.key, *n.field) != TRANSCRIBE_OK) return TRANSCRIBE_ERR_GGUF;
  }
  const auto hidden = static_cast<int32_t>(hp.vad_hidden);
  const auto kernel = static_cast<int32_t>(hp.vad_context_kernel);
  // An odd kernel has a middle tap with as many taps on each side: 5 gives two before and two
  // after. A scan block must hold at least one segment of maximum length. The comparisons are
  // written in the accepting sense, so a NaN among these seconds makes accepted false.
  const bool accepted = activation == "silu" && hidden >= 1 && kernel >= 1 && kernel % 2 == 1 &&
                        hp.max_segment_seconds > hp.min_segment_seconds &&
                        hp.scan_block_seconds >= hp.max_segment_seconds;
  if (!accepted) {
    return fail("parakeet: unsupported vad/segmenter config (activation \"%s\", hidden %d, kernel %d)",
                activation.c_str(), hidden, kernel);
  }
  return TRANSCRIBE_OK;
}

// An absent key and an empty list both mean no speaker kernels and are not errors; the type of the
// kernels is required only when a layer is listed.
transcribe_status read_speaker_kernels(const Keys& keys, ParakeetHparams& hp) {
  const std::string key = kEnc + "spk_kernel_layers";
  if (!keys.has(key)) return TRANSCRIBE_OK;
  // The key is known to exist at this point, so anything other than read can only be a wrong type,
  // as the message says.
  if (keys.i32_array(key, hp.spk_kernel_layers) != Found::read) {
    return fail("parakeet: stt.parakeet.encoder.spk_kernel_layers has wrong type (expected int32 array)");
  }
  if (hp.spk_kernel_layers.empty()) return TRANSCRIBE_OK;
  hp.has_spk_kernel = true;
  if (keys.required_string(kEnc + "spk_kernel_type", hp.spk_kernel_type) != TRANSCRIBE_OK) return TRANSCRIBE_ERR_GGUF;
  if (hp.spk_kernel_type != "ff") {
    return fail("parakeet: unsupported spk_kernel_type \"%s\" (only \"ff\" is implemented)",
                hp.spk_kernel_type.c_str());
  }
  if (keys.optional_bool(kEnc + "add_bg_spk_kernel", hp.add_bg_spk_kernel, false) != TRANSCRIBE_OK)
    return TRANSCRIBE_ERR_GGUF;
  for (const int32_t layer : hp.spk_kernel_layers) {
    if (layer != 0)
      return fail("parakeet: spk_kernel_layers entry %d unsupported (only layer-0 injection implemented)", layer);
  }
  return TRANSCRIBE_OK;
}

// Runs before anything divides by these values: the positive test comes ahead of the modulo by
// n_heads. The cast makes it refuse 0 and also numbers above INT32_MAX, which later code would see
// as negative.
transcribe_status check_encoder(const ParakeetHparams& hp) {
  const uint32_t values[] = {
      hp.n_layers, hp.d_model, hp.n_heads, hp.d_ff, hp.conv_kernel, hp.subsampling_factor, hp.subsampling_channels};
  for (const uint32_t v : values) {
    if (static_cast<int32_t>(v) < 1) return fail("parakeet: encoder hparams must be positive");
  }
  if (hp.d_model % hp.n_heads != 0) {
    return fail("parakeet: encoder d_model (%d) not divisible by n_heads (%d)", static_cast<int32_t>(hp.d_model),
                static_cast<int32_t>(hp.n_heads));
  }
  // The depthwise convolution must keep the frame count: T + l + r - K + 1 = T.
  const auto kernel = static_cast<int32_t>(hp.conv_kernel);
  // For K = 9 the pairs (4, 4) and (8, 0) both add up to 8 and keep T frames; (8, 1) would give T
  // + 1. The sum is taken in 64 bits because two large int32 values could overflow. If either side
  // is negative the padding is symmetric, (K - 1) / 2 each, which is whole only for an odd K.
  if (hp.conv_context_left >= 0 && hp.conv_context_right >= 0) {
    if (static_cast<int64_t>(hp.conv_context_left) + hp.conv_context_right != kernel - 1) {
      return fail("parakeet: encoder conv_context_left/right (%d, %d) must add up to conv_kernel - 1 (%d)",
                  hp.conv_context_left, hp.conv_context_right, kernel - 1);
    }
  } else if (kernel % 2 == 0) {
    return fail(
        "parakeet: encoder conv_kernel (%d) must be odd for symmetric convolution padding "
        "(or give conv_context_left/right)",
        kernel);
  }
  return TRANSCRIBE_OK;
}

// A ctc head has no predictor or joint, and read_head left those fields unread, so they must not
// be judged.
transcribe_status check_head(const ParakeetHparams& hp) {
  if (hp.head_kind == HeadKind::ctc) return TRANSCRIBE_OK;
  if (static_cast<int32_t>(hp.pred_hidden) < 1 || static_cast<int32_t>(hp.pred_n_layers) < 1 ||
      static_cast<int32_t>(hp.pred_vocab) < 2) {
    return fail("parakeet: predictor hparams must be positive");
  }
  const auto extra = static_cast<int32_t>(hp.num_extra_outputs);
  if (static_cast<int32_t>(hp.joint_hidden) < 1 || extra < 0) return fail("parakeet: joint hparams invalid");
  const std::string& act = hp.joint_activation;
  if (act != "relu" && act != "sigmoid" && act != "tanh") {
    return fail("parakeet: unsupported joint activation \"%s\" (only relu, sigmoid, tanh are implemented)",
                act.c_str());
  }
  if (hp.head_kind == HeadKind::rnnt) {
    if (extra != 0) return fail("parakeet: head_kind=rnnt requires joint.num_extra_outputs=0 (got %d)", extra);
    return TRANSCRIBE_OK;
  }
  if (hp.durations.empty()) return fail("parakeet: stt.parakeet.tdt.durations must be non-empty (head_kind=tdt)");
  // Each duration has its own extra joint output: durations [0, 1, 2, 3, 4] need num_extra_outputs
  // of 5. For rnnt the count must be 0. Since the list is not empty here, a tdt head with 0 extra
  // outputs fails too.
  if (hp.durations.size() != hp.num_extra_outputs) {
    return fail("parakeet: stt.parakeet.tdt.durations length (%zu) must equal joint.num_extra_outputs (%d)",
                hp.durations.size(), extra);
  }
  for (const int32_t d : hp.durations) {
    // Zero is allowed, meaning that the decoder stays on the same frame; a negative one would step
    // back in time.
    if (d < 0) return fail("parakeet: stt.parakeet.tdt.durations contains negative value %d", d);
  }
  if (hp.max_symbols < 0) return fail("parakeet: stt.parakeet.tdt.max_symbols must be >= 0 (got %d)", hp.max_symbols);
  return TRANSCRIBE_OK;
}

// Makes hop_length and sample_rate positive, which check_bounds and check_segmenter need for their
// divisions and products.
transcribe_status check_frontend(const ParakeetHparams& hp) {
  const uint32_t dims[] = {hp.num_mels, hp.sample_rate, hp.n_fft, hp.win_length, hp.hop_length};
  for (const uint32_t v : dims) {
    if (static_cast<int32_t>(v) < 1) return fail("parakeet: frontend dimensions must be positive");
  }
  // The window has to fit inside one FFT frame; a shorter one is accepted.
  if (hp.win_length > hp.n_fft) {
    return fail("parakeet: frontend win_length (%d) > n_fft (%d)", static_cast<int32_t>(hp.win_length),
                static_cast<int32_t>(hp.n_fft));
  }
  // Negated as a whole, so that a NaN in either limit fails, which testing for the bad cases one
  // by one would miss. An infinite f_max gets through here and is stopped by the isfinite test in
  // check_bounds.
  if (!(hp.f_min >= 0.0f && hp.f_min < hp.f_max)) {
    return fail("parakeet: frontend mel band invalid: f_min=%f f_max=%f", static_cast<double>(hp.f_min),
                static_cast<double>(hp.f_max));
  }
  if (!(hp.dither >= 0.0f))
    return fail("parakeet: frontend dither must be >= 0 (got %f)", static_cast<double>(hp.dither));
  if (hp.frontend_type != "mel")
    return fail("parakeet: unsupported frontend type \"%s\" (only \"mel\")", hp.frontend_type.c_str());
  if (hp.window != "hann") {
    return fail("parakeet: unsupported frontend window \"%s\" (only \"hann\" is implemented)", hp.window.c_str());
  }
  if (hp.normalize != "per_feature" && hp.normalize != "none") {
    return fail(
        "parakeet: unsupported frontend normalize \"%s\" (only \"per_feature\" and \"none\" are "
        "implemented)",
        hp.normalize.c_str());
  }
  if (!is_power_of_two(hp.n_fft)) {
    return fail("parakeet: frontend n_fft (%d) must be a power of 2 (radix-2 FFT requirement)",
                static_cast<int32_t>(hp.n_fft));
  }
  return TRANSCRIBE_OK;
}

// The long-form cutter advances by whole samples: a segment limit, a cut or
// a scan block that rounds to nothing would make it loop forever.
transcribe_status check_segmenter(const ParakeetHparams& hp) {
  // Without a VAD head the segmenter fields were never read, so there is nothing to judge.
  if (!hp.has_vad_head) return TRANSCRIBE_OK;
  const double rate = hp.sample_rate;
  const double max_segment = seconds_as_run(hp.max_segment_seconds);
  const double scan_block = seconds_as_run(hp.scan_block_seconds);
  const double min_segment = seconds_as_run(hp.min_segment_seconds);
  const double min_pause = seconds_as_run(hp.min_pause_seconds);
  const auto sr = static_cast<int32_t>(hp.sample_rate);
  // The rounding matters: at 16000 Hz a limit of 0.00002 s is 0.32 samples and rounds to 0, so it
  // is refused, while 0.0001 s is 1.6 and rounds to 2.
  if (!(std::nearbyint(max_segment * rate) >= 1.0)) {
    return fail("parakeet: segmenter max_segment_seconds (%g) is shorter than one sample at %d Hz", max_segment, sr);
  }
  // A cut falls at a pause midpoint past the minimum segment, or at the
  // maximum segment; pauses last at least min_pause (less 1e-6 s).
  const double shortest_cut = std::max(min_segment, (min_pause - 1e-6) / 2.0);
  // With min_segment 0 and min_pause 0.2 the shortest cut is 0.0999995 s, about 1600 samples at
  // 16000 Hz. With both at 0 it is 0 samples and the file is refused. One of the two being long
  // enough suffices.
  if (!(std::nearbyint(shortest_cut * rate) >= 1.0)) {
    return fail(
        "parakeet: segmenter min_segment_seconds (%g) and min_pause_seconds (%g) allow a cut shorter than "
        "one sample at %d Hz",
        min_segment, min_pause, sr);
  }
  // The block plan keeps a guard of max(0.1 s, 0.5 s, 4 samples) after a
  // block; a block shorter than the guard would stop it advancing.
  const double guard = std::max({std::nearbyint(0.1 * rate), std::nearbyint(0.5 * rate), 4.0});
  // At 16000 Hz the guard is max(1600, 8000, 4) = 8000 samples, so a block must last half a second
  // or more. The fixed 4 decides only at rates of a few hertz.
  if (!(std::nearbyint(scan_block * rate) >= guard)) {
    return fail("parakeet: segmenter scan_block_seconds (%g) is shorter than the scan guard of %.0f samples at %d Hz",
                scan_block, guard, sr);
  }
  return TRANSCRIBE_OK;
}

// Bounds on what the file gives, so that nothing is sized or computed from a
// value no model can have. The longest clip a run takes is INT32_MAX
// samples; no pass holds more encoder frames than such a clip gives.
constexpr int64_t kLongestClipSamples = INT32_MAX;
// A window of about a second at 16 kHz, and as many mel bands as a real
// front-end could ever want: the filterbank stays within tens of megabytes.
constexpr uint32_t kMaxFft = 16384;
// An upper cap beside the one that follows from n_fft; check_bounds takes the smaller of the two.
constexpr uint32_t kMaxMels = 1024;
constexpr uint32_t kMaxSampleRate = 384000;
// Fewest tensors one conformer block and one predictor layer are made of.
constexpr int64_t kTensorsPerBlock = 26;
// A lower bound is enough for its use: a layer count that needs more tensors than the file holds
// cannot be true, whatever the exact make-up of a layer.
constexpr int64_t kTensorsPerLstmLayer = 3;

// Reuses the mel arithmetic for time, because the subsampling shrinks both axes alike: a copy of
// hp carries the frame count as num_mels. A hop of 160 gives 13421773 mel frames, then 6710887,
// 3355444 and 1677722 encoder frames without causal padding. hop_length must not be 0; even a hop
// of 1 gives 2147483648, which still fits in uint32.
int64_t longest_pass_frames(const ParakeetHparams& hp) {
  ParakeetHparams mels = hp;
  const int64_t frames = kLongestClipSamples / hp.hop_length + 1;
  mels.num_mels = static_cast<uint32_t>(std::min<int64_t>(frames, UINT32_MAX));
  return parakeet_subsampled_mels(mels);
}

// Expects hp to have passed the other checks, except check_segmenter, which comes later and
// profits from the finite, bounded seconds. Here the values are held against the file itself and
// the longest clip, before anything is allocated from them.
transcribe_status check_bounds(const gguf_context* ctx, const ParakeetHparams& hp) {
  // Front-end first: the encoder's bounds follow from its hop.
  if (hp.n_fft > kMaxFft) {
    return fail("parakeet: stt.frontend.n_fft (%u) is larger than %u", hp.n_fft, kMaxFft);
  }
  // A real FFT of n points has n / 2 + 1 distinct bins: 512 gives 257, so 128 mels pass and 300 do
  // not. At 16384 there are 8193 bins and kMaxMels is the lower limit.
  const uint32_t bins = hp.n_fft / 2 + 1;
  if (hp.num_mels > std::min(kMaxMels, bins)) {
    return fail("parakeet: stt.frontend.num_mels (%u) is more than the %u bands an FFT of %u can give (at most %u)",
                hp.num_mels, bins, hp.n_fft, kMaxMels);
  }
  if (hp.hop_length > kMaxFft) {
    return fail("parakeet: stt.frontend.hop_length (%u) is larger than %u", hp.hop_length, kMaxFft);
  }
  if (hp.sample_rate > kMaxSampleRate) {
    return fail("parakeet: stt.frontend.sample_rate (%u) is higher than %u", hp.sample_rate, kMaxSampleRate);
  }
  struct {
    const char* key;
    float value;
  } const numbers[] = {
      {"f_min", hp.f_min}, {"f_max", hp.f_max}, {"pre_emphasis", hp.pre_emphasis}, {"dither", hp.dither}};
  for (const auto& n : numbers) {
    if (!std::isfinite(n.value)) return fail("parakeet: stt.frontend.%s is not a finite number", n.key);
  }

  const int64_t n_tensors = gguf_get_n_tensors(ctx);
  // The product is taken in 64 bits, as a uint32 layer count times 26 could wrap and slip under
  // the limit. With 24 layers the file must hold at least 624 tensors.
  if (static_cast<int64_t>(hp.n_layers) * kTensorsPerBlock > n_tensors) {
    return fail("parakeet: stt.parakeet.encoder.n_layers (%u) needs more tensors than the file's %lld", hp.n_layers,
                static_cast<long long>(n_tensors));
  }
  if (hp.head_kind != HeadKind::ctc && static_cast<int64_t>(hp.pred_n_layers) * kTensorsPerLstmLayer > n_tensors) {
    return fail("parakeet: stt.parakeet.predictor.n_layers (%u) needs more tensors than the file's %lld",
                hp.pred_n_layers, static_cast<long long>(n_tensors));
  }

  const int64_t longest = longest_pass_frames(hp);
  // Only the upper end is tested, so -1 for unlimited passes. It logs by itself and drops the
  // status that fail returns, which is why the callers return the error code on false.
  auto context_fits = [&](const char* key, int32_t v) {
    if (v <= longest) return true;
    fail("parakeet: stt.parakeet.encoder.%s (%d) is longer than the longest pass (%lld frames)", key, v,
         static_cast<long long>(longest));
    return false;
  };
  if (!context_fits("att_context_left", hp.att_context_left)) return TRANSCRIBE_ERR_GGUF;
  if (!context_fits("att_context_right", hp.att_context_right)) return TRANSCRIBE_ERR_GGUF;
  // These are tested beside the plain left and right values because any choice, not just the
  // first, may be picked for a run.
  for (const auto& [left, right] : hp.att_context_size_choices) {
    if (!context_fits("att_context_size_choices", left) || !context_fits("att_context_size_choices", right)) {
      return TRANSCRIBE_ERR_GGUF;
    }
  }
  struct {
    const char* key;
    const std::vector<int32_t>* list;
  } const chunks[] = {
      {"att_chunk_left_choices", &hp.att_chunk_left_choices},
      {"att_chunk_chunk_choices", &hp.att_chunk_chunk_choices},
      {"att_chunk_right_choices", &hp.att_chunk_right_choices},
  };
  for (const auto& c : chunks) {
    for (const int32_t v : *c.list) {
      if (!context_fits(c.key, v)) return TRANSCRIBE_ERR_GGUF;
    }
  }
  // Empty for ctc and rnnt, so the loop does nothing there. For tdt a duration is counted in
  // encoder frames, the same unit as longest.
  for (const int32_t d : hp.durations) {
    if (d > longest) {
      return fail("parakeet: stt.parakeet.tdt.durations value %d is longer than the longest pass (%lld frames)", d,
                  static_cast<long long>(longest));
    }
  }

  if (hp.has_vad_head) {
    // About 134218 seconds at 16000 Hz. Seconds multiplied by the rate then stay within the int32
    // sample range, which keeps later conversions to whole samples from overflowing.
    const double longest_seconds = static_cast<double>(kLongestClipSamples) / hp.sample_rate;
    struct {
      const char* key;
      float value;
    } const times[] = {
        {"vad.speech_threshold", hp.speech_threshold},
        {"vad.min_speech_seconds", hp.min_speech_seconds},
        {"vad.min_gap_seconds", hp.min_gap_seconds},
        {"segmenter.max_segment_seconds", hp.max_segment_seconds},
        {"segmenter.min_segment_seconds", hp.min_segment_seconds},
        {"segmenter.min_pause_seconds", hp.min_pause_seconds},
        {"segmenter.scan_block_seconds", hp.scan_block_seconds},
    };
    for (const auto& t : times) {
      // The absolute value also bounds large negative numbers. speech_threshold is no time, but
      // goes through the same loop for the finiteness test.
      if (!std::isfinite(t.value) || std::fabs(static_cast<double>(t.value)) > longest_seconds) {
        return fail("parakeet: stt.parakeet.%s (%g) must be a finite number of at most %g", t.key,
                    static_cast<double>(t.value), longest_seconds);
      }
    }
  }
  return TRANSCRIBE_OK;
}

}  // namespace

// hp should arrive with its defaults: has_prompt, has_vad_head and has_spk_kernel are set to true
// when their section is found and never set back, so an hp reused from another file would keep
// them.
transcribe_status read_parakeet_hparams(const gguf_context* ctx, ParakeetHparams& hp) {
  if (ctx == nullptr) return TRANSCRIBE_ERR_GGUF;
  const Keys keys(ctx);

  // The encoder and head come first because the cross-checks below need att_context_style and
  // head_kind settled.
  if (read_encoder(keys, hp) != TRANSCRIBE_OK) return TRANSCRIBE_ERR_GGUF;
  if (read_head(keys, hp) != TRANSCRIBE_OK) return TRANSCRIBE_ERR_GGUF;
  if (read_frontend(keys, hp) != TRANSCRIBE_OK) return TRANSCRIBE_ERR_GGUF;
  if (read_prompt(keys, hp) != TRANSCRIBE_OK) return TRANSCRIBE_ERR_GGUF;

  std::string masking;
  if (keys.optional_string(kEnc + "length_masking", masking, "none") != TRANSCRIBE_OK) return TRANSCRIBE_ERR_GGUF;
  if (masking != "none" && masking != "kestrel" && masking != "transformers") {
    return fail("parakeet: unsupported encoder.length_masking \"%s\"", masking.c_str());
  }
  // Both named modes turn masking on; the second flag only tells which of the two it is, so it is
  // never true while masking_on is false.
  hp.masking_on = masking != "none";
  hp.masking_transformers = masking == "transformers";

  std::string budget;
  if (keys.optional_string(kPar + "tdt.symbol_budget", budget, "per_frame") != TRANSCRIBE_OK)
    return TRANSCRIBE_ERR_GGUF;
  if (budget != "per_frame" && budget != "global") {
    return fail("parakeet: unsupported tdt.symbol_budget \"%s\"", budget.c_str());
  }
  hp.symbol_budget_global = budget == "global";

  // Applies only when both sides are unlimited; a file with (70, -1) keeps its values. With
  // masking on, full attention is kept. The list of choices is replaced along with the two fields
  // so that its first entry still equals them. It happens before check_bounds, so the 256 is held
  // against the longest pass like a value from the file.
  if (hp.att_context_style == AttContextStyle::regular && hp.att_context_left < 0 && hp.att_context_right < 0 &&
      !hp.masking_on) {
    hp.att_context_left = 256;
    hp.att_context_right = 256;
    hp.att_context_size_choices = {{256, 256}};
    transcribe_log(TRANSCRIBE_LOG_INFO, "parakeet: full-attention checkpoint; using local attention [%d, %d]", 256,
                   256);
  }

  if (read_vad(keys, hp) != TRANSCRIBE_OK) return TRANSCRIBE_ERR_GGUF;

  // Has to wait until both masking_on and has_vad_head are known, hence its place after read_vad.
  if ((hp.masking_on || hp.has_vad_head) && hp.att_context_style != AttContextStyle::regular) {
    return fail("parakeet: kestrel masking / VAD head require regular attention");
  }
  if (hp.symbol_budget_global && hp.head_kind != HeadKind::tdt) {
    return fail("parakeet: tdt.symbol_budget=global requires a TDT head");
  }

  if (read_speaker_kernels(keys, hp) != TRANSCRIBE_OK) return TRANSCRIBE_ERR_GGUF;
  // From here on hp is only read. check_frontend must precede check_bounds, which divides by
  // hop_length and sample_rate, and check_segmenter comes last because it computes with seconds
  // that check_bounds has shown to be finite.
  if (check_encoder(hp) != TRANSCRIBE_OK) return TRANSCRIBE_ERR_GGUF;
  if (check_head(hp) != TRANSCRIBE_OK) return TRANSCRIBE_ERR_GGUF;
  if (check_frontend(hp) != TRANSCRIBE_OK) return TRANSCRIBE_ERR_GGUF;
  if (check_bounds(ctx, hp) != TRANSCRIBE_OK) return TRANSCRIBE_ERR_GGUF;
  if (check_segmenter(hp) != TRANSCRIBE_OK) return TRANSCRIBE_ERR_GGUF;
  return TRANSCRIBE_OK;
}

// Meant for an hp that read_parakeet_hparams accepted: the casts to signed are then exact, and
// normalize is one of the two supported names.
MelFrontendConfig parakeet_frontend_config(const ParakeetHparams& hp) {
  MelFrontendConfig c;
  c.sample_rate = static_cast<int32_t>(hp.sample_rate);
  c.num_mels = static_cast<int32_t>(hp.num_mels);
  c.n_fft = static_cast<int32_t>(hp.n_fft);
  c.win_length = static_cast<int32_t>(hp.win_length);
  c.hop_length = static_cast<int32_t>(hp.hop_length);
  c.pre_emphasis = hp.pre_emphasis;
  c.f_min = hp.f_min;
  c.f_max = hp.f_max;
  c.normalize = hp.normalize;
  // From here on the settings are fixed for this model family and do not come from the file, apart
  // from the window, where check_frontend has already made sure that the file says "hann".
  c.pad_mode = "constant";
  c.window = "hann_symmetric";  // the file only says "hann"; the model was trained on the symmetric form
  c.global_log_mel_max = 1.5f;
  c.log_floor = 0.0f;
  c.top_db = 0.0f;
  c.custom_filterbank.clear();
  c.custom_window.clear();
  c.ceil_frames = false;
  return c;
}

// Counts what is left of an axis after three convolutions of stride 2. Causal padding adds one
// more at even sizes: 80 mels go 40, 20, 10 in the plain case and 41, 21, 11 in the causal one.
// Only chunked_limited is causal; chunked_limited_with_rc takes the plain path.
// longest_pass_frames also calls this with a frame count in num_mels, so a change here moves the
// context limits too.
int64_t parakeet_subsampled_mels(const ParakeetHparams& hp) {
  // Widened to 64 bits before the arithmetic: in uint32 the f - 1 of a zero size would wrap to a
  // huge number.
  int64_t f = hp.num_mels;
  const bool causal = hp.att_context_style == AttContextStyle::chunked_limited;
  for (int stage = 0; stage < 3; ++stage) f = causal ? f / 2 + 1 : (f - 1) / 2 + 1;
  return f;
}

}  // namespace transcribe::parakeet
