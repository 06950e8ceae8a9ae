// The pushed events the tool takes: only remote-install status, whole, from the server it logged
// on to.
#include "tools/remotesetup/status_router.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "nodelink/records.h"

namespace vg::remotesetup {
namespace {

// Drives an InstallStatusRouter with packages built in memory, so no connection is opened. The
// helper lays out a header and payload, and the test routes each result with a sender address,
// checking both the returned flag and the statuses that reach the callback.
std::vector<std::byte> package(DWORD code, std::size_t payloadBytes, BYTE percent = 42) {
  std::vector<std::byte> bytes(nodelink::kHeaderSize + payloadBytes, std::byte{0});
  nodelink::structCommandHeader header{};
  header.CheckID = nodelink::CMD_CHECK_ID;
  header.Command = code;
  // The total counts header and payload, so the 513-byte case is consistent in itself and is
  // refused for its short payload.
  header.TotalSize = static_cast<DWORD>(bytes.size());
  std::memcpy(bytes.data(), &header, sizeof(header));
  // A shorter payload stays all zeros, since copying the struct would run past the vector's end.
  if (payloadBytes >= sizeof(protocol::EventRemoteInstallStatusPayload)) {
    protocol::EventRemoteInstallStatusPayload status{};
    std::fill(std::begin(status.Text), std::end(status.Text), u'x');  // no terminator
    status.Percent = percent;
    std::memcpy(bytes.data() + sizeof(header), &status, sizeof(status));
  }
  return bytes;
}

TEST(InstallStatusRouterTest, TakesWholeStatusPackagesOfTheLoggedOnServerOnly) {
  std::vector<protocol::EventRemoteInstallStatusPayload> shown;
  // Captured by reference, so setting it later changes what the router's callback answers.
  bool stopped = false;
  InstallStatusRouter router(
      "10.0.0.5",
      [&](const protocol::EventRemoteInstallStatusPayload& status) { shown.push_back(status); },
      [&] { return stopped; },
      [](const std::string& host) { return std::vector<std::string>{host}; },
      [] { return std::vector<std::string>{"127.0.0.1", "10.0.0.9"}; });
  const struct {
    std::vector<std::byte> bytes;
    const char* peer;
    bool taken;
  } cases[] = {
      {package(kEventRemoteInstallStatus, 514), "10.0.0.5", true},
      {package(kEventRemoteInstallStatus, 514), "10.0.0.6", false},  // another sender
      {package(kEventRemoteInstallStatus, 514), "127.0.0.1", false},  // this host, far server
      {package(kEventRemoteInstallStatus, 513), "10.0.0.5", false},  // cut short
      {package(1, 0), "10.0.0.5", false},                            // ping: not handled
      {package(0x8002, 56), "10.0.0.5", false},                      // other events ignored
      {package(kEventRemoteInstallStatus, 514, 250), "10.0.0.5", true},
  };
  for (const auto& each : cases)
    EXPECT_EQ(router.route(each.bytes, each.peer), each.taken) << each.peer;
  // Only the first and last cases are taken, in that order.
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].Percent, 42);
  EXPECT_EQ(shown[0].Text[255], u'\0');  // an unterminated text is ended
  // The package carried 250, which the router caps at 100.
  EXPECT_EQ(shown[1].Percent, 100);
  // After Exit nothing is taken.
  stopped = true;
  // The same package and sender were taken in the first case, so only the flag explains the
  // refusal.
  EXPECT_FALSE(router.route(package(kEventRemoteInstallStatus, 514), "10.0.0.5"));
}

}  // namespace
}  // namespace vg::remotesetup
