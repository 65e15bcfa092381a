/*
 * Builds small GGUF files in memory, breaks or adjusts one aspect of each, loads them and checks
 * the status, the settings read and the log. The refusal tests are table driven: a row picks the
 * fixture options, the file is built from them, the row's change is applied to the finished file,
 * and one parameterised test compares the error line. Hostile files take another path, as raw
 * bytes written to disk and loaded through the public call. The remaining tests load good files
 * through a shared helper, or fill the settings by hand, and compare fields. A log capture has to
 * exist before the load it observes, so each test creates it first.
 */
#include "models/parakeet/hparams.h"

#include <gtest/gtest.h>

#include <functional>

#include "models/parakeet/tests/loading.h"
#include "tests/fixtures/fichiers_hostiles.h"

namespace transcribe::parakeet {
namespace {

using fixtures::GgufFixture;
using fixtures::ParakeetFixtureOptions;

// Key prefixes shared by the tables and the tests. E extends P, so a key written with P must not
// repeat "encoder.", and the messages spell the full key out so that a wrong prefix shows up as a
// mismatch.
const std::string E = "stt.parakeet.encoder.";
const std::string P = "stt.parakeet.";
const std::string F = "stt.frontend.";

// One bad file: the options it starts from, what is changed in it, and the
// one error line the load must give (with TRANSCRIBE_ERR_GGUF).
struct Mutation {
  // Becomes the last part of the gtest name, so it may hold only letters, digits and underscores
  // and must be unique within its own list.
  const char* name;
  // Runs before the file is built, so it can change what the builder writes, such as the tensors
  // and keys that come with another head.
  std::function<void(ParakeetFixtureOptions&)> options;
  // Runs on the finished file. What it sets is not carried over to other keys or tensors, which is
  // how a row makes the file disagree with itself.
  std::function<void(GgufFixture&)> change;
  // Compared as a whole line, so the numbers in it also pin down which value the loader saw and
  // which rule refused it first.
  std::string message;
};

// gtest finds this overload by argument-dependent lookup and uses it to show the parameter.
// Without it a failure would print the raw bytes of the struct.
void PrintTo(const Mutation& m, std::ostream* os) { *os << m.name; }

// Keeps the defaults. The messages below show what these are: a TDT head with five extra outputs,
// d_model 32, a (64, 64) attention window and an n_fft of 512.
void none(ParakeetFixtureOptions&) {}
// Needed where a rule depends on the head: a global symbol budget and extra joint outputs are
// accepted with TDT and refused here.
void rnnt(ParakeetFixtureOptions& o) { o.head_kind = "rnnt"; }
// Adds a dictionary of two locales over four prompts, hence the "2 vs 1" and "[0, 4)" in the
// messages of the rows that use it.
void prompt(ParakeetFixtureOptions& o) { o.prompt = true; }
// Adds the voice-activity head with hidden size 8 and kernel 3, plus the segmenter keys. Rows that
// start from other options do not reach the segmenter rules.
void vad(ParakeetFixtureOptions& o) { o.vad = true; }

// Each row changes as little as it can, because the loader reports one error and the earliest rule
// hit decides the line. Where a single change would trip another rule first, the row changes a
// second key to keep that rule satisfied. The signed and unsigned rows hold values that would fit,
// so the stored type alone is what gets them refused.
std::vector<Mutation> key_mutations() {
  return {
      // Types and presence.
      {"required_missing", none, [](GgufFixture& f) { f.remove(E + "d_model"); },
       "parakeet: required KV \"stt.parakeet.encoder.d_model\" missing or wrong type"},
      {"required_signed", none, [](GgufFixture& f) { f.set_i32(E + "n_layers", 1); },
       "parakeet: required KV \"stt.parakeet.encoder.n_layers\" missing or wrong type"},
      {"optional_switch_typed", none, [](GgufFixture& f) { f.set_u32(E + "use_bias", 1); },
       "parakeet: optional KV \"stt.parakeet.encoder.use_bias\" has wrong type"},
      {"optional_int_unsigned", none, [](GgufFixture& f) { f.set_u32(E + "att_context_left", 64); },
       "parakeet: optional KV \"stt.parakeet.encoder.att_context_left\" has wrong type"},
      {"joint_activation_missing", none, [](GgufFixture& f) { f.remove(P + "joint.activation"); },
       "parakeet: required KV \"stt.parakeet.joint.activation\" missing or wrong type"},
      {"durations_missing", none, [](GgufFixture& f) { f.remove(P + "tdt.durations"); },
       "parakeet: required KV \"stt.parakeet.tdt.durations\" missing or wrong type (head_kind=tdt)"},
      {"durations_unsigned", none,
       [](GgufFixture& f) {
         // Five non-negative values match the five extra outputs, so neither the count nor the
         // sign can be the reason. The unsigned element type is, and it shares its message with a
         // missing key.
         f.set_u32_array(P + "tdt.durations", {0, 1, 2, 3, 4});
       },
       "parakeet: required KV \"stt.parakeet.tdt.durations\" missing or wrong type (head_kind=tdt)"},
      {"max_symbols_signed", none, [](GgufFixture& f) { f.set_i32(P + "tdt.max_symbols", 3); },
       "parakeet: optional KV \"stt.parakeet.tdt.max_symbols\" has wrong type"},
      {"frontend_type_missing", none, [](GgufFixture& f) { f.remove(F + "type"); },
       "parakeet: required KV \"stt.frontend.type\" missing or wrong type"},
      {"frontend_number_double", none, [](GgufFixture& f) { f.set_f64(F + "f_max", 8000.0); },
       "parakeet: required KV \"stt.frontend.f_max\" missing or wrong type"},

      // Attention window.
      {"choices_typed", none, [](GgufFixture& f) { f.set_str(E + "att_context_size_choices", "64,64"); },
       "parakeet: stt.parakeet.encoder.att_context_size_choices has wrong type (expected int32 array)"},
      {"choices_empty", none, [](GgufFixture& f) { f.set_i32_array(E + "att_context_size_choices", {}); },
       "parakeet: stt.parakeet.encoder.att_context_size_choices has odd length 0 (expected pairs)"},
      {"choices_odd", none,
       [](GgufFixture& f) {
         // One full pair and half of another. The empty list in the row above goes through the
         // same message with length 0, although 0 is even.
         f.set_i32_array(E + "att_context_size_choices", {64, 64, 32});
       },
       "parakeet: stt.parakeet.encoder.att_context_size_choices has odd length 3 (expected pairs)"},
      {"choices_disagree", none,
       [](GgufFixture& f) {
         // The second pair equals the single left/right values, the first does not. The file is
         // refused all the same, since only entry 0 is compared with them.
         f.set_i32_array(E + "att_context_size_choices", {32, 16, 64, 64});
       },
       "parakeet: att_context_size_choices[0] = (32, 16) but att_context_left/right = (64, 64); GGUF is inconsistent"},
      {"chunk_list_typed", none, [](GgufFixture& f) { f.set_u32_array(E + "att_chunk_right_choices", {1}); },
       "parakeet: stt.parakeet.encoder.att_chunk_right_choices has wrong type (expected int32 array)"},
      {"rc_style_without_chunks", none,
       [](GgufFixture& f) {
         // This style needs three lists. With just the left one present the counts come out as
         // 1/0/0, in the order left, chunk, right.
         f.set_str(E + "att_context_style", "chunked_limited_with_rc");
         f.set_i32_array(E + "att_chunk_left_choices", {70});
       },
       "parakeet: att_context_style=chunked_limited_with_rc requires non-empty att_chunk_{left,chunk,right}_choices "
       "arrays in the GGUF; got 1/0/0 entries"},
      {"style_unknown", none, [](GgufFixture& f) { f.set_str(E + "att_context_style", "causal"); },
       "parakeet: unsupported att_context_style \"causal\" (allowed: regular, chunked_limited, "
       "chunked_limited_with_rc)"},
      {"conv_norm_unknown", none, [](GgufFixture& f) { f.set_str(E + "conv_norm_type", "group_norm"); },
       "parakeet: unsupported conv_norm_type \"group_norm\" (allowed: batch_norm, layer_norm)"},
      {"head_unknown", none, [](GgufFixture& f) { f.set_str(P + "head_kind", "lstm"); },
       "parakeet: unsupported head_kind \"lstm\" (allowed: tdt, rnnt, ctc)"},
      {"masking_unknown", none, [](GgufFixture& f) { f.set_str(E + "length_masking", "all"); },
       "parakeet: unsupported encoder.length_masking \"all\""},
      {"budget_unknown", none, [](GgufFixture& f) { f.set_str(P + "tdt.symbol_budget", "per_step"); },
       "parakeet: unsupported tdt.symbol_budget \"per_step\""},
      {"budget_global_rnnt", rnnt, [](GgufFixture& f) { f.set_str(P + "tdt.symbol_budget", "global"); },
       "parakeet: tdt.symbol_budget=global requires a TDT head"},
      {"masking_chunked", none,
       [](GgufFixture& f) {
         // Kestrel masking loads with the regular style, as a later test shows, so it takes both
         // keys to break the rule. The voice-activity head meets the same rule and the same
         // message in vad_chunked.
         f.set_str(E + "length_masking", "kestrel");
         f.set_str(E + "att_context_style", "chunked_limited");
       },
       "parakeet: kestrel masking / VAD head require regular attention"},

      // Prompt dictionary.
      {"prompt_locales_missing", prompt, [](GgufFixture& f) { f.remove(P + "prompt.dictionary.locales"); },
       "parakeet: stt.parakeet.prompt.dictionary.locales is required when prompt.num_prompts > 0"},
      {"prompt_locales_typed", prompt,
       [](GgufFixture& f) {
         // Two entries, as many as there are indices, so the element type is the only thing wrong
         // with the list.
         f.set_i32_array(P + "prompt.dictionary.locales", {0, 1});
       },
       "parakeet: stt.parakeet.prompt.dictionary.locales has wrong type (expected string array)"},
      {"prompt_indices_missing", prompt, [](GgufFixture& f) { f.remove(P + "prompt.dictionary.indices"); },
       "parakeet: stt.parakeet.prompt.dictionary.indices is required when prompt.num_prompts > 0"},
      {"prompt_indices_typed", prompt,
       [](GgufFixture& f) {
         // Text that looks like the right numbers is not converted; the array has to hold int32
         // values.
         f.set_str_array(P + "prompt.dictionary.indices", {"0", "1"});
       },
       "parakeet: stt.parakeet.prompt.dictionary.indices has wrong type (expected int32 array)"},
      {"prompt_lengths", prompt, [](GgufFixture& f) { f.set_i32_array(P + "prompt.dictionary.indices", {0}); },
       "parakeet: prompt dictionary locales/indices length mismatch (2 vs 1)"},
      {"prompt_field_missing", prompt, [](GgufFixture& f) { f.remove(P + "prompt.field"); },
       "parakeet: required KV \"stt.parakeet.prompt.field\" missing or wrong type"},
      {"prompt_activation", prompt, [](GgufFixture& f) { f.set_str(P + "prompt.activation", "gelu"); },
       "parakeet: unsupported prompt activation \"gelu\" (only \"relu\" is implemented)"},
      {"prompt_hidden_zero", prompt, [](GgufFixture& f) { f.set_u32(P + "prompt.hidden", 0); },
       "parakeet: prompt.hidden must be > 0 (got 0)"},
      {"prompt_index_range", prompt,
       [](GgufFixture& f) {
         // With four prompts the valid indices are 0 to 3. Entry 1 passes and 4 is the first value
         // beyond the end, which shows that the upper bound is exclusive and that entries after
         // the first are checked too.
         f.set_i32_array(P + "prompt.dictionary.indices", {1, 4});
       },
       "parakeet: prompt dictionary index 4 out of range [0, 4)"},
      {"prompt_auto_id_range", prompt, [](GgufFixture& f) { f.set_u32(P + "prompt.auto_id", 4); },
       "parakeet: prompt.auto_id 4 out of range [0, 4)"},
      {"prompt_auto_id_typed", prompt, [](GgufFixture& f) { f.set_str(P + "prompt.auto_id", "0"); },
       "parakeet: required KV \"stt.parakeet.prompt.auto_id\" missing or wrong type"},

      // Voice-activity head and segmenter.
      {"vad_scan_block_missing", vad, [](GgufFixture& f) { f.remove(P + "segmenter.scan_block_seconds"); },
       "parakeet: required KV \"stt.parakeet.segmenter.scan_block_seconds\" missing or wrong type"},
      {"vad_activation", vad, [](GgufFixture& f) { f.set_str(P + "vad.activation", "relu"); },
       "parakeet: unsupported vad/segmenter config (activation \"relu\", hidden 8, kernel 3)"},
      {"vad_even_kernel", vad, [](GgufFixture& f) { f.set_u32(P + "vad.context_kernel", 4); },
       "parakeet: unsupported vad/segmenter config (activation \"silu\", hidden 8, kernel 4)"},
      {"vad_segment_order", vad, [](GgufFixture& f) { f.set_f32(P + "segmenter.min_segment_seconds", 30.0f); },
       "parakeet: unsupported vad/segmenter config (activation \"silu\", hidden 8, kernel 3)"},
      {"vad_scan_below_segment", vad, [](GgufFixture& f) { f.set_f32(P + "segmenter.scan_block_seconds", 29.0f); },
       "parakeet: unsupported vad/segmenter config (activation \"silu\", hidden 8, kernel 3)"},
      {"vad_chunked", vad, [](GgufFixture& f) { f.set_str(E + "att_context_style", "chunked_limited"); },
       "parakeet: kestrel masking / VAD head require regular attention"},

      // Speaker kernels.
      {"spk_layers_typed", none, [](GgufFixture& f) { f.set_str(E + "spk_kernel_layers", "0"); },
       "parakeet: stt.parakeet.encoder.spk_kernel_layers has wrong type (expected int32 array)"},
      {"spk_type", none,
       [](GgufFixture& f) {
         // Layer 0 is the one layer accepted, so the list passes and the kernel type is left as
         // the reason.
         f.set_i32_array(E + "spk_kernel_layers", {0});
         f.set_str(E + "spk_kernel_type", "conv");
       },
       "parakeet: unsupported spk_kernel_type \"conv\" (only \"ff\" is implemented)"},
      {"spk_layer", none,
       [](GgufFixture& f) {
         // The mirror of the row above: the type is the accepted one and 0 is a valid entry, so
         // the message has to name the second entry, 2.
         f.set_i32_array(E + "spk_kernel_layers", {0, 2});
         f.set_str(E + "spk_kernel_type", "ff");
       },
       "parakeet: spk_kernel_layers entry 2 unsupported (only layer-0 injection implemented)"},

      // Encoder, head and front-end values.
      {"encoder_zero", none, [](GgufFixture& f) { f.set_u32(E + "n_heads", 0); },
       "parakeet: encoder hparams must be positive"},
      {"encoder_heads", none, [](GgufFixture& f) { f.set_u32(E + "n_heads", 3); },
       "parakeet: encoder d_model (32) not divisible by n_heads (3)"},
      {"predictor_vocab", none, [](GgufFixture& f) { f.set_u32(P + "predictor.vocab", 1); },
       "parakeet: predictor hparams must be positive"},
      {"joint_hidden_zero", none, [](GgufFixture& f) { f.set_u32(P + "joint.hidden", 0); },
       "parakeet: joint hparams invalid"},
      {"joint_activation_unknown", none, [](GgufFixture& f) { f.set_str(P + "joint.activation", "gelu"); },
       "parakeet: unsupported joint activation \"gelu\" (only relu, sigmoid, tanh are implemented)"},
      {"rnnt_extra_outputs", rnnt, [](GgufFixture& f) { f.set_u32(P + "joint.num_extra_outputs", 2); },
       "parakeet: head_kind=rnnt requires joint.num_extra_outputs=0 (got 2)"},
      {"durations_empty", none, [](GgufFixture& f) { f.set_i32_array(P + "tdt.durations", {}); },
       "parakeet: stt.parakeet.tdt.durations must be non-empty (head_kind=tdt)"},
      {"durations_count", none,
       [](GgufFixture& f) {
         // Three valid durations against five extra joint outputs. Each duration needs its own
         // output, so the two counts have to agree.
         f.set_i32_array(P + "tdt.durations", {0, 1, 2});
       },
       "parakeet: stt.parakeet.tdt.durations length (3) must equal joint.num_extra_outputs (5)"},
      {"durations_negative", none,
       [](GgufFixture& f) {
         // Still five entries, so the count rule passes. Of the two negative values the message
         // names the first, -2, because the check stops there.
         f.set_i32_array(P + "tdt.durations", {0, 1, -2, 3, -4});
       },
       "parakeet: stt.parakeet.tdt.durations contains negative value -2"},
      {"max_symbols_negative", none, [](GgufFixture& f) { f.set_u32(P + "tdt.max_symbols", 0xFFFFFFFFu); },
       "parakeet: stt.parakeet.tdt.max_symbols must be >= 0 (got -1)"},
      {"frontend_zero", none, [](GgufFixture& f) { f.set_u32(F + "hop_length", 0); },
       "parakeet: frontend dimensions must be positive"},
      {"frontend_window_longer", none, [](GgufFixture& f) { f.set_u32(F + "win_length", 513); },
       "parakeet: frontend win_length (513) > n_fft (512)"},
      {"frontend_band_empty", none, [](GgufFixture& f) { f.set_f32(F + "f_min", 8000.0f); },
       "parakeet: frontend mel band invalid: f_min=8000.000000 f_max=8000.000000"},
      {"frontend_band_negative", none, [](GgufFixture& f) { f.set_f32(F + "f_min", -1.0f); },
       "parakeet: frontend mel band invalid: f_min=-1.000000 f_max=8000.000000"},
      {"frontend_dither", none, [](GgufFixture& f) { f.set_f32(F + "dither", -0.5f); },
       "parakeet: frontend dither must be >= 0 (got -0.500000)"},
      {"frontend_type", none, [](GgufFixture& f) { f.set_str(F + "type", "mfcc"); },
       "parakeet: unsupported frontend type \"mfcc\" (only \"mel\")"},
      {"frontend_window", none, [](GgufFixture& f) { f.set_str(F + "window", "hamming"); },
       "parakeet: unsupported frontend window \"hamming\" (only \"hann\" is implemented)"},
      {"frontend_normalize", none, [](GgufFixture& f) { f.set_str(F + "normalize", "global"); },
       "parakeet: unsupported frontend normalize \"global\" (only \"per_feature\" and \"none\" are implemented)"},
      // 400 passes the window rule and fails on the power of two.
      {"frontend_fft_400", none,
       [](GgufFixture& f) {
         f.set_u32(F + "n_fft", 400);
         // Set equal to n_fft so the window cannot be the longer of the two, which would give the
         // message of frontend_window_longer. 400 is 16 × 25 and so not a power of two.
         f.set_u32(F + "win_length", 400);
       },
       "parakeet: frontend n_fft (400) must be a power of 2 (radix-2 FFT requirement)"},

      // A convolution that would not keep the frame count.
      {"conv_kernel_even", none, [](GgufFixture& f) { f.set_u32(E + "conv_kernel", 4); },
       "parakeet: encoder conv_kernel (4) must be odd for symmetric convolution padding (or give "
       "conv_context_left/right)"},
      {"conv_context_sum", none,
       [](GgufFixture& f) {
         // The kernel is 3, so the contexts must add up to 2, and 2 + 1 = 3 would give a different
         // number of frames. AcceptedOddities loads the same left context with 0 on the right.
         f.set_i32(E + "conv_context_left", 2);
         f.set_i32(E + "conv_context_right", 1);
       },
       "parakeet: encoder conv_context_left/right (2, 1) must add up to conv_kernel - 1 (2)"},

      // Segmenter settings under which the cutter could not advance.
      {"segment_below_one_sample", vad,
       [](GgufFixture& f) {
         // 1e-5 s × 16000 Hz is 0.16 of a sample, so a segment of the greatest allowed length
         // would hold no whole sample.
         f.set_f32(P + "segmenter.max_segment_seconds", 1e-5f);
         // Lowered as well to stay below the tiny maximum. A minimum that breaks that order gives
         // the general vad/segmenter line, as in vad_segment_order.
         f.set_f32(P + "segmenter.min_segment_seconds", 0.0f);
       },
       "parakeet: segmenter max_segment_seconds (1e-05) is shorter than one sample at 16000 Hz"},
      {"cut_below_one_sample", vad,
       [](GgufFixture& f) {
         // Both have to be 0 here. Together they would permit a cut of 0 samples, after which the
         // position in the audio would not move.
         f.set_f32(P + "segmenter.min_segment_seconds", 0.0f);
         f.set_f32(P + "segmenter.min_pause_seconds", 0.0f);
       },
       "parakeet: segmenter min_segment_seconds (0) and min_pause_seconds (0) allow a cut shorter than one sample "
       "at 16000 Hz"},
      {"scan_block_below_guard", vad,
       [](GgufFixture& f) {
         // 0.3 s × 16000 Hz is 4800 samples, fewer than the guard of 8000, which is half a second.
         f.set_f32(P + "segmenter.scan_block_seconds", 0.3f);
         // Brought down with the scan block, since a block shorter than the longest segment is
         // refused earlier, as in vad_scan_below_segment. The minimum then follows to 0.1 to stay
         // below this value.
         f.set_f32(P + "segmenter.max_segment_seconds", 0.3f);
         f.set_f32(P + "segmenter.min_segment_seconds", 0.1f);
       },
       "parakeet: segmenter scan_block_seconds (0.3) is shorter than the scan guard of 8000 samples at 16000 Hz"},
  };
}

// Tensor problems: Part of the file is fine, one tensor is not.
std::vector<Mutation> tensor_mutations() {
  // Local because no settings row starts from a CTC head. Its tensors give 13 classes, the width
  // the bias row below is measured against.
  auto ctc = [](ParakeetFixtureOptions& o) { o.head_kind = "ctc"; };
  return {
      {"missing", none, [](GgufFixture& f) { f.remove_tensor("enc.blocks.0.attn.linear_q.weight"); },
       "parakeet: missing tensor \"enc.blocks.0.attn.linear_q.weight\""},
      {"vector_as_f16", none,
       [](GgufFixture& f) {
         // 16 × 2 = 32 values, so data and dimensions agree and the storage type is at issue. This
         // vector must be f32, while the convolution kernel in the next row may also be f16.
         f.add_f16("enc.blocks.0.attn.pos_bias_u", {16, 2}, std::vector<float>(32, 0.0f));
       },
       "parakeet: tensor \"enc.blocks.0.attn.pos_bias_u\" type mismatch: expected one of {f32}, got f16"},
      {"kernel_as_q8_0", none,
       [](GgufFixture& f) {
         // Q8_0 packs 32 values to a block and a row must fill whole blocks, so ne[0] is 32 here.
         // The expected line names the type, so the type has to be checked before the dimensions.
         f.add_q8_0("enc.pre_encode.conv.3.weight", {32, 1, 16, 16}, std::vector<float>(32 * 16 * 16, 0.0f));
       },
       "parakeet: tensor \"enc.pre_encode.conv.3.weight\" type mismatch: expected one of {f32,f16}, got q8_0"},
      {"depthwise_kernel_size", none,
       [](GgufFixture& f) {
         // The expected size 3 comes from the conv_kernel setting, so this checks the tensor
         // against the settings and not just against itself.
         f.add_f32("enc.blocks.0.conv.depthwise.weight", {5, 1, 32}, std::vector<float>(5 * 32, 0.0f));
       },
       "parakeet: tensor \"enc.blocks.0.conv.depthwise.weight\" shape mismatch: expected ne[0]=3, got 5"},
      {"rank_too_high", none,
       [](GgufFixture& f) {
         // The first dimension is the right 32. The extra one is reported separately, because
         // dimensions beyond the expected rank have to be 1.
         f.add_f32("enc.pre_encode.out.bias", {32, 2}, std::vector<float>(64, 0.0f));
       },
       "parakeet: tensor \"enc.pre_encode.out.bias\" has unexpected non-1 ne[1]=2 (rank too high)"},
      {"joint_out_width", none,
       [](GgufFixture& f) {
         // The expected 18 includes the five extra outputs for the durations, which leaves 13 for
         // the tokens.
         f.add_f32("joint.out.weight", {32, 14}, std::vector<float>(32 * 14, 0.0f));
       },
       "parakeet: tensor \"joint.out.weight\" shape mismatch: expected ne[1]=18, got 14"},
      {"running_var_missing", none, [](GgufFixture& f) { f.remove_tensor("enc.blocks.0.conv.bn.running_var"); },
       "parakeet: missing tensor \"enc.blocks.0.conv.bn.running_var\""},
      {"bias_missing", none, [](GgufFixture& f) { f.remove_tensor("enc.blocks.0.conv.pointwise1.bias"); },
       "parakeet: missing tensor \"enc.blocks.0.conv.pointwise1.bias\""},
      {"lstm_missing", none, [](GgufFixture& f) { f.remove_tensor("pred.lstm.0.Wh"); },
       "parakeet: missing tensor \"pred.lstm.0.Wh\""},
      {"vad_missing", vad, [](GgufFixture& f) { f.remove_tensor("vad.ctx.bias"); },
       "parakeet: missing tensor \"vad.ctx.bias\""},
      {"prompt_width", prompt,
       [](GgufFixture& f) {
         // The layer reads the encoder frame joined with the prompt part: 32 + 4 prompts = 36
         // inputs. A width of 32 leaves no room for the prompt. The 16 is the prompt's hidden
         // size.
         f.add_f32("prompt.mlp.0.weight", {32, 16}, std::vector<float>(32 * 16, 0.0f));
       },
       "parakeet: tensor \"prompt.mlp.0.weight\" shape mismatch: expected ne[0]=36, got 32"},
      {"ctc_missing", ctc, [](GgufFixture& f) { f.remove_tensor("head.ctc.weight"); },
       "parakeet: missing tensor \"head.ctc.weight\""},
      {"ctc_one_class", ctc,
       [](GgufFixture& f) {
         // The number of classes is taken from the tensor itself. One class means vocab + 1 = 1, a
         // vocabulary of 0 tokens, so there would be nothing to emit besides the blank.
         f.add_f32("head.ctc.weight", {1, 32, 1}, std::vector<float>(32, 0.0f));
       },
       "parakeet: head.ctc.weight vocab+1 (=1) must be > 1"},
      {"ctc_bias_classes", ctc, [](GgufFixture& f) { f.add_f32("head.ctc.bias", {12}, std::vector<float>(12, 0.0f)); },
       "parakeet: tensor \"head.ctc.bias\" shape mismatch: expected ne[0]=13, got 12"},
  };
}

// One bad file of either list: the load fails with its message.
class BadFile : public ::testing::TestWithParam<Mutation> {};

// Runs once for each row of both tables. The checks do not stop at the first failure, so a wrong
// status still prints the message comparison and the captured log.
TEST_P(BadFile, FailTheLoadWithTheirMessage) {
  const Mutation& m = GetParam();
  ParakeetFixtureOptions o;
  // Must come before the fixture is built, and the row's change after it; swapped, the options
  // would have no effect on the file.
  m.options(o);
  GgufFixture f = fixtures::make_parakeet_fixture(o);
  m.change(f);
  fixtures::LogCapture log;
  // Here testing is the project's own namespace, found before gtest's. That is why gtest's types
  // are written with a leading :: in this file.
  testing::LoadResult r = testing::load_fixture(f);
  EXPECT_EQ(r.status, TRANSCRIBE_ERR_GGUF);
  EXPECT_EQ(r.model, nullptr);
  // Exact match on level and text. A line that merely contains the message, or the same text at
  // another level, does not count.
  EXPECT_TRUE(log.has_exact(TRANSCRIBE_LOG_ERROR, m.message)) << "expected: " << m.message << "\ngot:\n" << log.dump();
}

// Shared by both instantiations. It replaces gtest's running index, so adding a row in the middle
// does not rename the tests after it.
const auto mutation_name = [](const ::testing::TestParamInfo<Mutation>& i) { return std::string(i.param.name); };
// The prefix tells the two tables apart in a filter, for example
// ParakeetSettings/BadFile.FailTheLoadWithTheirMessage/head_unknown. Names therefore need to be
// unique within one table, not across both.
INSTANTIATE_TEST_SUITE_P(ParakeetSettings, BadFile, ::testing::ValuesIn(key_mutations()), mutation_name);
INSTANTIATE_TEST_SUITE_P(ParakeetTensors, BadFile, ::testing::ValuesIn(tensor_mutations()), mutation_name);

// Files made to hurt: each refused with TRANSCRIBE_ERR_GGUF and a line naming the key
// (or the tensor), before anything is sized from the value.
TEST(ParakeetHostileFiles, AreRefusedWithTheirMessage) {
  for (const fixtures::FichierHostile& h : fixtures::hostile_model_files()) {
    // A fresh directory for each file, kept in scope until the load and its checks are done.
    fixtures::TempDir dir;
    const std::string path = dir.file("model.gguf");
    // Written as raw bytes and opened by path, so the file goes through the same public entry
    // point as a user's model.
    fixtures::write_file(path, h.bytes);
    fixtures::LogCapture log;
    transcribe_model* model = nullptr;
    EXPECT_EQ(transcribe_model_load_file(path.c_str(), nullptr, &model), TRANSCRIBE_ERR_GGUF) << h.name;
    EXPECT_EQ(model, nullptr) << h.name;
    // Null when the test passes. The checks above do not end the loop body, so if a load wrongly
    // succeeded its model is released here before the next file.
    transcribe_model_free(model);
    // A partial match, unlike the exact one in BadFile: the list holds just the part of the line
    // that has to appear.
    EXPECT_TRUE(log.contains(TRANSCRIBE_LOG_ERROR, h.message)) << h.name << ": expected " << h.message << "\ngot:\n"
                                                               << log.dump();
  }
}

// At the bounds a file still loads, and a run stays the size of its clip:
// a context as long as the longest pass is cut to the clip's frames.
TEST(ParakeetHostileFiles, ValuesAtTheBoundsLoadAndRun) {
  ParakeetFixtureOptions o;
  // The greatest value accepted; one more is refused at the end of this test, so the bound is
  // inclusive.
  o.att_context_right = 1677722;
  // Still five entries, to match the extra outputs, with the last one at the bound.
  o.durations = {0, 1, 2, 3, 1677722};
  fixtures::LogCapture log;
  testing::LoadResult r = testing::load_options(o);
  // Must stop the test on failure, since the session below is made from r.model.
  ASSERT_EQ(r.status, TRANSCRIBE_OK) << log.dump();
  transcribe_session* raw = nullptr;
  ASSERT_EQ(transcribe_session_init(r.model.get(), nullptr, &raw), TRANSCRIBE_OK);
  // Declared after r, so it is destroyed first and the session is gone before the model it was
  // made from.
  testing::SessionPtr session(raw);
  // One second of silence at 16000 Hz, tiny next to the context set above. Buffers sized from the
  // context instead of the clip would make this run huge.
  const std::vector<float> silence(16000, 0.0f);
  EXPECT_EQ(transcribe_run(session.get(), silence.data(), static_cast<int32_t>(silence.size()), nullptr), TRANSCRIBE_OK)
      << log.dump();

  // The durations stay at their bound, which has just loaded, so the context alone causes this
  // refusal.
  o.att_context_right = 1677723;
  EXPECT_EQ(testing::load_options(o).status, TRANSCRIBE_ERR_GGUF);
}

// Settings read from good files.

ParakeetHparams loaded_hparams(const GgufFixture& f, fixtures::LogCapture& log) {
  // Returns the settings by value because the loaded model goes away with r at the end of the
  // function. The caller owns the log, so it can still search the lines afterwards.
  testing::LoadResult r = testing::load_fixture(f);
  EXPECT_EQ(r.status, TRANSCRIBE_OK) << log.dump();
  // After a failed load the caller gets default settings instead of a null dereference. The test
  // has already failed by then, and ASSERT cannot be used here because it needs a function
  // returning void.
  return r.model ? r.parakeet()->hparams : ParakeetHparams{};
}

TEST(ParakeetSettings, AttentionWindowWithoutChoicesIsTheSinglePair) {
  fixtures::LogCapture log;
  const ParakeetHparams hp = loaded_hparams(fixtures::make_parakeet_fixture(), log);
  EXPECT_EQ(hp.att_context_left, 64);
  EXPECT_EQ(hp.att_context_right, 64);
  // Even without a list in the file the choices hold one entry, equal to the single left/right
  // pair, so code that reads the choices needs no special case. The size is asserted first because
  // the next line indexes the list.
  ASSERT_EQ(hp.att_context_size_choices.size(), 1u);
  EXPECT_EQ(hp.att_context_size_choices[0], std::make_pair(64, 64));
  EXPECT_EQ(hp.att_context_style, AttContextStyle::regular);
}

TEST(ParakeetSettings, FullAttentionBecomesLocalUnlessMaskingIsOn) {
  ParakeetFixtureOptions o;
  // -1 on both sides stands for attention over the whole clip.
  o.att_context_left = -1;
  o.att_context_right = -1;
  {
    fixtures::LogCapture log;
    const ParakeetHparams hp = loaded_hparams(fixtures::make_parakeet_fixture(o), log);
    // The loader replaces -1 with 256 on both sides, and the choices have to follow, or entry 0
    // would disagree with the pair as in the choices_disagree row.
    EXPECT_EQ(hp.att_context_left, 256);
    EXPECT_EQ(hp.att_context_right, 256);
    ASSERT_EQ(hp.att_context_size_choices.size(), 1u);
    EXPECT_EQ(hp.att_context_size_choices[0], std::make_pair(256, 256));
    EXPECT_TRUE(
        log.has_exact(TRANSCRIBE_LOG_INFO, "parakeet: full-attention checkpoint; using local attention [256, 256]"))
        << log.dump();
  }
  // The options still hold -1 from above, so the masking key is the only difference. Both kinds
  // keep full attention, and the notice about local attention must not appear.
  for (const char* masking : {"kestrel", "transformers"}) {
    o.length_masking = masking;
    fixtures::LogCapture log;
    const ParakeetHparams hp = loaded_hparams(fixtures::make_parakeet_fixture(o), log);
    EXPECT_EQ(hp.att_context_left, -1) << masking;
    EXPECT_EQ(hp.att_context_right, -1) << masking;
    EXPECT_TRUE(hp.masking_on);
    // Both kinds turn masking_on on, and this flag tells them apart. The std::string makes the
    // comparison one of text instead of pointers.
    EXPECT_EQ(hp.masking_transformers, std::string(masking) == "transformers");
    EXPECT_FALSE(log.contains(TRANSCRIBE_LOG_INFO, "full-attention checkpoint")) << masking;
  }
}

TEST(ParakeetSettings, ZeroPromptsMeansNoPromptAndNoOtherPromptKey) {
  GgufFixture f = fixtures::make_parakeet_fixture();
  f.set_u32(P + "prompt.num_prompts", 0);
  // With prompts enabled this value is refused, as in the prompt_activation row. That the file
  // loads and the field stays empty shows that a count of 0 ends the reading of prompt keys.
  f.set_str(P + "prompt.activation", "gelu");  // never read
  fixtures::LogCapture log;
  const ParakeetHparams hp = loaded_hparams(f, log);
  EXPECT_FALSE(hp.has_prompt);
  EXPECT_TRUE(hp.prompt_activation.empty());
}

TEST(ParakeetSettings, PromptDictionaryIsKept) {
  ParakeetFixtureOptions o;
  o.prompt = true;
  GgufFixture f = fixtures::make_parakeet_fixture(o);
  // Written signed here and unsigned in prompt_auto_id_range, so the loader has to take either
  // integer type for this key; a string is refused. The value 1 differs from a plain zero default.
  f.set_i32(P + "prompt.auto_id", 1);
  fixtures::LogCapture log;
  const ParakeetHparams hp = loaded_hparams(f, log);
  EXPECT_TRUE(hp.has_prompt);
  EXPECT_EQ(hp.num_prompts, 4u);
  EXPECT_EQ(hp.prompt_hidden, 16u);
  EXPECT_EQ(hp.prompt_field, "target_lang");
  EXPECT_EQ(hp.prompt_locales, (std::vector<std::string>{"en-US", "fr-FR"}));
  EXPECT_EQ(hp.prompt_indices, (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(hp.prompt_auto_id, 1);
}

TEST(ParakeetSettings, HeadDefaults) {
  struct Case {
    const char* head;
    // -1 is a marker for the test and is not written to the file; the key is then left as the
    // fixture has it.
    int32_t file_max_symbols;
    int32_t max_symbols;
    // The expected number of durations: five for TDT, one for each extra output, and none for the
    // heads that do not use them.
    size_t durations;
  };
  const Case cases[] = {
      {"tdt", -1, 10, 5},  // absent: 10
      {"tdt", 3, 3, 5},
      {"rnnt", 3, 10, 0},  // ignored for RNNT
      {"ctc", 3, 0, 0},
  };
  for (const Case& c : cases) {
    ParakeetFixtureOptions o;
    o.head_kind = c.head;
    GgufFixture f = fixtures::make_parakeet_fixture(o);
    // Must be unsigned, since a signed max_symbols is refused as a wrong type. The guard keeps the
    // -1 marker from being cast to a huge unsigned value.
    if (c.file_max_symbols >= 0) f.set_u32(P + "tdt.max_symbols", static_cast<uint32_t>(c.file_max_symbols));
    fixtures::LogCapture log;
    const ParakeetHparams hp = loaded_hparams(f, log);
    EXPECT_EQ(hp.max_symbols, c.max_symbols) << c.head << " " << c.file_max_symbols;
    EXPECT_EQ(hp.durations.size(), c.durations) << c.head;
    EXPECT_FALSE(hp.symbol_budget_global);
  }
}

TEST(ParakeetSettings, AcceptedOddities) {
  GgufFixture f = fixtures::make_parakeet_fixture();
  f.set_u32(E + "pos_emb_max_len", 0);  // kept, never used as a cap
  f.set_f32(F + "dither", 0.25f);       // checked, never applied
  // Accepted because the default head is TDT; the same value with an RNNT head is the
  // budget_global_rnnt error.
  f.set_str(P + "tdt.symbol_budget", "global");
  // 2 + 0 = 2 = 3 - 1, so an uneven split keeps the frame count as well as an even one would.
  f.set_i32(E + "conv_context_left", 2);  // explicit contexts that add up to conv_kernel - 1
  f.set_i32(E + "conv_context_right", 0);
  fixtures::LogCapture log;
  const ParakeetHparams hp = loaded_hparams(f, log);
  EXPECT_EQ(hp.pos_emb_max_len, 0u);
  EXPECT_FLOAT_EQ(hp.dither, 0.25f);
  EXPECT_TRUE(hp.symbol_budget_global);
  EXPECT_EQ(hp.conv_context_left, 2);
  EXPECT_EQ(hp.conv_context_right, 0);
}

TEST(ParakeetSettings, VadAndSegmenterValuesComeFromTheFile) {
  ParakeetFixtureOptions o;
  o.vad = true;
  // All seven values differ from one another, so two fields read from each other's keys would be
  // noticed. They also keep the order the loader demands: minimum 2 below maximum 20, and maximum
  // no longer than the scan block of 60.
  o.speech_threshold = 0.4f;
  o.min_speech_seconds = 0.2f;
  o.min_gap_seconds = 0.3f;
  o.max_segment_seconds = 20.0f;
  o.min_segment_seconds = 2.0f;
  o.min_pause_seconds = 0.5f;
  o.scan_block_seconds = 60.0f;
  fixtures::LogCapture log;
  const ParakeetHparams hp = loaded_hparams(fixtures::make_parakeet_fixture(o), log);
  EXPECT_TRUE(hp.has_vad_head);
  EXPECT_EQ(hp.vad_hidden, 8u);
  EXPECT_EQ(hp.vad_context_kernel, 3u);
  EXPECT_FLOAT_EQ(hp.speech_threshold, 0.4f);
  EXPECT_FLOAT_EQ(hp.min_speech_seconds, 0.2f);
  EXPECT_FLOAT_EQ(hp.min_gap_seconds, 0.3f);
  EXPECT_FLOAT_EQ(hp.max_segment_seconds, 20.0f);
  EXPECT_FLOAT_EQ(hp.min_segment_seconds, 2.0f);
  EXPECT_FLOAT_EQ(hp.min_pause_seconds, 0.5f);
  EXPECT_FLOAT_EQ(hp.scan_block_seconds, 60.0f);
}

TEST(ParakeetSettings, FrontendConfigurationUsesTheSymmetricHannWindow) {
  // Filled by hand, without a file or a load, so none of the loader's checks run and only the
  // mapping to the front-end configuration is tested.
  ParakeetHparams hp;
  hp.sample_rate = 16000;
  hp.num_mels = 80;
  hp.n_fft = 512;
  hp.win_length = 400;
  hp.hop_length = 160;
  hp.pre_emphasis = 0.97f;
  hp.f_min = 20.0f;
  hp.f_max = 7600.0f;
  hp.window = "hann";
  hp.normalize = "none";
  hp.dither = 1e-5f;
  const MelFrontendConfig c = parakeet_frontend_config(hp);
  EXPECT_EQ(c.sample_rate, 16000);
  EXPECT_EQ(c.num_mels, 80);
  EXPECT_EQ(c.n_fft, 512);
  EXPECT_EQ(c.win_length, 400);
  EXPECT_EQ(c.hop_length, 160);
  EXPECT_FLOAT_EQ(c.pre_emphasis, 0.97f);
  EXPECT_FLOAT_EQ(c.f_min, 20.0f);
  EXPECT_FLOAT_EQ(c.f_max, 7600.0f);
  EXPECT_EQ(c.normalize, "none");
  EXPECT_EQ(c.pad_mode, "constant");
  // The file's "hann" becomes the symmetric form, whose cosine spans win_length - 1 steps: 399 for
  // a window of 400, so both end points are zero. The periodic form would divide by 400 and give
  // slightly different frames.
  EXPECT_EQ(c.window, "hann_symmetric");
  EXPECT_FLOAT_EQ(c.global_log_mel_max, 1.5f);
  EXPECT_EQ(c.log_floor, 0.0f);
  EXPECT_EQ(c.top_db, 0.0f);
  // Both stay empty, so the filterbank and the window are to be made from the numbers above and
  // not taken from supplied tables.
  EXPECT_TRUE(c.custom_filterbank.empty());
  EXPECT_TRUE(c.custom_window.empty());
  EXPECT_FALSE(c.ceil_frames);
}

TEST(ParakeetSettings, SubsampledMels) {
  ParakeetHparams hp;
  hp.num_mels = 128;
  // Three halvings: 128 / 8 = 16 in the regular style. The chunked style below gives one band
  // more, 17, so a layer sized from this value depends on the style too.
  EXPECT_EQ(parakeet_subsampled_mels(hp), 16);
  hp.att_context_style = AttContextStyle::chunked_limited;
  EXPECT_EQ(parakeet_subsampled_mels(hp), 17);
  hp.num_mels = 80;
  // Set back to regular, since the style from the previous step would otherwise still count. 80 /
  // 8 = 10.
  hp.att_context_style = AttContextStyle::regular;
  EXPECT_EQ(parakeet_subsampled_mels(hp), 10);
}

}  // namespace
}  // namespace transcribe::parakeet
