// The information server's event-back endpoint against an independent DCE/RPC client (impacket):
// reports that name a console reach only a console registered with this information server, and
// the end of this computer's update releases only the lock of the console it names.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "infohub/common_exports.h"
#include "infohub/console_registry.h"
#include "infohub/home_key.h"
#include "infohub/rpc_server_thread.h"
#include "infohub/tests/fake_data_manage.h"
#include "infohub/thread_base.h"
#include "platform/core/trace.h"
#include "platform/os/paths.h"
#include "platform/os/resolver.h"
#include "platform/os/socket.h"
#include "platform/os/system_info.h"
#include "platform/rpc/nv_rpc_srv/nv_rpc_srv.h"
#include "rpc/detail/pairing_keys.h"
#include "rpc/tests/rpc_test_support.h"
#include "testing/host_root.h"
#include "testing/poll.h"
#include "testing/run_program.h"

namespace vg::infohub {
namespace {

TEST(InfoHubEventBackPeer, ReportsForAConsoleThatIsNotRegisteredConnectNowhereAndUnlockNothing) {
  vg::testing::TempHostRoot root;
  const std::uint16_t port = rpc::testing_support::mapPort(3628);
  testing::FakeDataManage dataMan;
  ScopedDataMan installed(dataMan);
  ASSERT_TRUE(OpenHomeKey().value().createSubkey(std::u16string_view(u"InformationServer")).ok());
  const auto key = common_exports::GenerateKey();
  ASSERT_TRUE(key.ok());
  ASSERT_EQ(common_exports::SetLocalISKey(*key), 0u);
  CRpcServerThread::LoadLocalKey();
  // The reports come from this computer, under its name.
  const std::string computer = platform::computerName().valueOr("");
  ASSERT_FALSE(computer.empty());
  rpc::testing_support::FixedNameResolver names;
  names.alias(computer, "127.0.0.1");
  platform::ScopedResolver resolver(names);

  // A console elsewhere holds the agent lock; a listener here is registered nowhere.
  ASSERT_EQ(dataMan.Console().LockAgent("192.0.2.9"), 0u);
  auto stranger = platform::Socket::listenOn(platform::SocketAddress::loopback(0));
  ASSERT_TRUE(stranger.ok());
  const std::uint16_t strangerPort = stranger->localAddress()->port();

  const auto saved = platform::traceSettings();
  platform::setTraceSettings(
      {platform::kTraceToFile, kTraceInfoHub, platform::kTraceLevelInfo, "peer-trace.log"});
  CRpcServerThread eventBack(ServiceStopEvent());
  ASSERT_EQ(CRpcServerThread::RpcServerStart(), 0u);
  const auto results = root.path() / "consoles.txt";
  const auto peer = vg::testing::runProgram(
      vg::testing::kPython, {VG_RPC_PEER_SCRIPT, "eventback-consoles", std::to_string(port),
                             vg::testing::hexOf(rpc::detail::keyBytes(*key)), computer, "127.0.0.1",
                             std::to_string(strangerPort), results.string()});
  (void)NvRpcServerStop();
  platform::setTraceSettings(saved);
  ASSERT_EQ(peer.exitCode, 0) << peer.out << peer.err;

  std::ifstream resultFile(results);
  const std::string answers((std::istreambuf_iterator<char>(resultFile)),
                            std::istreambuf_iterator<char>());
  const std::string notRegistered = std::to_string(err::kProductConsoleNotRegistered);
  EXPECT_EQ(answers, "scan-status " + notRegistered + "\nsetup-status 0\nupdate-end " +
                         notRegistered + "\nupdate-end-ex " + notRegistered + "\n");
  // Nothing connected to the address and port the reports named; the lock stays.
  EXPECT_FALSE(stranger->accept(0).ok());
  EXPECT_TRUE(dataMan.Console().IsAgentLocked());

  std::ifstream traceFile(platform::logDir() / "peer-trace.log");
  const std::string trace((std::istreambuf_iterator<char>(traceFile)),
                          std::istreambuf_iterator<char>());
  const auto count = [&trace](const std::string& text) {
    std::size_t found = 0;
    for (auto at = trace.find(text); at != std::string::npos; at = trace.find(text, at + 1))
      ++found;
    return found;
  };
  const std::string where = "127.0.0.1[" + std::to_string(strangerPort) + "]";
  for (const char* code : {"[1f0020]", "[1f0030]", "[1f0040]", "[1f0049]"}) {
    EXPECT_EQ(count(std::string(code) + " console " + where + " is not registered"), 1u)
        << code << trace;
  }
  EXPECT_EQ(count("the lock is not console 127.0.0.1's: kept"), 2u) << trace;
}

}  // namespace
}  // namespace vg::infohub
