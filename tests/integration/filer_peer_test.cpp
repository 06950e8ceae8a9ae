// The filer bridge against independent peers: impacket's DCE/RPC server as a filer decodes the
// bridge's calls with its own NDR structures; the engine library reaches the bridge by name.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "engine/engcore/eng_filer.h"
#include "filer/rpc_endpoints.h"
#include "logstore/tests/home_setting.h"
#include "platform/core/text.h"
#include "platform/os/module.h"
#include "testing/child_program.h"
#include "testing/host_root.h"
#include "testing/run_program.h"

namespace vg {
namespace {

using platform::rpc::RpcBinding;

std::string fileText(const std::filesystem::path& file) {
  std::stringstream text;
  text << std::ifstream(file).rdbuf();
  return text.str();
}

TEST(FilerPeers, AnIndependentFilerDecodesEveryCallAndAStoppedOneGives1722) {
  testing::TempHostRoot root;
  const auto portFile = root.path() / "filer.port";
  const auto results = root.path() / "filer.txt";
  testing::ChildProgram filer(testing::kPython, {VG_RPC_PEER_SCRIPT, "filer-serve",
                                                 portFile.string(), results.string()});
  ASSERT_TRUE(filer.waitFor([&] { return std::filesystem::exists(portFile); }, 30000));
  const std::string port = fileText(portFile).substr(0, fileText(portFile).find('\n'));
  RpcBinding binding(platform::rpc::Protseq::Tcp, u"127.0.0.1", platform::toUtf16(port));

  EXPECT_EQ(filer::VS_ScanCompletion(binding, u"nas", 7, 2, u"/vol/x.doc", u"EICAR"), 100);
  EXPECT_EQ(filer::VS_Registration(binding, u"nas", 4, u"\\\\SCANHOST\\CORP"), 101);
  EXPECT_EQ(filer::VS_ShutdownRQ(binding, u"nas"), 102);
  EXPECT_EQ(filer::VS_FilerStatus(binding, u"nas"), 103);
  EXPECT_EQ(filer::VS_ScannerUpdated(binding, u"nas", 16, 23400), 104);
  filer::wire::ClientInfoBuffers three{std::u16string(416, u'\0'), std::u16string(92, u'\0'),
                                       std::u16string(512, u'\0')};
  EXPECT_EQ(filer::VS_GetClientInfo(binding, u"nas", 8, three), 105);
  EXPECT_EQ(three[0].substr(0, 4), u"v416");
  EXPECT_EQ(three[1].substr(0, 3), u"v92");
  EXPECT_EQ(filer::VS_ShimRegistration(binding, u"nas", 5, 9, u"NorvaleSoft\x1f" u"16.23400"), 106);
  filer::wire::ClientInfoBuffers five{std::u16string(416, u'\0'), std::u16string(92, u'\0'),
                                      std::u16string(512, u'\0'), std::u16string(512, u'\0'),
                                      std::u16string(512, u'\0')};
  EXPECT_EQ(filer::VS_GetClientInfo2(binding, u"nas", 9, five), 107);
  EXPECT_EQ(five[4].substr(0, 4), u"v512");
  filer::wire::ShimStatusOut status;
  EXPECT_EQ(filer::VS_ShimStatus(binding, u"nas", 64, status), 108);
  EXPECT_EQ(status.word, 9u);
  EXPECT_EQ(status.data, (std::vector<BYTE>{1, 2, 3}));

  EXPECT_EQ(fileText(results),
            "0 7 2 /vol/x.doc EICAR\n"
            "1 4 \\\\SCANHOST\\CORP\n"
            "2\n"
            "3\n"
            "4 16 23400\n"
            "5 8 416,92,512 416,92,512\n"
            "6 5 9 NorvaleSoft|16.23400\n"
            "7 9 416,92,512,512,512 416,92,512,512,512\n"
            "8 64\n");

  (void)filer.stop();
  EXPECT_EQ(filer::VS_FilerStatus(binding, u"nas"), 1722);
}

TEST(FilerPeers, TheEngineAndTheBridgeReachEachOtherByName) {
  testing::TempHostRoot root;
  // Loading the engine loads the log keeper, which opens the log of the home folder: the root's,
  // not the test program's folder (the build folder, shared by every test).
  ASSERT_TRUE(logstore::testing::storeHomeFolder(root.path()));
  auto bridge = platform::loadModule("FilerRpc");
  ASSERT_TRUE(bridge) << bridge.code();
  auto engine = platform::loadModule("EngCore");
  ASSERT_TRUE(engine) << engine.code();
  auto hostList = reinterpret_cast<decltype(&ENG_GetHostIPList)>(
      platform::moduleSymbol(*engine, "ENG_GetHostIPList").value());
  engine::HostIPList list{};
  platform::copyToField(std::span<WCHAR>(list.wszHostName), u"127.0.0.1");
  ASSERT_EQ(hostList(&list), 0u);
  EXPECT_EQ(list.dwIPCount, 1u);
  EXPECT_EQ(std::u16string(list.wszIPAddress[0]), u"127.0.0.1");

  // On a fresh root the engine's first read stores the default manual-scan settings and tells
  // the bridge, inside the bridge's own read: it must not wait for itself.
  auto notify = reinterpret_cast<DWORD (*)()>(
      platform::moduleSymbol(*bridge, "SCAN_CONFIG_CHANGE_NOTIFY").value());
  EXPECT_EQ(notify(), 1u);
  (void)platform::freeModule(*engine);
  (void)platform::freeModule(*bridge);
}

}  // namespace
}  // namespace vg
