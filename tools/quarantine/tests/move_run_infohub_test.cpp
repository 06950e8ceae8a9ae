// The move run through the information server program between the two scan services of its
// domain: the files of the first server's quarantine folder (an EICAR test file among them)
// arrive in the second's with the same sha256 and leave the first.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "console/bus/message_bus.h"
#include "console/channel/command_channel.h"
#include "console/channel/send_socket.h"
#include "console/state/console_state.h"
#include "console/tests/infohub_scan_host.h"
#include "platform/core/text.h"
#include "testing/host_root.h"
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

TEST(MoveRunOnInfoHubTest, FilesMoveBetweenTwoScanServers) {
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
  fs::create_directories(from);
  {
    std::ofstream(from / "eicar.com", std::ios::binary)
        << "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
    std::ofstream big(from / "big.bin", std::ios::binary);
    for (int i = 0; i < 5 * 4096 + 321; ++i) big.put(static_cast<char>(i * 7));
  }
  std::map<std::string, std::string> sent;
  for (const char* name : {"eicar.com", "big.bin"}) sent[name] = sha256(from / name);

  Silent silent;
  const MoveRunResult result = MoveQuarantinedFiles(target, {{host.computer(), 0}}, silent);
  EXPECT_EQ(result.end, MoveRunEnd::Completed);
  EXPECT_EQ(result.summary.moved, 2) << console::testing::InfoHubScanHost::traceTail();
  EXPECT_EQ(result.summary.failed, 0);
  for (const auto& [name, hash] : sent) {
    EXPECT_EQ(sha256(to / name), hash) << name;
    EXPECT_FALSE(fs::exists(from / name)) << name;
  }
  console::CommandChannel::setInstance(nullptr);
  state.switchServer({}, nullptr);
}

}  // namespace
}  // namespace vg::quarantine
