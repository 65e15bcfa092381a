// The environment's switches.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "environment.h"
#include "tests/fixtures/scoped_env.h"

using namespace transcribe;
using transcribe::fixtures::ScopedEnv;

// Each row puts a variable in the environment for one loop pass, then checks what the readers make
// of it. A leading 0 switches a flag off, so "0yes" is off while " 0", which starts with a space,
// is on. An empty value counts as unset for env_get.
TEST(Backend, EnvironmentSwitches) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, false}, {"", false}, {"0", false}, {"0yes", false}, {"1", true}, {"yes", true}, {" 0", true}};
  for (const auto& [value, on] : cases) {
    ScopedEnv env("TRANSCRIBE_TEST_SWITCH", value);
    EXPECT_EQ(env_flag("TRANSCRIBE_TEST_SWITCH"), on) << value.value_or("(unset)");
    EXPECT_EQ(env_get("TRANSCRIBE_TEST_SWITCH").has_value(), value && !value->empty());
  }

  struct Flash {
    std::optional<std::string> no, force;
    bool in, out;
  };
  const Flash flash[] = {{std::nullopt, std::nullopt, true, true},
                         {"1", std::nullopt, true, false},
                         {std::nullopt, "1", false, true},
                         {"1", "1", false, true},
                         {"0", std::nullopt, true, true}};
  for (const Flash& f : flash) {
    ScopedEnv no("TRANSCRIBE_NO_FLASH", f.no), force("TRANSCRIBE_FORCE_FLASH", f.force);
    // The pair starts opposed, so a forced row has to make both equal: "1" with no force turns
    // true/false into false/false.
    bool a = f.in, b = !f.in;
    apply_flash_env(a, b);
    if (f.no.value_or("0") == "1" || f.force) {
      EXPECT_EQ(a, f.out);
      EXPECT_EQ(b, f.out);
    } else {
      EXPECT_EQ(a, f.in);  // untouched
      EXPECT_EQ(b, !f.in);
    }
  }
}
