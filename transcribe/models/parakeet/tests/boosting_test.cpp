#include "models/parakeet/boosting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "models/parakeet/tests/loading.h"
#include "tests/fixtures/log_capture.h"
#include "transcribe.h"

namespace transcribe::parakeet {
namespace {

constexpr int32_t kBlank = 9;
constexpr int32_t kCount = 10;  // token classes 0..9, 9 the blank

// The change `apply` makes to all-zero logits in a state.
std::vector<float> changes(const BoostingGraph& g, int32_t state) {
  std::vector<float> logits(kCount, 0.0f);
  g.apply(state, logits.data(), kCount, kBlank);
  return logits;
}

TEST(BoostingGraph, TwoTokenTermBoostsTheSecondToken) {
  BoostingGraph g;
  g.build({{1, 2}}, 3.0f);
  ASSERT_EQ(g.nodes.size(), 3u);
  EXPECT_EQ(g.nodes[1].score, 0.0f);
  EXPECT_EQ(g.nodes[2].score, 3.0f);
  EXPECT_EQ(g.nodes[2].fallback, 3.0f);

  EXPECT_EQ(changes(g, 0), std::vector<float>(kCount, 0.0f));  // arc for 1 weighs 0
  const int32_t s1 = g.next_state(0, 1);
  EXPECT_EQ(s1, 1);
  std::vector<float> expected(kCount, 0.0f);
  expected[2] = 3.0f;
  EXPECT_EQ(changes(g, s1), expected);
  const int32_t s2 = g.next_state(s1, 2);
  EXPECT_EQ(s2, 2);
  // Term completed: nothing is taken back, and starting again weighs 0.
  EXPECT_EQ(changes(g, s2), std::vector<float>(kCount, 0.0f));
  EXPECT_EQ(g.next_state(s2, 1), 1);
  EXPECT_EQ(g.next_state(s2, 5), 0);
}

TEST(BoostingGraph, BrokenPartialMatchTakesBackItsGain) {
  BoostingGraph g;
  g.build({{1, 2, 3}}, 3.0f);
  const int32_t s = g.next_state(g.next_state(0, 1), 2);
  ASSERT_EQ(s, 2);
  EXPECT_EQ(g.nodes[s].score, 3.0f);
  EXPECT_EQ(g.nodes[s].fallback, 0.0f);
  std::vector<float> expected(kCount, -3.0f);
  expected[3] = 3.0f;
  expected[kBlank] = 0.0f;  // the blank never changes
  EXPECT_EQ(changes(g, s), expected);
}

TEST(BoostingGraph, FailureLinksContinueASuffixMatch) {
  // Terms 1 2 3 and 2 4: after 1 2, token 4 continues the second term, so
  // it keeps the 3 gained (net 0) while every other token loses it.
  BoostingGraph g;
  g.build({{1, 2, 3}, {2, 4}}, 3.0f);
  const int32_t s = g.next_state(g.next_state(0, 1), 2);
  std::vector<float> expected(kCount, -3.0f);
  expected[3] = 3.0f;
  expected[4] = 0.0f;
  expected[kBlank] = 0.0f;
  EXPECT_EQ(changes(g, s), expected);
  const int32_t after = g.next_state(s, 4);
  EXPECT_EQ(g.nodes[after].score, 3.0f);  // the node that ends 2 4
  EXPECT_EQ(changes(g, after), std::vector<float>(kCount, 0.0f));
  // Arcs are sorted and hold each token once.
  for (const auto& arcs : g.transitions) {
    for (size_t i = 1; i < arcs.size(); ++i) EXPECT_LT(arcs[i - 1].token, arcs[i].token);
  }
}

TEST(BoostingGraph, OneTokenTermsAndEdges) {
  BoostingGraph g;
  g.build({{5}, {}, {5}}, 3.0f);
  ASSERT_EQ(g.nodes.size(), 2u);  // the empty sequence adds nothing, the repeat reuses node 1
  EXPECT_EQ(g.next_state(0, 5), 1);
  EXPECT_EQ(changes(g, 0), std::vector<float>(kCount, 0.0f));
  EXPECT_EQ(changes(g, 1), std::vector<float>(kCount, 0.0f));

  // Arcs for the blank or outside the logits are skipped.
  BoostingGraph h;
  h.build({{1, kBlank}, {1, 40}}, 3.0f);
  std::vector<float> logits(kCount, 0.0f);
  h.apply(1, logits.data(), kCount, kBlank);
  EXPECT_EQ(logits, std::vector<float>(kCount, 0.0f));

  BoostingGraph empty;
  empty.build({}, 3.0f);
  EXPECT_FALSE(empty.active());
  EXPECT_EQ(empty.next_state(0, 1), 0);
}

TEST(VocabularyTerms, NullAndEmptyEntriesAreSkipped) {
  const char* list[] = {"Paris", nullptr, "", " x "};
  EXPECT_EQ(collect_vocabulary_terms(list, 4), (std::vector<std::string>{"Paris", " x "}));
  EXPECT_TRUE(collect_vocabulary_terms(list, 0).empty());
  EXPECT_TRUE(collect_vocabulary_terms(nullptr, 3).empty());
  EXPECT_EQ(trim_whitespace(" \t42\n "), "42");
  EXPECT_EQ(trim_whitespace(" \f\v"), "");
}

// Words to ids through a fixed table; "?" stands for a character the model
// cannot write (unknown id 0).
struct TableEncoder : TermEncoder {
  std::map<std::string, std::vector<int32_t>> table;
  bool broken = false;
  mutable int calls = 0;
  int32_t encode(const std::string& term, std::vector<int32_t>& ids) const override {
    ++calls;
    ids.clear();
    if (broken) return 4;
    auto it = table.find(term);
    if (it != table.end()) ids = it->second;
    return 0;
  }
  bool is_unknown(int32_t id) const override { return id == 0; }
};

TEST(VocabularyBoost, TermsAndCaseVariantsBecomeSequences) {
  TableEncoder enc;
  enc.table = {{"Paris", {1, 2}}, {"paris", {3, 2}}, {" 42 ", {4, 5}}, {"Mot?", {6, 0}}, {"mot?", {7, 8}}};
  VocabularyBoostCache cache;
  fixtures::LogCapture log;
  const BoostingGraph* g = prepare_boost_from_terms(cache, enc, {"Paris", " 42 ", "Mot?"});
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g, &cache.graph);
  // Paris, paris and 42: the digits have no variant; Mot? is skipped with
  // its variant, which is never encoded.
  EXPECT_EQ(g->next_state(g->next_state(0, 1), 2), 2);
  EXPECT_NE(g->next_state(0, 3), 0);
  EXPECT_NE(g->next_state(0, 4), 0);
  EXPECT_EQ(g->next_state(0, 6), 0);
  EXPECT_EQ(g->next_state(0, 7), 0);
  EXPECT_EQ(g->nodes.size(), 7u);
  EXPECT_EQ(enc.calls, 4);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, TRANSCRIBE_LOG_WARN);
  EXPECT_EQ(lines[0].text, "parakeet: vocabulary term 'Mot?' has characters the model cannot write; skipped");
}

TEST(VocabularyBoost, SameListIsServedFromTheCache) {
  TableEncoder enc;
  enc.table = {{"Paris", {1, 2}}, {"paris", {3, 2}}, {"Lyon", {5, 6}}, {"lyon", {5, 7}}};
  VocabularyBoostCache cache;
  const BoostingGraph* first = prepare_boost_from_terms(cache, enc, {"Paris", "Lyon"});
  ASSERT_NE(first, nullptr);
  const int built = enc.calls;
  EXPECT_EQ(prepare_boost_from_terms(cache, enc, {"Paris", "Lyon"}), first);
  EXPECT_EQ(enc.calls, built);  // nothing encoded again

  // One byte changed: built again, and cached under the new list.
  EXPECT_NE(prepare_boost_from_terms(cache, enc, {"Paris", "lyon"}), nullptr);
  EXPECT_GT(enc.calls, built);
  EXPECT_EQ(cache.terms, (std::vector<std::string>{"Paris", "lyon"}));

  // No terms: nothing to boost, the cache stays.
  EXPECT_EQ(prepare_boost_from_terms(cache, enc, {}), nullptr);
  EXPECT_EQ(cache.terms, (std::vector<std::string>{"Paris", "lyon"}));
}

TEST(VocabularyBoost, NothingUsableMeansNoGraph) {
  fixtures::LogCapture log;
  TableEncoder enc;
  enc.table = {{"Paris", {1, 2}}, {"paris", {3, 2}}};
  VocabularyBoostCache cache;
  ASSERT_NE(prepare_boost_from_terms(cache, enc, {"Paris"}), nullptr);

  // A tokenizer that cannot encode: one warning, no graph, cache untouched.
  enc.broken = true;
  EXPECT_EQ(prepare_boost_from_terms(cache, enc, {"Nice", "Lille"}), nullptr);
  EXPECT_EQ(enc.calls, 3);  // stopped at the first term
  EXPECT_EQ(cache.terms, (std::vector<std::string>{"Paris"}));
  EXPECT_TRUE(cache.graph.active());
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "parakeet: this tokenizer cannot encode vocabulary terms; ignoring them");

  // Terms that all encode to nothing: a one-node graph, built again next time.
  enc.broken = false;
  const int before = enc.calls;
  EXPECT_EQ(prepare_boost_from_terms(cache, enc, {"   "}), nullptr);
  EXPECT_EQ(prepare_boost_from_terms(cache, enc, {"   "}), nullptr);
  EXPECT_EQ(enc.calls, before + 2);
}

}  // namespace
}  // namespace transcribe::parakeet

namespace transcribe::parakeet {
namespace {

// A TDT model whose joint network ignores its inputs: "\u2581a" (id 2) leads
// "b" (id 3) by 2, less than the boost, and every step lasts one frame.
// Without vocabulary every frame says "a"; with the term "ab" (encoded as
// those two pieces) the automaton lifts "b" after "a".
TEST(VocabularyBoostRun, BoostedTermChangesTheEmissionOnly) {
  fixtures::ParakeetFixtureOptions o;
  const int V = static_cast<int>(fixtures::parakeet_fixture_vocab(o));
  o.fill = [V](const std::string& name, const std::vector<int64_t>&, std::vector<float>& v) {
    if (name == "joint.out.weight") std::fill(v.begin(), v.end(), 0.0f);
    if (name == "joint.out.bias") {
      std::fill(v.begin(), v.end(), 0.0f);
      v[2] = 8.0f;
      v[3] = 6.0f;
      v[V + 1] = 8.0f;  // duration 1
    }
  };
  auto loaded = testing::load_options(o);
  ASSERT_EQ(loaded.status, TRANSCRIBE_OK);
  transcribe_session_params sp;
  transcribe_session_params_init(&sp);
  sp.n_threads = 2;
  transcribe_session* raw = nullptr;
  ASSERT_EQ(transcribe_session_init(loaded.model.get(), &sp, &raw), TRANSCRIBE_OK);
  testing::SessionPtr session(raw);
  const std::vector<float> samples(16000, 0.01f);

  auto run = [&](std::vector<const char*> terms) {
    transcribe_run_params p;
    transcribe_run_params_init(&p);
    p.vocabulary = terms.empty() ? nullptr : terms.data();
    p.n_vocabulary = static_cast<int32_t>(terms.size());
    EXPECT_EQ(transcribe_run(session.get(), samples.data(), static_cast<int32_t>(samples.size()), &p), TRANSCRIBE_OK);
    return session->tokens;
  };
  const auto plain = run({});
  ASSERT_GE(plain.size(), 4u);
  for (const auto& t : plain) EXPECT_EQ(t.id, 2);
  EXPECT_EQ(std::string(transcribe_full_text(session.get())).substr(0, 4), "a a ");

  const auto boosted = run({"ab"});
  ASSERT_EQ(boosted.size(), plain.size());
  for (size_t i = 0; i < boosted.size(); ++i) {
    EXPECT_EQ(boosted[i].id, i % 2 == 0 ? 2 : 3) << i;
    // Durations and confidences come from the unboosted logits.
    EXPECT_EQ(boosted[i].t1_ms - boosted[i].t0_ms, 80) << i;
    EXPECT_EQ(boosted[i].t0_ms, plain[i].t0_ms) << i;
    EXPECT_EQ(boosted[i].confidence, plain[i].confidence) << i;
  }
  EXPECT_EQ(std::string(transcribe_full_text(session.get())).substr(0, 6), "ab ab ");

  // A one-token term moves the automaton but never changes a logit.
  const auto single = run({"a"});
  for (const auto& t : single) EXPECT_EQ(t.id, 2);
}

}  // namespace
}  // namespace transcribe::parakeet
