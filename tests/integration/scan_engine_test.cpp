// The engine library as the scan service loads it (with the log keeper and the alert library): a
// real-time catch through fanotify and the filter driver ends in log rows that dbfread reads back
// and in SNMP traps that snmptrapd receives.
#include <unistd.h>

#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "engine/engcore/eng_core.h"
#include "engine/engcore/eng_scan.h"
#include "filterdriver/driver_core.h"
#include "filterdriver/driver_server.h"
#include "filterdriver/testing/test_files.h"
#include "logstore/tests/home_setting.h"
#include "notify/notification.h"
#include "notify/tests/record_fields.h"
#include "platform/core/text.h"
#include "platform/os/module.h"
#include "testing/host_root.h"
#include "testing/private_tmpfs.h"
#include "testing/run_program.h"
#include "testing/snmp_trap_receiver.h"

namespace vg {
namespace {

namespace fd = vg::filterdriver;
using namespace vg::engine;

// Infection rows of the log as dbfread reads them: "<category>|<virus>|<path>".
std::vector<std::string> infectionRows(const std::filesystem::path& table) {
  // dbfread hands each text cell over as a latin-1 string, so encoding it back gives the stored
  // bytes. UTF-16 needs byte pairs: a cell that arrives as the single byte 41 is padded to 41 00
  // and reads as "A". Whatever follows the first NUL is dropped, and rows with another EV than
  // 0x65 are skipped.
  const std::string script = R"(
import sys
from dbfread import DBF
def text(raw):
    raw = raw.encode('latin-1')
    return (raw + b'\0' * (len(raw) % 2)).decode('utf-16-le').split('\0')[0]
for row in DBF(sys.argv[1], encoding='latin-1', char_decode_errors='strict'):
    if row['EV'] == 0x65:
        print('%d|%s|%s' % (row['CA'], text(row['VN']), text(row['FP'])))
)";
  const auto [code, seen, errors] = vg::testing::runPython(script, {table.string()});
  // EXPECT and not ASSERT, because ASSERT can't be used in a function that returns a value. After
  // a failed script the caller still gets the lines printed so far.
  EXPECT_EQ(code, 0) << "dbfread failed (python3-dbfread installed?)\n" << seen << errors;
  return vg::testing::outputLines(seen);
}

TEST(ScanEngineTest, RealTimeCatchesAreRefusedMovedLoggedAndTrapped) {
  ASSERT_EQ(::geteuid(), 0u) << "real-time scanning needs root; this test does not skip";
  vg::testing::TempHostRoot root;
  ASSERT_TRUE(logstore::testing::storeHomeFolder(root.path()));
  const auto home = root.path() / "home";
  std::filesystem::create_directories(home / "Virus");
  for (const char* name : {"qzx$pat.B23", "spwpat.105"})
    std::filesystem::copy_file(fd::test::testPatterns() / name, home / name);
  // A mount of its own keeps the watch away from the rest of the host, since the watcher marks the
  // whole mount of its folder. Declared after root, it is destroyed before it.
  const vg::testing::PrivateTmpfs mount(root.path() / "mnt", "size=16m");
  ASSERT_TRUE(mount.error().empty()) << "mounting a tmpfs was refused: " << mount.error();
  const auto watched = mount.path() / "watched";
  std::filesystem::create_directories(watched);

  // The administrator's alert settings: virus alerts as SNMP traps.
  vg::testing::SnmpTrapReceiver receiver(root.path() / "snmptrapd", "vigil-ops");
  ASSERT_TRUE(receiver.started());
  ASSERT_TRUE(NTF_SetNotifyCategory(notify::VirusInfectionMessage));
  ASSERT_TRUE(NTF_SetNotifyChannel(notify::kChannelSnmpTrap));
  ASSERT_TRUE(NTF_SetNotifyMessageConfig(notify::VirusInfectionMessage, u"Virus %V found in %P"));
  notify::NotifySnmpConfig snmp{};
  notify::testing::setField(snmp.szCommunity, u"vigil-ops");
  notify::testing::setField(snmp.szReceivers, platform::toUtf16(receiver.address()));
  // Success is 0 here, while the NTF_ calls above return true.
  ASSERT_EQ(SetNotifyConfig(notify::kConfigSnmp, &snmp), 0u);
  ASSERT_TRUE(InitNotifyCriticalSection());

  // The driver, watching the folder; files are scanned when opened and when written.
  fd::DriverOptions options;
  options.scanner.workFolder = root.path() / "work";
  options.watchFolders = {watched};
  fd::DriverCore core(options);
  fd::DriverServer server(core);
  ASSERT_TRUE(server.start());
  // Loaded once the host root is set up: the log keeper opens the home folder's log at load.
  auto engine = platform::loadModule("EngCore");
  ASSERT_TRUE(engine) << engine.code();
  // A failed ASSERT returns from the test at once, so the engine is freed by a destructor. Being
  // declared after core and server, it runs before theirs.
  struct Unload {
    platform::ModuleHandle module;
    ~Unload() { (void)platform::freeModule(module); }
  } unload{*engine};
// Each use declares a local function pointer that hides the header's function of the same name, so
// the calls below go into the loaded library. decltype takes only the type and needs no link to
// the engine. The "::" is required: a plain name there would mean the variable being declared.
#define VG_BIND(name)                                        \
  auto found_##name = platform::moduleSymbol(*engine, #name); \
  ASSERT_TRUE(found_##name) << #name;                         \
  auto name = reinterpret_cast<decltype(&::name)>(*found_##name);
  VG_BIND(ENG_GetRealTimeScanConfigInfo)
  VG_BIND(ENG_SetRealTimeScanConfigInfo)
  VG_BIND(ENG_InitialRealTimeScan)
  VG_BIND(ENG_ReadRealTimeScanStatus)
  VG_BIND(ENG_DeinitialRealTimeScan)
#undef VG_BIND
  STRUCT_RealTimeConfigInfoEx settings;
  // The settings are read first so that only the scan direction changes when they are written
  // back.
  ASSERT_TRUE(ENG_GetRealTimeScanConfigInfo(&settings));
  settings.structRealTimeConfigInfo.dwScanDirection = kScanDirectionBoth;
  ASSERT_TRUE(ENG_SetRealTimeScanConfigInfo(&settings));
  ASSERT_TRUE(ENG_InitialRealTimeScan()) << std::hex << lastError();

  // Written by this process (never held), opened by another: each open is refused.
  const std::vector<std::string> names = {"eicar.com", "clam.exe", "clam.zip", "clam.7z"};
  fd::test::writeFile(watched / names[0], fd::test::eicarText());
  for (std::size_t i = 1; i < names.size(); ++i)
    std::filesystem::copy_file(fd::test::clamTestFiles() / names[i], watched / names[i]);
  std::set<std::string> trapped;
  for (const auto& name : names) {
    const auto reader = fd::test::runProgram({"cat", (watched / name).string()});
    EXPECT_NE(reader.exitCode, 0) << name << " was let through";
  }
  // One wait for each file, with no order assumed: the texts are collected in a set and matched by
  // path afterwards.
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto trap = receiver.waitForTrap(std::chrono::seconds(20));
    ASSERT_TRUE(trap.has_value()) << "trap " << i;
    ASSERT_EQ(trap->varbinds.size(), 1u);
    trapped.insert(trap->varbinds[0].second);
  }
  for (const auto& name : names) {
    EXPECT_FALSE(std::filesystem::exists(watched / name)) << name << " moved away";
    EXPECT_TRUE(std::filesystem::exists(home / "Virus" / name)) << name;
    const std::string path = (watched / name).string();
    EXPECT_TRUE(std::any_of(trapped.begin(), trapped.end(),
                            [&](const std::string& text) { return text.find(path) != std::string::npos; }))
        << name;
  }
  // The table is read once, without a retry, after all four traps have arrived.
  const auto rows = infectionRows(home / "VglrLog" / "VglrLog.dbf");
  EXPECT_EQ(rows.size(), 2 * names.size()) << "a row and its copy for each:\n"
                                           << ::testing::PrintToString(rows);
  for (const auto& name : names) {
    const std::string path = (watched / name).string();
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                            [&](const std::string& row) {
                              // A row ends with its path, so the tail is compared. The size test
                              // must come first: the subtraction is unsigned and would wrap on a
                              // shorter row. With a row of 50 characters and a path of 30, the
                              // comparison starts at 20.
                              return row.size() > path.size() &&
                                     row.compare(row.size() - path.size(), path.size(), path) == 0;
                            }),
              2)
        << name;
  }
  structRealTimeScanStatus status{};
  ASSERT_TRUE(ENG_ReadRealTimeScanStatus(&status));
  // The engine counts one for each file, 4 here, although the log holds 8 rows.
  EXPECT_EQ(status.dwVirusCount, names.size());
  // Scanning ends while the library is still loaded; unload frees it only when the test returns.
  EXPECT_TRUE(ENG_DeinitialRealTimeScan());
  EndNotifyCriticalSection();
}

}  // namespace
}  // namespace vg
