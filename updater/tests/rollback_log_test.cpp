// The version texts a rollback is logged with.
#include "updater/rollback_log.h"

#include <gtest/gtest.h>

#include "updater/update_events.h"

namespace vg::updater {
namespace {

using Entries = std::vector<std::pair<DWORD, std::u16string>>;

// A component whose version is 0 was not rolled back and produces no entry, so a result of zeros
// gives an empty list.
TEST(RollbackLogTest, VersionTexts) {
  const auto engineText = [] { return std::optional<std::u16string>(u"9.800.1001"); };
  const auto noText = [] { return std::optional<std::u16string>(); };
  // Knows just 999 and answers "?" otherwise, so a large pattern passed to it by mistake would
  // show in the text.
  const auto smallPattern = [](DWORD p) {
    return std::optional<std::u16string>(p == 999 ? u"0.999" : u"?");
  };
  struct Case {
    DWORD pattern, engine, product, build;
    bool engineKnown;
    Entries expected;
  };
  // Large patterns are split from the right into two, three and the remaining digits: 112345
  // becomes 1.123.45. 12345678 would need 123 in front and is held at 99.999.99. For an engine a
  // nonzero build wins over the library's text, and without either the bare version remains.
  const Case cases[] = {
      {12345678, 0, 0, 0, true, {{kEventPatternRolledBack, u"99.999.99"}}},
      {112345, 0, 0, 0, true, {{kEventPatternRolledBack, u"1.123.45"}}},
      {999, 0, 0, 0, true, {{kEventPatternRolledBack, u"0.999"}}},
      // Engine 9.800 (digits as nibbles in the low half) with a build.
      {0, 0x00098000, 0, 1001, true, {{kEventEngineRolledBack, u"9.800-1001"}}},
      {0, 0x00098000, 0, 0, true, {{kEventEngineRolledBack, u"9.800.1001"}}},
      {0, 0x00098000, 0, 0, false, {{kEventEngineRolledBack, u"9.800"}}},
      {0, 0, 0x00051000, 0, true, {{kEventProductRolledBack, u"5.10"}}},
      {0, 0, 0, 0, true, {}},
  };
  for (const Case& c : cases) {
    RollbackResults results{};
    results.pattern = c.pattern;
    results.engine = c.engine;
    results.product = c.product;
    // Passed by reference and set to 0 by the call, so each row works on its own copy.
    DWORD build = c.build;
    const Entries entries =
        rollbackLogEntries(results, build, smallPattern, c.engineKnown ? engineText : noText);
    EXPECT_EQ(entries, c.expected) << c.pattern << " " << c.engine << " " << c.product;
    EXPECT_EQ(build, 0u) << "the build is used up";
  }
  // Without the engine's text a small pattern is its number.
  RollbackResults small{};
  small.pattern = 999;
  DWORD build = 0;
  EXPECT_EQ(rollbackLogEntries(small, build, nullptr, noText),
            (Entries{{kEventPatternRolledBack, u"999"}}));
}

}  // namespace
}  // namespace vg::updater
