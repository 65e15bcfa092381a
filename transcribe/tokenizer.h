// A model's vocabulary, read from the tokenizer.ggml.* keys of its file, with
// decoding of ids to UTF-8 text and encoding of terms to ids.
#pragma once

#include "transcribe.h"

#include <gguf.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace transcribe {

// GGUF token types.
inline constexpr int32_t TOKEN_TYPE_NORMAL = 1;
inline constexpr int32_t TOKEN_TYPE_UNKNOWN = 2;
inline constexpr int32_t TOKEN_TYPE_CONTROL = 3;
inline constexpr int32_t TOKEN_TYPE_USER_DEFINED = 4;
inline constexpr int32_t TOKEN_TYPE_UNUSED = 5;
inline constexpr int32_t TOKEN_TYPE_BYTE = 6;

// Vocabulary kinds.
inline constexpr uint8_t TOKENIZER_SENTENCEPIECE = 0;  // "unigram", "bpe"
inline constexpr uint8_t TOKENIZER_BYTE_LEVEL = 1;     // "gpt2"
inline constexpr uint8_t TOKENIZER_CHAR = 2;           // "char"

class Tokenizer {
 public:
  // 0; 1 without a context; 2 for an unsupported model kind; 4 for a missing, mistyped or
  // inconsistent key.
  transcribe_status load(const gguf_context* ctx);

  // The piece of an id; one shared empty string for an id outside the vocabulary.
  const std::string& piece(int32_t id) const;
  // The id of a piece, -1 when absent.
  int32_t token_to_id(const std::string& piece) const;
  bool is_unknown_type(int32_t id) const;
  bool is_control_type(int32_t id) const;
  // Unknown or control token (by type or the unknown id), or the piece "<unk>".
  bool is_special(int32_t id) const;

  // Ids to text; ids outside the vocabulary are skipped. SentencePiece pieces keep their
  // word-start mark as a leading space.
  std::string decode(const int32_t* ids, size_t count) const;
  std::string decode(const std::vector<int32_t>& ids) const { return decode(ids.data(), ids.size()); }

  // A term to ids over the id range [first_id, end_id) (end_id < 0: to the end).
  // 0; 2 for a vocabulary that is not SentencePiece; 4 when there is no unknown token.
  transcribe_status encode(const std::string& text, std::vector<int32_t>& out, int32_t first_id = 0,
                           int32_t end_id = -1, bool collapse_spaces = true) const;

  size_t size() const { return pieces_.size(); }
  uint8_t kind() const { return kind_; }
  const std::string& model_name() const { return model_name_; }
  const std::string& pre_name() const { return pre_name_; }
  const std::vector<std::string>& pieces() const { return pieces_; }
  const std::vector<float>& scores() const { return scores_; }
  const std::vector<int32_t>& token_types() const { return token_types_; }
  // Merge rank of left + 0x1F + right, -1 when absent.
  int32_t merge_rank(const std::string& left, const std::string& right) const;
  int32_t unknown_id() const { return unknown_id_; }
  int32_t bos_id() const { return bos_id_; }
  int32_t eos_id() const { return eos_id_; }
  int32_t blank_id() const { return blank_id_; }

 private:
  std::string model_name_;
  std::string pre_name_ = "qwen2";
  uint8_t kind_ = TOKENIZER_SENTENCEPIECE;
  std::vector<std::string> pieces_;
  std::vector<float> scores_;
  std::vector<int32_t> token_types_;
  std::unordered_map<std::string, int32_t> piece_index_;
  std::unordered_map<std::string, int32_t> merge_ranks_;
  int32_t unknown_id_ = -1;
  int32_t bos_id_ = -1;
  int32_t eos_id_ = -1;
  int32_t blank_id_ = -1;
};

// TRANSCRIBE_ERR_INVALID_ARGUMENT (and a TRANSCRIBE_LOG_ERROR message) when the text spells a
// control token of the vocabulary, else TRANSCRIBE_OK.
// name labels the text in the message ("vocabulary", "prompt", "prefix").
int reject_control_tokens(const Tokenizer& tokenizer, const char* text, const char* name);

namespace unicode {
// Length of the character a lead byte starts: 1 to 4 (continuation bytes give 1).
int utf8_char_length(unsigned char lead);
// UTF-8 form of a code point; std::invalid_argument above U+10FFFF.
std::string codepoint_to_utf8(uint32_t cp);
// Reads the character at pos and moves pos past it; std::invalid_argument on malformed input.
uint32_t utf8_next_codepoint(const std::string& s, size_t& pos);
// The byte a byte-level (GPT-2) character stands for, -1 for anything else.
int byte_level_char_to_byte(const std::string& s);
}  // namespace unicode

}  // namespace transcribe
