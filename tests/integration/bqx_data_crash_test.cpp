// A process rewriting the router's data files is killed at random points; every restart finds
// .dat and .bak equal, no .tmp left and every round the process reported as written.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "mgmt/router/sl_data_files.h"
#include "mgmt/router/sl_tables.h"
#include "platform/os/process.h"
#include "testing/host_root.h"

namespace vg::mgmt::router {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Reads whole lines from a pipe; at end of file the numbers it gave.
class LineReader {
 public:
  explicit LineReader(int descriptor) : m_descriptor(descriptor) {}
  // The next number; -1 at the end of the pipe.
  long next() {
    for (;;) {
      const std::size_t end = m_buffer.find('\n');
      if (end != std::string::npos) {
        const long value = std::stol(m_buffer.substr(0, end));
        m_buffer.erase(0, end + 1);
        return value;
      }
      char block[256];
      const ssize_t got = ::read(m_descriptor, block, sizeof block);
      if (got <= 0) return -1;
      m_buffer.append(block, static_cast<std::size_t>(got));
    }
  }

 private:
  int m_descriptor;
  std::string m_buffer;
};

TEST(BqxDataCrashTest, KilledWritersLoseNothingCommitted) {
  testing::TempHostRoot root;
  const fs::path dir = root.path() / "dat";
  fs::create_directories(dir);
  std::mt19937 random(20261214);
  long committed = -1;
  long nextRound = 0;
  constexpr int kKills = 200;
  for (int kill = 0; kill < kKills; ++kill) {
    int pipeEnds[2];
    ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
    platform::StartOptions options;
    options.standardOutput = pipeEnds[1];
    auto child = platform::Process::start((testing::buildBinDir() / "vg_bqx_data_writer").string(),
                                          {dir.string(), std::to_string(nextRound), kill % 10 == 0 ? "sync" : "nosync"},
                                          options);
    ::close(pipeEnds[1]);
    ASSERT_TRUE(child.ok());
    LineReader reader(pipeEnds[0]);
    // Let it commit a random number of rounds (often none), then kill it wherever it is.
    const int rounds = static_cast<int>(random() % 4);
    for (int i = 0; i < rounds; ++i) {
      const long round = reader.next();
      ASSERT_GE(round, 0) << "the writer ended on its own";
      committed = round;
    }
    ASSERT_TRUE(child->terminate(128 + SIGKILL).ok());
    (void)child->wait(kInfinite);
    for (long round; (round = reader.next()) >= 0;) committed = round;
    ::close(pipeEnds[0]);
    // A round may have been written without being reported: the next run starts after it.
    nextRound = std::max(nextRound, committed + 2);

    // The restart.
    std::atomic<std::int32_t> timeout{90};
    ServerTable servers(timeout);
    EntityTable entities;
    DataFiles files(dir.string(), servers, entities, false);
    ASSERT_EQ(files.open(), 0) << "kill " << kill;
    ASSERT_EQ(readFile(dir / "bqx_server.dat"), readFile(dir / "bqx_server.bak")) << kill;
    ASSERT_EQ(readFile(dir / "bqx_entity.dat"), readFile(dir / "bqx_entity.bak")) << kill;
    for (const auto& entry : fs::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      ASSERT_FALSE(name.ends_with(".tmp") || name.ends_with(".new")) << name << " after kill " << kill;
    }
    if (committed < 0) continue;
    const std::size_t entity = static_cast<std::size_t>(committed % 25);
    ASSERT_GT(entities.count(), entity);
    EXPECT_EQ(entities.at(entity).heartbeatInterval, static_cast<std::uint32_t>(committed)) << kill;
    EXPECT_EQ(entities.at(entity).slots[0].host, "mgr" + std::to_string(committed) + ":4343");
    EXPECT_EQ(servers.at(static_cast<std::size_t>(committed % 6)).agentIndex, committed) << kill;
  }
  EXPECT_GT(committed, 0);
}

}  // namespace
}  // namespace vg::mgmt::router
