// A process rewriting the router's data files is killed at random points; every restart finds
// .dat and .bak equal, no .tmp left and every round the process reported as written.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "mgmt/router/sl_data_files.h"
#include "mgmt/router/sl_tables.h"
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

// The writer: each round changes one entity and one server and records both, then reports the
// round's number on `report` (the rounds it reported are committed). Never returns.
[[noreturn]] void writeRounds(const fs::path& dir, long firstRound, bool sync, int report) {
  std::atomic<std::int32_t> timeout{90};
  ServerTable servers(timeout);
  EntityTable entities;
  DataFiles files(dir.string(), servers, entities, sync);
  if (files.open() != 0) ::_exit(1);
  entities.growTo(25);
  servers.growTo(8);
  for (long round = firstRound;; ++round) {
    const std::size_t entity = static_cast<std::size_t>(round % 25);
    {
      BQX_EntityEntry& entry = entities.at(entity);
      std::lock_guard guard(entry.lock);
      entry.guid.fill(static_cast<unsigned char>(entity + 1));
      entry.slots[0].host = "mgr" + std::to_string(round) + ":4343";
      entry.heartbeatInterval = static_cast<std::uint32_t>(round);
    }
    files.BQX_recordData(kEntityDataKind, static_cast<int>(entity));
    const std::size_t server = static_cast<std::size_t>(round % 6);
    servers.lock();
    servers.at(server).host = "mgr" + std::to_string(round) + ":4343";
    servers.at(server).agentIndex = static_cast<std::int32_t>(round);
    servers.unlock();
    files.BQX_recordData(kServerDataKind, static_cast<int>(server));
    const std::string line = std::to_string(round) + "\n";
    if (::write(report, line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(1);
  }
}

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
    // A child process of this test (which runs no other threads here) writes the rounds.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives a failed test
      ::close(pipeEnds[0]);
      writeRounds(dir, nextRound, kill % 10 == 0, pipeEnds[1]);
    }
    ::close(pipeEnds[1]);
    LineReader reader(pipeEnds[0]);
    // Let it commit a random number of rounds (often none), then kill it wherever it is.
    const int rounds = static_cast<int>(random() % 4);
    for (int i = 0; i < rounds; ++i) {
      const long round = reader.next();
      ASSERT_GE(round, 0) << "the writer ended on its own";
      committed = round;
    }
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended on its own: " << status;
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
