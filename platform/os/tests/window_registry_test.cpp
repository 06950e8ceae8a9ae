// The window registry: windows found by class and title while their process holds them.
#include "platform/os/window_registry.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/os/paths.h"
#include "testing/host_root.h"

namespace vg::platform {
namespace {

// Checks the registry that makes windows findable by class and title. An entry lives under the run
// folder and is tied to its RegisteredWindow object: setTitle changes it, and replacing the object
// removes it. An entry whose process has died is dropped when a search comes across it.
TEST(WindowRegistryTest, FindsByClassAndTitleUntilTheWindowGoes) {
  testing::TempHostRoot root;
  auto window = RegisteredWindow::add("Norvale_VG5_Admin_MainWnd", "Console 5.8");
  ASSERT_TRUE(window.ok());
  auto other = RegisteredWindow::add("OtherClass", "Other");
  ASSERT_TRUE(other.ok());

  // An empty class or title matches any window.
  auto found = findWindow("Norvale_VG5_Admin_MainWnd", {});
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->title, "Console 5.8");
  EXPECT_EQ(found->processId, static_cast<DWORD>(::getpid()));
  EXPECT_TRUE(findWindow({}, "Other").has_value());
  // Both parts must match the same window; here each belongs to a different one.
  EXPECT_FALSE(findWindow("OtherClass", "Console 5.8").has_value());
  EXPECT_FALSE(findWindow({}, "Console 5.").has_value());  // whole titles only

  ASSERT_TRUE(window->setTitle("Console 5.9").ok());
  EXPECT_FALSE(findWindow({}, "Console 5.8").has_value());
  EXPECT_TRUE(findWindow("Norvale_VG5_Admin_MainWnd", "Console 5.9").has_value());

  *window = RegisteredWindow();
  EXPECT_FALSE(findWindow("Norvale_VG5_Admin_MainWnd", {}).has_value());
  // The entry left is the one that other holds.
  EXPECT_EQ(listWindows().size(), 1u);
}

TEST(WindowRegistryTest, RefusesLineBreaks) {
  testing::TempHostRoot root;
  EXPECT_EQ(RegisteredWindow::add("Class", "two\nlines").code(), err::kInvalidParameter);
  auto window = RegisteredWindow::add("Class", "one");
  ASSERT_TRUE(window.ok());
  EXPECT_EQ(window->setTitle("a\rb").code(), err::kInvalidParameter);
  // The refused title left the old one in place.
  EXPECT_TRUE(findWindow("Class", "one").has_value());
}

TEST(WindowRegistryTest, AWindowOfAProcessThatDiedIsPassedOverAndRemoved) {
  testing::TempHostRoot root;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto window = RegisteredWindow::add("Dead", "Left behind");
    // Ends without removing its entry, as a crashed program would.
    if (window.ok()) {
      // Moved to the heap and never deleted, so no destructor takes the entry away.
      auto* leaked = new RegisteredWindow(std::move(*window));
      (void)leaked;
      ::_exit(0);
    }
    ::_exit(1);
  }
  int status = 0;
  // Reaping comes first: until then the dead child's process id still exists as a zombie.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_FALSE(std::filesystem::is_empty(runDir() / "windows"));

  EXPECT_FALSE(findWindow("Dead", {}).has_value());
  // The failed search itself removed the entry.
  EXPECT_TRUE(std::filesystem::is_empty(runDir() / "windows"));
}

}  // namespace
}  // namespace vg::platform
