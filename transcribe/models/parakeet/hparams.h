// Settings of a Parakeet model file: the stt.parakeet.* and stt.frontend.*
// keys, read once at load into ParakeetHparams and only read afterwards.
//
// Every field is named after its key and keeps the key's GGUF type: the
// required integers are UINT32, the optional ones INT32, numbers FLOAT32.
// The initialisers below are the values a field holds before the file is
// read; they stay when an optional key is absent.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "transcribe.h"

struct gguf_context;

namespace transcribe {
struct MelFrontendConfig;
}

namespace transcribe::parakeet {

// Decoder head of the file (stt.parakeet.head_kind).
enum class HeadKind : int32_t { tdt = 0, rnnt = 1, ctc = 2 };

// Attention window style (stt.parakeet.encoder.att_context_style).
enum class AttContextStyle : int32_t { regular = 0, chunked_limited = 1, chunked_limited_with_rc = 2 };

// Normalisation inside the convolution module (stt.parakeet.encoder.conv_norm_type).
enum class ConvNormType : int32_t { batch_norm = 0, layer_norm = 1 };

struct ParakeetHparams {
  HeadKind head_kind = HeadKind::tdt;

  // Encoder (stt.parakeet.encoder.*).
  uint32_t n_layers = 0;
  uint32_t d_model = 0;
  uint32_t n_heads = 0;
  uint32_t d_ff = 0;
  uint32_t conv_kernel = 0;
  uint32_t subsampling_factor = 0;
  uint32_t subsampling_channels = 0;
  uint32_t pos_emb_max_len = 0;  // kept; positions are never capped by it
  bool use_bias = false;
  bool xscaling = false;

  // Attention window; -1 on both sides means the whole sequence.
  int32_t att_context_left = -1;
  int32_t att_context_right = -1;
  std::vector<std::pair<int32_t, int32_t>> att_context_size_choices;
  std::vector<int32_t> att_chunk_left_choices;
  std::vector<int32_t> att_chunk_chunk_choices;
  std::vector<int32_t> att_chunk_right_choices;
  AttContextStyle att_context_style = AttContextStyle::regular;

  // Convolution padding; both >= 0 gives explicit left/right contexts that
  // add up to conv_kernel - 1, otherwise (conv_kernel - 1) / 2 each side.
  int32_t conv_context_left = -1;
  int32_t conv_context_right = -1;
  ConvNormType conv_norm_type = ConvNormType::batch_norm;

  // Streaming values (stt.parakeet.encoder.streaming.*): read and stored only.
  int32_t pre_encode_cache_size = 0;
  int32_t drop_extra_pre_encoded = 0;
  int32_t sampling_frames_first = 0;

  // Predictor and joint network (TDT and RNNT heads).
  uint32_t pred_hidden = 0;
  uint32_t pred_n_layers = 0;
  uint32_t pred_vocab = 0;  // token classes, the blank (last class) included
  uint32_t joint_hidden = 0;
  uint32_t num_extra_outputs = 0;  // duration classes; 0 for RNNT
  std::string joint_activation;
  std::vector<int32_t> durations;     // TDT only, one frame count per class
  int32_t max_symbols = 10;           // from the file for TDT, 10 for RNNT, 0 for CTC
  bool symbol_budget_global = false;  // tdt.symbol_budget "global"

  // encoder.length_masking: "none", "kestrel" or "transformers".
  bool masking_on = false;
  bool masking_transformers = false;

  // Voice-activity head and long-form segmenter (read only with vad.hidden).
  bool has_vad_head = false;
  uint32_t vad_hidden = 0;
  uint32_t vad_context_kernel = 0;
  float speech_threshold = 0.5f;
  float min_speech_seconds = 0.1f;
  float min_gap_seconds = 0.1f;
  float max_segment_seconds = 30.0f;
  float min_segment_seconds = 1.0f;
  float min_pause_seconds = 0.2f;
  float scan_block_seconds = 120.0f;

  // Log-mel front-end (stt.frontend.*).
  std::string frontend_type;
  uint32_t num_mels = 0;
  uint32_t sample_rate = 0;
  uint32_t n_fft = 0;
  uint32_t win_length = 0;
  uint32_t hop_length = 0;
  std::string window;
  std::string normalize;
  float dither = 0.0f;  // checked, never applied
  float pre_emphasis = 0.0f;
  float f_min = 0.0f;
  float f_max = 0.0f;

  // CTC classes, the blank included: third dimension of head.ctc.weight,
  // set by the tensor lookup.
  int32_t ctc_vocab = 0;

  // Prompt dictionary (stt.parakeet.prompt.*).
  bool has_prompt = false;
  uint32_t num_prompts = 0;
  uint32_t prompt_hidden = 0;
  std::string prompt_field;  // read and stored only
  std::string prompt_activation;
  std::vector<std::string> prompt_locales;
  std::vector<int32_t> prompt_indices;  // parallel to prompt_locales
  int32_t prompt_auto_id = -1;

  // Speaker kernels (stt.parakeet.encoder.spk_kernel_*).
  bool has_spk_kernel = false;
  std::string spk_kernel_type;
  std::vector<int32_t> spk_kernel_layers;
  bool add_bg_spk_kernel = false;
};

// Reads and checks every setting from the file's metadata. Gives
// TRANSCRIBE_OK, or TRANSCRIBE_ERR_GGUF with an error message naming the
// key or the failed rule; the record is only meaningful on TRANSCRIBE_OK.
transcribe_status read_parakeet_hparams(const gguf_context* ctx, ParakeetHparams& hp);

// The log-mel front-end configuration a Parakeet file selects.
MelFrontendConfig parakeet_frontend_config(const ParakeetHparams& hp);

// F' of the pre-encode output weight: num_mels after the three stride-2
// subsampling stages (one more per stage with the chunked_limited style).
int64_t parakeet_subsampled_mels(const ParakeetHparams& hp);

}  // namespace transcribe::parakeet
