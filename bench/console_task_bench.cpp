// The existing-tasks loader against the fake information server at 0 and 1 ms per request:
// loading 100 tasks of 10 targets and 3 items each (to the last row) beside the same number of
// bare requests; a state refresh after one task changed (the rows and cells it rewrites); sorting
// 1,000 rows by each column; and the view's UI thread during a load and a refresh: a 10 ms timer's
// longest gap.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <QElapsedTimer>
#include <QTimer>
#include <QTreeView>

#include "bench/offscreen_application.h"
#include "console/bus/message_bus.h"
#include "console/channel/command_channel.h"
#include "console/channel/send_socket.h"
#include "console/state/console_state.h"
#include "console/tasks/existing_task_view.h"
#include "console/tasks/task_commands.h"
#include "console/tasks/task_loader.h"
#include "console/tasks/task_rows.h"
#include "console/testing/fake_scan_servers.h"
#include "console/testing/fake_tasks.h"
#include "platform/core/text.h"
#include "protocol/is_commands.h"
#include "testing/host_root.h"

namespace {

using namespace vg;
using namespace vg::console;
using namespace vg::protocol;
namespace fake = vg::console::testing;

constexpr int kTasks = 100;
constexpr int kTargets = 10;

// Both the store's tasks and the later setRunning calls take their names from here, so they match:
// 7 gives "Task 7", which exists as long as kTasks is above 7.
std::u16string taskName(int i) {
  return u"Task " + platform::toUtf16(std::to_string(i));
}

// Stands up the fake server, fills its task store and points the console state at it through a
// connected socket and a command channel. It has to outlive any loader or view built on its state.
struct Setup {
  explicit Setup(unsigned delayMs) {
    server = std::make_unique<fake::FakeInfoServer>();
    tasks = std::make_unique<fake::FakeTaskStore>(*server);
    std::vector<std::string> targets;
    for (int i = 0; i < kTargets; ++i) targets.push_back("SERVER" + std::to_string(i));
    for (int i = 0; i < kTasks; ++i) tasks->add(taskName(i), targets, {2, 8, 16}, i % 2 == 0);
    // Walks the numeric range with both ends included, so a command whose code lies outside it
    // gets no delay here and needs its own call, as the next one does.
    for (DWORD code = CMD_GET_TASK_LIST_NUMBERS; code <= CMD_GET_TASK_SET_REALTIME_SCAN_EX_CFG_ITEM; ++code)
      server->delay(code, delayMs);
    server->delay(CMD_GET_SERVER_INFO, delayMs);
    (void)state.events.create();
    (void)state.timeZoneFirstInit()->set();
    auto socket = std::make_shared<CSendSocket>();
    (void)socket->Initial(server->address(), static_cast<int>(server->port()), 600000);
    state.switchServer({"IS", "is", server->address(), server->port()}, socket);
    channel = std::make_unique<CommandChannel>(state, nullptr);
    // Only a raw pointer is handed over; the unique_ptr member still owns the channel, so the
    // destructor has to clear this pointer before the members go.
    CommandChannel::setInstance(channel.get());
  }
  // Runs before any member is destroyed: the instance pointer is cleared while the channel still
  // exists, and the state is switched off the socket while the fake server is still there.
  ~Setup() {
    CommandChannel::setInstance(nullptr);
    state.switchServer({}, nullptr);
  }

  // Members are destroyed bottom up: the channel before the state it was given, the task store
  // before the server it was built on, and the host root last. Keep this order when adding
  // members.
  vg::testing::TempHostRoot root;
  ConsoleState state;
  std::unique_ptr<fake::FakeInfoServer> server;
  std::unique_ptr<fake::FakeTaskStore> tasks;
  std::unique_ptr<CommandChannel> channel;
};

// Keeps the rows as the view would, without a UI.
class Rows : public TaskRowSink {
 public:
  void clearRows() override {
    std::lock_guard lock(m_mutex);
    m_rows.clear();
  }
  void insertRow(const TaskRow& row) override {
    std::lock_guard lock(m_mutex);
    m_rows.push_back(row);
  }
  // Hands out a copy made under the lock, so the caller can walk it while other calls change the
  // list.
  std::vector<TaskRow> listedRows() override {
    std::lock_guard lock(m_mutex);
    return m_rows;
  }
  void updateRowStatus(const TaskRow& row) override {
    std::lock_guard lock(m_mutex);
    for (TaskRow& each : m_rows)
      if (each.id == row.id) each = row;
    // Counts three cells per call rather than comparing old and new values, so one rewritten row
    // adds 3.
    m_cells += 3;  // status, last run, next run
  }
  // The flag is ignored, and loads and refreshes share one counter, so wait() cannot tell which of
  // them ended.
  void loadDone(bool) override { done(); }
  void statusDone() override { done(); }
  // The count is a running total since construction, not a number of further completions: after
  // one load, the next refresh is awaited with 2. Because the total is checked first, a completion
  // that came before the call is not missed.
  void wait(int count) {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_done >= count; });
  }
  std::size_t size() {
    std::lock_guard lock(m_mutex);
    return m_rows.size();
  }
  int cells() {
    std::lock_guard lock(m_mutex);
    return m_cells;
  }

 private:
  void done() {
    std::lock_guard lock(m_mutex);
    ++m_done;
    m_changed.notify_all();
  }
  // Guards the three fields below. The benchmark thread blocks in wait(), so the completion calls
  // have to arrive on another thread.
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<TaskRow> m_rows;
  int m_done = 0;
  int m_cells = 0;
};

int allRequests(const fake::FakeInfoServer& server) {
  return static_cast<int>(server.requests().size());
}

void BM_LoadTasks100x10x3(benchmark::State& state) {
  Setup setup(static_cast<unsigned>(state.range(0)));
  Rows rows;
  // Declared after setup and rows, so it is destroyed before the two objects it refers to.
  TaskLoader loader(setup.state, rows, [](const nodelink::structServerName&) { return true; });
  loader.start();
  int done = 0;
  // The server's request log keeps growing, so the count so far is subtracted later.
  const int before = allRequests(*setup.server);
  for (auto _ : state) {
    (void)setup.state.events.hTaskRefreshEvent.set();
    rows.wait(++done);
  }
  state.counters["rows"] = static_cast<double>(rows.size());
  // An average per load: 2,850 new requests over 3 loads would give 950.
  state.counters["requests"] = (allRequests(*setup.server) - before) / static_cast<double>(done);
}
// The argument is the delay in milliseconds. Real time is used because this thread mostly sleeps
// in wait(), which its CPU time would not show.
BENCHMARK(BM_LoadTasks100x10x3)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Peer: as many bare requests (the task count) one after the other.
void BM_PeerBareRequests(benchmark::State& state) {
  Setup setup(static_cast<unsigned>(state.range(0)));
  const int count = static_cast<int>(state.range(1));
  for (auto _ : state)
    for (int i = 0; i < count; ++i) benchmark::DoNotOptimize(getTaskCount(nullptr));
}
// The second argument, 950, is written by hand and does not follow kTasks or kTargets; compare it
// with the "requests" counter of the load benchmark when those change.
BENCHMARK(BM_PeerBareRequests)->Args({0, 950})->Args({1, 950})->Unit(benchmark::kMillisecond)->UseRealTime();

// A state refresh after one task changed: every row asked, one rewritten.
void BM_StateRefreshOneChanged(benchmark::State& state) {
  Setup setup(static_cast<unsigned>(state.range(0)));
  Rows rows;
  TaskLoader loader(setup.state, rows, [](const nodelink::structServerName&) { return true; });
  loader.start();
  (void)setup.state.events.hTaskRefreshEvent.set();
  // The first load is finished before timing starts and uses up completion 1, so the first refresh
  // waits for 2.
  int done = 1;
  rows.wait(done);
  bool running = false;
  int cells = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Flipping the value gives each round a state that differs from the one the round before had
    // set.
    running = !running;
    setup.tasks->setRunning(taskName(7), "SERVER0", running);
    // Taken anew each round, so the counter after the loop covers the last refresh alone.
    cells = rows.cells();
    state.ResumeTiming();
    (void)loader.statusRefreshEvent().set();
    rows.wait(++done);
  }
  state.counters["cellsRewritten"] = rows.cells() - cells;
}
BENCHMARK(BM_StateRefreshOneChanged)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SortRows1000(benchmark::State& state) {
  // The fixed seed yields the same rows on every run, which keeps results comparable.
  std::mt19937 random(11);
  std::vector<TaskRow> rows(1000);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    TaskRow& row = rows[i];
    const std::u16string name = u"Task " + platform::toUtf16(std::to_string(random() % 100000));
    std::copy(name.begin(), name.end(), row.header.Name);
    // The reversed name puts the digits first ("Task 123" becomes "321 ksaT"), so Owner sorts in a
    // different order from Name.
    std::copy(name.rbegin(), name.rend(), row.header.Owner);
    row.itemKinds = {1u << (random() % 7), 1u << (random() % 7)};
    row.contents = taskContentsText(row.itemKinds);
    // With 500 possible names for 1,000 rows, duplicates are certain, so the comparison also meets
    // equal targets.
    row.targets.push_back(fake::serverRecord("SERVER" + std::to_string(random() % 500)));
    row.state = static_cast<LONG>(random() % 3);
    row.schedule.dwLastPerformTime = static_cast<DWORD>(random());
    row.nextRun = static_cast<DWORD>(random());
  }
  const int column = static_cast<int>(state.range(0));
  for (auto _ : state) {
    // Each round sorts a fresh copy, since sorting the already sorted rows again would measure
    // another case. The copying is part of the measured time.
    std::vector<TaskRow> copy = rows;
    std::stable_sort(copy.begin(), copy.end(),
                     [&](const TaskRow& a, const TaskRow& b) { return compareTaskRows(a, b, column) < 0; });
    benchmark::DoNotOptimize(copy.data());
  }
}
// Both ends are included, so columns 0 to 6 make seven runs.
BENCHMARK(BM_SortRows1000)->DenseRange(0, 6)->Unit(benchmark::kMicrosecond);

// The view itself on the UI thread: a 10 ms timer runs while the rows of a load arrive and while
// a state refresh rewrites one row; the longest gap between its ticks (aim: at most 50 ms).
void BM_UiGapDuringLoadAndRefresh(benchmark::State& state) {
  (void)vg::bench::offscreenApplication();
  Setup setup(static_cast<unsigned>(state.range(0)));
  MessageBus bus;
  double worstLoad = 0, worstRefresh = 0;
  {
    CVGExistingTask view(setup.state, bus, kNoEndpoint);
    view.resize(900, 600);
    view.show();
    view.RefreshView();
    // Starts the work with the probe timer already running, then pumps events until done() holds.
    // Ticks at 10, 20 and 65 ms would give a worst gap of 45.
    auto measure = [&](const std::function<void()>& start, const std::function<bool()>& done) {
      QElapsedTimer clock;
      clock.start();
      qint64 last = 0, worst = 0;
      QTimer probe;
      QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        worst = std::max(worst, now - last);
        last = now;
      });
      probe.start(10);
      start();
      while (!done()) QApplication::processEvents(QEventLoop::AllEvents, 5);
      return static_cast<double>(worst);
    };
    for (auto _ : state) {
      // Read before the event is set, so that done() turns true only for a load shown after this
      // point.
      const int loads = view.loadsShown();
      worstLoad = std::max(worstLoad, measure([&] { (void)setup.state.events.hTaskRefreshEvent.set(); },
                                              [&] { return view.loadsShown() > loads; }));
      setup.tasks->setRunning(taskName(3), "SERVER0", state.iterations() % 2 == 0);
      const int refreshes = view.refreshesShown();
      worstRefresh =
          std::max(worstRefresh, measure([&] { (void)view.loader().statusRefreshEvent().set(); },
                                         [&] { return view.refreshesShown() > refreshes; }));
    }
  }
  // The largest gap over all rounds, not an average.
  state.counters["gapLoadMs"] = worstLoad;
  state.counters["gapRefreshMs"] = worstRefresh;
}
BENCHMARK(BM_UiGapDuringLoadAndRefresh)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
