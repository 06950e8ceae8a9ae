// The log viewer against the fake information server at 0 and 1 ms per request: reading 10,000
// events of one server (1 + 334 requests) beside the same number of bare requests; sorting
// 10,000 rows by each column; exporting 10,000 rows (one detail request per row) beside writing
// the same lines without asking (the floor of the file work). Then the same read and export
// through the information server program to the scan service, 10,000 events written through the
// log keeper, beside the log keeper's own CSV export of those rows (run last: they keep one host
// root for the rest of the run).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "console/channel/command_channel.h"
#include "console/channel/send_socket.h"
#include "console/state/console_state.h"
#include "console/tasks/log_commands.h"
#include "console/tasks/log_reader.h"
#include "console/tasks/log_report.h"
#include "console/tasks/log_rows.h"
#include "console/testing/fake_log_servers.h"
#include "console/testing/fake_scan_servers.h"
#include "console/tests/infohub_scan_host.h"
#include "console/tests/keeper_rows.h"
#include "bench/offscreen_application.h"
#include "console/bus/message_bus.h"
#include "platform/core/text.h"
#include "testing/host_root.h"

namespace {

using namespace vg;
using namespace vg::console;
using namespace vg::protocol;

// Measures the log viewer's reading, sorting and exporting, with a cheaper peer or floor for the
// reads and exports. Two fixtures feed the cases: one builds its events in memory behind a fake
// server for each benchmark run, the other starts real services once and is shared through a
// static pointer. Both install a process-wide CommandChannel instance and switch their
// ConsoleState to a server, and both undo this on destruction. Reads run through a sink that
// counts rows and wakes the benchmark thread when a read is done. The hub benchmarks depend on
// their order of registration, because the last one destroys the shared fixture.
constexpr int kEvents = 10000;

// Member order matters here. The fake server is declared before the logs built on it, and the
// state before the channel that uses it, so reverse destruction removes each user before what it
// uses.
struct Setup {
  explicit Setup(unsigned delayMs) {
    fake = std::make_unique<vg::console::testing::FakeInfoServer>();
    logs = std::make_unique<vg::console::testing::FakeLogServers>(*fake);
    // The fixed seed repeats the same draws in each Setup, so the benchmarks compare equal data.
    // Times rise by one per event, from 1000000 to 1009999, while the type is one of 100, 200 or
    // 300 and the user one of 50, which gives the sort many ties.
    std::mt19937 random(7);
    for (int i = 0; i < kEvents; ++i)
      logs->addEvent("ALPHA", 1000000 + static_cast<DWORD>(i), static_cast<WORD>(random() % 300),
                     kLogCategorySystem, static_cast<WORD>(100 * (1 + random() % 3)),
                     "user" + std::to_string(random() % 50), "Category " + std::to_string(random() % 9),
                     "Event message, with \"quotes\" and a comma " + std::to_string(i));
    logs->setDelay(delayMs);
    (void)state.events.create();
    auto socket = std::make_shared<CSendSocket>();
    (void)socket->Initial(fake->address(), static_cast<int>(fake->port()), 600000);
    state.switchServer({"IS", "is", fake->address(), fake->port()}, socket);
    channel = std::make_unique<CommandChannel>(state, nullptr);
    CommandChannel::setInstance(channel.get());
    server = {vg::console::testing::serverRecord("ALPHA"), 0};
  }
  ~Setup() {
    // The global pointer is cleared before the members go, so it never points at a destroyed
    // channel. The state then leaves the server while the fake still exists.
    CommandChannel::setInstance(nullptr);
    state.switchServer({}, nullptr);
  }
  std::vector<LogEventRecord> rows() const {
    std::vector<LogEventRecord> records;
    for (const auto& event : logs->snapshot("ALPHA").events) records.push_back(event.detail.event);
    return records;
  }

  ConsoleState state;
  std::unique_ptr<vg::console::testing::FakeInfoServer> fake;
  std::unique_ptr<vg::console::testing::FakeLogServers> logs;
  std::unique_ptr<CommandChannel> channel;
  ServerTimeZoneRecord server{};
};

class CountingSink : public LogRowSink {
 public:
  void clearRows() override { m_rows = 0; }
  void appendRows(std::vector<LogRow> rows) override { m_rows += static_cast<int>(rows.size()); }
  void readDone(bool) override {
    std::lock_guard lock(m_mutex);
    ++m_done;
    m_changed.notify_all();
  }
  void waitDone(int count) {
    std::unique_lock lock(m_mutex);
    // The predicate compares a running total that is never reset, so a read that finished before
    // the wait began returns at once and no wake-up is lost.
    m_changed.wait(lock, [&] { return m_done >= count; });
  }
  // Atomic because the benchmark thread loads it without taking the mutex that guards m_done.
  std::atomic<int> m_rows{0};

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_done = 0;
};

// Whole reads of one server's events of a category by the log viewer's reader.
void readEvents(benchmark::State& state, ConsoleState& console, const ServerTimeZoneRecord& server,
                LogCategoryMask category) {
  // Declared before the reader, so the sink outlives it and is still there for callbacks until the
  // reader is destroyed.
  CountingSink sink;
  LogReader reader(console, sink, kEvents);
  reader.setServers({server});
  reader.setQuery({category, {0, 0x7FFFFFFF}});
  reader.start();
  int reads = 0;
  for (auto _ : state) {
    reader.restartRead();
    // Waits for totals of 1, 2, 3 and so on, which pairs each restartRead with one further
    // readDone. The timing holds as long as a restart produces exactly one.
    sink.waitDone(++reads);
  }
  state.counters["rows"] = sink.m_rows.load();
}

void BM_ReadEvents10000(benchmark::State& state) {
  Setup setup(static_cast<unsigned>(state.range(0)));
  readEvents(state, setup.state, setup.server, kLogCategorySystem);
}
// Wall time is needed because the benchmark thread mostly sleeps in waitDone, and its CPU time
// would leave out the waiting.
BENCHMARK(BM_ReadEvents10000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Peer: the same 335 round trips, each a bare statistics request of one server.
void BM_Peer335Requests(benchmark::State& state) {
  Setup setup(static_cast<unsigned>(state.range(0)));
  for (auto _ : state) {
    // The count belongs to a read of kEvents rows, so it has to change along with that constant.
    for (int i = 0; i < 335; ++i) {
      StatisticsRequestBlock block{};
      benchmark::DoNotOptimize(getStatistics(setup.server.server, block));
    }
  }
}
BENCHMARK(BM_Peer335Requests)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SortRows10000(benchmark::State& state) {
  Setup setup(0);
  const std::vector<LogEventRecord> rows = setup.rows();
  const int column = static_cast<int>(state.range(0));
  for (auto _ : state) {
    // A fresh copy for each iteration keeps the input order the same. Sorting in place would hand
    // later iterations rows that are already sorted. The copy is part of the measured time.
    std::vector<LogEventRecord> copy = rows;
    // Only a negative comparison counts as before, so equal rows compare false both ways, as the
    // sort requires, and keep their original order.
    std::stable_sort(copy.begin(), copy.end(), [&](const auto& a, const auto& b) {
      return compareLogRows(a, b, column) < 0;
    });
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(BM_SortRows10000)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

void BM_ExportRows10000(benchmark::State& state) {
  Setup setup(static_cast<unsigned>(state.range(0)));
  const std::vector<LogEventRecord> rows = setup.rows();
  vg::testing::TempHostRoot root;
  const std::vector<std::string> names = {"Date", "Time", "Category", "Username",
                                          "Computer name", "Type", "Description"};
  for (auto _ : state)
    benchmark::DoNotOptimize(exportLogRows(root.path() / "ADMIN.CSV", rows, {setup.server}, names));
  // The library multiplies this value by the iterations and divides by the time, so one export of
  // 10,000 rows in 2 s shows as 5,000 rows/s.
  state.counters["rows/s"] =
      benchmark::Counter(kEvents, benchmark::Counter::kIsIterationInvariantRate);
}
// One iteration is enough: at 1 ms per detail request, 10,000 rows already take at least 10 s.
BENCHMARK(BM_ExportRows10000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Floor: the same lines written without detail requests.
void BM_PeerWriteLines10000(benchmark::State& state) {
  Setup setup(0);
  std::vector<LogEventRecordEx> details;
  // Collected before the loop, so the timed part is formatting and writing.
  for (const auto& event : setup.logs->snapshot("ALPHA").events) details.push_back(event.detail);
  vg::testing::TempHostRoot root;
  for (auto _ : state) {
    // The stream lives inside the iteration, so opening, truncating and the final flush on close
    // are timed too.
    std::ofstream out(root.path() / "FLOOR.CSV", std::ios::binary | std::ios::trunc);
    for (const LogEventRecordEx& detail : details) {
      const auto texts = logPrintTexts(detail, 0);
      out << csvLine(texts.data(), texts.size());
    }
  }
  state.counters["rows/s"] =
      benchmark::Counter(kEvents, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PeerWriteLines10000)->Unit(benchmark::kMillisecond);

// The information server and the scan service on a host root of their own, 10,000 events in
// the service's log, this process registered as their console.
struct HubSetup {
  vg::testing::TempHostRoot root;
  ConsoleState state;
  std::unique_ptr<MessageBus> bus;
  std::unique_ptr<vg::console::testing::InfoHubScanHost> host;
  std::unique_ptr<vg::console::testing::KeeperRows> keeper;
  std::unique_ptr<CommandChannel> channel;
  ServerTimeZoneRecord server{};
  std::vector<LogEventRecord> rows;
  std::string failure;

  // Stops at the first failing step and leaves its text in failure. The channel and server are set
  // only when that text is empty, so users must check it first.
  HubSetup() {
    (void)vg::bench::offscreenApplication();
    bus = std::make_unique<MessageBus>();
    (void)state.events.create();
    host = std::make_unique<vg::console::testing::InfoHubScanHost>(root.path(), state, *bus);
    failure = host->start();
    if (!failure.empty()) return;
    keeper = std::make_unique<vg::console::testing::KeeperRows>();
    failure = keeper->failure();
    if (failure.empty() && keeper->addUpdateEvents(kEvents) != 0) failure = "the events were not written";
    if (!failure.empty()) return;
    auto socket = std::make_shared<CSendSocket>();
    (void)socket->Initial(vg::console::testing::InfoHubScanHost::kAddress,
                          static_cast<int>(host->hubPort()), 600000);
    state.switchServer({"IS-HUB", "is-hub", vg::console::testing::InfoHubScanHost::kAddress,
                        host->hubPort()},
                       socket);
    channel = std::make_unique<CommandChannel>(state, nullptr);
    CommandChannel::setInstance(channel.get());
    server = {vg::console::testing::serverRecord(host->computer()), 0};
  }
  // Also runs after a constructor that stopped early, where resetting an empty pointer does
  // nothing. The channel and the server connection go before the host, and the bus and root
  // outlive it because they are declared earlier.
  ~HubSetup() {
    CommandChannel::setInstance(nullptr);
    channel.reset();
    state.switchServer({}, nullptr);
    keeper.reset();
    host.reset();
  }
};

// Built on the first call and handed out by reference, so that the last benchmark can destroy it.
// The static is not built again after that, and later calls return an empty pointer.
std::unique_ptr<HubSetup>& hubSetup() {
  static std::unique_ptr<HubSetup> setup = std::make_unique<HubSetup>();
  return setup;
}

void BM_ReadEvents10000ThroughInfoHub(benchmark::State& state) {
  HubSetup& setup = *hubSetup();
  if (!setup.failure.empty()) return state.SkipWithError(setup.failure.c_str());
  readEvents(state, setup.state, setup.server, kLogCategoryUpdate);
}
BENCHMARK(BM_ReadEvents10000ThroughInfoHub)->Unit(benchmark::kMillisecond)->UseRealTime();

// The rows to export, newest first, paged as the log viewer pages them.
const std::vector<LogEventRecord>& hubRows(HubSetup& setup) {
  // Only a non-empty result is reused; after a failed first search the next call tries again.
  if (!setup.rows.empty()) return setup.rows;
  const structServerName& server = setup.server.server;
  LogSearchBlock block{};
  block.request.dwEndTime = kLogTimeLast;
  block.request.wLevelMask = kLogAllLevels;
  block.request.wCategoryMask = kLogCategoryUpdate;
  block.request.dwLanguage = GetLogLanguageID();
  if (findLastEventLog(nullptr, server, block).result != 0) return setup.rows;
  // Opening the search already returns the newest record, and the batches continue with the ones
  // before it, so it is added here on its own.
  setup.rows.push_back(block.record);
  auto batch = std::make_unique<LogBatchBlock>();
  for (;;) {
    *batch = {};
    const LogReply reply = findPrevEventBatch(nullptr, server, block.hSearch, *batch);
    // These end results can arrive together with a last batch of records. They are kept apart from
    // failures so that those rows are still appended before the loop stops.
    const bool ended = reply.result == kLogSearchEndFile || reply.result == kLogSearchEndNoMore ||
                       reply.result == kLogSearchEndMore;
    if (reply.result != 0 && !ended) break;
    const auto count = batchRecordCount(batch->dwCount, reply.dataBytes, sizeof(LogEventRecord));
    if (!count) break;
    setup.rows.insert(setup.rows.end(), batch->records, batch->records + *count);
    // An empty batch also stops the paging, since a successful reply without records could
    // otherwise repeat forever. Leaving by break lets the search handle be closed below.
    if (ended || *count == 0) break;
  }
  (void)stopEventSearch(nullptr, server, block.hSearch);
  return setup.rows;
}

void BM_ExportRows10000ThroughInfoHub(benchmark::State& state) {
  HubSetup& setup = *hubSetup();
  if (!setup.failure.empty()) return state.SkipWithError(setup.failure.c_str());
  // Fetched before the loop, so the paging requests are not part of the export time.
  const std::vector<LogEventRecord>& rows = hubRows(setup);
  const std::vector<std::string> names = {"Date", "Time", "Category", "Username",
                                          "Computer name", "Type", "Description"};
  int written = 0;
  for (auto _ : state)
    written = exportLogRows(setup.root.path() / "ADMIN.CSV", rows, {setup.server}, names).written;
  state.counters["rows"] = written;
  // The rate uses the number of rows reported as written, not kEvents, so a shorter export is not
  // credited with 10,000 rows.
  state.counters["rows/s"] =
      benchmark::Counter(written, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ExportRows10000ThroughInfoHub)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Floor: the log keeper's own CSV export of the same rows, in this process.
void BM_LogKeeperExport10000(benchmark::State& state) {
  HubSetup& setup = *hubSetup();
  if (!setup.failure.empty()) return state.SkipWithError(setup.failure.c_str());
  for (auto _ : state) {
    // Receives the name of the file the export made. It is removed within the iteration, so files
    // do not pile up, and the removal is timed.
    std::u16string file;
    if (setup.keeper->exportLog(file, 0, 0x7FFFFFFF, kLogAllLevels, kLogCategoryUpdate, 1033) != 0)
      return state.SkipWithError("the export failed");
    std::filesystem::remove(vg::platform::toUtf8(file));
  }
  state.counters["rows/s"] =
      benchmark::Counter(kEvents, benchmark::Counter::kIsIterationInvariantRate);
  // Ends the services here and not during static destruction at exit. A benchmark that uses
  // hubSetup() must therefore be registered above this one.
  hubSetup().reset();
}
// The fixed count keeps the library from entering the function again to estimate iterations, which
// would find the fixture already destroyed.
BENCHMARK(BM_LogKeeperExport10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
