// The generator's sequence and this host's node id, compared with the kernel's own view of the
// network interfaces and with an empty network namespace.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <thread>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mgmt/agent/common/guid_record.h"
#include "mgmt/agent/common/node_id.h"
#include "mgmt/agent/common/random_source.h"
#include "testing/host_root.h"
#include "testing/run_program.h"

namespace vg::agent {
namespace {

TEST(RandomSource, StepsFollowTheKnownSequence) {
  std::int32_t state = 1;
  for (const std::int32_t expected : {31415822, 40519863, 62952524, 25482205}) {
    state = nextRandomState(state);
    EXPECT_EQ(state, expected);
  }
  EXPECT_EQ(nextRandomState(0), 1);
  // The four-digit halves give the true product modulo 10^8 across the whole range.
  for (const std::int64_t value : {99999999LL, 12345678LL, 10000LL, 9999LL, 50000000LL}) {
    const std::int64_t reference = (value * 31415821 + 1) % 100000000;
    EXPECT_EQ(nextRandomState(static_cast<std::int32_t>(value)), reference) << value;
  }
}

TEST(RandomSource, DrawsStayInRangeAcrossThreads) {
  std::vector<std::thread> threads;
  std::atomic<bool> outOfRange{false};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i)
        if (EN_rand32() >= 100000000u) outOfRange = true;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(outOfRange);
}

std::string readFirstLine(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// The node id the kernel's interface list gives: the first interface by index that is not
// loopback (type 772) and has a non-zero 6-byte address, as "AABBCCDDEEFF"; "" when none.
std::string expectedNodeId() {
  struct Interface {
    int index;
    std::string address;
  };
  std::vector<Interface> interfaces;
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/net")) {
    if (readFirstLine(entry.path() / "type") == "772") continue;
    if (readFirstLine(entry.path() / "addr_len") != "6") continue;
    std::string address = readFirstLine(entry.path() / "address");
    address.erase(std::remove(address.begin(), address.end(), ':'), address.end());
    for (char& c : address) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (address == "000000000000") continue;
    interfaces.push_back({std::stoi(readFirstLine(entry.path() / "ifindex")), address});
  }
  if (interfaces.empty()) return "";
  return std::min_element(interfaces.begin(), interfaces.end(),
                          [](const Interface& a, const Interface& b) { return a.index < b.index; })
      ->address;
}

std::string hex(const std::uint8_t* bytes) {
  char text[13];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", bytes[0], bytes[1], bytes[2],
                bytes[3], bytes[4], bytes[5]);
  return text;
}

TEST(NodeId, IsTheFirstAdapterAddressTheKernelLists) {
  std::uint8_t node[6];
  ASSERT_EQ(EN_getNodeId(node), 1);
  const std::string expected = expectedNodeId();
  if (expected.empty()) {
    EXPECT_EQ(hostIdKindOf(node), kHostIdRandom);
  } else {
    EXPECT_EQ(hex(node), expected);
    // `ip link` names the same address for that interface.
    const auto run = testing::runProgram("ip", {"-o", "link"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::string listed = run.out;
    listed.erase(std::remove(listed.begin(), listed.end(), ':'), listed.end());
    for (char& c : listed) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_NE(listed.find("LINK/ETHER " + expected), std::string::npos) << run.out;
  }
}

TEST(NodeId, IsRandomInANamespaceWithLoopbackOnly) {
  const auto probe = testing::buildBinDir() / "vg_node_id_probe";
  const auto first = testing::runProgram("unshare", {"-n", probe.string()});
  const auto second = testing::runProgram("unshare", {"-n", probe.string()});
  ASSERT_EQ(first.exitCode, 0) << first.err;
  ASSERT_EQ(second.exitCode, 0) << second.err;
  // "<node id> <kind>": "TZ" then two random bytes pairs, kind 3.
  EXPECT_EQ(first.out.substr(0, 4), "545A") << first.out;
  EXPECT_EQ(first.out.substr(12), " 3\n");
  EXPECT_EQ(second.out.substr(12), " 3\n");

  std::uint8_t random[6];
  randomNodeId(random);
  EXPECT_EQ(hostIdKindOf(random), kHostIdRandom);
}

}  // namespace
}  // namespace vg::agent
