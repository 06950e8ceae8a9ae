// Filers' scan requests from the served interface to the completion: queues, scan threads,
// time-outs and request status, with a scripted engine.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "common/crypt_text.h"
#include "filer/addresses.h"
#include "filer/bridge.h"
#include "engine/engcore/scan_report.h"
#include "filer/detail/neighbour_calls.h"
#include "filer/detail/settings_keys.h"
#include "filer/filer_list.h"
#include "filer/rpc_endpoints.h"
#include "filer/tests/filer_test_support.h"
#include "filer/tests/recording_filer.h"
#include "platform/core/clock.h"
#include "platform/os/ini.h"
#include "platform/identity/identity.h"
#include "platform/os/paths.h"
#include "testing/logon_accounts.h"

namespace vg::filer::testing {
namespace {

using platform::rpc::RpcBinding;
using namespace std::string_literals;

// Tables check the path and verdict helpers first; the fixtures then run a whole bridge against a
// scripted engine. A request goes in by RPC, waits in the bridge's queue, is scanned by a scan
// thread through the functions set with setNeighbourCalls, and comes out as a completion at the
// RecordingFiler. The scripted functions find their state through g_engine, so it is set before
// the bridge starts and cleared after it has stopped. Time-out tests replace the clock before
// start and move it by hand.
TEST(FilerPaths, StoredPathsByScanType) {
  struct Case {
    DWORD type;
    std::u16string given;
    std::optional<std::u16string> stored;
  };
  // Type 4 loses the server name: in \\F1\vol the first backslash past the second character is at
  // index 4, so the stored text starts at index 5. Type 5 loses the seven characters of \\?\UNC
  // and gets one backslash in front, so \svm\share becomes \\svm\share. The stored text may have
  // 2047 characters; one more gives no path at all.
  const Case cases[] = {
      {4, u"\\\\F1\\vol\\vol0\\dir\\a.txt", u"vol\\vol0\\dir\\a.txt"},
      {4, u"\\\\F1", u"\\\\F1"},  // no backslash after the second character: whole
      {5, u"\\\\?\\UNC\\svm\\share\\a.txt", u"\\\\svm\\share\\a.txt"},
      {5, u"\\\\?\\UNC", std::nullopt},   // no text after the prefix
      {5, u"abc", std::nullopt},          // shorter than the prefix
      {1, u"/vol/a", u"/vol/a"},
      {4, u"\\\\F1\\" + std::u16string(2047, u'x'), std::u16string(2047, u'x')},
      {4, u"\\\\F1\\" + std::u16string(2048, u'x'), std::nullopt},  // never cut to another file
  };
  for (const auto& c : cases) EXPECT_EQ(storedRequestPath(c.type, c.given), c.stored) << c.type;
}

TEST(FilerPaths, UncPathsMapToLocalFoldersOnly) {
  // Two of the four entries survive. A closing separator on either side is dropped; an entry
  // without an equals sign, or with a folder that is not absolute, is left out.
  const auto roots = parseUncRoots({u"\\\\NAS1\\vol\\=/srv/nas1/", u"\\\\svm\\share=/mnt/svm",
                                    u"no-equals", u"\\\\x=relative"});
  ASSERT_EQ(roots.size(), 2u);
  struct Case {
    std::u16string unc;
    std::optional<std::string> local;
  };
  // Server and share compare without regard to case, and the match has to end at a separator, so
  // shared is not taken for share. The share alone names no file. A dot or double-dot part is
  // refused, and so is a slash inside a part, which would become a separator in the local path.
  const Case cases[] = {
      {u"\\\\nas1\\VOL\\dir\\a.txt", "/srv/nas1/dir/a.txt"},
      {u"\\\\svm\\share\\a.txt", "/mnt/svm/a.txt"},
      {u"\\\\svm\\shared\\a.txt", std::nullopt},  // another share
      {u"\\\\svm\\share", std::nullopt},
      {u"\\\\svm\\share\\..\\..\\etc\\passwd", std::nullopt},
      {u"\\\\svm\\share\\a\\.\\b", std::nullopt},
      {u"\\\\svm\\share\\a/../../b", std::nullopt},
      {u"\\\\other\\vol\\a", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(mapUncPath(roots, c.unc), c.local);
}

TEST(FilerVerdicts, TextsAndCodesByFilerKind) {
  struct Case {
    DWORD verdict;
    bool shim;
    std::u16string virus;
    std::optional<std::pair<std::u16string, DWORD>> answer;
  };
  // The same verdict can have a different code for a shim: a found virus is 1000 for a filer and
  // 222200002 for the shim. An empty virus name leaves out the name with its blank. A missing
  // answer means that the verdict has neither text nor code, as for 5 with a shim and for 6.
  const Case cases[] = {
      {0, false, u"", std::pair{u"No Virus."s, 0u}},
      {1, false, u"Eicar", std::pair{u"Virus Eicar Found and Cleaned!"s, 0u}},
      {1, true, u"", std::pair{u"Virus Found and Cleaned!"s, 111100003u}},
      {2, false, u"Eicar", std::pair{u"Virus Eicar Found!"s, 1000u}},
      {2, true, u"Eicar", std::pair{u"Virus Eicar Found!"s, 222200002u}},
      {3, false, u"", std::pair{u"Scan Failed!"s, 0u}},
      {3, true, u"", std::pair{u"Scan Failed!"s, 111100001u}},
      {4, false, u"", std::pair{u"Skipped Scan for Time Out!"s, 0u}},
      {4, true, u"", std::pair{u"Skipped Scan for Time Out!"s, 111100004u}},
      {5, false, u"", std::pair{u"Skipped Scan for Time Out!"s, 0u}},
      {5, true, u"", std::nullopt},
      {6, false, u"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto answer = verdictAnswer(c.verdict, c.shim, c.virus);
    ASSERT_EQ(answer.has_value(), c.answer.has_value()) << c.verdict << c.shim;
    if (!answer) continue;
    EXPECT_EQ(answer->text, c.answer->first);
    EXPECT_EQ(answer->code, c.answer->second);
  }
}

// ---- A scripted engine: every scan is recorded; a scan may be held until it is stopped.
struct ScriptedEngine {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, int> results;  // by file name; 0 otherwise
  std::vector<std::string> scanned;
  std::vector<std::string> scannedAs;  // the account of the scanning thread ("" for its own)
  std::set<engine::DriverContext> stopped;
  bool hold = false;
  std::size_t held = 0;
  engine::DriverContext next = 1;
};
// The scripted functions get no pointer to the fixture, so they reach its engine through this.
ScriptedEngine* g_engine = nullptr;

// The callback is dropped, so this engine reports detections by its return value alone; the test
// of the reports calls handleReport itself.
engine::DriverContext scriptedInit(engine::EngScanCallback, void*) {
  std::lock_guard guard(g_engine->mutex);
  return g_engine->next++;
}
int scriptedScan(engine::DriverContext context, const WCHAR* path, BYTE) {
  std::unique_lock lock(g_engine->mutex);
  const std::string file = platform::toUtf8(path);
  g_engine->scanned.push_back(file);
  auto token = platform::threadToken();
  g_engine->scannedAs.push_back(token ? token->userName : std::string());
  g_engine->changed.notify_all();
  if (g_engine->hold) {
    ++g_engine->held;
    g_engine->changed.notify_all();
    // Waits for a stop of this very context. Since the set is tested before sleeping, a stop that
    // came before the wait is not lost, and the scan then ends with -1.
    g_engine->changed.wait(lock, [&] { return g_engine->stopped.count(context) != 0; });
    g_engine->stopped.erase(context);
    --g_engine->held;
    return -1;
  }
  const auto found = g_engine->results.find(std::filesystem::path(file).filename().string());
  return found == g_engine->results.end() ? 0 : found->second;
}
BOOL scriptedStop(engine::DriverContext context) {
  std::lock_guard guard(g_engine->mutex);
  // Just notes the context, also when no scan is running for it, so a test can look for the stop
  // afterwards.
  g_engine->stopped.insert(context);
  g_engine->changed.notify_all();
  return 1;
}
BOOL scriptedRelease(engine::DriverContext) {
  return 1;
}

// The log keeper's and the alert library's calls, recorded: "<event> <path> <name>".
std::vector<std::string> g_logged;
DWORD recordInfection(DWORD eventId, const void*, const char16_t* virus, WORD, WORD, WORD, WORD,
                      const char16_t* path, const char16_t* name, BOOL, const char16_t*,
                      const char16_t*, const char16_t*) {
  char id[16];
  std::snprintf(id, sizeof id, "%08X", eventId);
  g_logged.push_back(std::string(id) + " " + platform::toUtf8(virus) + " " +
                     platform::toUtf8(path) + " " + platform::toUtf8(name));
  return 0;
}
BOOL recordAlert(const notify::StructNotifyVirusInfectionEvent* event, const WCHAR*) {
  g_logged.push_back("alert " + platform::toUtf8(platform::fieldText(
                                    std::span<const WCHAR>(event->sUserName))));
  return 1;
}

// A file report as the driver client hands it to the callback (the record from its kind on).
class Report {
 public:
  // Lays the fields out at the offsets of filterdriver::report in a zeroed block. The three names
  // go in as addresses of this object's own strings, so a Report must outlive the handling of its
  // record and must not be copied or moved.
  Report(std::int32_t status, std::int32_t layer, DWORD action, bool ok, std::u16string virus)
      : m_virus(std::move(virus)) {
    namespace rep = filterdriver::report;
    write<DWORD>(rep::kKind, engine::kReportKindFile);
    write<std::int32_t>(rep::kReportStatus, status);
    write<std::int32_t>(rep::kCompressLayer, layer);
    write<DWORD>(rep::kAction, action);
    write<BYTE>(rep::kActionOk, ok ? 1 : 0);
    pointer(rep::kFileName, m_file);
    pointer(rep::kVirusName, m_virus);
    pointer(rep::kNamesInArchive, m_member);
  }
  const void* raw() const { return m_bytes.data() + filterdriver::report::kKind; }

 private:
  template <typename T>
  void write(std::size_t offset, T value) {
    std::memcpy(m_bytes.data() + offset, &value, sizeof value);
  }
  void pointer(std::size_t offset, const std::u16string& text) {
    write<std::uintptr_t>(offset, reinterpret_cast<std::uintptr_t>(text.c_str()));
  }
  std::vector<std::byte> m_bytes = std::vector<std::byte>(512);
  std::u16string m_file = u"/srv/a.zip";
  std::u16string m_virus;
  std::u16string m_member = u"a.zip/one.com";
};

class FilerScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_engine = &m_engine;
    platform::ensureDirectory(platform::configDir());
    m_port = vg::testing::freeTcpPort();
    ASSERT_TRUE(platform::ini::writeString(platform::productConfigFile(), "RpcPorts",
                                           std::to_string(wire::kScanRequestPort),
                                           std::to_string(m_port)));
    m_filers = *openFilersKey();
    m_resolver.names["NAS1"] = {"127.0.0.1"};
    NeighbourCalls calls;
    calls.initializeContext = &scriptedInit;
    calls.scanFile = &scriptedScan;
    calls.stopScan = &scriptedStop;
    calls.releaseContext = &scriptedRelease;
    setNeighbourCalls(calls);
    std::filesystem::create_directories(m_share);
  }
  void TearDown() override {
    // First, because the scan threads use the engine, its functions and the test clock, which the
    // next lines take away.
    m_bridge.cleanup();
    setNeighbourCalls(std::nullopt);
    g_engine = nullptr;
    m_scopedClock.reset();
  }
  // Advances the test clock a time-out pass at a time until `count` completions arrived: a
  // thread that took its deadline late is still reached.
  bool advanceUntilCompletions(std::size_t count) {
    // The count is the total, earlier completions included. A step is 6 seconds of test time and
    // up to 200 ms of real time, so the loop gives up after 600 seconds on the test clock and
    // about 20 real ones.
    for (int step = 0; step < 100; ++step) {
      m_clock.advance(std::chrono::seconds(6));
      if (m_filer.waitForCalls(wire::kVsScanCompletion, count, std::chrono::milliseconds(200)))
        return true;
    }
    return false;
  }
  // Time stands still until the test advances it; kept until the bridge has stopped.
  platform::ManualClock& manualClock() {
    // To be called before start, so that the bridge's threads take their deadlines from this
    // clock.
    m_scopedClock.emplace(m_clock);
    return m_clock;
  }

  // A 7-Mode filer NAS1 (this host), its share at m_share; registered unless told otherwise.
  void start(bool registered = true, DWORD threads = 0) {
    addFiler(u"NAS1");
    auto key = *openFilerKey(u"NAS1");
    ASSERT_TRUE(key.setDword(kCompletionPortValue, m_filer.port()));
    ASSERT_TRUE(m_filers.setMultiString(
        u"UncRoots", {u"\\\\NAS1\\vol=" + platform::toUtf16(m_share.string())}));
    if (threads) {
      ASSERT_TRUE(m_filers.setDword(u"ScanThreadsNumber", threads));
    }
    m_bridge.setProcessorCount([] { return 1u; });
    m_bridge.setStatusWatch(false);
    ASSERT_EQ(m_bridge.init(), 1u);
    g_FilerList().forEach([](CFiler& filer) { filer.m_nFilerScanType = kScanTypeSevenMode; });
    if (registered) m_bridge.filerRegistered(false);
    m_binding = std::make_unique<RpcBinding>(platform::rpc::Protseq::Tcp, u"127.0.0.1",
                                             platform::toUtf16(std::to_string(wire::kScanRequestPort)));
  }
  void request(DWORD id, std::u16string_view path) {
    ASSERT_TRUE(m_binding->call(wire::scanRequestInterface(), wire::kVsScanRequest,
                                wire::encodeScanRequest(id, path)));
  }
  DWORD status(DWORD id) {
    auto reply = m_binding->call(wire::scanRequestInterface(), wire::kVsScanRequestStatus,
                                 wire::encodeScanRequest(id, u"x"));
    EXPECT_TRUE(reply);
    // The low byte of the reply's first word: 1 while the request is queued or being scanned, 0
    // when it is unknown or done. 0xFF stands for a failed call and matches no expected value.
    return reply && reply->size() >= 4 ? (*reply)[0] : 0xFF;
  }
  bool heldScans(std::size_t count) {
    std::unique_lock lock(m_engine.mutex);
    // Waits until the scans are really inside the engine, so the clock is not moved while a
    // request is still in the queue.
    return m_engine.changed.wait_for(lock, std::chrono::seconds(60),
                                     [&] { return m_engine.held >= count; });
  }

  vg::testing::TempHostRoot m_root;
  TableResolver m_resolver;
  platform::ScopedResolver m_scoped{m_resolver};
  std::filesystem::path m_share = m_root.path() / "share";
  std::uint16_t m_port = 0;
  platform::RegistryKey m_filers;
  ScriptedEngine m_engine;
  RecordingFiler m_filer;
  platform::ManualClock m_clock;
  std::optional<platform::ScopedClock> m_scopedClock;
  Bridge m_bridge;
  std::unique_ptr<RpcBinding> m_binding;
};

TEST_F(FilerScanTest, RequestsAreScannedAtTheirLocalPathAndAnswered) {
  // With no report from the handler, 1 still becomes code 1000, with a text that has no virus
  // name.
  m_engine.results["bad.com"] = 1;  // a detection the handler did not answer
  start();
  request(1, u"\\\\NAS1\\vol\\dir\\clean.txt");
  request(2, u"\\\\NAS1\\vol\\dir\\bad.com");
  request(3, u"\\\\NAS1\\other\\x.txt");  // no local folder holds it
  request(4, u"\\\\NAS1\\vol\\..\\..\\etc\\passwd");
  // Longer than the 2047 characters that can be stored, so it is answered under the path as sent.
  request(5, u"\\\\NAS1\\vol\\" + std::u16string(2100, u'x'));
  ASSERT_TRUE(m_filer.waitForCalls(wire::kVsScanCompletion, 5));
  std::set<std::string> answers;
  // Cut to 40 characters for the sake of request 5; the longest of the other lines has 39. A set
  // is used so that the order of the completions does not matter.
  for (const auto& call : m_filer.callsOf(wire::kVsScanCompletion))
    answers.insert(call.substr(0, 40));
  EXPECT_EQ(answers, (std::set<std::string>{
                         "0 1 0 vol\\dir\\clean.txt No Virus.",
                         "0 2 1000 vol\\dir\\bad.com Virus Found!",
                         "0 3 0 other\\x.txt Scan Failed!",
                         "0 4 0 vol\\..\\..\\etc\\passwd Scan Failed!",
                         ("0 5 0 \\\\NAS1\\vol\\" + std::string(2100, 'x')).substr(0, 40),
                     }));
  std::lock_guard guard(m_engine.mutex);
  EXPECT_EQ(m_engine.scanned.size(), 2u) << "only the two mapped files reach the engine";
  EXPECT_TRUE(std::count(m_engine.scanned.begin(), m_engine.scanned.end(),
                         (m_share / "dir" / "clean.txt").string()));
}

TEST_F(FilerScanTest, EveryRequestIsScannedOnceByManyThreads) {
  start(true, 64);
  ASSERT_EQ(m_bridge.threadCounts().sevenMode, 64);
  constexpr DWORD kRequests = 2000;
  for (DWORD id = 1; id <= kRequests; ++id)
    request(id, u"\\\\NAS1\\vol\\f" + platform::toUtf16(std::to_string(id)));
  ASSERT_TRUE(m_filer.waitForCalls(wire::kVsScanCompletion, kRequests));
  std::map<std::string, int> scans;
  {
    std::lock_guard guard(m_engine.mutex);
    for (const auto& file : m_engine.scanned) ++scans[file];
  }
  // 2000 different files show that none was lost, and the loop shows that none was taken by two
  // threads.
  EXPECT_EQ(scans.size(), kRequests);
  for (const auto& [file, n] : scans) EXPECT_EQ(n, 1) << file;
  std::set<std::string> ids;
  // A line starts with the opnum and a blank, so the search from index 2 finds the blank after the
  // id: 0 17 0 vol\f17 gives 0 17.
  for (const auto& call : m_filer.callsOf(wire::kVsScanCompletion))
    ids.insert(call.substr(0, call.find(' ', 2)));
  EXPECT_EQ(ids.size(), kRequests) << "one completion per request";
  // Together with 2000 different ids, a total of 2000 leaves no room for a second answer.
  EXPECT_EQ(m_filer.callsOf(wire::kVsScanCompletion).size(), kRequests);
}

TEST_F(FilerScanTest, RequestsWaitForARegistrationAndAreDroppedPastTheTimeOut) {
  (void)manualClock();
  start(false);
  request(7, u"\\\\NAS1\\vol\\a.txt");
  EXPECT_EQ(status(7), 1u) << "queued";
  EXPECT_EQ(status(8), 0u) << "unknown";
  // No scan thread takes the request, so the answer comes from the time-out of the queued request.
  ASSERT_TRUE(advanceUntilCompletions(1));
  EXPECT_EQ(m_filer.callsOf(wire::kVsScanCompletion),
            (std::vector<std::string>{"0 7 0 vol\\a.txt Skipped Scan for Time Out!"}));
  EXPECT_EQ(status(7), 0u);
  std::lock_guard guard(m_engine.mutex);
  EXPECT_TRUE(m_engine.scanned.empty()) << "no 7-Mode filer registered: nothing scanned";
}

TEST_F(FilerScanTest, AScanPastTheTimeOutIsCancelledAndAnsweredOnce) {
  (void)manualClock();
  // Set before start, so the scan thread stays inside the engine until it is stopped.
  m_engine.hold = true;
  start();
  request(9, u"\\\\NAS1\\vol\\slow.bin");
  ASSERT_TRUE(heldScans(1));
  EXPECT_EQ(status(9), 1u) << "being scanned within the time-out";
  ASSERT_TRUE(advanceUntilCompletions(1));
  {
    std::unique_lock lock(m_engine.mutex);
    // The stop call is what releases the held scan. hold is cleared under the same lock, or the
    // next file would be held as well.
    ASSERT_TRUE(m_engine.changed.wait_for(lock, std::chrono::seconds(60),
                                          [&] { return m_engine.held == 0; }))
        << "the cancel ends the engine's scan";
    m_engine.hold = false;
  }
  // A later request gives the cancelled thread time to send a second answer, which would show as
  // an extra line for id 9.
  request(11, u"\\\\NAS1\\vol\\quick.txt");
  ASSERT_TRUE(m_filer.waitForCalls(wire::kVsScanCompletion, 2));
  EXPECT_EQ(m_filer.callsOf(wire::kVsScanCompletion),
            (std::vector<std::string>{"0 9 0 vol\\slow.bin Skipped Scan for Time Out!",
                                      "0 11 0 vol\\quick.txt No Virus."}))
      << "the cancelled scan's thread sends nothing more";
}

TEST_F(FilerScanTest, ArchiveMembersStopTheScanUnlessEjoIsOffAndTheCleanedFileIsAnswered) {
  NeighbourCalls calls = neighbourCalls();
  calls.addInfection = &recordInfection;
  calls.virusAlert = &recordAlert;
  setNeighbourCalls(calls);
  g_logged.clear();
  start();
  // Reports are fed to entry 0 directly; no request goes through RPC here, so the scripted engine
  // scans nothing.
  ScanningFile& file = m_bridge.scanning(0);
  FilerScanRequest request{u"NAS1", nowSeconds(), 5, u"vol\\a.zip"};
  const auto scanOf = [&](DWORD ejoOff, std::initializer_list<const Report*> reports) {
    // Written ahead of the reports, so that each run is judged by its own value.
    ASSERT_TRUE(openEngineKey()->setDword(u"DisableEJO", ejoOff));
    file.markActive(request);
    for (const Report* report : reports) m_bridge.handleReport(report->raw(), file);
  };
  const Report first(1, 1, 0, false, u"Eicar"), second(1, 1, 0, false, u"Eicar");
  scanOf(0, {&first});
  EXPECT_EQ(file.ejo, 1u);
  {
    std::lock_guard guard(m_engine.mutex);
    EXPECT_EQ(m_engine.stopped.count(file.scanContext), 1u) << "the archive's scan is stopped";
    // No scan was running to take the entry out, and left in place it would end a later one of
    // that context at once.
    m_engine.stopped.clear();
  }
  // For a member the alert comes before the log row, and the row has the member first and the
  // archive after it. The alert's line ends after the blank, as the event has no user name.
  EXPECT_EQ(g_logged, (std::vector<std::string>{"alert ", "80050066 Eicar a.zip/one.com /srv/a.zip"}));

  g_logged.clear();
  scanOf(1, {&first, &second});
  // Back at 0 although the first run left it at 1; both reports are handled and leave a pair of
  // lines each.
  EXPECT_EQ(file.ejo, 0u) << "scanned to the end";
  EXPECT_EQ(g_logged, (std::vector<std::string>{"alert ", "80050066 Eicar a.zip/one.com /srv/a.zip",
                                                "alert ", "80050066 Eicar a.zip/one.com /srv/a.zip"}));

  // The file itself, cleaned (action 3 succeeded): verdict 1, and spyware is told by its name.
  g_logged.clear();
  const Report cleaned(1, 0, 3, true, u"Spyware.Test"), lower(1, 0, 0, false, u"spyware.test");
  scanOf(0, {&cleaned});
  EXPECT_EQ(file.cleaned, 1u);
  scanOf(0, {&lower});
  // For the file itself the log row comes first, so the rows are at 0 and 2. The ids end in 0069
  // for Spyware.Test but in 0066 for spyware.test: the name is compared with its case.
  EXPECT_EQ(g_logged[0].substr(0, 8), "C00A0069");
  EXPECT_EQ(g_logged[2].substr(0, 8), "C0010066");
  ASSERT_TRUE(m_filer.waitForCalls(wire::kVsScanCompletion, 2));
  // Five reports give two completions: the three on archive members sent none of their own. Both
  // lines carry id 5, with code 0 for the cleaned file and 1000 for the other.
  EXPECT_EQ(m_filer.callsOf(wire::kVsScanCompletion),
            (std::vector<std::string>{"0 5 0 vol\\a.zip Virus Spyware.Test Found and Cleaned!",
                                      "0 5 1000 vol\\a.zip Virus spyware.test Found!"}));
}

// The cluster-mode connector (the shim) on this host: its requests are read as its account.
class ClusterScanTest : public FilerScanTest {
 protected:
  static void SetUpTestSuite() { vg::testing::SharedLogonSetup::join(); }
  static void TearDownTestSuite() { vg::testing::SharedLogonSetup::leave(); }
  void TearDown() override {
    // The bridge has to stop before the accounts its threads act for are deleted.
    FilerScanTest::TearDown();
    for (const auto& user : m_made) vg::testing::deleteLocalAccount(user);
  }
  static std::u16string crypt(const std::string& plain) {
    // The filer's account fields are kept encrypted, so the plain text goes through the same
    // encryption here.
    WCHAR out[common::kWideCryptTextSize] = {};
    EXPECT_GT(common::EncryptStringW(platform::toUtf16(plain).c_str(), out), 0);
    return out;
  }
  void setAccount(CFiler& shim, const std::string& user) {
    shim.domain = crypt(".");
    shim.user = crypt(user);
    shim.password = crypt(vg::testing::kTestAccountPassword);
    ComposeLogonName(shim);
  }
  std::vector<std::string> m_made;
};

TEST_F(ClusterScanTest, FilesAreReadAsTheShimsAccountWhichFollowsItsRegistration) {
  const std::string first = vg::testing::makeLocalAccount(m_made, "vgcm1" + std::to_string(::getpid()));
  const std::string second = vg::testing::makeLocalAccount(m_made, "vgcm2" + std::to_string(::getpid()));
  // The share's folder is reachable by every account; one file only by its owner.
  std::filesystem::permissions(m_root.path(), std::filesystem::perms::owner_all |
                                                  std::filesystem::perms::group_exec |
                                                  std::filesystem::perms::others_exec);
  std::filesystem::permissions(m_share, std::filesystem::perms::owner_all |
                                            std::filesystem::perms::group_read |
                                            std::filesystem::perms::group_exec |
                                            std::filesystem::perms::others_read |
                                            std::filesystem::perms::others_exec);
  std::ofstream(m_share / "pub.txt") << "public";
  std::ofstream(m_share / "secret.txt") << "mine";
  std::filesystem::permissions(m_share / "pub.txt", std::filesystem::perms::owner_read |
                                                        std::filesystem::perms::owner_write |
                                                        std::filesystem::perms::others_read);
  // Readable by its owner, the account the test runs as, and so not by the two made above.
  std::filesystem::permissions(m_share / "secret.txt", std::filesystem::perms::owner_read |
                                                           std::filesystem::perms::owner_write);

  addFiler(kShimName);
  ASSERT_TRUE(openFilerKey(kShimName)->setDword(kCompletionPortValue, m_filer.port()));
  ASSERT_TRUE(m_filers.setMultiString(
      u"UncRoots", {u"\\\\svm\\share=" + platform::toUtf16(m_share.string())}));
  m_bridge.setProcessorCount([] { return 1u; });
  m_bridge.setStatusWatch(false);
  ASSERT_EQ(m_bridge.init(), 1u);
  CFiler* shim = g_FilerList().GetFilerByName(kShimName, true);
  ASSERT_NE(shim, nullptr);
  // The account is set before the registration, which is the point at which the scan threads take
  // it.
  setAccount(*shim, first);
  ASSERT_EQ(m_bridge.RegisterWithFiler(*shim), 0u);
  m_binding = std::make_unique<RpcBinding>(platform::rpc::Protseq::Tcp, u"127.0.0.1",
                                           platform::toUtf16(std::to_string(wire::kScanRequestPort)));
  request(1, u"\\\\?\\UNC\\svm\\share\\pub.txt");
  // Waiting after each request fixes the order of the completions and of scannedAs.
  ASSERT_TRUE(m_filer.waitForCalls(wire::kVsScanCompletion, 1));
  request(2, u"\\\\?\\UNC\\svm\\share\\secret.txt");
  ASSERT_TRUE(m_filer.waitForCalls(wire::kVsScanCompletion, 2));
  request(3, u"\\\\?\\UNC");  // nothing after the connector's prefix
  ASSERT_TRUE(m_filer.waitForCalls(wire::kVsScanCompletion, 3));
  // Request 2 maps to a file that cannot be read as the first account; request 3 has no text after
  // the prefix and is answered under the path as sent. Both get the shim's code for a failed scan.
  EXPECT_EQ(m_filer.callsOf(wire::kVsScanCompletion),
            (std::vector<std::string>{"0 1 0 \\\\svm\\share\\pub.txt No Virus.",
                                      "0 2 111100001 \\\\svm\\share\\secret.txt Scan Failed!",
                                      "0 3 111100001 \\\\?\\UNC Scan Failed!"}));
  {
    std::lock_guard guard(m_engine.mutex);
    EXPECT_EQ(m_engine.scannedAs, (std::vector<std::string>{first}))
        << "the file the account may not read never reaches the engine";
  }

  // The shim registers again with another account: the scan threads take it.
  setAccount(*shim, second);
  ASSERT_EQ(m_bridge.RegisterWithFiler(*shim), 0u);
  EXPECT_EQ(m_bridge.shimRegistrations(), 2);
  request(4, u"\\\\?\\UNC\\svm\\share\\pub.txt");
  ASSERT_TRUE(m_filer.waitForCalls(wire::kVsScanCompletion, 4));
  std::lock_guard guard(m_engine.mutex);
  EXPECT_EQ(m_engine.scannedAs, (std::vector<std::string>{first, second}));
}

}  // namespace
}  // namespace vg::filer::testing
