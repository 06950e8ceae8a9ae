// The information server's event log: appends alone and while four consoles page through the
// log, beside a bare open/append/close loop of 264-byte records on the same disk; and the trim of
// a log grown to 5001 records down to 3000.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "infohub/data/agent_log.h"
#include "platform/core/error.h"
#include "testing/host_root.h"

namespace {

using vg::DWORD;
using namespace vg::infohub;

// Readers that page from the start to the end of the log, again and again, until stopped.
class PagingReaders {
 public:
  PagingReaders(AgentLogStore& log, int count) {
    for (int i = 0; i < count; ++i) {
      m_threads.emplace_back([this, &log] {
        auto page = std::make_unique<AgentLogPage>();
        while (!m_stop.load()) {
          if (log.FindFirstLog(page.get()) != vg::err::kSuccess) continue;
          while (!m_stop.load() && log.FindNextLog(page.get()) == vg::err::kSuccess) {
            m_pages.fetch_add(1);
          }
          (void)log.CloseLog(page->dwHandle);
        }
      });
    }
  }
  ~PagingReaders() {
    m_stop.store(true);
    for (auto& thread : m_threads) thread.join();
  }
  long Pages() const { return m_pages.load(); }

 private:
  std::atomic<bool> m_stop{false};
  std::atomic<long> m_pages{0};
  std::vector<std::thread> m_threads;
};

void BM_AgentLogAddWhileFourReadersPage(benchmark::State& state) {
  vg::testing::TempHostRoot root;
  AgentLogStore log(root.path() / "ISLog");
  (void)log.SetLogBound(1'000'000, 2'000'000);
  AgentLogRecord record{};
  for (int i = 0; i < 500; ++i) (void)log.Add(&record);
  PagingReaders readers(log, 4);
  for (auto _ : state) {
    record.dwCommand = 0xE;
    if (log.Add(&record) != vg::err::kSuccess) state.SkipWithError("append failed");
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["pages"] = static_cast<double>(readers.Pages());
}
BENCHMARK(BM_AgentLogAddWhileFourReadersPage)->UseRealTime();

void BM_AgentLogAdd(benchmark::State& state) {
  vg::testing::TempHostRoot root;
  AgentLogStore log(root.path() / "ISLog");
  (void)log.SetLogBound(1'000'000, 2'000'000);
  AgentLogRecord record{};
  for (auto _ : state) {
    if (log.Add(&record) != vg::err::kSuccess) state.SkipWithError("append failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AgentLogAdd)->UseRealTime();

// The peer: the same appends with nothing but open, write and close.
void BM_BareAppendLoop(benchmark::State& state) {
  vg::testing::TempHostRoot root;
  const auto file = root.path() / "bare.dat";
  std::vector<char> record(264, 0);
  for (auto _ : state) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, record.data(), record.size()) != 264) {
      state.SkipWithError("append failed");
    }
    if (fd >= 0) ::close(fd);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareAppendLoop)->UseRealTime();

void BM_AgentLogTrimFrom5001To3000(benchmark::State& state) {
  vg::testing::TempHostRoot root;
  AgentLogStore log(root.path() / "ISLog");
  (void)log.SetLogBound(3000, 5000);
  AgentLogRecord record{};
  for (int i = 0; i < 5001; ++i) (void)log.Add(&record);
  const auto full = root.path() / "full.dat";
  std::filesystem::copy_file(log.LogFile(), full);
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::copy_file(full, log.LogFile(), std::filesystem::copy_options::overwrite_existing);
    state.ResumeTiming();
    if (log.CutDownLogSize() != vg::err::kSuccess) state.SkipWithError("trim failed");
  }
}
BENCHMARK(BM_AgentLogTrimFrom5001To3000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
