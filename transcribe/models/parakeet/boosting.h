// Vocabulary boosting for the transducer decoders.
//
// The caller's terms are encoded by the model's tokenizer and compiled into a
// trie over token ids with failure links (an Aho-Corasick automaton). Every
// state carries its moves precomputed, with the score change each move brings,
// so a decoding step costs one pass over the state's arcs and advancing the
// state is one binary search.
//
// While decoding, the state starts at the root. A step whose unboosted best
// class is a token (not the blank) copies the token logits, `apply`s the
// current state to the copy, forces the copy's blank to -infinity and takes
// the best class of the copy; after every emitted token the state moves with
// `next_state`. Durations and confidences always come from the unboosted
// logits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace transcribe::parakeet {

// Score added per token after the first of a term.
inline constexpr float kVocabularyBoost = 3.0f;

struct BoostingGraph {
  struct Node {
    std::vector<std::pair<int32_t, int32_t>> children;  // (token, child), sorted by token
    int32_t fail = 0;                                   // failure link; 0 for the root and its children
    float score = 0.0f;                                 // boost x (depth - 1) from depth 1 on, 0 above
    float fallback = 0.0f;                              // score of the deepest term end on the path from the root
  };
  struct Arc {
    int32_t token = 0;
    int32_t next = 0;
    float weight = 0.0f;
  };

  std::vector<Node> nodes;                    // node 0 is the root
  std::vector<std::vector<Arc>> transitions;  // per node, sorted by token, one arc per token
  float boost = 0.0f;

  // Replaces the content with the automaton of `sequences` (empty ones add nothing).
  void build(const std::vector<std::vector<int32_t>>& sequences, float boost_per_token);
  // Changes logits[0, count) for the given state; the blank never changes.
  void apply(int32_t state, float* logits, int32_t count, int32_t blank) const;
  // The state after emitting `token` (the root when the state has no arc for it).
  int32_t next_state(int32_t state, int32_t token) const;
  // A graph of fewer than 2 nodes boosts nothing.
  bool active() const { return nodes.size() >= 2; }
};

// What a session keeps between runs: the terms of the last successful build
// and the graph built from them.
struct VocabularyBoostCache {
  std::vector<std::string> terms;
  BoostingGraph graph;
};

// The vocabulary entries in order, skipping null and empty ones.
std::vector<std::string> collect_vocabulary_terms(const char* const* vocabulary, int32_t n_vocabulary);
// A copy without the leading and trailing bytes for which isspace holds.
std::string trim_whitespace(const std::string& text);

// How terms are turned into token ids: the tokenizer's encoder (a non-zero
// status means it cannot encode at all) and its unknown-type test.
struct TermEncoder {
  virtual ~TermEncoder() = default;
  virtual int32_t encode(const std::string& term, std::vector<int32_t>& ids) const = 0;
  virtual bool is_unknown(int32_t id) const = 0;
};

// The boosting graph for `terms`, from the cache when the list is the same,
// else built and cached. Gives nullptr when there is nothing to boost.
const BoostingGraph* prepare_boost_from_terms(VocabularyBoostCache& cache, const TermEncoder& encoder,
                                              const std::vector<std::string>& terms);

}  // namespace transcribe::parakeet
