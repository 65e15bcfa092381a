/*
 * Reads a vocabulary from GGUF metadata and uses it to turn token ids into text and text into
 * token ids. Tokenizer::load comes first and fills the tables; the other methods are const and
 * just read them. decode chooses how to spell pieces by the model kind, while encode serves the
 * "unigram" and "bpe" models alone and merges by token id, using neither scores nor merge ranks.
 * reject_control_tokens looks up bracketed spans of a prompt in the same vocabulary. The UTF-8
 * helpers and the byte table at the end support byte-level decoding.
 */
#include "tokenizer.h"

#include "logging.h"
#include "model.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace transcribe {

namespace {

// Stands for a space inside SentencePiece pieces: encode puts it in, decode turns it back.
const std::string kWordStart = "\xE2\x96\x81";  // U+2581

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// "<0xHH>" to its byte, -1 for any other piece.
int byte_piece(const std::string& p) {
  // The length is tested first, so the indices 3 to 5 exist. "<0x0A>" gives h1 = 0 and h2 = 10,
  // hence byte 10.
  if (p.size() != 6 || p.compare(0, 3, "<0x") != 0 || p[5] != '>') return -1;
  const int h1 = hex_digit(p[3]);
  const int h2 = hex_digit(p[4]);
  if (h1 < 0 || h2 < 0) return -1;
  return 16 * h1 + h2;
}

}  // namespace

// Model name and pieces are required; the other keys may be absent but not of a wrong type.
// Members are overwritten as the keys are read, so after an error the object must not be used
// until a load succeeds.
transcribe_status Tokenizer::load(const gguf_context* ctx) {
  if (ctx == nullptr) return TRANSCRIBE_ERR_INVALID_ARGUMENT;

  if (gguf_get_string(ctx, "tokenizer.ggml.model", model_name_) != KeyRead::read) return TRANSCRIBE_ERR_GGUF;
  if (model_name_ == "unigram" || model_name_ == "bpe") kind_ = TOKENIZER_SENTENCEPIECE;
  else if (model_name_ == "gpt2") kind_ = TOKENIZER_BYTE_LEVEL;
  else if (model_name_ == "char") kind_ = TOKENIZER_CHAR;
  else return TRANSCRIBE_ERR_NOT_IMPLEMENTED;

  const KeyRead pre = gguf_get_string(ctx, "tokenizer.ggml.pre", pre_name_);
  if (pre == KeyRead::wrong_type) return TRANSCRIBE_ERR_GGUF;
  if (pre == KeyRead::absent) pre_name_ = "qwen2";

  if (gguf_get_string_array(ctx, "tokenizer.ggml.tokens", pieces_) != KeyRead::read || pieces_.empty())
    return TRANSCRIBE_ERR_GGUF;

  piece_index_.clear();
  piece_index_.reserve(pieces_.size());
  // A piece's position is its id. emplace keeps the first entry, so a piece that occurs twice maps
  // to its lowest id.
  for (size_t i = 0; i < pieces_.size(); ++i) piece_index_.emplace(pieces_[i], static_cast<int32_t>(i));

  scores_.clear();
  const int64_t sid = gguf_find_key(ctx, "tokenizer.ggml.scores");
  if (sid >= 0) {
    if (gguf_get_kv_type(ctx, sid) != GGUF_TYPE_ARRAY || gguf_get_arr_type(ctx, sid) != GGUF_TYPE_FLOAT32)
      return TRANSCRIBE_ERR_GGUF;
    const size_t n = gguf_get_arr_n(ctx, sid);
    const void* data = n > 0 ? gguf_get_arr_data(ctx, sid) : nullptr;
    // pieces_ is not empty here, so a count equal to its size is above zero and the copy below has
    // a valid source.
    if ((n > 0 && data == nullptr) || n != pieces_.size()) return TRANSCRIBE_ERR_GGUF;
    scores_.resize(n);
    std::memcpy(scores_.data(), data, n * sizeof(float));
  }

  token_types_.clear();
  std::vector<int32_t> types;
  // Without this key token_types_ stays empty, and the type queries answer false for every id.
  const KeyRead tr = gguf_get_i32_array(ctx, "tokenizer.ggml.token_type", types);
  if (tr == KeyRead::wrong_type) return TRANSCRIBE_ERR_GGUF;
  if (tr == KeyRead::read) {
    if (types.size() != pieces_.size()) return TRANSCRIBE_ERR_GGUF;
    token_types_ = std::move(types);
  }

  merge_ranks_.clear();
  std::vector<std::string> merges;
  const KeyRead mr = gguf_get_string_array(ctx, "tokenizer.ggml.merges", merges);
  if (mr == KeyRead::wrong_type) return TRANSCRIBE_ERR_GGUF;
  if (mr == KeyRead::read) {
    merge_ranks_.reserve(merges.size());
    for (size_t i = 0; i < merges.size(); ++i) {
      const std::string& m = merges[i];
      // The search starts at position 1, so a space that opens the line belongs to the left part
      // and is not taken for the separator.
      const size_t space = m.empty() ? std::string::npos : m.find(' ', 1);
      if (space == std::string::npos) {
        transcribe_log(TRANSCRIBE_LOG_ERROR, "tokenizer.load: merge %zu has no space separator: \"%s\"", i, m.c_str());
        return TRANSCRIBE_ERR_GGUF;
      }
      // The byte between the parts keeps ("a", "bc") and ("ab", "c") apart; merge_rank has to
      // build its key the same way. The rank is the line's position, and of equal pairs the first
      // keeps its rank.
      merge_ranks_.emplace(m.substr(0, space) + '\x1F' + m.substr(space + 1), static_cast<int32_t>(i));
    }
  }

  struct IdKey {
    const char* key;
    int32_t* field;
  };
  const IdKey ids[] = {{"tokenizer.ggml.unknown_token_id", &unknown_id_},
                       {"tokenizer.ggml.bos_token_id", &bos_id_},
                       {"tokenizer.ggml.eos_token_id", &eos_id_},
                       {"tokenizer.ggml.blank_token_id", &blank_id_}};
  // Each id is reset to -1 before its key is read, so a value from an earlier load cannot remain.
  for (const IdKey& k : ids) {
    *k.field = -1;
    if (gguf_get_int(ctx, k.key, *k.field) == KeyRead::wrong_type) return TRANSCRIBE_ERR_GGUF;
  }
  return TRANSCRIBE_OK;
}

const std::string& Tokenizer::piece(int32_t id) const {
  static const std::string empty;
  if (id < 0 || static_cast<size_t>(id) >= pieces_.size()) return empty;
  return pieces_[static_cast<size_t>(id)];
}

int32_t Tokenizer::token_to_id(const std::string& p) const {
  auto it = piece_index_.find(p);
  return it == piece_index_.end() ? -1 : it->second;
}

bool Tokenizer::is_unknown_type(int32_t id) const {
  return id >= 0 && static_cast<size_t>(id) < token_types_.size() &&
         token_types_[static_cast<size_t>(id)] == TOKEN_TYPE_UNKNOWN;
}

bool Tokenizer::is_control_type(int32_t id) const {
  return id >= 0 && static_cast<size_t>(id) < token_types_.size() &&
         token_types_[static_cast<size_t>(id)] == TOKEN_TYPE_CONTROL;
}

// The test for id >= 0 keeps -1 from matching an unknown_id_ that is itself -1. The spelling
// "<unk>" serves vocabularies without token types. Beginning and end tokens are not special by
// their role alone.
bool Tokenizer::is_special(int32_t id) const {
  if (id >= 0) {
    if (is_unknown_type(id) || is_control_type(id)) return true;
    if (id == unknown_id_) return true;
  }
  return piece(id) == "<unk>";
}

int32_t Tokenizer::merge_rank(const std::string& left, const std::string& right) const {
  auto it = merge_ranks_.find(left + '\x1F' + right);
  return it == merge_ranks_.end() ? -1 : it->second;
}

// Ids out of range are skipped, while control and unknown pieces come out as their text. Pieces
// may carry single bytes, so the result can stop inside a character when the ids do.
std::string Tokenizer::decode(const int32_t* ids, size_t count) const {
  std::string out;
  if (ids == nullptr || count == 0) return out;
  for (size_t i = 0; i < count; ++i) {
    const int32_t id = ids[i];
    if (id < 0 || static_cast<size_t>(id) >= pieces_.size()) continue;
    const std::string& p = pieces_[static_cast<size_t>(id)];
    if (kind_ == TOKENIZER_CHAR) {
      out += p;
    } else if (kind_ == TOKENIZER_BYTE_LEVEL) {
      size_t pos = 0;
      while (pos < p.size()) {
        // Clipped to what is left, so a piece cut off inside a character is not read past its end.
        size_t len = static_cast<size_t>(unicode::utf8_char_length(static_cast<unsigned char>(p[pos])));
        len = std::min(len, p.size() - pos);
        const std::string ch = p.substr(pos, len);
        // For example U+0120 stands for byte 32, a space. A character outside the table is copied
        // as it is.
        const int b = unicode::byte_level_char_to_byte(ch);
        if (b >= 0) out += static_cast<char>(b);
        else out += ch;
        pos += len;
      }
    } else {
      const int b = byte_piece(p);
      if (b >= 0) {
        out += static_cast<char>(b);
        continue;
      }
      size_t pos = 0;
      while (pos < p.size()) {
        if (p.compare(pos, kWordStart.size(), kWordStart) == 0) {
          out += ' ';
          pos += kWordStart.size();
        } else {
          out += p[pos++];
        }
      }
    }
  }
  return out;
}

namespace {

// Normalises a term before encoding: white space, ellipsis, fullwidth forms and ligatures.
std::string normalise(const std::string& text, bool collapse) {
  std::string out;
  out.reserve(text.size());
  auto put_space = [&] {
    if (collapse && (out.empty() || out.back() == ' ')) return;
    out += ' ';
  };
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      if (b == '\t' || b == '\n' || b == '\r' || b == ' ') put_space();
      else out += static_cast<char>(b);
      ++i;
      continue;
    }
    // The end is found from the continuation bytes, not from the lead byte. For U+3000, bytes E3
    // 80 80, n is 3 and cp becomes 3 << 12 = 0x3000. A lone lead byte gives a cp of at most 7,
    // which matches no case below and is copied unchanged.
    size_t j = i + 1;
    while (j < text.size() && (static_cast<unsigned char>(text[j]) & 0xC0) == 0x80) ++j;
    const size_t n = j - i;
    const uint32_t mask = n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07;
    uint32_t cp = b & mask;
    for (size_t k = i + 1; k < j; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[k]) & 0x3F);
    if (cp == 0x00A0 || cp == 0x3000) {
      put_space();
    } else if (cp == 0x2026) {
      out += "...";
    } else if (cp >= 0xFF01 && cp <= 0xFF5E) {
      // The fullwidth forms follow ASCII order: 0xFF21 - 0xFEE0 = 0x41, 'A'.
      out += static_cast<char>(cp - 0xFEE0);
    } else if (cp >= 0xFB00 && cp <= 0xFB04) {
      static const char* const kLigatures[] = {"ff", "fi", "fl", "ffi", "ffl"};
      out += kLigatures[cp - 0xFB00];
    } else {
      out.append(text, i, n);
    }
    i = j;
  }
  if (collapse)
    while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace

// Pieces with ids in [first_id, end_id) take part; a negative end_id means up to the last piece. A
// text that normalises to nothing gives TRANSCRIBE_OK and an empty out.
transcribe_status Tokenizer::encode(const std::string& text, std::vector<int32_t>& out, int32_t first_id,
                                    int32_t end_id, bool collapse_spaces) const {
  out.clear();
  if (model_name_ != "unigram" && model_name_ != "bpe") return TRANSCRIBE_ERR_NOT_IMPLEMENTED;

  const int32_t n_pieces = static_cast<int32_t>(pieces_.size());
  const int32_t lo = std::max(first_id, 0);
  const int32_t hi = end_id < 0 ? n_pieces : std::min(end_id, n_pieces);

  const std::string norm = normalise(text, collapse_spaces);
  if (norm.empty()) return TRANSCRIBE_OK;

  // The text gets a leading word mark, and its spaces become marks too: "a b" starts as mark, a,
  // mark, b.
  std::vector<std::string> symbols{kWordStart};
  for (size_t i = 0; i < norm.size();) {
    size_t j = i + 1;
    while (j < norm.size() && (static_cast<unsigned char>(norm[j]) & 0xC0) == 0x80) ++j;
    if (norm[i] == ' ') symbols.push_back(kWordStart);
    else symbols.push_back(norm.substr(i, j - i));
    i = j;
  }

  // Built for each call because piece_index_ covers the whole vocabulary, not the id range.
  // Control pieces are left out, so no symbol of the text can match one.
  std::unordered_map<std::string, int32_t> index;
  int32_t unk = -1;
  for (int32_t id = lo; id < hi; ++id) {
    const std::string& p = pieces_[static_cast<size_t>(id)];
    if (is_unknown_type(id) || p == "<unk>") {
      if (unk < 0) unk = id;
      continue;
    }
    if (is_control_type(id) || p.empty()) continue;
    index.emplace(p, id);
  }
  // An unknown token inside the range has priority; this fallback may lie outside it. With neither
  // the call fails, even if the text would not need one.
  if (unk < 0) unk = unknown_id_;
  if (unk < 0) return TRANSCRIBE_ERR_GGUF;

  // Greedy merging: the adjacent pair whose join has the smallest id wins, leftmost on ties.
  while (symbols.size() >= 2) {
    // With "ab" as id 5 and mark+"a" as id 9, the symbols mark, a, b become mark, ab. A longer
    // piece is reached just through joins that are pieces themselves. Each round removes one
    // symbol, so the loop ends.
    int32_t best_id = -1;
    size_t best = 0;
    for (size_t k = 0; k + 1 < symbols.size(); ++k) {
      auto it = index.find(symbols[k] + symbols[k + 1]);
      if (it != index.end() && (best_id < 0 || it->second < best_id)) {
        best_id = it->second;
        best = k;
      }
    }
    if (best_id < 0) break;
    symbols[best] += symbols[best + 1];
    symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(best) + 1);
  }

  for (const std::string& s : symbols) {
    auto it = index.find(s);
    const int32_t id = it == index.end() ? unk : it->second;
    // A run of unknown symbols gives one unknown id.
    if (id == unk && !out.empty() && out.back() == unk) continue;
    out.push_back(id);
  }
  return TRANSCRIBE_OK;
}

// Returns 1 after logging the first control token spelled out in text, 0 if there is none or text
// is null.
int reject_control_tokens(const Tokenizer& tokenizer, const char* text, const char* name) {
  if (text == nullptr) return 0;
  const std::string s(text);
  for (size_t i = 0; i < s.size(); ++i) {
    const char open = s[i];
    if (open != '[' && open != '<') continue;
    // The nearest closing bracket ends the span. In "<a<|x|>" the span from the first bracket is
    // looked up whole, and the loop then goes on to the inner one.
    const size_t close = s.find(open == '[' ? ']' : '>', i + 1);
    if (close == std::string::npos || close - i + 1 > 48) continue;
    const std::string span = s.substr(i, close - i + 1);
    const int32_t id = tokenizer.token_to_id(span);
    if (id < 0) continue;
    // From 4 characters on the two bars are different ones; "<|>" would count its single bar
    // twice.
    const bool pipes = span.size() >= 4 && span[1] == '|' && span[span.size() - 2] == '|';
    if (pipes || id == tokenizer.bos_id() || tokenizer.is_control_type(id) || id == tokenizer.eos_id()) {
      transcribe_log(TRANSCRIBE_LOG_ERROR,
                     "%s contains the control token \"%s\" (id %d); control tokens are not accepted in "
                     "prompting text",
                     name, span.c_str(), id);
      return 1;
    }
  }
  return 0;
}

namespace unicode {

int utf8_char_length(unsigned char lead) {
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

// U+2581 takes the three-byte branch: 0xE0 | 2, 0x80 | 0x16 and 0x80 | 0x01 give E2 96 81.
std::string codepoint_to_utf8(uint32_t cp) {
  if (cp > 0x10FFFF) throw std::invalid_argument("transcribe::unicode: codepoint out of range");
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// pos moves past the character on success and is unchanged when the function throws.
uint32_t utf8_next_codepoint(const std::string& s, size_t& pos) {
  if (pos >= s.size()) throw std::invalid_argument("transcribe::unicode: malformed UTF-8 lead byte");
  const unsigned char b = static_cast<unsigned char>(s[pos]);
  auto cont = [&](size_t k) { return pos + k < s.size() && (static_cast<unsigned char>(s[pos + k]) & 0xC0) == 0x80; };
  auto bits = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[pos + k]) & 0x3F); };
  uint32_t cp;
  if (b < 0x80) {
    cp = b;
    pos += 1;
  } else if ((b & 0xE0) == 0xC0) {
    if (!cont(1)) throw std::invalid_argument("transcribe::unicode: malformed UTF-8 (2-byte)");
    cp = (static_cast<uint32_t>(b & 0x1F) << 6) | bits(1);
    pos += 2;
  } else if ((b & 0xF0) == 0xE0) {
    if (!cont(1) || !cont(2)) throw std::invalid_argument("transcribe::unicode: malformed UTF-8 (3-byte)");
    cp = (static_cast<uint32_t>(b & 0x0F) << 12) | (bits(1) << 6) | bits(2);
    pos += 3;
  } else if ((b & 0xF8) == 0xF0) {
    if (!cont(1) || !cont(2) || !cont(3)) throw std::invalid_argument("transcribe::unicode: malformed UTF-8 (4-byte)");
    cp = (static_cast<uint32_t>(b & 0x07) << 18) | (bits(1) << 12) | (bits(2) << 6) | bits(3);
    pos += 4;
  } else {
    throw std::invalid_argument("transcribe::unicode: malformed UTF-8 lead byte");
  }
  return cp;
}

namespace {

// GPT-2's byte-to-character table: printable bytes stand for themselves, the
// other 68 for the code points 256 and up, in byte order.
struct ByteLevelTable {
  uint32_t codepoint[256];
  std::string utf8[256];
  std::unordered_map<uint32_t, int> to_byte;

  ByteLevelTable() {
    uint32_t next = 256;
    for (int b = 0; b < 256; ++b) {
      // Bytes 0 to 32 become 256 to 288, 127 becomes 289, 128 to 160 become 290 to 322 and 173
      // becomes 323.
      const bool same = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255);
      codepoint[b] = same ? static_cast<uint32_t>(b) : next++;
      utf8[b] = codepoint_to_utf8(codepoint[b]);
      to_byte.emplace(codepoint[b], b);
    }
  }
};

const ByteLevelTable& byte_level_table() {
  static const ByteLevelTable table;  // built once, thread-safe
  return table;
}

}  // namespace

// s must hold exactly one character. Malformed UTF-8 gives -1 instead of an exception, so decode
// can copy such bytes unchanged.
int byte_level_char_to_byte(const std::string& s) {
  if (s.empty()) return -1;
  const ByteLevelTable& table = byte_level_table();
  size_t pos = 0;
  uint32_t cp;
  try {
    cp = utf8_next_codepoint(s, pos);
  } catch (const std::invalid_argument&) {
    return -1;
  }
  if (pos != s.size()) return -1;
  auto it = table.to_byte.find(cp);
  return it == table.to_byte.end() ? -1 : it->second;
}

}  // namespace unicode

}  // namespace transcribe
