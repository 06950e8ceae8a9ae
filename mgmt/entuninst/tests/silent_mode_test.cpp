// Silent mode from the host program's command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mgmt/entuninst/silent_mode.h"

namespace vg::mgmt::entuninst {
namespace {

TEST(SilentMode, SwitchesAnywhereAfterTheProgram) {
  const std::string longArgument(1030, 'x');
  struct Case {
    std::vector<std::string> arguments;
    bool silent;
  };
  const Case cases[] = {
      {{"vguninst", "/S"}, true},
      {{"vguninst", "-s"}, true},
      {{"vguninst", "IS", "/s"}, true},
      {{"vguninst", "-S", "NT"}, true},
      {{"vguninst"}, false},
      {{"/s"}, false},  // the program itself
      {{"vguninst", "/silent"}, false},
      {{"vguninst", "-s2"}, false},
      {{"vguninst", "a -s"}, false},  // one argument with a blank inside
      {{"vguninst", longArgument, "-s"}, true},
      {{"vguninst", longArgument, "/s"}, false},  // long lines look for " -s" only
      {{"vguninst", longArgument + " -sx"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.back().substr(0, 20));
    EXPECT_EQ(isSilentCommandLine(c.arguments), c.silent);
  }
}

}  // namespace
}  // namespace vg::mgmt::entuninst
