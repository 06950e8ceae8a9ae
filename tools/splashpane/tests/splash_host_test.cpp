// SplashPane in a process that has no Qt application: a plain program loads it by name and calls
// it. It makes its own application where a screen is to be had and refuses (-1) where none is;
// the process goes on either way.
#include <gtest/gtest.h>

#include <string>

#include "testing/run_program.h"

namespace vg {
namespace {

struct HostCase {
  const char* what;
  const char* platform;  // QT_QPA_PLATFORM ("" as unset)
  const char* display;   // DISPLAY ("" as unset)
  const char* expected;  // what the host prints for two calls
};

TEST(SplashPaneHostTest, APlainProgramGetsTheWindowOrAnHonestRefusal) {
  const HostCase cases[] = {
      {"offscreen: the library makes its application, twice", "offscreen", "", "SplashPane=1\nSplashPane=1\n"},
      {"a fallback list whose first choice has no display", "xcb;offscreen", "", "SplashPane=1\nSplashPane=1\n"},
      {"no platform and no display", "", "", "SplashPane=-1\nSplashPane=-1\n"},
      {"a display no X server serves", "", ":987", "SplashPane=-1\nSplashPane=-1\n"},
      {"xcb chosen with no display", "xcb", "", "SplashPane=-1\nSplashPane=-1\n"},
      {"a platform Qt does not have", "nosuchplatform", "", "SplashPane=-1\nSplashPane=-1\n"},
  };
  for (const HostCase& each : cases) {
    SCOPED_TRACE(each.what);
    testing::RunOptions options;
    options.environment = {{"QT_QPA_PLATFORM", each.platform},
                           {"DISPLAY", each.display},
                           {"WAYLAND_DISPLAY", ""}};
    const auto run = testing::runBuildProgram("splash_host", {"0", "2", "Setup is starting."}, options);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, each.expected) << run.err;
    if (std::string(each.expected).find("-1") != std::string::npos) {
      EXPECT_NE(run.err.find("SplashPane: no screen"), std::string::npos) << run.err;
    }
  }
}

}  // namespace
}  // namespace vg
