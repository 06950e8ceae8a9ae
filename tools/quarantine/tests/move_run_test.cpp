// The move run against the fake information server's scan servers, each with a disk of its own:
// every file of the sources' quarantine folders reaches the target's with the same sha256, the
// sources are emptied, clashes are settled by the answers, and every failure keeps the source
// and leaves no partial target behind.
#include "tools/quarantine/move_run.h"

#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/channel/command_channel.h"
#include "console/channel/send_socket.h"
#include "console/state/console_state.h"
#include "console/testing/fake_info_server.h"
#include "console/testing/fake_scan_servers.h"
#include "platform/core/text.h"
#include "protocol/is_commands.h"
#include "testing/host_root.h"
#include "tools/quarantine/texts.h"

namespace vg::quarantine {
namespace {

namespace fs = std::filesystem;
using console::testing::FakeInfoServer;
using console::testing::FakeScanServer;
using console::testing::FakeScanServers;
using namespace protocol;

// The sha256 of every file below `folder` (relative names), by the system's sha256sum.
std::map<std::string, std::string> treeHashes(const fs::path& folder) {
  std::map<std::string, std::string> hashes;
  if (!fs::exists(folder)) return hashes;
  // Null-separated names keep blanks in a file name whole through the pipe. With -r an empty
  // folder starts no sha256sum at all; without it one would start with no file names and hash its
  // empty standard input.
  const std::string command = "cd '" + folder.string() +
                              "' && find . -type f -print0 | sort -z | xargs -0 -r sha256sum";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return hashes;
  char line[4096];
  while (std::fgets(line, sizeof(line), pipe) != nullptr) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (text.size() < 67) continue;
    // A line holds 64 hash digits, two separator characters and "./", so the name starts at 64 + 2
    // + 2 = 68. A file in a subfolder gets a key such as "sub/inner.bin", which the first test
    // relies on.
    hashes[text.substr(66 + 2)] = text.substr(0, 64);  // "<hash>  ./<name>"
  }
  ::pclose(pipe);
  return hashes;
}

// i * 31 repeats every 256 bytes, so without i / 4096 each 4096-byte stretch would hold the same
// bytes, and a swapped or repeated block would keep the hash. With seed 1, byte 0 is 1 and byte
// 4096 is 2.
void writeFile(const fs::path& path, std::size_t size, int seed) {
  fs::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary);
  for (std::size_t i = 0; i < size; ++i) file.put(static_cast<char>((i * 31 + seed + i / 4096) & 0xFF));
}

class Observer final : public MoveRunObserver {
 public:
  void sourceChanged(const std::string& name) override { sources.push_back(name); }
  void statusChanged(const std::string& text) override { statuses.push_back(text); }
  int askOverwrite(const std::string& targetPath) override {
    asked.push_back(targetPath);
    // With no answer left it returns 2, the value the "escape" case gives by hand, which skips the
    // one file. A test without clashes has to check `asked` to prove that no question came.
    if (answers.empty()) return 2;
    const int answer = answers.front();
    answers.pop_front();
    return answer;
  }
  std::vector<std::string> sources, statuses, asked;
  std::deque<int> answers;
};

// Sets up one fake information server with three scan servers, each with a folder below m_root as
// its disk, and a connected socket and command channel on the client side. A test writes files
// straight to the disks, calls run(), then compares the disks, the observer's records and the
// fake's request log.
class MoveRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_state.events.create());
    m_fake = std::make_unique<FakeInfoServer>();
    ASSERT_TRUE(m_fake->listening());
    m_scans = std::make_unique<FakeScanServers>(*m_fake);
    // BRAVO has another server type than the other two, and that changes the commands a run sends
    // to it: its find is closed by CMD_FIND_CLOSE, ALPHA's by CMD_FIND_CLOSE_EX. A count over both
    // sources has to add up both families.
    for (const auto& [name, type] : {std::pair{"TARGET", nodelink::kServerTypeWindows},
                                     std::pair{"ALPHA", nodelink::kServerTypeWindows},
                                     std::pair{"BRAVO", nodelink::kServerTypeOtherOsTcp}}) {
      fs::create_directories(quarantine(name));
      m_scans->add(name, type).files = m_root.path() / name;
    }
    auto socket = std::make_shared<console::CSendSocket>();
    ASSERT_EQ(socket->Initial(m_fake->address(), static_cast<int>(m_fake->port()), 10000), 0u);
    m_socket = socket.get();
    m_state.switchServer({"IS-FAKE", "is-fake", m_fake->address(), m_fake->port()}, socket);
    m_channel = std::make_unique<console::CommandChannel>(m_state, nullptr);
    // run() hands no channel to MoveQuarantinedFiles, so this one is installed as the process-wide
    // instance before a test body starts. TearDown clears it before the channel is destroyed.
    console::CommandChannel::setInstance(m_channel.get());
  }
  void TearDown() override {
    console::CommandChannel::setInstance(nullptr);
    m_channel.reset();
    m_state.switchServer({}, nullptr);
    m_scans.reset();
    m_fake.reset();
  }
  // The quarantine folder of a server on its disk (the fake's "/srv/vigilor/<name>/quarantine").
  fs::path quarantine(const std::string& name) const {
    // The name occurs twice: root/ALPHA is the server's disk, and /srv/vigilor/ALPHA/quarantine is
    // the path on it. The middle part has no leading slash, since appending an absolute path to an
    // fs::path would discard everything before it.
    return m_root.path() / name / "srv/vigilor" / name / "quarantine";
  }
  MoveRunResult run(const std::vector<MoveSource>& sources, Observer& observer) {
    return MoveQuarantinedFiles(makeServerRecord("TARGET", nodelink::kServerTypeWindows), sources,
                                observer);
  }

 public:
  // Public because the fault lambdas in a test body get a plain MoveRunTest&, and a class derived
  // by TEST_F may not reach a protected member through a reference to its base.
  void change(const std::string& name, const std::function<void(FakeScanServer&)>& edit) {
    ASSERT_TRUE(m_scans->change(name, edit));
  }

 protected:
  // The fake's log grows over the whole test, so a test that counts one run's requests takes the
  // log's size first and passes it as `from`.
  std::size_t requestsOf(DWORD code, std::size_t from = 0) const {
    const auto requests = m_fake->requests();
    std::size_t count = 0;
    for (std::size_t i = from; i < requests.size(); ++i) count += requests[i].code == code;
    return count;
  }

  vg::testing::TempHostRoot m_root;
  console::ConsoleState m_state;
  std::unique_ptr<FakeInfoServer> m_fake;
  std::unique_ptr<FakeScanServers> m_scans;
  std::unique_ptr<console::CommandChannel> m_channel;
  console::CSendSocket* m_socket = nullptr;
};

// The order counts: ALPHA is handled first, and tests that need one source take kBothSources[0],
// which is ALPHA.
const std::vector<MoveSource> kBothSources = {{"ALPHA", nodelink::kServerTypeWindows},
                                              {"BRAVO", nodelink::kServerTypeOtherOsTcp}};

TEST_F(MoveRunTest, EveryFileOfEverySourceArrivesWholeAndLeavesItsSource) {
  // The sizes cover several 4096-byte blocks with a rest (13522 bytes), exactly one block, nothing
  // at all, and one block with a rest for BRAVO's 5000 bytes.
  writeFile(quarantine("ALPHA") / "big.bin", 3 * 4096 + 1234, 1);
  writeFile(quarantine("ALPHA") / "block.bin", 4096, 2);
  writeFile(quarantine("ALPHA") / "empty.bin", 0, 3);
  writeFile(quarantine("ALPHA") / "sub" / "inner.bin", 100, 4);  // folders are passed over
  writeFile(quarantine("BRAVO") / "other.bin", 5000, 5);
  writeFile(quarantine("TARGET") / "kept.bin", 10, 6);  // the target's own files stay
  auto expected = treeHashes(quarantine("ALPHA"));
  expected.erase("sub/inner.bin");
  for (const auto& [name, hash] : treeHashes(quarantine("BRAVO"))) expected[name] = hash;
  expected["kept.bin"] = treeHashes(quarantine("TARGET"))["kept.bin"];

  Observer observer;
  // The target named again as a source, in another case, is passed over without a request.
  auto sources = kBothSources;
  sources.insert(sources.begin(), {"target", nodelink::kServerTypeWindows});
  const MoveRunResult result = run(sources, observer);
  ASSERT_EQ(result.end, MoveRunEnd::Completed);
  EXPECT_EQ(result.summary.moved, 4);
  EXPECT_EQ(result.summary.failed, 0);
  EXPECT_EQ(result.summary.sourceKept, 0);
  // With no kept source the text has no third line, unlike in ACopyWhoseSourceStaysIsCountedApart.
  EXPECT_EQ(summaryText(result.summary), "Number of Quarantined files moved:\nSuccess:4\nFail:0");

  EXPECT_EQ(treeHashes(quarantine("TARGET")), expected);
  EXPECT_EQ(treeHashes(quarantine("ALPHA")).size(), 1u);  // sub/inner.bin
  EXPECT_TRUE(fs::exists(quarantine("ALPHA") / "sub/inner.bin"));
  EXPECT_TRUE(treeHashes(quarantine("BRAVO")).empty());
  EXPECT_TRUE(fs::exists(quarantine("TARGET") / "empty.bin"));
  EXPECT_EQ(fs::file_size(quarantine("TARGET") / "empty.bin"), 0u);

  // An empty name comes before each source's own. The passed-over "target" adds no entry, not even
  // an empty one.
  EXPECT_EQ(observer.sources, (std::vector<std::string>{"", "ALPHA", "", "BRAVO"}));
  EXPECT_TRUE(observer.asked.empty());
  EXPECT_NE(std::find(observer.statuses.begin(), observer.statuses.end(),
                      "Move file from \"/srv/vigilor/BRAVO/quarantine/other.bin\" to "
                      "\"/srv/vigilor/TARGET/quarantine/other.bin\""),
            observer.statuses.end());
  // The run's receive time-out stays on the shared connection; both finds were closed.
  int timeOut = 0;
  (void)m_socket->GetTimeOut(&timeOut);
  EXPECT_EQ(timeOut, kRunTimeOutMs);
  EXPECT_EQ(requestsOf(CMD_FIND_CLOSE_EX), 1u);
  EXPECT_EQ(requestsOf(CMD_FIND_CLOSE), 1u);
}

TEST_F(MoveRunTest, ClashesFollowTheAnswersAndTheRunWideOnesHoldForTheRest) {
  struct Case {
    const char* name;
    std::deque<int> answers;
    std::size_t asked;
    int moved, failed;
    bool replaced;
  };
  // Three names clash: a.bin and b.bin from ALPHA, c.bin from BRAVO. A run-wide answer is asked
  // for once and then settles the other two, even across the change of source; a single answer is
  // asked for three times. Skipped files count as failed.
  for (const Case& c : {Case{"overwrite", {kAnswerOverwrite, kAnswerOverwrite, kAnswerOverwrite}, 3, 3, 0, true},
                        Case{"overwrite all", {kAnswerOverwriteAll}, 1, 3, 0, true},
                        Case{"skip", {kAnswerSkip, kAnswerSkip, kAnswerSkip}, 3, 0, 3, false},
                        Case{"skip all", {kAnswerSkipAll}, 1, 0, 3, false},
                        Case{"escape", {2, 2, 2}, 3, 0, 3, false}}) {
    SCOPED_TRACE(c.name);
    for (const char* name : {"a.bin", "b.bin"}) {
      writeFile(quarantine("ALPHA") / name, 5000, 7);
      writeFile(quarantine("TARGET") / name, 10, 8);
    }
    writeFile(quarantine("BRAVO") / "c.bin", 5000, 7);  // across sources too
    writeFile(quarantine("TARGET") / "c.bin", 10, 8);
    const auto source = treeHashes(quarantine("ALPHA"));
    const auto before = treeHashes(quarantine("TARGET"));
    Observer observer;
    observer.answers = c.answers;
    const MoveRunResult result = run(kBothSources, observer);
    EXPECT_EQ(observer.asked.size(), c.asked);
    EXPECT_EQ(result.summary.moved, c.moved);
    EXPECT_EQ(result.summary.failed, c.failed);
    const auto after = treeHashes(quarantine("TARGET"));
    if (c.replaced) {
      EXPECT_EQ(after.at("a.bin"), source.at("a.bin"));
      // The source files are all written with the same size and seed, so a.bin's hash is also the
      // expected one for c.bin, whose own source is not in `source`.
      EXPECT_EQ(after.at("c.bin"), source.at("a.bin"));
      EXPECT_TRUE(treeHashes(quarantine("ALPHA")).empty());
    } else {
      EXPECT_EQ(after, before);
      EXPECT_EQ(treeHashes(quarantine("ALPHA")), source);
    }
    fs::remove_all(quarantine("ALPHA"));
    fs::remove_all(quarantine("BRAVO"));
    fs::remove_all(quarantine("TARGET"));
    for (const char* name : {"ALPHA", "BRAVO", "TARGET"}) fs::create_directories(quarantine(name));
  }
}

TEST_F(MoveRunTest, AFailedCopyKeepsTheSourceAndRemovesThePartialTarget) {
  struct Case {
    const char* name;
    std::function<void(MoveRunTest&)> fault;
  };
  const Case cases[] = {
      {"read fails on the third block",
       [](MoveRunTest& t) {
         t.change("ALPHA", [](FakeScanServer& s) {
           // Two reads succeed and the third gets error 5. The file has 4 * 4096 + 10 = 16394
           // bytes, so by then part of it has been read and more is still to come.
           s.faults[CMD_READ_FILE_EX] = 5;
           s.faultAfter[CMD_READ_FILE_EX] = 2;
         });
       }},
      {"write fails on the second block",
       [](MoveRunTest& t) {
         t.change("TARGET", [](FakeScanServer& s) {
           // The first write succeeds, so the target already holds a partial file when the second
           // one fails; that file is what the run has to remove.
           s.faults[CMD_WRITE_FILE_EX] = 112;
           s.faultAfter[CMD_WRITE_FILE_EX] = 1;
         });
       }},
      // The serving side takes fewer bytes than it was given and says so.
      {"short write",
       [](MoveRunTest& t) { t.change("TARGET", [](FakeScanServer& s) { s.shortWrites = true; }); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(quarantine("ALPHA") / "big.bin", 4 * 4096 + 10, 9);
    const auto source = treeHashes(quarantine("ALPHA"));
    c.fault(*this);
    Observer observer;
    const MoveRunResult result = run({kBothSources[0]}, observer);
    EXPECT_EQ(result.summary.moved, 0);
    EXPECT_EQ(result.summary.failed, 1);
    EXPECT_EQ(treeHashes(quarantine("ALPHA")), source);
    EXPECT_FALSE(fs::exists(quarantine("TARGET") / "big.bin"));
    // The faults belong to the fake servers, which live on through all cases. Left in place, one
    // case's fault would also hit the next.
    for (const char* name : {"ALPHA", "TARGET"})
      change(name, [](FakeScanServer& s) {
        s.faults.clear();
        s.faultAfter.clear();
        s.shortWrites = false;
      });
  }
}

TEST_F(MoveRunTest, ACopyWhoseSourceStaysIsCountedApart) {
  writeFile(quarantine("ALPHA") / "one.bin", 5000, 10);
  writeFile(quarantine("ALPHA") / "two.bin", 50, 11);
  const auto source = treeHashes(quarantine("ALPHA"));
  // The copy succeeds and only the deletion at the source is refused. Such a file counts neither
  // as moved nor as failed, and both copies remain; the second file is still tried after the
  // first.
  change("ALPHA", [](FakeScanServer& s) { s.faults[CMD_DELETE_FILE] = 5; });
  Observer observer;
  const MoveRunResult result = run({kBothSources[0]}, observer);
  EXPECT_EQ(result.summary.moved, 0);
  EXPECT_EQ(result.summary.failed, 0);
  EXPECT_EQ(result.summary.sourceKept, 2);
  EXPECT_EQ(treeHashes(quarantine("TARGET")), source);
  EXPECT_EQ(treeHashes(quarantine("ALPHA")), source);
  EXPECT_EQ(summaryText(result.summary),
            "Number of Quarantined files moved:\nSuccess:0\nFail:0\nCopied, source kept:2");
}

TEST_F(MoveRunTest, NamesThatLeaveTheFolderFailWithoutARequest) {
  // The host's file system accepts these names, so the files do exist at the source. The run
  // itself has to refuse the first three and still move fine.bin.
  for (const char* name : {"a:b.bin", "back\\slash.bin", "ctl\x01.bin", "fine.bin"})
    writeFile(quarantine("ALPHA") / name, 20, 12);
  Observer observer;
  const std::size_t from = m_fake->requests().size();
  const MoveRunResult result = run({kBothSources[0]}, observer);
  EXPECT_EQ(result.summary.moved, 1);
  EXPECT_EQ(result.summary.failed, 3);
  EXPECT_EQ(requestsOf(CMD_CREATE_FILE_EX, from), 2u);  // fine.bin: its source, its target
  EXPECT_EQ(treeHashes(quarantine("TARGET")).size(), 1u);
  EXPECT_EQ(treeHashes(quarantine("ALPHA")).size(), 3u);

  struct NameCase {
    std::u16string name;
    bool plain;
  };
  // "." and ".." are refused as whole names, so "..." passes. Both kinds of slash, a colon and
  // control characters, DEL included, make a name fail here; letters outside ASCII do not.
  for (const NameCase& c : {NameCase{u"VIR00001.QRN", true}, NameCase{u"n\u00e4me \u6587.x", true},
                            NameCase{u"", false}, NameCase{u".", false}, NameCase{u"..", false},
                            NameCase{u"../up", false}, NameCase{u"a/b", false},
                            NameCase{u"a\\b", false}, NameCase{u"C:x", false},
                            NameCase{u"tab\t", false}, NameCase{u"del\x7F", false},
                            NameCase{u"...", true}})
    EXPECT_EQ(isPlainFileName(c.name), c.plain) << platform::toUtf8(c.name);
}

TEST_F(MoveRunTest, FoldersThatCannotBeUsedEndOrPassOver) {
  writeFile(quarantine("ALPHA") / "a.bin", 20, 13);
  // The target's folder cannot be read: nothing is done and there is no summary.
  change("TARGET", [](FakeScanServer& s) { s.faults[CMD_GET_SCAN_GLOBAL_CONFIG_INFO] = 5; });
  Observer observer;
  std::size_t from = m_fake->requests().size();
  EXPECT_EQ(run(kBothSources, observer).end, MoveRunEnd::TargetFolderUnreadable);
  EXPECT_EQ(requestsOf(CMD_FIND_FIRST_FILE_EX, from), 0u);
  // An empty folder would put the files at the root of the target's disk: refused.
  change("TARGET", [](FakeScanServer& s) {
    s.faults.clear();
    s.global.wszMoveActionFullPath[0] = 0;
  });
  EXPECT_EQ(run(kBothSources, observer).end, MoveRunEnd::TargetFolderEmpty);
  EXPECT_EQ(requestsOf(CMD_FIND_FIRST_FILE_EX, from), 0u);
  EXPECT_TRUE(fs::exists(quarantine("ALPHA") / "a.bin"));
  // Puts the target's folder text back. The target is checked before the sources, so the runs
  // below would otherwise end before reaching any source.
  change("TARGET", [this](FakeScanServer& s) {
    const std::u16string folder = u"/srv/vigilor/TARGET/quarantine";
    std::copy(folder.begin(), folder.end() + 1, s.global.wszMoveActionFullPath);
  });

  // Sources: an unreadable folder, an empty folder text, a missing folder and an empty folder
  // count nothing; every find that was opened is closed.
  change("ALPHA", [](FakeScanServer& s) { s.faults[CMD_GET_SCAN_GLOBAL_CONFIG_INFO] = 5; });
  change("BRAVO", [](FakeScanServer& s) { s.global.wszMoveActionFullPath[0] = 0; });
  from = m_fake->requests().size();
  MoveRunResult result = run(kBothSources, observer);
  EXPECT_EQ(result.end, MoveRunEnd::Completed);
  EXPECT_EQ(result.summary.moved + result.summary.failed + result.summary.sourceKept, 0);
  // ALPHA and BRAVO use different find commands, so both codes are added up. Without a usable
  // folder text neither source gets as far as a find.
  EXPECT_EQ(requestsOf(CMD_FIND_FIRST_FILE_EX, from) + requestsOf(CMD_FIND_FIRST_FILE, from), 0u);

  change("ALPHA", [](FakeScanServer& s) { s.faults.clear(); });
  // ALPHA's folder text is readable again but its folder is gone; CHARLIE's folder exists and
  // holds nothing. Both get a find, so two are opened and two closed.
  fs::remove_all(quarantine("ALPHA"));
  m_scans->add("CHARLIE");
  m_scans->change("CHARLIE", [this](FakeScanServer& s) { s.files = m_root.path() / "CHARLIE"; });
  fs::create_directories(quarantine("CHARLIE"));
  from = m_fake->requests().size();
  result = run({{"ALPHA", nodelink::kServerTypeWindows}, {"CHARLIE", nodelink::kServerTypeWindows}},
               observer);
  EXPECT_EQ(result.summary.moved + result.summary.failed, 0);
  EXPECT_EQ(requestsOf(CMD_FIND_FIRST_FILE_EX, from), 2u);
  EXPECT_EQ(requestsOf(CMD_FIND_CLOSE_EX, from), 2u);
}

}  // namespace
}  // namespace vg::quarantine
