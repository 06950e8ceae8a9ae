// The log keeper loaded by name on a temporary host root, with its LM_ exports and a still clock.
#pragma once

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "logstore/keeper/log_keeper.h"
#include "logstore/keeper/tests/still_clock.h"
#include "logstore/tests/home_setting.h"
#include "platform/core/clock.h"
#include "platform/os/module.h"
#include "testing/host_root.h"
#include "testing/run_program.h"

namespace vg::logstore::testing {

// Every export the tests call, bound by name from the loaded library.
#define VG_LOG_KEEPER_EXPORTS(X)                                                                 \
  X(LM_AddEventRecord)                                                                           \
  X(LM_AddEventRecordEx)                                                                         \
  X(LM_AddInfectionRecord)                                                                       \
  X(LM_AddInfectionRecordEx)                                                                     \
  X(LM_AddInfectionRecordEx_)                                                                    \
  X(LM_AddInfectionRecordEx_2) X(LM_FindFirstEventLog) X(LM_FindLastEventLog)                    \
      X(LM_FindFirstEventRecord) X(LM_FindFirstInfectionLog) X(LM_FindNextEventLog)              \
          X(LM_FindPrevEventLog) X(LM_FindNextEventRecord) X(LM_FindNextInfectionLog)            \
              X(LM_CloseFindLog) X(LM_GetEventRecord) X(LM_GetInfectionRecord)                   \
                  X(LM_ModifyInfectionRecord) X(LM_DeleteTheRecord) X(LM_DeleteAllRecord)        \
                      X(LM_GetLogCount) X(LM_GetTimeOfNthRecord) X(LM_GetTimeOfInverseNthRecord) \
                          X(LM_IsVirusFound) X(LM_GetInfectionActionResult4Notify)               \
                              X(LM_ExportLogFile) X(LM_GetStatisticsData) X(LM_KZDQ_GetNextRecord) X(LM_OV2_GetNextLog)

// Tests call the log keeper through a table of function pointers, bound by name from the library
// that each test's set-up loads. The one macro list of exports both declares the pointers and
// binds them, so a name added there gets both. Set-up stores the home folder first and loads the
// library after it; tear-down frees the library while the temporary root and the clock still
// exist. Rows are checked with a separate table reader instead of the keeper's own search code.
struct LogKeeperApi {
#define VG_DECLARE_EXPORT(name) decltype(&::name) name = nullptr;
  // decltype does not evaluate its operand: it only takes the exact signature from the header, and
  // calls go through the pointer.
  VG_LOG_KEEPER_EXPORTS(VG_DECLARE_EXPORT)
#undef VG_DECLARE_EXPORT
};

// Time moves only when a test moves it: the idle check closes no search while a test runs slowly.
using KeeperClock = StillClock;

// The name of the user this process runs as.
inline std::string processUser() {
  // getpwuid gives null when the effective user id has no account entry; the name is then empty.
  // The entry lives in storage owned by the C library, so the name is copied out at once.
  const passwd* entry = getpwuid(geteuid());
  return entry ? entry->pw_name : "";
}

inline constexpr std::int64_t kStart = 1709294400;
// The largest signed 32-bit value, used as the open upper end of a time range.
inline constexpr std::int64_t kForever = 0x7FFFFFFF;

class LogKeeperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(storeHomeFolder(m_root.path()));
    load();
  }
  void TearDown() override { unload(); }

  void load() {
    auto module = platform::loadModule("LogKeeper");
    ASSERT_TRUE(module) << "LogKeeper not loaded: " << module.code();
    // Stored before the exports are bound, so that TearDown still frees the library when a missing
    // export ends load() early.
    m_module = *module;
// The braces give each export a scope of its own, which lets the name symbol be declared again for
// the next one.
#define VG_BIND_EXPORT(name)                                \
  {                                                         \
    auto symbol = platform::moduleSymbol(m_module, #name);  \
    ASSERT_TRUE(symbol) << #name;                           \
    lm.name = reinterpret_cast<decltype(&::name)>(*symbol); \
  }
    VG_LOG_KEEPER_EXPORTS(VG_BIND_EXPORT)
#undef VG_BIND_EXPORT
  }
  void unload() {
    // Clearing the handle makes a second unload() do nothing. The pointers in lm keep their old
    // addresses until load() binds them again, so no export may be called in between.
    if (m_module) (void)platform::freeModule(m_module);
    m_module = {};
  }
  // Unloads and loads again: the keeper reads its options anew.
  void reload() {
    unload();
    load();
  }

  std::filesystem::path home() const {
    return m_root.path() / "home";
  }
  std::filesystem::path table() const {
    return home() / "VglrLog" / "VglrLog.dbf";
  }
  void writeOptions(const std::string& text) {
    std::filesystem::create_directories(home());
    // The temporary stream is closed at the end of this statement, so the text is written out
    // before a following reload(). Existing content is replaced.
    std::ofstream(home() / "VGNSOPT.DAT") << text;
  }

  // The table's rows as dbfread (Python) reads them, one line each: TI LE CA EV and the fields
  // given.
  std::vector<std::string> dbfRows(
      const std::string& fields = "FU VN VT CL IO PN EI DA AR FP RM R1 R2") {
    // Latin-1 maps each byte to one character, so the script can get the raw bytes back and read
    // them as UTF-16. An odd length gets one zero byte added: 41 00 42 becomes 41 00 42 00, which
    // is "AB". Text ends at its first zero character.
    const std::string script = R"(
import sys
from dbfread import DBF
def text(raw):
    raw = raw.encode('latin-1')
    return (raw + b'\0' * (len(raw) % 2)).decode('utf-16-le').split('\0')[0]
for row in DBF(sys.argv[1], encoding='latin-1', char_decode_errors='strict'):
    out = [row['TI'], str(row['LE']), str(row['CA']), str(row['EV'])]
    for name in sys.argv[2].split():
        value = row[name]
        out.append(text(value) if isinstance(value, str) else str(value))
    print('|'.join(out))
)";
    const auto [code, seen, errors] = vg::testing::runPython(script, {table().string(), fields});
    EXPECT_EQ(code, 0) << "dbfread failed (python3-dbfread installed?)\n" << seen << errors;
    std::vector<std::string> rows;
    std::size_t at = 0;
    // A closing newline adds no empty row: "a\n" gives one row, "a\nb" two. For a last line
    // without a newline, substr cuts the oversized length at the end of the text.
    while (at < seen.size()) {
      const std::size_t end = seen.find('\n', at);
      rows.push_back(seen.substr(at, end - at));
      at = end == std::string::npos ? seen.size() : end + 1;
    }
    return rows;
  }

  vg::testing::TempHostRoot m_root;
  KeeperClock m_clock;
  // Built from m_clock, so it must be declared after it; members are destroyed in reverse order,
  // which ends the scope before the clock goes.
  platform::ScopedClock m_scopedClock{m_clock};
  platform::ModuleHandle m_module{};
  LogKeeperApi lm;
};

}  // namespace vg::logstore::testing
