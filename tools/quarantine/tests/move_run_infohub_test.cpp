// The move run through the information server program between the two scan services of its
// domain: EICAR test files written into the first server's watched folder are quarantined by its
// real-time scanning, then the files of its quarantine folder arrive in the second's with the
// same sha256 and leave the first; while a file stands in the place of the second's quarantine
// folder, every file fails and stays.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "console/bus/message_bus.h"
#include "console/channel/command_channel.h"
#include "console/channel/send_socket.h"
#include "console/state/console_state.h"
#include "console/tests/infohub_scan_host.h"
#include "filterdriver/testing/test_files.h"
#include "platform/core/text.h"
#include "testing/host_root.h"
#include "testing/poll.h"
#include "tools/quarantine/move_run.h"

namespace vg::quarantine {
namespace {

namespace fs = std::filesystem;

std::string sha256(const fs::path& file) {
  FILE* pipe = ::popen(("sha256sum '" + file.string() + "'").c_str(), "r");
  if (pipe == nullptr) return {};
  char hash[65] = {};
  const bool read = std::fread(hash, 1, 64, pipe) == 64;
  ::pclose(pipe);
  return read ? std::string(hash, 64) : std::string();
}

class Silent final : public MoveRunObserver {
 public:
  void sourceChanged(const std::string&) override {}
  void statusChanged(const std::string&) override {}
  int askOverwrite(const std::string&) override { return kAnswerSkip; }
};

TEST(MoveRunOnInfoHubTest, FilesQuarantinedByRealTimeScanningMoveBetweenTwoScanServers) {
  vg::testing::TempHostRoot root;
  console::ConsoleState state;
  console::MessageBus bus;
  ASSERT_TRUE(state.events.create());
  console::testing::InfoHubScanHost host(root.path(), state, bus);
  host.alsoSecondServer("vgsecond");
  ASSERT_EQ(host.start(), "");
  auto socket = std::make_shared<console::CSendSocket>();
  ASSERT_EQ(socket->Initial(console::testing::InfoHubScanHost::kAddress,
                            static_cast<int>(host.hubPort()), 30000),
            0u);
  state.switchServer({"IS", "is", console::testing::InfoHubScanHost::kAddress, host.hubPort()},
                     socket);
  console::CommandChannel channel(state, nullptr);
  console::CommandChannel::setInstance(&channel);

  const auto source = makeServerRecord(host.computer(), 0);
  const auto target = makeServerRecord(host.secondComputer(), 0);
  std::u16string sourceFolder;
  std::u16string targetFolder;
  ASSERT_EQ(GetQuarantineFolder(source, sourceFolder), 0) << console::testing::InfoHubScanHost::traceTail();
  ASSERT_EQ(GetQuarantineFolder(target, targetFolder), 0);
  ASSERT_FALSE(sourceFolder.empty());
  ASSERT_FALSE(targetFolder.empty());
  const fs::path from = platform::toUtf8(sourceFolder);
  const fs::path to = platform::toUtf8(targetFolder);
  ASSERT_NE(from, to);
  // Real-time scanning on the first server takes the test files out of its watched folder into
  // its quarantine folder.
  fs::create_directories(from);
  const fs::path watched = root.path() / "watched";
  const std::vector<std::string> caught = {"eicar.com", "eicar-copy.txt", "clam.exe"};
  filterdriver::test::writeFile(watched / caught[0], filterdriver::test::eicarText());
  filterdriver::test::writeFile(watched / caught[1], filterdriver::test::eicarText());
  fs::copy_file(filterdriver::test::clamTestFiles() / caught[2], watched / caught[2]);
  const auto regularFiles = [&] {
    std::map<std::string, std::string> files;
    std::error_code error;
    for (auto it = fs::directory_iterator(from, error); !error && it != fs::directory_iterator();
         it.increment(error))
      if (it->is_regular_file()) files[it->path().filename().string()] = sha256(it->path());
    return files;
  };
  const auto hashes = [](const std::map<std::string, std::string>& files) {
    std::multiset<std::string> all;
    for (const auto& [name, hash] : files) all.insert(hash);
    return all;
  };
  filterdriver::test::writeFile(root.path() / "eicar-reference", filterdriver::test::eicarText());
  const std::string eicarHash = sha256(root.path() / "eicar-reference");
  const std::multiset<std::string> expected = {
      eicarHash, eicarHash, sha256(filterdriver::test::clamTestFiles() / caught[2])};
  // Every file has left the watched folder and lies whole in the quarantine folder.
  ASSERT_TRUE(vg::testing::becomes(
      [&] {
        for (const auto& name : caught)
          if (fs::exists(watched / name)) return false;
        return hashes(regularFiles()) == expected;
      },
      std::chrono::seconds(60)))
      << console::testing::InfoHubScanHost::traceTail();
  // A file of the folder's own beside them, over several blocks.
  {
    std::ofstream big(from / "big.bin", std::ios::binary);
    for (int i = 0; i < 5 * 4096 + 321; ++i) big.put(static_cast<char>(i * 7));
  }
  const std::map<std::string, std::string> sent = regularFiles();
  ASSERT_EQ(sent.size(), caught.size() + 1);
  for (const auto& [name, hash] : sent)
    std::printf("  %s quarantine: %s, sha256 %s\n", host.computer().c_str(), name.c_str(),
                hash.c_str());

  Silent silent;
  {
    SCOPED_TRACE("a file in the place of the target's quarantine folder");
    // No file can be made below it: every file fails and stays whole at its source, and the
    // file in the folder's place is left as it was.
    fs::remove_all(to);
    fs::create_directories(to.parent_path());
    filterdriver::test::writeFile(to, "not a folder");
    const MoveRunResult refused = MoveQuarantinedFiles(target, {{host.computer(), 0}}, silent);
    EXPECT_EQ(refused.end, MoveRunEnd::Completed);
    EXPECT_EQ(refused.summary.moved, 0);
    EXPECT_EQ(refused.summary.failed, static_cast<int>(sent.size()));
    EXPECT_EQ(regularFiles(), sent);
    EXPECT_EQ(filterdriver::test::readFile(to), "not a folder");
    std::printf("  a file in the place of %s's quarantine folder: %d moved, %d failed, %s\n",
                host.secondComputer().c_str(), refused.summary.moved, refused.summary.failed,
                regularFiles() == sent ? "every source kept" : "sources changed");
    fs::remove(to);
    fs::create_directories(to);
  }

  const MoveRunResult result = MoveQuarantinedFiles(target, {{host.computer(), 0}}, silent);
  EXPECT_EQ(result.end, MoveRunEnd::Completed);
  EXPECT_EQ(result.summary.moved, static_cast<int>(sent.size()))
      << console::testing::InfoHubScanHost::traceTail();
  EXPECT_EQ(result.summary.failed, 0);
  for (const auto& [name, hash] : sent) {
    const std::string arrived = sha256(to / name);
    EXPECT_EQ(arrived, hash) << name;
    EXPECT_FALSE(fs::exists(from / name)) << name;
    std::printf("  moved to %s: %s, sha256 %s%s%s\n", host.secondComputer().c_str(),
                name.c_str(), arrived.c_str(), arrived == hash ? " as quarantined" : " (differs)",
                fs::exists(from / name) ? ", source kept" : ", source gone");
  }
  std::printf("  summary: %d moved, %d failed\n", result.summary.moved, result.summary.failed);
  console::CommandChannel::setInstance(nullptr);
  state.switchServer({}, nullptr);
}

}  // namespace
}  // namespace vg::quarantine
