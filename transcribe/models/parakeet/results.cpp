/*
 * Turns emissions into timed tokens, cuts the tokens into words, wraps both in one segment, and
 * then removes the levels the caller did not ask for. Words take their times from tokens and the
 * segment takes its own from the first and last token, so all levels are built before any is
 * trimmed. Stored positions count from the first entry this call appended, not from the start of
 * the store.
 */
#include "models/parakeet/results.h"

#include <cmath>

namespace transcribe::parakeet {

namespace {

bool ascii_lower(unsigned char c) { return c >= 'a' && c <= 'z'; }
bool ascii_letter(unsigned char c) { return ascii_lower(c) || (c >= 'A' && c <= 'Z'); }

// <xx-YY>: 2 or 3 lower-case letters, a dash, 2 to 4 letters of either case.
bool is_language_tag(const std::string& p) {
  const size_t n = p.size();
  // Seven is the length of the shortest tag. For <en-US>, i stops at 3 (lang 2), start is 4, and i
  // stops at 6, which is n - 1 (region 2).
  if (n < 7 || p[0] != '<' || p[n - 1] != '>') return false;
  size_t i = 1;
  while (i < n && ascii_lower(static_cast<unsigned char>(p[i]))) ++i;
  const size_t lang = i - 1;
  if (lang < 2 || lang > 3 || i >= n || p[i] != '-') return false;
  const size_t start = ++i;
  while (i < n && ascii_letter(static_cast<unsigned char>(p[i]))) ++i;
  const size_t region = i - start;
  return region >= 2 && region <= 4 && i == n - 1;
}

// The three bytes are U+2581 in UTF-8, the word mark of SentencePiece. The casts matter because a
// signed char would never equal 0xE2.
bool opens_word(const std::string& piece) {
  return piece.size() > 2 && static_cast<unsigned char>(piece[0]) == 0xE2 &&
         static_cast<unsigned char>(piece[1]) == 0x96 && static_cast<unsigned char>(piece[2]) == 0x81;
}

}  // namespace

double frame_ms(const ParakeetHparams& hp) {
  return double(hp.subsampling_factor) * 1000.0 * double(hp.hop_length) / double(hp.sample_rate);
}

int64_t frames_to_ms(double fms, int64_t frames) { return int64_t(std::llround(fms * double(frames))); }

bool is_hidden_token(const Tokenizer& tok, int32_t id) { return tok.is_special(id) || is_language_tag(tok.piece(id)); }

// Two spaces, a, three spaces, b and a space first become " a b ", then "a b". Tabs and line
// breaks stay as they are.
void collapse_spaces(std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out.push_back(c);
  }
  size_t a = 0, b = out.size();
  while (a < b && out[a] == ' ') ++a;
  while (b > a && out[b - 1] == ' ') --b;
  text = out.substr(a, b - a);
}

transcribe_status build_results(transcribe_session& s, const Tokenizer& tok, const ParakeetHparams& hp,
                                const std::vector<TokenEmission>& emissions, const transcribe_run_params& params) {
  const double fms = frame_ms(hp);
  const size_t first_token = s.tokens.size();
  std::vector<int32_t> kept, all;
  for (const TokenEmission& e : emissions) {
    // Recorded before the filter, so raw_text includes the hidden tokens that full_text leaves
    // out.
    all.push_back(e.token);
    if (!params.keep_special_tokens && is_hidden_token(tok, e.token)) continue;
    TokenResult t;
    t.id = e.token;
    t.text = tok.decode(&e.token, 1);
    t.confidence = e.confidence;
    t.t0_ms = frames_to_ms(fms, e.frame);
    // Rounded from the end frame rather than by adding a rounded duration, so a token starting at
    // that frame gets exactly this time.
    t.t1_ms = frames_to_ms(fms, int64_t(e.frame) + e.duration);
    t.segment = 0;
    s.tokens.push_back(std::move(t));
    kept.push_back(e.token);
  }
  // The code below needs at least one token: close_word reads the last of its range, and the
  // segment reads the first and last.
  if (kept.empty()) return TRANSCRIBE_OK;

  // Words: a piece that starts with the word mark opens the next word.
  const size_t first_word = s.words.size();
  // Takes a non-empty range [begin, end) of the store. The word's number is its index before the
  // push, so its tokens can be labelled first.
  auto close_word = [&](size_t begin, size_t end) {
    WordResult w;
    std::vector<int32_t> ids;
    for (size_t i = begin; i < end; ++i) {
      ids.push_back(s.tokens[i].id);
      s.tokens[i].word = int32_t(s.words.size() - first_word);
    }
    w.text = tok.decode(ids);
    if (!w.text.empty() && w.text[0] == ' ') w.text.erase(0, 1);
    w.t0_ms = s.tokens[begin].t0_ms;
    w.t1_ms = s.tokens[end - 1].t1_ms;
    w.segment = 0;
    w.first_token = int32_t(begin - first_token);
    w.n_tokens = int32_t(end - begin);
    s.words.push_back(std::move(w));
  };
  size_t open = first_token;
  // The first token opens a word with or without the mark, so the scan starts at the second. If
  // only the first and third of three tokens carry it, the words are [0, 2) and [2, 3).
  for (size_t i = first_token + 1; i < s.tokens.size(); ++i) {
    if (opens_word(tok.piece(s.tokens[i].id))) {
      close_word(open, i);
      open = i;
    }
  }
  close_word(open, s.tokens.size());

  s.full_text = tok.decode(kept);
  collapse_spaces(s.full_text);
  s.raw_text = tok.decode(all);

  SegmentResult seg;
  seg.text = s.full_text;
  seg.t0_ms = s.tokens[first_token].t0_ms;
  seg.t1_ms = s.tokens.back().t1_ms;
  seg.first_word = 0;
  seg.n_words = int32_t(s.words.size() - first_word);
  seg.first_token = 0;
  seg.n_tokens = int32_t(s.tokens.size() - first_token);
  seg.speaker = 0;

  int32_t kind = params.timestamps == TRANSCRIBE_TIMESTAMPS_AUTO ? TRANSCRIBE_TIMESTAMPS_TOKEN : params.timestamps;
  switch (kind) {
    case TRANSCRIBE_TIMESTAMPS_NONE:
      s.tokens.resize(first_token);
      s.words.resize(first_word);
      // Only this kind also drops the segment's times; the segment kind keeps those copied before
      // the tokens were removed.
      seg.t0_ms = seg.t1_ms = 0;
      seg.first_word = seg.n_words = seg.first_token = seg.n_tokens = 0;
      break;
    case TRANSCRIBE_TIMESTAMPS_SEGMENT:
      s.tokens.resize(first_token);
      s.words.resize(first_word);
      seg.first_word = seg.n_words = seg.first_token = seg.n_tokens = 0;
      break;
    case TRANSCRIBE_TIMESTAMPS_WORD:
      s.tokens.resize(first_token);
      // The tokens are gone, so the words must not point at them.
      for (size_t i = first_word; i < s.words.size(); ++i) s.words[i].first_token = s.words[i].n_tokens = 0;
      seg.first_token = seg.n_tokens = 0;
      break;
    // An unknown kind is treated as token level, and the kind stored below tells the caller what
    // was really delivered.
    default: kind = TRANSCRIBE_TIMESTAMPS_TOKEN; break;
  }
  s.segments.push_back(std::move(seg));
  s.returned_timestamp_kind = kind;
  s.results_ready = true;
  return TRANSCRIBE_OK;
}

}  // namespace transcribe::parakeet
