// The client against the fake old-generation scan server as a program of its own, on a host root
// of its own, reached over its pipe's TCP mapping: bound in old-interface mode, its settings read
// and written, a manual scan run and watched, tasks and alert settings kept, its uninstall
// scheduled; the emulation's packets as a protocol analyser decodes them; and impacket as an
// independent client of the same server.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/os/resolver.h"
#include "platform/os/socket.h"
#include "platform/os/socket_address.h"
#include "platform/rpc/runtime/client.h"
#include "rpc/client/gd_rpc_client.h"
#include "rpc/old/old_server.h"
#include "rpc/tests/record_bytes.h"
#include "rpc/tests/rpc_test_support.h"
#include "testing/child_program.h"
#include "testing/host_root.h"
#include "testing/poll.h"
#include "testing/run_program.h"

namespace vg {
namespace {

namespace old = rpc::old;

using rpc::testing_support::linesOf;
using rpc::testing_support::putValue;
using rpc::testing_support::putWide;
using rpc::testing_support::valueAt;
using rpc::testing_support::wideAt;

class OldScanServerProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_names.alias("OLDSRV", "127.0.0.1");
    platform::ensureDirectory(platform::configDir());
    const auto config = platform::productConfigFile();
    // Nothing answers the new interface; the old pipe is the server's TCP port.
    ASSERT_TRUE(platform::ini::writeString(config, "RpcPorts", "5168",
                                           std::to_string(testing::freeTcpPort())));
    m_pipePort = testing::freeTcpPort();
    ASSERT_TRUE(platform::ini::writeString(config, "RpcPipes", "\\pipe\\kobrawel",
                                           std::to_string(m_pipePort)));
    m_oldRoot = m_root.path() / "oldhost";
    std::filesystem::create_directories(m_oldRoot);
    m_server = std::make_unique<testing::ChildProgram>(
        "vg_old_scan_server",
        std::vector<std::string>{"--tcp-port", std::to_string(m_pipePort), "--drive",
                                 "C=" + m_oldRoot.string(), "--vanish-after-jobs", "4"},
        std::vector<std::pair<std::string, std::string>>{{"VIGILOR_ROOT", m_oldRoot.string()}});
    ASSERT_TRUE(m_server->started());
    ASSERT_TRUE(m_server->waitForTcpPort(m_pipePort));
    auto binding = platform::rpc::RpcBinding::fromStringBinding(u"ncacn_np:OLDSRV[\\pipe\\kobrawel]");
    ASSERT_TRUE(binding);
    m_seedBinding = std::move(*binding);
    m_seed = std::make_unique<old::OldServer>(*m_seedBinding);
  }

  // A value put straight into the old server's registry, below HKEY_LOCAL_MACHINE.
  void seed(std::u16string_view path, std::u16string_view name, DWORD value) {
    DWORD key = 0;
    ASSERT_EQ(m_seed->regCreateKey(old::kHkeyLocalMachine, path, old::kKeyAllAccess, &key), 0u);
    BYTE data[4];
    std::memcpy(data, &value, 4);
    EXPECT_EQ(m_seed->regSetValue(key, name, 4, data), 0u);
    EXPECT_EQ(m_seed->regCloseKey(key), 0u);
  }
  void seedProduct(std::u16string_view subkey, std::u16string_view name, DWORD value) {
    seed(std::u16string(old::kOldProductKey) + u"\\" + std::u16string(subkey), name, value);
  }

  DWORD io(DWORD code, std::vector<BYTE>& buffer) {
    return m_client.IO(code, buffer.data(), static_cast<DWORD>(buffer.size()));
  }
  // True once nothing listens on the pipe's port: a plain blocking connect, answered at once on
  // this host whatever clock the test installed.
  bool pipeClosed() const {
    const auto address = platform::SocketAddress::loopback(m_pipePort);
    auto socket = platform::Socket::open(address.family(), platform::SocketType::Stream);
    return socket && ::connect(socket->descriptor(), static_cast<const sockaddr*>(address.native()),
                               address.nativeSize()) != 0;
  }

  testing::TempHostRoot m_root;
  rpc::testing_support::FixedNameResolver m_names;
  platform::ScopedResolver m_scopedResolver{m_names};
  std::uint16_t m_pipePort = 0;
  std::filesystem::path m_oldRoot;
  std::unique_ptr<testing::ChildProgram> m_server;
  std::unique_ptr<platform::rpc::RpcBinding> m_seedBinding;
  std::unique_ptr<old::OldServer> m_seed;
  CGdRpcClient m_client;
};

TEST_F(OldScanServerProcessTest, TheClientManagesAnOldServerThroughTheEmulation) {
  seedProduct(u"RealTimeScan", u"Action", 2);
  seedProduct(u"ManualScan", u"Action", 0);
  seedProduct(u"Notification\\Common", u"MessageBox", 0);
  seed(u"SYSTEM\\CurrentControlSet\\Control\\TimeZoneInformation", u"ActiveTimeBias", 0);
  seed(u"SOFTWARE\\VigilorTest\\OldScanServer", u"Unused", 0);

  ASSERT_EQ(m_client.CreateBinding(u"OLDSRV", 0, 0), 0);
  ASSERT_EQ(m_client.mode(), kRpcModeOld);

  // Settings written and read back in the new records.
  std::vector<BYTE> realTime(1640, 0);
  putValue<DWORD>(realTime, 8, 1);  // delete
  putValue<DWORD>(realTime, 1612, 1);
  putValue<DWORD>(realTime, 1616, 3);
  putWide(realTime, 1080, u"EXE.COM");
  putWide(realTime, 28, u"/quarantine");
  ASSERT_EQ(io(0x30004, realTime), 0u);
  std::vector<BYTE> readBack(1640, 0);
  ASSERT_EQ(io(0x30003, readBack), 0u);
  EXPECT_EQ(valueAt<DWORD>(readBack, 8), 1u);
  EXPECT_EQ(valueAt<DWORD>(readBack, 1616), 3u);
  EXPECT_EQ(wideAt(readBack, 1080), u"EXE.COM");
  EXPECT_EQ(wideAt(readBack, 28), u"/quarantine");
  EXPECT_EQ(wideAt(readBack, 28 + 522),
            platform::toUtf16((m_oldRoot / "home").string()) + u"\\temp");

  // A manual scan started and watched.
  std::vector<BYTE> handle(8, 0);
  ASSERT_EQ(io(0x3000D, handle), 0u);
  std::vector<BYTE> status(36, 0);
  ASSERT_EQ(io(0x3000E, status), 0u);
  EXPECT_EQ(valueAt<DWORD>(status, 16), 0u);
  const auto calls = linesOf(m_oldRoot / "data" / "old-scan-server" / "calls.txt");
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0], "13 ManualScan");
  EXPECT_EQ(calls[1], "17 ManualScan");

  // Tasks and alert settings kept.
  std::vector<BYTE> task(196 + 20, 0);
  putWide(task, 0, u"Weekly");
  ASSERT_EQ(io(0x30101, task), 0u);
  std::vector<BYTE> count(4, 0);
  ASSERT_EQ(io(0x30102, count), 0u);
  EXPECT_EQ(valueAt<DWORD>(count, 0), 1u);
  std::vector<BYTE> mask(4, 0);
  putValue<DWORD>(mask, 0, 1 | 8);
  ASSERT_EQ(io(0x30510, mask), 0u);
  std::vector<BYTE> all(19436, 0);
  ASSERT_EQ(io(0x30501, all), 0u);
  EXPECT_EQ(valueAt<DWORD>(all, 0), 0x29u);

  // Drives and files of the old server.
  std::vector<BYTE> drives(4, 0);
  ASSERT_EQ(io(0x2000E, drives), 0u);
  EXPECT_EQ(valueAt<DWORD>(drives, 0), 1u);

  // The uninstall: two pairs of jobs, then the server's pipe goes away. Time stands still until it
  // has gone: the watch of the pipe (50 looks 3 s apart) must not run out before a loaded machine
  // has closed it.
  platform::ManualClock manual;
  platform::ScopedClock clock(manual);
  constexpr DWORD kRunning = 0xFFFFFFFFu;
  std::atomic<DWORD> result{kRunning};
  std::thread caller([&] { result = m_client.IO(0xA0002, nullptr, 0); });
  const bool closed = m_server->waitFor([&] { return pipeClosed(); }, 60000);
  while (result == kRunning) {
    manual.advance(std::chrono::seconds(1));
    (void)manual.waitForLooks(manual.looks() + 1, std::chrono::seconds(1));
  }
  caller.join();
  ASSERT_TRUE(closed);
  ASSERT_EQ(result, 0u);
  const auto jobs = linesOf(m_oldRoot / "data" / "old-scan-server" / "jobs.txt");
  ASSERT_EQ(jobs.size(), 4u);
  EXPECT_NE(jobs[0].find("REMOUNIN.EXE\" OLDSRV"), std::string::npos);
  EXPECT_NE(jobs[1].find("deinst.exe\" -a"), std::string::npos);
}

// tshark, told that the pipe's port carries DCE/RPC, decodes every packet of the emulation as
// well formed: one bind to the old interface, then requests of the procedures the calls use,
// each answered.
TEST_F(OldScanServerProcessTest, TheEmulationsPacketsAreWellFormedRpc) {
  seedProduct(u"RealTimeScan", u"Action", 2);
  const auto capture = m_root.path() / "old-interface.pcap";
  const std::string port = std::to_string(m_pipePort);
  testing::ChildProgram tcpdump("/usr/bin/tcpdump", {"-i", "lo", "-n", "-U", "-w", capture.string(),
                                                     "tcp port " + port});
  ASSERT_TRUE(testing::becomes(
      [&] {
        std::error_code error;
        return std::filesystem::file_size(capture, error) >= 24 && !error;
      },
      std::chrono::seconds(20)));
  ASSERT_EQ(m_client.CreateBinding(u"OLDSRV", 0, 0), 0);
  ASSERT_EQ(m_client.mode(), kRpcModeOld);
  std::vector<BYTE> realTime(1640, 0);
  ASSERT_EQ(io(0x30003, realTime), 0u);
  std::vector<BYTE> drives(4, 0);
  ASSERT_EQ(io(0x2000E, drives), 0u);
  m_client.BindingFree();

  const auto decoded = [&](const std::string& filter, const std::vector<std::string>& fields) {
    std::vector<std::string> arguments = {"-r", capture.string(), "-d", "tcp.port==" + port + ",dcerpc",
                                          "-Y", filter, "-T", "fields"};
    for (const std::string& field : fields) {
      arguments.push_back("-e");
      arguments.push_back(field);
    }
    const auto run = testing::runProgram("/usr/bin/tshark", arguments);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return testing::outputLines(run.out);
  };
  // Every request answered, the last one too, before the capture ends.
  const auto counts = [&] {
    return std::pair{decoded("dcerpc.pkt_type == 0", {"dcerpc.opnum"}).size(),
                     decoded("dcerpc.pkt_type == 2", {"dcerpc.cn_call_id"}).size()};
  };
  ASSERT_TRUE(testing::becomes(
      [&] {
        const auto [requests, responses] = counts();
        return requests > 0 && requests == responses;
      },
      std::chrono::seconds(20)));
  (void)tcpdump.stop();

  EXPECT_EQ(decoded("_ws.malformed || _ws.expert.severity >= \"error\"", {"frame.number"}),
            std::vector<std::string>{});
  EXPECT_EQ(decoded("dcerpc.pkt_type == 11", {"dcerpc.cn_bind_to_uuid", "dcerpc.cn_bind_if_ver"}),
            (std::vector<std::string>{"10156b20-487b-11cf-b835-0000e80d8614\t1"}));
  EXPECT_EQ(decoded("dcerpc.pkt_type == 12", {"frame.number"}).size(), 1u);
  auto opnums = decoded("dcerpc.pkt_type == 0", {"dcerpc.opnum"});
  std::sort(opnums.begin(), opnums.end());
  opnums.erase(std::unique(opnums.begin(), opnums.end()), opnums.end());
  EXPECT_FALSE(opnums.empty());
  for (const std::string& opnum : opnums) EXPECT_LE(std::stoi(opnum), 114) << opnum;
}

TEST_F(OldScanServerProcessTest, ImpacketReadsTheOldServer) {
  const auto file = m_oldRoot / "hello.txt";
  std::ofstream(file) << "hello old server";
  const auto resultFile = m_root.path() / "impacket.txt";
  const auto run = testing::runProgram(
      testing::kPython, {VG_RPC_PEER_SCRIPT, "old", std::to_string(m_pipePort), file.string(),
                         resultFile.string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(linesOf(resultFile),
            (std::vector<std::string>{"ping 0", "name OLDSRV",
                                      "read 68656c6c6f206f6c6420736572766572", "count 16", "ok 1",
                                      "closed 1", "drive 3"}));
}

}  // namespace
}  // namespace vg
