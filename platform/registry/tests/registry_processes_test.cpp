// Several processes writing the one registry store of a host at the same time.
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/registry/registry.h"
#include "testing/host_root.h"

// Starts three copies of a writer program before waiting for any, so that they overlap on one new
// store, then reads the store back and counts what they wrote. startWriter hands this process's
// environment on and returns the process id, which waitExit collects.
extern char** environ;

namespace vg::platform {
namespace {

pid_t startWriter(const std::string& prefix, int count) {
  const std::string program = (testing::buildBinDir() / "registry_test_writer").string();
  const std::string countText = std::to_string(count);
  // posix_spawn wants mutable pointers, and the three strings must live until it returns.
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(prefix.c_str()),
                             const_cast<char*>(countText.c_str()), nullptr};
  pid_t pid = -1;
  EXPECT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0)
      << program;
  return pid;
}

int waitExit(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  // Death by a signal maps above 128, so signal 9 gives 137 and cannot look like success.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(RegistryProcessesTest, ConcurrentWritersLoseNothing) {
  testing::TempHostRoot root;  // a fresh store: the writers also race to create it
  constexpr int kCount = 300;
  const std::vector<std::string> prefixes = {"first", "second", "third"};
  std::vector<pid_t> writers;
  for (const auto& prefix : prefixes) writers.push_back(startWriter(prefix, kCount));
  for (pid_t pid : writers) EXPECT_EQ(waitExit(pid), 0);

  auto key = RegistryKey::open(RootKey::LocalMachine, "SOFTWARE\\Stress");
  ASSERT_TRUE(key.ok());
  auto info = key->queryInfo();
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->values, prefixes.size() * kCount);
  for (const auto& prefix : prefixes) {
    for (int i = 0; i < kCount; ++i) {
      const std::string name = prefix + "-" + std::to_string(i);
      // The fallback is far above 299, so a missing value cannot match.
      EXPECT_EQ(key->dwordValue(name).valueOr(~0u), static_cast<DWORD>(i)) << name;
    }
  }
  // One key for every ten values: 3 * 300 / 10 = 90.
  EXPECT_EQ(key->openSubkey("Keys")->queryInfo()->subkeys, prefixes.size() * kCount / 10);
}

}  // namespace
}  // namespace vg::platform
