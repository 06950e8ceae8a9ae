// The scan server's RPC side in its own process against independent peers: a DCE/RPC client
// (impacket) and a decryption of a packed request (python3-cryptography).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "logstore/keeper/log_keeper.h"
#include "logstore/tests/home_setting.h"
#include "platform/os/module.h"
#include "platform/rpc/rpc_cipher/rpc_cipher.h"
#include "rpc/detail/pairing_keys.h"
#include "rpc/tests/rpc_test_support.h"
#include "testing/poll.h"
#include "testing/run_program.h"

namespace vg {
namespace {

using testing::hexOf;

// Runs the peer script (a missing python3 or module fails the test): its result lines.
std::string runPeer(const std::vector<std::string>& arguments,
                    const std::filesystem::path& resultFile) {
  std::vector<std::string> all{VG_RPC_PEER_SCRIPT};
  all.insert(all.end(), arguments.begin(), arguments.end());
  all.push_back(resultFile.string());
  const auto run = testing::runProgram(testing::kPython, all);
  EXPECT_EQ(run.exitCode, 0) << "peer failed: " << run.out << run.err;
  std::ifstream in(resultFile);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(RpcPeers, IndependentDceRpcClientTalksToTheServer) {
  testing::TempHostRoot root;
  const auto port = rpc::testing_support::mapPort(5168);
  const std::string keyText = rpc::detail::generateKeyText().value();
  ASSERT_TRUE(rpc::detail::setLocalNsKey(keyText));
  testing::ChildProgram server("vg_rpc_test_server", {});
  ASSERT_TRUE(server.waitForTcpPort(port));
  const auto key = rpc::detail::keyBytes(keyText);
  const std::string results =
      runPeer({"call", std::to_string(port), hexOf(key)}, root.path() / "call.txt");
  EXPECT_EQ(results,
            "ping 0\n"
            "packed 1764\n"  // unpacked with the server's key; a code no group serves
            "plain 87\n"     // a server with a key refuses plain requests
            "opnum fault\n"
            "unknown-interface rejected\n");
}

TEST(RpcPeers, IndependentClientReadsSettingsLogAndFiles) {
  testing::TempHostRoot root;
  ASSERT_TRUE(logstore::testing::storeHomeFolder(root.path()));
  // Twelve events in the scan server's log, written as its log keeper writes them.
  {
    auto keeper = platform::loadModule("LogKeeper");
    ASSERT_TRUE(keeper) << keeper.code();
    auto add = reinterpret_cast<decltype(&LM_AddEventRecord)>(
        platform::moduleSymbol(*keeper, "LM_AddEventRecord").value());
    for (int i = 0; i < 12; ++i)
      ASSERT_EQ(add(0x4002000D, nullptr, u"event", nullptr, nullptr, nullptr, 0), 0u);
    (void)platform::freeModule(*keeper);
  }
  const auto file = root.path() / "transfer.bin";
  {
    std::ofstream out(file, std::ios::binary);
    for (std::uint32_t i = 0; i < 4 * 1024 * 1024 / 4; ++i)
      out.write(reinterpret_cast<const char*>(&i), 4);
    out << "tail";  // not a whole block
  }
  const auto port = rpc::testing_support::mapPort(5168);
  const std::string keyText = rpc::detail::generateKeyText().value();
  ASSERT_TRUE(rpc::detail::setLocalNsKey(keyText));
  testing::ChildProgram server(
      "vg_rpc_test_server",
      {"--engine", (testing::buildBinDir() / "engine-double" / "libEngCore.so").string()});
  ASSERT_TRUE(server.waitForTcpPort(port));
  const auto key = rpc::detail::keyBytes(keyText);
  const std::string results = runPeer({"scan", std::to_string(port), hexOf(key), file.string()},
                                      root.path() / "scan.txt");
  EXPECT_EQ(results,
            "engine-set 0\n"
            "engine-get 0 same\n"
            "log-first 0\n"
            "log-batch 38 11\n"  // eleven after the first, then the end
            "download 0 4194308 same 0\n");
}

TEST(RpcPeers, PackedRequestDecryptsWithAnIndependentCipher) {
  testing::TempHostRoot root;
  const auto key = rpc::detail::keyBytes("00112233445566778899AABBCCDDEEFF");
  const std::vector<BYTE> plain{'g', 'e', 't', ' ', 'c', 'o', 'n', 'f', 'i', 'g', 0, 1, 2, 0xFF};
  std::vector<BYTE> packed(plain.size() / 128 * 256 + 276);
  DWORD length = static_cast<DWORD>(packed.size());
  ASSERT_EQ(PackRpcData(key.data(), plain.data(), static_cast<DWORD>(plain.size()), packed.data(),
                        &length),
            0u);
  const auto file = root.path() / "packed.bin";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(packed.data()), length);
  EXPECT_EQ(runPeer({"unpack", hexOf(key), file.string()}, root.path() / "unpack.txt"),
            "plain " + hexOf(plain) + "\n");
}

}  // namespace
}  // namespace vg
