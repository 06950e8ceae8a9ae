// Scanning on a temporary host root: the driver in this process, the log keeper loaded by name as
// the engine's neighbour, and the alerts and outbreak counts the engine raises recorded.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "engine/engcore/detail/manual_scan.h"
#include "engine/engcore/detail/scan_hooks.h"
#include "engine/engcore/eng_core.h"
#include "engine/engcore/eng_scan.h"
#include "engine/engcore/tests/engine_fixture.h"
#include "logstore/keeper/log_keeper.h"
#include "testing/run_program.h"
#include "platform/os/module.h"

namespace vg::engine::testing {

// What the engine handed to the alert library.
struct RaisedAlert {
  bool spyware = false;
  notify::StructNotifyVirusInfectionEvent record{};
};

class Alerts {
 public:
  static Alerts& instance() {
    static Alerts alerts;
    return alerts;
  }
  void clear() {
    std::lock_guard lock(m_mutex);
    m_alerts.clear();
    m_deniedWrites.clear();
    m_outbreaks.clear();
  }
  void add(const RaisedAlert& alert) {
    std::lock_guard lock(m_mutex);
    m_alerts.push_back(alert);
    m_changed.notify_all();
  }
  void addDenied(const notify::NotifyDenyWriteRecord& record) {
    std::lock_guard lock(m_mutex);
    m_deniedWrites.push_back(record);
    m_changed.notify_all();
  }
  void addOutbreak(std::u16string name) {
    std::lock_guard lock(m_mutex);
    m_outbreaks.push_back(std::move(name));
    m_changed.notify_all();
  }
  // Waits (hang guard: 20 s real time) until `count` alerts came.
  std::vector<RaisedAlert> waitFor(std::size_t count) {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_alerts.size() >= count; });
    return m_alerts;
  }
  std::vector<RaisedAlert> alerts() {
    std::lock_guard lock(m_mutex);
    return m_alerts;
  }
  // Waits (hang guard: 20 s real time) until `count` detections were counted for the outbreak
  // alert: the count follows the infection's alert.
  std::vector<std::u16string> waitForOutbreaks(std::size_t count) {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_outbreaks.size() >= count; });
    return m_outbreaks;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<RaisedAlert> m_alerts;
  std::vector<notify::NotifyDenyWriteRecord> m_deniedWrites;
  std::vector<std::u16string> m_outbreaks;
};

class ScanTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Alerts::instance().clear();
    auto module = platform::loadModule("LogKeeper");
    ASSERT_TRUE(module) << "LogKeeper not loaded: " << module.code();
    m_keeper = *module;
    NeighbourCalls calls;
    calls.addEventRecord = symbol<decltype(&::LM_AddEventRecord)>("LM_AddEventRecord");
    calls.addInfectionRecordEx =
        symbol<decltype(&::LM_AddInfectionRecordEx)>("LM_AddInfectionRecordEx");
    calls.infectionActionResultText = symbol<decltype(&::LM_GetInfectionActionResult4Notify)>(
        "LM_GetInfectionActionResult4Notify");
    calls.virusInfectionEvent = [](const notify::StructNotifyVirusInfectionEvent* event) -> BOOL {
      Alerts::instance().add({false, *event});
      return kTrue;
    };
    calls.spywareInfectionEvent = [](const notify::StructNotifyVirusInfectionEvent* event) -> BOOL {
      Alerts::instance().add({true, *event});
      return kTrue;
    };
    calls.denyWriteEvent = [](const notify::NotifyDenyWriteRecord* event) -> BOOL {
      Alerts::instance().addDenied(*event);
      return kTrue;
    };
    setNeighbourCalls(calls);
    ScanHooks hooks;
    hooks.countOutbreak = [](const char16_t* name) { Alerts::instance().addOutbreak(name); };
    setScanHooks(hooks);
  }
  void TearDown() override {
    endAllManualScans();
    ENG_DeinitialRealTimeScan();
    setScanHooks({});
    setNeighbourCalls({});
    if (m_keeper) (void)platform::freeModule(m_keeper);
    EngineTest::TearDown();
  }
  template <typename F>
  F symbol(const char* name) {
    auto found = platform::moduleSymbol(m_keeper, name);
    EXPECT_TRUE(found) << name;
    return found ? reinterpret_cast<F>(*found) : nullptr;
  }

  // The log rows as dbfread reads them: category, event id (decimal), virus name, action, result,
  // then the text fields FP FN FX RM.
  std::vector<std::string> logRows() {
    const std::string script = R"(
import sys
from dbfread import DBF
def text(raw):
    raw = raw.encode('latin-1')
    return (raw + b'\0' * (len(raw) % 2)).decode('utf-16-le').split('\0')[0]
for row in DBF(sys.argv[1], encoding='latin-1', char_decode_errors='strict'):
    out = [str(row['CA']), str(row['EV'])]
    for name in ['VN', 'DA', 'AR', 'FP', 'FN', 'FX', 'RM']:
        value = row[name]
        out.append(text(value) if isinstance(value, str) else str(value))
    print('|'.join(out))
)";
    const auto table = m_home / "VglrLog" / "VglrLog.dbf";
    const auto [code, seen, errors] = vg::testing::runPython(script, {table.string()});
    EXPECT_EQ(code, 0) << "dbfread failed (python3-dbfread installed?)\n" << seen << errors;
    return vg::testing::outputLines(seen);
  }
  // Rows of one event id (every category).
  std::vector<std::string> rowsOf(DWORD eventId) {
    std::vector<std::string> found;
    // The table keeps the event's low word.
    const std::string prefix = std::to_string(eventId & 0xFFFF) + "|";
    const auto rows = logRows();
    for (const auto& row : rows)
      if (row.compare(row.find('|') + 1, prefix.size(), prefix) == 0) found.push_back(row);
    return found;
  }

  platform::ModuleHandle m_keeper{};
};

}  // namespace vg::engine::testing
