/*
 * Checks that the fixture builder gives the same bytes for the same options and throws
 * std::invalid_argument for options it cannot write.
 */
#include "tests/fixtures/parakeet_fixture.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace transcribe::fixtures {
namespace {

TEST(ParakeetFixture, SameSeedSameFileOtherSeedOtherWeights) {
  ParakeetFixtureOptions o;
  const std::vector<uint8_t> first = make_parakeet_fixture(o).bytes();
  EXPECT_EQ(make_parakeet_fixture(o).bytes(), first);
  // Another seed may change values but not the file's size.
  o.seed = 2;
  const std::vector<uint8_t> other = make_parakeet_fixture(o).bytes();
  ASSERT_EQ(other.size(), first.size());
  EXPECT_NE(other, first);
}

TEST(ParakeetFixture, RefusesWhatTheFileCannotHold) {
  ParakeetFixtureOptions o;
  o.head_kind = "transducer";
  EXPECT_THROW(make_parakeet_fixture(o), std::invalid_argument);

  // Back to the defaults, so that each throw has a single cause.
  o = {};
  o.kernels = FixtureWeights::q8_0;
  EXPECT_THROW(make_parakeet_fixture(o), std::invalid_argument);

  o = {};
  o.matrices = FixtureWeights::q8_0;
  o.d_model = 48;  // rows of 48 values do not split into blocks of 32
  o.n_heads = 4;
  EXPECT_THROW(make_parakeet_fixture(o), std::invalid_argument);

  o = {};
  // The callback drops one value, leaving too few for the tensor's shape.
  o.fill = [](const std::string&, const std::vector<int64_t>&, std::vector<float>& v) { v.pop_back(); };
  EXPECT_THROW(make_parakeet_fixture(o), std::invalid_argument);
}

}  // namespace
}  // namespace transcribe::fixtures
