/*
 * Encodes the caller's terms into token sequences, compiles them into one automaton, and answers
 * the decoders' per-step queries from it. prepare_boost_from_terms passes each usable term, with a
 * case variant where there is one, to build and keeps the result in the caller's cache. build
 * makes the trie, then the failure links and fallbacks, then the arcs, each stage reading what the
 * one before finished. apply and next_state only read these tables; the decoder holds the current
 * state.
 */
#include "models/parakeet/boosting.h"

#include <algorithm>
#include <cctype>
#include <deque>

#include "logging.h"

namespace transcribe::parakeet {

namespace {

// The child of `node` for `token`, or -1.
int32_t child_for(const BoostingGraph::Node& node, int32_t token) {
  // Relies on children being sorted by token, which build keeps by inserting each child at its
  // lower bound.
  auto it = std::lower_bound(node.children.begin(), node.children.end(), token,
                             [](const std::pair<int32_t, int32_t>& c, int32_t t) { return c.first < t; });
  return (it != node.children.end() && it->first == token) ? it->second : -1;
}

bool has_unknown_id(const TermEncoder& encoder, const std::vector<int32_t>& ids) {
  return std::any_of(ids.begin(), ids.end(), [&](int32_t id) { return encoder.is_unknown(id); });
}

}  // namespace

void BoostingGraph::build(const std::vector<std::vector<int32_t>>& sequences, float boost_per_token) {
  nodes.assign(1, Node{});
  transitions.clear();
  boost = boost_per_token;
  std::vector<bool> ends(1, false);

  for (const auto& sequence : sequences) {
    if (sequence.empty()) continue;
    int32_t p = 0;
    for (int32_t token : sequence) {
      int32_t next = child_for(nodes[p], token);
      // Shared prefixes reuse their nodes, so a duplicate sequence adds none.
      if (next < 0) {
        Node fresh;
        fresh.score = nodes[p].score + (p != 0 ? boost : 0.0f);
        next = static_cast<int32_t>(nodes.size());
        nodes.push_back(fresh);
        ends.push_back(false);
        // Taken only after the push_back, which may reallocate nodes and leave an earlier
        // reference dangling.
        auto& children = nodes[p].children;
        auto at = std::lower_bound(children.begin(), children.end(), token,
                                   [](const std::pair<int32_t, int32_t>& c, int32_t t) { return c.first < t; });
        children.insert(at, {token, next});
      }
      p = next;
    }
    ends[p] = true;
  }

  // Failure links and fallbacks, breadth first.
  std::deque<int32_t> queue;
  for (const auto& [token, r] : nodes[0].children) {
    (void)token;
    nodes[r].fail = 0;
    nodes[r].fallback = ends[r] ? nodes[r].score : 0.0f;
    queue.push_back(r);
  }
  while (!queue.empty()) {
    const int32_t e = queue.front();
    queue.pop_front();
    for (const auto& [a, m] : nodes[e].children) {
      // Failure targets are shallower than their node, so breadth-first order has these links
      // ready. With sequences 1,2,3 and 2,4, the node for 1,2 fails to the node for 2, so token 4
      // can still follow.
      int32_t q = nodes[e].fail;
      while (q != 0 && child_for(nodes[q], a) < 0) q = nodes[q].fail;
      const int32_t target = child_for(nodes[q], a);
      nodes[m].fail = (target >= 0 && target != m) ? target : 0;
      nodes[m].fallback = ends[m] ? nodes[m].score : nodes[e].fallback;
      queue.push_back(m);
    }
  }

  // Moves resolved through the failure links: the longest suffix that has a
  // child for a token decides that token's arc.
  transitions.assign(nodes.size(), {});
  for (size_t i = 0; i < nodes.size(); ++i) {
    auto& arcs = transitions[i];
    int32_t s = static_cast<int32_t>(i);
    while (true) {
      for (const auto& [a, y] : nodes[s].children) {
        auto at = std::lower_bound(arcs.begin(), arcs.end(), a,
                                   [](const Arc& arc, int32_t t) { return arc.token < t; });
        if (at != arcs.end() && at->token == a) continue;
        float w = nodes[y].score - nodes[i].score;
        // Leaving the node's own path gives back the score gained since the last finished term.
        // With boost 3, moving from score 6 and fallback 3 to a depth-1 node weighs 0 - 6 + 3 =
        // -3.
        if (s != static_cast<int32_t>(i)) w += nodes[i].fallback;
        arcs.insert(at, Arc{a, y, w});
      }
      // The root's failure link is the root itself, so the walk has to stop here.
      if (s == 0) break;
      s = nodes[s].fail;
    }
  }
}

void BoostingGraph::apply(int32_t state, float* logits, int32_t count, int32_t blank) const {
  if (state < 0 || static_cast<size_t>(state) >= nodes.size() || logits == nullptr) return;
  // What a token without an arc costs. At depth 2 of a three-token term with boost 3, diff is 0 -
  // 3 = -3; the third token's arc weighs 3 and adds 3 - (-3) = 6 below, a net +3.
  const float diff = nodes[state].fallback - nodes[state].score;
  if (diff != 0.0f && count >= 1) {
    for (int32_t k = 0; k < count; ++k) {
      if (k != blank) logits[k] += diff;
    }
  }
  for (const Arc& arc : transitions[state]) {
    if (arc.token == blank || arc.token < 0 || arc.token >= count) continue;
    logits[arc.token] += arc.weight - diff;
  }
}

int32_t BoostingGraph::next_state(int32_t state, int32_t token) const {
  if (state < 0 || static_cast<size_t>(state) >= transitions.size()) return 0;
  const auto& arcs = transitions[state];
  auto at = std::lower_bound(arcs.begin(), arcs.end(), token, [](const Arc& arc, int32_t t) { return arc.token < t; });
  return (at != arcs.end() && at->token == token) ? at->next : 0;
}

std::vector<std::string> collect_vocabulary_terms(const char* const* vocabulary, int32_t n_vocabulary) {
  std::vector<std::string> terms;
  if (vocabulary == nullptr || n_vocabulary < 1) return terms;
  for (int32_t i = 0; i < n_vocabulary; ++i) {
    if (vocabulary[i] == nullptr || vocabulary[i][0] == '\0') continue;
    terms.emplace_back(vocabulary[i]);
  }
  return terms;
}

// Text that is all whitespace gives an empty string.
std::string trim_whitespace(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

const BoostingGraph* prepare_boost_from_terms(VocabularyBoostCache& cache, const TermEncoder& encoder,
                                              const std::vector<std::string>& terms) {
  if (terms.empty()) return nullptr;
  // Only the terms are compared, so a cache belongs to one encoder. A list that produced no nodes
  // beyond the root is encoded again on each call.
  if (cache.terms == terms && cache.graph.nodes.size() > 1) return &cache.graph;

  std::vector<std::vector<int32_t>> sequences;
  std::vector<int32_t> ids;
  for (const std::string& term : terms) {
    if (encoder.encode(term, ids) != TRANSCRIBE_OK) {
      transcribe_log(TRANSCRIBE_LOG_WARN, "parakeet: this tokenizer cannot encode vocabulary terms; ignoring them");
      return nullptr;
    }
    if (has_unknown_id(encoder, ids)) {
      transcribe_log(TRANSCRIBE_LOG_WARN,
                     "parakeet: vocabulary term '%s' has characters the model cannot write; skipped", term.c_str());
      // This skips the case variant as well.
      continue;
    }
    sequences.push_back(ids);

    // The same term with its first letter's case flipped, so that a word
    // dictated at the start of a sentence (or in the middle) is favoured too.
    std::string variant = trim_whitespace(term);
    if (variant.empty()) continue;
    const unsigned char first = static_cast<unsigned char>(variant[0]);
    // Only ASCII letters get a variant: 'a' (0x61) becomes 'A' (0x41).
    if (first >= 'a' && first <= 'z') {
      variant[0] = static_cast<char>(first - 0x20);
    } else if (first >= 'A' && first <= 'Z') {
      variant[0] = static_cast<char>(first + 0x20);
    } else {
      continue;
    }
    if (encoder.encode(variant, ids) == 0 && !has_unknown_id(encoder, ids)) sequences.push_back(ids);
  }

  cache.graph.build(sequences, kVocabularyBoost);
  cache.terms = terms;
  // The pointer refers into the cache, and a later build for another list changes the graph behind
  // it.
  return cache.graph.active() ? &cache.graph : nullptr;
}

}  // namespace transcribe::parakeet
