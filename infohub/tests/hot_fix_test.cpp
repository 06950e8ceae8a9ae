// Hot-fix distribution on the information server: the signed set, the description file, the
// result log, the own run's due rule and the watcher's quiet period.
#include "infohub/hot_fix.h"

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "infohub/data/information_server_store.h"
#include "infohub/home_key.h"
#include "infohub/request_object.h"
#include "infohub/tests/fake_data_manage.h"
#include "infohub/tests/hot_fix_support.h"
#include "platform/core/clock.h"
#include "platform/os/ini.h"
#include "platform/os/system_info.h"
#include "platform/registry/registry.h"
#include "testing/child_program.h"
#include "testing/code_signing.h"
#include "testing/host_root.h"

namespace vg::infohub {
namespace {

// Builds digest text of the right length by repeating the first character of `c` 64 times:
// Hex("b") is 64 letters b. An empty view gives 64 zeros, because front() may not be called on it.
std::string Hex(std::string_view c) { return std::string(64, c.empty() ? '0' : c.front()); }

void WriteFile(const std::filesystem::path& file, const std::string& text) {
  testing::WriteHotFixFile(file, text);
}

// Reads the whole file as bytes, with no newline translation. A file that cannot be opened gives
// an empty string, so the polling lambdas below can call this before inotifywait has written
// anything.
std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Returns once a waiter on the clock has looked at it again: it has taken its deadline.
void Settle(const platform::ManualClock& clock) {
  // The count is read first and two more looks are awaited, because one look may already have been
  // under way at that moment; the second surely began later. The 60 s bound turns a waiter that
  // has gone into a failed assertion instead of a hang.
  const auto seen = clock.looks();
  ASSERT_TRUE(clock.waitForLooks(seen + 2, std::chrono::seconds(60)));
}

// Gives each test a host root of its own with an empty HotFix folder, and resets the hot-fix
// state, which the whole process shares. Tests write files, call SignSet, and then alter the
// folder or run the code under test.
class HotFixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto home = OpenHomeKey();
    ASSERT_TRUE(home.ok());
    std::filesystem::create_directories(m_root.path() / "home");
    ASSERT_TRUE(home->setString(std::string_view("HomeDirectory"),
                                (m_root.path() / "home").string())
                    .ok());
    // Checked before the next line deletes the folder with all its content: should the home key
    // not have taken effect, the assertion ends SetUp before remove_all reaches a folder outside
    // the test's root.
    ASSERT_EQ(HotFixFolder(), m_root.path() / "home" / "HotFix");
    std::filesystem::remove_all(HotFixFolder());
    std::filesystem::create_directories(HotFixFolder());
    HotFixState().Reset();
  }
  // A runner may hold references to a test's local variables, as the counting one does with
  // `runs`. It is replaced by an empty one so that no later test can call into a finished one.
  void TearDown() override { HotFixState().SetRunner({}); }

  // Lists and signs what is in the folder at the time of the call. A file written or changed
  // afterwards no longer matches the manifest, which is what the refusal tests rely on.
  void SignSet() { testing::SignHotFixSet(HotFixFolder(), m_publisher.privateKey()); }

  // Stores the switch under the home key's InformationServer subkey. The result-log test follows a
  // change with LogHotFixResult(nullptr, 0, 0), the call that starts a run and reads the switch
  // again.
  void SwitchResultLog(DWORD value) {
    auto home = OpenHomeKey();
    ASSERT_TRUE(home.ok());
    auto key = home->createSubkey(std::string_view("InformationServer"));
    ASSERT_TRUE(key.ok());
    ASSERT_TRUE(key->key.setDword(std::string_view("WriteHotFixResult"), value).ok());
  }

  // The order of these members matters: the publisher's folder lies below m_root, and m_installed
  // refers to m_dataMan. Destruction runs in reverse, so the installation is undone before the
  // object it points to goes away.
  vg::testing::TempHostRoot m_root;
  vg::testing::TestPublisher m_publisher{m_root.path() / "publisher", "Norvale Soft"};
  testing::FakeDataManage m_dataMan;
  ScopedDataMan m_installed{m_dataMan};
};

// A line is 64 hex digits, a space, an optional second space or asterisk, and a relative path with
// forward slashes. One bad line refuses the whole text: the repeated `x` fails although both its
// lines are well formed. Empty text is a valid manifest with no entries.
TEST(HotFixManifest, ReadsLinesAndRefusesWhatCouldLeaveTheFolder) {
  const std::string a = Hex("a");
  struct Case {
    std::string text;
    bool ok;
    std::size_t entries;
  } cases[] = {
      {a + " GdHotFix\n" + Hex("b") + " *lib/x.so\r\n\n", true, 2},
      {"", true, 0},
      {a + "  GdHotFix\n", true, 1},  // sha256sum's own form
      {a + "   GdHotFix\n", false, 0},
      {std::string(63, 'a') + "g GdHotFix", false, 0},
      {a + " ../GdHotFix", false, 0},
      {a + " /etc/passwd", false, 0},
      {a + " a/./b", false, 0},
      {a + " a\\b", false, 0},
      {a + " x\n" + Hex("c") + " x\n", false, 0},  // listed twice
      {a + " ", false, 0},
  };
  for (const auto& c : cases) {
    const auto parsed = ParseHotFixManifest(c.text);
    EXPECT_EQ(parsed.ok(), c.ok) << c.text;
    // The entry count has a meaning for accepted texts alone; the zeros in the refused cases are
    // not compared.
    if (parsed.ok()) {
      EXPECT_EQ(parsed->size(), c.entries) << c.text;
    }
  }
  // Without a final newline the last line still counts. The 64 digits become 32 bytes, so the last
  // pair, "ff", lands in sha256[31] as 0xFF.
  const auto one = ParseHotFixManifest(Hex("f") + " lib/x.so");
  ASSERT_TRUE(one.ok());
  EXPECT_EQ((*one)[0].path, "lib/x.so");
  EXPECT_EQ((*one)[0].sha256[31], 0xFF);
}

TEST_F(HotFixTest, OnlyASignedUnalteredSetVerifies) {
  m_publisher.install(m_root.path());
  WriteFile(HotFixFolder() / "GdHotFix", "installer");
  WriteFile(HotFixFolder() / "32bit" / "GdRpcSrv.dll", "library");
  // Present when the set is signed, so the manifest has to leave it out: if it were listed, the
  // rewrite of Read further down would be reported as an altered file.
  WriteFile(GetHotFixIniPath(), "[COMMON]\nRead=0\n");
  SignSet();
  std::string why;
  EXPECT_EQ(VerifyHotFixSet(HotFixFolder(), &why), 0u) << why;
  // The description is rewritten by the server and is not part of the set.
  WriteFile(GetHotFixIniPath(), "[COMMON]\nRead=1\n");
  EXPECT_EQ(VerifyHotFixSet(HotFixFolder(), &why), 0u) << why;

  // The new text has the same seven characters but for the case of one, so a comparison of sizes
  // would miss it; the digest does not.
  WriteFile(HotFixFolder() / "32bit" / "GdRpcSrv.dll", "librarY");
  EXPECT_EQ(VerifyHotFixSet(HotFixFolder(), &why), kHotFixNotSigned);
  EXPECT_EQ(why, "altered file 32bit/GdRpcSrv.dll");
  // The signed content is put back so that the next case has a single fault and `why` can name
  // just that one.
  WriteFile(HotFixFolder() / "32bit" / "GdRpcSrv.dll", "library");

  WriteFile(HotFixFolder() / "extra.sh", "rm -rf /");
  EXPECT_EQ(VerifyHotFixSet(HotFixFolder(), &why), kHotFixNotSigned);
  EXPECT_EQ(why, "unlisted file extra.sh");
  std::filesystem::remove(HotFixFolder() / "extra.sh");

  // A manifest re-listing a changed file without the publisher's key.
  std::string manifest = ReadFile(HotFixFolder() / kHotFixManifestName);
  // The first character is a digit of the first listed digest. Swapping it for another valid hex
  // digit keeps the manifest readable but breaks both the signature and that file's digest. The
  // reason expected below is the signature, so it is checked ahead of the files.
  manifest[0] = manifest[0] == '0' ? '1' : '0';
  WriteFile(HotFixFolder() / kHotFixManifestName, manifest);
  EXPECT_EQ(VerifyHotFixSet(HotFixFolder(), &why), kHotFixNotSigned);
  EXPECT_EQ(why, "the manifest's signature does not verify");

  // A missing signature gives the same code as a wrong one. The manifest is still the changed one
  // here, so the text in `why` is not compared.
  std::filesystem::remove(HotFixFolder() / kHotFixSignatureName);
  EXPECT_EQ(VerifyHotFixSet(HotFixFolder(), &why), kHotFixNotSigned);
}

TEST_F(HotFixTest, DescriptionFillsTheRequestAndKeepsPathsInsideHotFix) {
  RPCPARAM_DoHotFixInfo info{};
  std::filesystem::path nt, nw;
  // SetUp left the folder empty: without a description file the call reports failure.
  EXPECT_FALSE(GetHotFixInfo(&info, &nt, &nw));
  WriteFile(GetHotFixIniPath(),
            "[NTEngine]\nVersionMaj=8\nVersionMin=1\n[NTProduct]\nVersion=580\n"
            "[NWEngine]\nVersionMaj=7\n[NWProduct]\nVersion=510\n[PATTERN]\nVersion=1234\n"
            "[NT]\nPath=nt\\files\n");
  ASSERT_TRUE(GetHotFixInfo(&info, &nt, &nw));
  // The values in field order: engine 8.1 and product 580 for NT, engine 7.0 and product 510 for
  // NW, then the pattern 1234. The 0 stands for NWEngine's VersionMin, which the file does not
  // give. Comparing 28 bytes at once also pins the order of the fields in the structure.
  const DWORD expected[7] = {8, 1, 580, 7, 0, 510, 1234};
  EXPECT_EQ(std::memcmp(&info, expected, sizeof expected), 0);
  // The backslash in the file's Path becomes a folder separator. NW has no Path, so its folder is
  // the HotFix folder itself.
  EXPECT_EQ(nt, HotFixFolder() / "nt/files");
  EXPECT_EQ(nw, HotFixFolder());
  // Two steps up from HotFix would leave it, so the whole call fails. The last argument shows that
  // a caller may pass null for a folder it does not want.
  ASSERT_TRUE(platform::ini::writeString(GetHotFixIniPath(), "NT", "Path", "..\\..\\etc").ok());
  EXPECT_FALSE(GetHotFixInfo(&info, &nt, nullptr));
}

// The number is the major version times 100 plus two fraction digits. "5.8" is padded to 5 * 100 +
// 80 = 580, and "5.801" loses its third digit and gives 580 too. Text without a dot, and empty
// text, give -1.
TEST(HotFixVersion, ProductVersionText) {
  const std::pair<const char*, int> cases[] = {
      {"5.8", 580}, {"5.80", 580}, {"5.81", 581}, {"5.801", 580}, {"10.0", 1000}, {"580", -1},
      {"", -1}};
  for (const auto& [text, number] : cases) EXPECT_EQ(ProductVersionNumber(text), number) << text;
}

TEST_F(HotFixTest, ResultLogIsWrittenOnlyWhenSwitchedOn) {
  (void)LogHotFixResult(nullptr, 0, 0);
  (void)LogHotFixResult("ALPHA", RPCFN_DoHotFix, 0);
  // The switch has not been set in this test's registry, which counts as off: neither the start of
  // a run nor a result creates the file.
  EXPECT_FALSE(std::filesystem::exists(HotFixResultLogPath()));

  SwitchResultLog(1);
  (void)LogHotFixResult(nullptr, 0, 0);  // reads the switch again
  (void)LogHotFixResult("ALPHA", RPCFN_DoHotFix, 0);
  (void)LogHotFixResult("BETA", 0x1F0045, 5);
  const auto file = HotFixResultLogPath();
  // The function code picks the first half of the text and the result code the second:
  // RPCFN_DoHotFix with 0 reads as a success, 0x1F0045 with 5 as a failed copy that carries the
  // number.
  EXPECT_EQ(platform::ini::readString(file, "RESULT", "ALPHA", ""), "start hotfix process: success");
  EXPECT_EQ(platform::ini::readString(file, "RESULT", "BETA", ""),
            "copy hotfix files: failed. Error code=[5]");
  const std::string start = platform::ini::readString(file, "RESULT", "StartTime", "");
  // Ten characters of date, a space and eight of time make 19. Index 4 is the slash after the year
  // and index 13 the colon after the hour.
  ASSERT_EQ(start.size(), 19u) << start;  // "%Y/%m/%d %H:%M:%S"
  EXPECT_EQ(start[4], '/');
  EXPECT_EQ(start[13], ':');
  // EndTime is there although no call closes the run, so a reader of the log cannot take its
  // presence to mean that every server has answered.
  EXPECT_FALSE(platform::ini::readString(file, "RESULT", "EndTime", "").empty());

  // A new run starts a new log.
  (void)LogHotFixResult(nullptr, 0, 0);
  // The fallback text comes back when the key is absent, so "gone" shows that the earlier run's
  // line was removed.
  EXPECT_EQ(platform::ini::readString(file, "RESULT", "ALPHA", "gone"), "gone");
  // Switching off and starting once more makes the log read the off value, so the on state is not
  // carried into a later test of the same process.
  SwitchResultLog(0);
  (void)LogHotFixResult(nullptr, 0, 0);
}

TEST_F(HotFixTest, OwnRunIsDueWhenEveryServerFetchedOrSixMinutesPassed) {
  // Time stands still unless advance() is called, so the limits can be tested to the second: 5 min
  // 59 s is too early and 6 min is due.
  platform::ManualClock clock;
  platform::ScopedClock installed(clock);
  int runs = 0;
  HotFixState().SetRunner([&runs] {
    ++runs;
    return DWORD{0};
  });
  struct Case {
    const char* name;
    int asked;
    int fetched;
    bool flag;
    std::chrono::seconds after;
    bool due;
  } cases[] = {
      {"every server fetched", 2, 2, true, std::chrono::seconds(0), true},
      {"flag off", 0, 0, false, std::chrono::hours(2), false},
      {"one pending, five minutes", 2, 1, true, std::chrono::minutes(5) + std::chrono::seconds(59),
       false},
      {"one pending, six minutes", 2, 1, true, std::chrono::minutes(6), true},
      // 62 minutes: the minutes within the hour (2) would hold the run for ever.
      {"one pending, 62 minutes", 2, 1, true, std::chrono::minutes(62), true},
      {"more fetches than asks", 1, 3, true, std::chrono::seconds(0), true},
  };
  for (const auto& c : cases) {
    // State and run count are shared by the cases, so both start afresh; a flag left set by the
    // case that is not yet due would otherwise leak into the next one.
    HotFixState().Reset();
    runs = 0;
    // Each ask adds one and each fetch takes one away. With one ask and three fetches plain
    // counting would reach -2; the counter has to stop at 0, or a later ask would be hidden by the
    // deficit.
    for (int i = 0; i < c.asked; ++i) HotFixState().IncHotFixCounter();
    for (int i = 0; i < c.fetched; ++i) HotFixState().DecHotFixCounter();
    EXPECT_GE(HotFixState().Counter(), 0) << c.name;
    // Setting the flag also begins the six-minute wait, so it has to come before the clock is
    // advanced. Without the flag even two hours start nothing.
    if (c.flag) HotFixState().HotFixAgent();
    clock.advance(c.after);
    HotFixState().DoHotFix();
    HotFixState().DoHotFix();  // cleared before the run: never a second one
    EXPECT_EQ(runs, c.due ? 1 : 0) << c.name;
    // A run that was due clears the flag; one still waiting keeps it, so a later DoHotFix can
    // start it.
    EXPECT_EQ(HotFixState().Flag(), c.flag && !c.due) << c.name;
  }
}

TEST_F(HotFixTest, FailedOwnRunIsRecordedInTheEventLog) {
  HotFixState().SetRunner([] { return DWORD{1603}; });
  // No server was asked after the reset, so the counter is 0 and the run is due at once, with no
  // clock to advance. The runner's return value must come back as dwResult.
  HotFixState().HotFixAgent();
  HotFixState().DoHotFix();
  const auto records = m_dataMan.Log().Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].dwCommand, kHotFixEventCode);
  EXPECT_EQ(records[0].dwResult, 1603u);
}

// Several files copied within the quiet period start one run, 30 s after the last change; the
// sub-folders that appear are watched too, and inotifywait beside the watcher on the same folder
// reports the same last change; a stop ends the wait at once.
TEST_F(HotFixTest, QuietPeriodRestartsOnEveryChange) {
  // Kept outside the HotFix folder, so inotifywait's own output is not among the files being
  // watched.
  const auto events = m_root.path() / "inotifywait.txt";
  vg::testing::ChildProgram inotifywait(
      "/usr/bin/inotifywait", {"-m", "-r", "-q", "-o", events.string(), "-e",
                               "create,close_write,moved_to", "--format", "%w%f",
                               HotFixFolder().string()});
  ASSERT_TRUE(inotifywait.started());
  // Its watches are set once it reports a file: one written again until it does.
  ASSERT_TRUE(inotifywait.waitFor([&] {
    WriteFile(HotFixFolder() / "probe", "0");
    return ReadFile(events).find("probe") != std::string::npos;
  }));
  platform::ManualClock clock;
  platform::ScopedClock installed(clock);
  auto stop = std::make_shared<platform::StopEvent>();
  CHotFixThread watcher(stop);
  // Opened after the last write of the probe, so `first` is the first change this watcher has to
  // report.
  ASSERT_TRUE(watcher.OpenWatch());
  WriteFile(HotFixFolder() / "first", "1");
  ASSERT_TRUE(watcher.WaitNotify());

  // Written by the waiting thread and read by this one, hence atomic. `result` is stored before
  // `quiet`, so whoever sees `quiet` set also sees the final result.
  std::atomic<bool> quiet{false};
  std::atomic<bool> result{false};
  std::thread waiter([&] {
    result = watcher.WaitAnotherNotify();
    quiet = true;
  });
  const auto settle = [&] { Settle(clock); };
  settle();
  // The timeline on the manual clock: a change at 20 s moves the end from 30 to 50 s, and one at
  // 40 s moves it to 70 s. At 69 s the wait must still hold, and at 71 s it is over. Without the
  // restart it would have ended before 40 s.
  clock.advance(std::chrono::seconds(20));
  WriteFile(HotFixFolder() / "sub" / "second", "2");  // a new folder is watched as well
  // The clock must not move until the watcher has taken its new deadline for this change.
  // Advancing earlier would measure the quiet period from the wrong moment.
  settle();
  settle();
  clock.advance(std::chrono::seconds(20));
  WriteFile(HotFixFolder() / "sub" / "third", "3");
  settle();
  settle();
  clock.advance(std::chrono::seconds(29));
  settle();
  EXPECT_FALSE(quiet.load());
  clock.advance(std::chrono::seconds(2));
  waiter.join();
  EXPECT_TRUE(result.load());
  const auto last = HotFixFolder() / "sub" / "third";
  EXPECT_EQ(watcher.LastChange(), last);
  // inotifywait writes from a process of its own and may lag behind, so its report of the last
  // file is awaited before the output is read for comparison.
  ASSERT_TRUE(inotifywait.waitFor([&] { return ReadFile(events).find(last.string()) != std::string::npos; }));
  std::string lines = ReadFile(events);
  // Removing the final newline lets rfind find the one before the last line. With a single line
  // rfind returns npos, and npos + 1 wraps to 0, which selects the whole text.
  lines.pop_back();
  EXPECT_EQ(lines.substr(lines.rfind('\n') + 1), last.string()) << lines;

  // A stop during the quiet period ends the wait at once.
  WriteFile(HotFixFolder() / "fourth", "4");
  // `result` still holds true from the first wait, and the clock is not advanced again, so a false
  // can come from the stop alone. It does not matter whether the stop is set before or after the
  // thread begins to wait.
  std::thread stopped([&] { result = watcher.WaitAnotherNotify(); });
  stop->set();
  stopped.join();
  EXPECT_FALSE(result.load());
}

// Lets every server pass both forms of the pairing test, so a run gets as far as sending its
// request.
class PassingPairing final : public ServerPairing {
 public:
  DWORD TestNormalServer(const structServerName&) override { return 0; }
  DWORD TestNormalServerEx(const structServerNameKey&) override { return 0; }
};

// Copies at most 51 bytes of the name into a zeroed record; a longer name is cut.
structServerName Named(const std::string& name) {
  structServerName record{};
  std::memcpy(record.szServerName, name.data(), std::min<std::size_t>(name.size(), 51));
  return record;
}

// A run over a server list: only the named servers are asked, in the list's order, names no
// domain holds are skipped; this machine on a 32-bit system is not asked but logged as started
// and left to the own run. A processed or unsigned description starts nothing.
class HotFixRunTest : public HotFixTest {
 protected:
  void SetUp() override {
    HotFixTest::SetUp();
    ASSERT_TRUE(m_store.InitRegistryKey(false));
    m_dataMan.SetInformationServer(&m_store);
    m_dataMan.SetServerPairing(&m_pairing);
    // These three are the servers a domain holds. GHOST, named in a description below, is left out
    // on purpose so that it can be skipped.
    for (const std::string& name : std::vector<std::string>{"ALPHA", "BETA", m_computer})
      ASSERT_EQ(m_store.AddServerToDomain(Named("SALES"), Named(name), true, false, nullptr), 0u);
    m_publisher.install(m_root.path());
    WriteFile(HotFixFolder() / "GdHotFix", "installer");
    // Signed before any description exists. Describe may write one later without breaking the
    // signature, because the description is not part of the set.
    SignSet();
    SwitchResultLog(1);
  }
  void TearDown() override {
    // m_store and m_pairing belong to this class and are destroyed before the base's m_dataMan, so
    // their pointers are taken out of it first.
    m_dataMan.SetInformationServer(nullptr);
    m_dataMan.SetServerPairing(nullptr);
    HotFixTest::TearDown();
  }
  // Sets the machine-wide variable from which the code tells the system's width: with "x86" this
  // machine is left to the own run, with "AMD64" it is asked like the others.
  void Architecture(const char* value) {
    auto key = platform::RegistryKey::create(
        platform::RootKey::LocalMachine,
        std::string_view("SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment"));
    ASSERT_TRUE(key.ok());
    ASSERT_TRUE(key->key.setString(std::string_view("PROCESSOR_ARCHITECTURE"), value).ok());
  }
  // Read=0 marks the description as not yet processed; StartHotFix sets it to 1 when it has
  // handled the list.
  void Describe(const std::string& servers) {
    WriteFile(GetHotFixIniPath(), "[COMMON]\nRead=0\nServer=" + servers + "\n");
  }
  // Takes the asked servers from the event log. Requests fail in these tests and each failure is
  // recorded with its server, so the order of the records is the order of asking.
  std::vector<std::string> Asked() {
    std::vector<std::string> names;
    for (const auto& record : m_dataMan.Log().Records())
      if (record.dwCommand == kHotFixEventCode) names.push_back(ServerNameText(record.Server1));
    return names;
  }

  std::string m_computer = platform::computerName().valueOr(std::string("thishost"));
  PassingPairing m_pairing;
  InformationServerStore m_store{m_dataMan};
  std::shared_ptr<platform::StopEvent> m_stop = std::make_shared<platform::StopEvent>();
  CHotFixThread m_watcher{m_stop};
};

TEST_F(HotFixRunTest, OnlyTheListedServersAreAskedInTheirOrder) {
  Architecture("x86");
  // The list names BETA before ALPHA, the reverse of the order in which they were added to the
  // domain, so the result shows which of the two orders is followed.
  Describe("BETA,GHOST," + m_computer + ",ALPHA");
  EXPECT_EQ(m_watcher.StartHotFix(), 0u);
  // No scan server listens here: each request fails, is recorded, and gives its count back.
  EXPECT_EQ(Asked(), (std::vector<std::string>{"BETA", "ALPHA"}));
  EXPECT_EQ(HotFixState().Counter(), 0);
  // The flag comes from this machine's own entry. The run itself has not happened, since nothing
  // here calls DoHotFix.
  EXPECT_TRUE(HotFixState().Flag());
  const auto log = HotFixResultLogPath();
  EXPECT_EQ(platform::ini::readString(log, "RESULT", m_computer, ""),
            "start hotfix process: success");
  EXPECT_TRUE(platform::ini::readString(log, "RESULT", "BETA", "").starts_with(
      "start hotfix process: failed. Error code=["));
  EXPECT_EQ(platform::ini::readString(log, "RESULT", "GHOST", "none"), "none");
  EXPECT_EQ(platform::ini::readString(GetHotFixIniPath(), "COMMON", "Read", ""), "1");

  // Processed once: a change with Read = 1 starts nothing.
  HotFixState().Reset();
  EXPECT_EQ(m_watcher.StartHotFix(), 0u);
  // The event log keeps the two records of the first run, so an unchanged size means that nobody
  // was asked again.
  EXPECT_EQ(Asked().size(), 2u);
  EXPECT_FALSE(HotFixState().Flag());
}

TEST_F(HotFixRunTest, A64BitMachineIsAskedLikeAnyServer) {
  Architecture("AMD64");
  Describe(m_computer);
  EXPECT_EQ(m_watcher.StartHotFix(), 0u);
  EXPECT_EQ(Asked(), std::vector<std::string>{m_computer});
  EXPECT_FALSE(HotFixState().Flag());
}

TEST_F(HotFixRunTest, AnAlteredSetStartsNoRun) {
  Architecture("x86");
  Describe("ALPHA");
  // Written after SetUp signed the set, so the manifest still holds the digest of the former
  // content.
  WriteFile(HotFixFolder() / "GdHotFix", "installer, altered");
  // A refusal is not visible in the return value, which is 0 as for a run that started; it shows
  // in the event log.
  EXPECT_EQ(m_watcher.StartHotFix(), 0u);
  const auto records = m_dataMan.Log().Records();
  // A single record, the refusal itself, also proves that ALPHA was not asked.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].dwResult, kHotFixNotSigned);
  // The result log is switched on in SetUp, so its absence shows that the set is verified before a
  // log is begun.
  EXPECT_FALSE(std::filesystem::exists(HotFixResultLogPath()));
}

}  // namespace
}  // namespace vg::infohub
