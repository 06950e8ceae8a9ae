// The event log: types from severity bits, writing and reading back (also across processes),
// message formatting of stored events and the syslog mirror.
#include "platform/eventlog/event_log.h"

#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/eventlog/message_catalogue.h"
#include "testing/host_root.h"

// Checks the event log end to end inside a temporary host root. Events go in through
// EventSource::report, come back through readEvents, and are compared field by field. One test
// lets several spawned writer processes add to the same log, another turns a hand-built record
// into text with a catalogue, and the last receives the syslog copies on a datagram socket. The
// mirror path and the opened catalogues outlive a single test, so the fixture resets both when a
// test ends.
extern char** environ;

namespace vg::platform {
namespace {

using namespace std::chrono_literals;

// The first argument must be the full path of the program, since posix_spawn does not search PATH.
// The pointers in argv borrow the strings of the caller's vector, which stays alive for the whole
// call. A failed spawn gives -1, which waitExit accepts and passes on as a failure.
pid_t start(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// Gives -1 for a spawn that failed, a wait that failed or a child ended by a signal; real exit
// codes are 0 to 255 and cannot be mistaken for it. The pid check matters because waitpid(-1)
// would wait for whichever child ends first.
int waitExit(pid_t pid) {
  int status = 0;
  if (pid <= 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(EventLogTest, TypeComesFromTheSeverityBits) {
  // The top two bits decide: 0x0 is 00, 0x4 is 01, 0x8 is 10 and 0xC is 11. 0xF0010065 begins with
  // 1111, so its top two bits are 11 as well and it is still an error.
  EXPECT_EQ(eventTypeFromId(0x00010001), EventType::Success);
  EXPECT_EQ(eventTypeFromId(0x4004C35D), EventType::Information);
  EXPECT_EQ(eventTypeFromId(0x80070033), EventType::Warning);
  EXPECT_EQ(eventTypeFromId(0xC0010065), EventType::Error);
  EXPECT_EQ(eventTypeFromId(0xF0010065), EventType::Error);  // bits 28-29 do not matter
}

class EventLogStoreTest : public ::testing::Test {
 protected:
  // Without these resets a later test in the same process would still mirror to a socket that is
  // gone, or find catalogues opened under an earlier root.
  void TearDown() override {
    setEventLogSyslogMirror({});
    resetMessageCatalogues();
  }

  testing::TempHostRoot m_root;
};

TEST_F(EventLogStoreTest, StoresAndReadsBackEveryField) {
  EXPECT_TRUE(readEvents()->empty());  // no log yet: nothing, and nothing created
  EXPECT_FALSE(std::filesystem::exists(eventLogFile()));

  // Time stands still until it is advanced, so the stored seconds can be compared exactly:
  // 1700000000 for the first record and, 5 seconds later, 1700000005 for the second.
  ManualClock manual(std::chrono::system_clock::time_point(1'700'000'000s));
  ScopedClock scoped(manual);
  auto source = EventSource::registerSource(u"VglrLog");
  ASSERT_TRUE(source.ok());
  const std::vector<BYTE> sid = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
  // The zero byte would cut the data short if it were kept as a terminated string. In the same way
  // the empty string between two others below must keep its place in the list.
  const std::vector<BYTE> data = {0, 1, 0xFF};
  const std::u16string_view strings[] = {u"C:\\eicar.com", u"", u"ウイルス"};
  ASSERT_TRUE(source->report(EventType::Error, 1, 0xC0010065, sid, strings, data).ok());
  manual.advance(5s);
  auto other = EventSource::registerSource(u"Other");
  ASSERT_TRUE(other->report(EventType::Information, 0, 0x40000001, {}, {}).ok());
  ASSERT_TRUE(source->report(EventType::Warning, 7, 0x80070033, {}, {}).ok());

  auto all = readEvents();
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->size(), 3u);
  const EventRecord& first = (*all)[0];
  EXPECT_EQ(first.recordNumber, 1u);
  EXPECT_EQ(first.timeGenerated, 1'700'000'000);
  EXPECT_EQ(first.source, u"VglrLog");
  EXPECT_FALSE(first.computer.empty());
  EXPECT_EQ(first.eventId, 0xC0010065u);
  EXPECT_EQ(first.type, EventType::Error);
  EXPECT_EQ(first.category, 1);
  EXPECT_EQ(first.userSid, sid);
  EXPECT_EQ(first.strings, (std::vector<std::u16string>{u"C:\\eicar.com", u"", u"ウイルス"}));
  EXPECT_EQ(first.data, data);
  EXPECT_EQ((*all)[1].timeGenerated, 1'700'000'005);

  // afterRecord is exclusive and works together with the source filter: records 1 and 3 belong to
  // VglrLog, record 1 is skipped, and record 3 remains.
  auto mine = readEvents({.afterRecord = 1, .source = u"VglrLog"});
  ASSERT_EQ(mine->size(), 1u);
  EXPECT_EQ((*mine)[0].recordNumber, 3u);
  EXPECT_EQ(readEvents({.maxCount = 2})->size(), 2u);
}

TEST_F(EventLogStoreTest, RejectsBadReports) {
  EXPECT_EQ(EventSource::registerSource(u"").code(), err::kInvalidParameter);
  auto source = EventSource::registerSource(u"VglrLog");
  // One character over the limit is enough for refusal. The report fails as a whole, so the log
  // stays empty instead of holding a shortened string.
  const std::u16string tooLong(kMaxEventStringLength + 1, u'x');
  const std::u16string_view strings[] = {tooLong};
  EXPECT_EQ(source->report(EventType::Error, 0, 1, {}, strings).code(), err::kInvalidParameter);
  EXPECT_TRUE(readEvents()->empty());
}

TEST_F(EventLogStoreTest, EventsFromOtherProcessesArriveWhole) {
  const auto writer = (testing::buildBinDir() / "vg_test_event_writer").string();
  std::vector<pid_t> children;
  // All four writers are started before the first is waited for, so their reports can overlap in
  // time.
  for (int i = 0; i < 4; ++i) {
    children.push_back(start(
        {writer, "Writer" + std::to_string(i), "C0010065", "file" + std::to_string(i), "virus"}));
  }
  for (const pid_t child : children) EXPECT_EQ(waitExit(child), 0);
  auto events = readEvents();
  ASSERT_TRUE(events.ok());
  ASSERT_EQ(events->size(), 4u);
  std::set<std::u16string> sources;
  for (std::size_t i = 0; i < events->size(); ++i) {
    const auto& event = (*events)[i];
    // Numbers run from 1 to 4 without a gap or a repeat, whichever process wrote first.
    EXPECT_EQ(event.recordNumber, i + 1);
    EXPECT_EQ(event.type, EventType::Error);
    // The helper takes the category from the identifier: 0xC0010065 shifted right by 16 is 0xC001,
    // and masked with 0xFFF it is 1.
    EXPECT_EQ(event.category, 1);
    ASSERT_EQ(event.strings.size(), 2u);
    // Ties the text to the source within one record: "file2" without its first four characters is
    // "2", which must belong to "Writer2". A record mixed from two processes would fail here.
    EXPECT_EQ(u"Writer" + event.strings[0].substr(4), event.source);
    sources.insert(event.source);
  }
  EXPECT_EQ(sources.size(), 4u);
}

TEST_F(EventLogStoreTest, FormatsMessagesWithParameterInserts) {
  const auto catalogue = m_root.path() / "messages.mc";
  std::ofstream(catalogue) << "MessageId=0xC0010065\nLanguage=English\n%1 found in %2: %3.\n.\n"
                              "MessageId=21\nLanguage=English\ndeleted\n.\n";
  EventRecord event;
  event.eventId = 0xC0010065;
  // A string of the form %%21 is itself looked up as message 21. Its text "deleted" goes in
  // without its own line end, so the full stop follows directly.
  event.strings = {u"EICAR", u"/tmp/x", u"%%21"};
  EXPECT_EQ(*formatEventMessage(event, catalogue.string()), u"EICAR found in /tmp/x: deleted.\r\n");
  event.strings = {u"EICAR", u"/tmp/x", u"%%99"};  // no such parameter: kept as it stands
  EXPECT_EQ(*formatEventMessage(event, catalogue.string()), u"EICAR found in /tmp/x: %%99.\r\n");
  // Now just the first string is left, and %2 and %3 appear in the result unchanged.
  event.strings.resize(1);
  EXPECT_EQ(*formatEventMessage(event, catalogue.string()), u"EICAR found in %2: %3.\r\n");
  // Two failures are kept apart: the catalogue opens but lacks the identifier, or the catalogue
  // itself cannot be found.
  event.eventId = 0xC0010066;
  EXPECT_EQ(formatEventMessage(event, catalogue.string()).code(), err::kMrMidNotFound);
  EXPECT_EQ(formatEventMessage(event, "NoSuchCatalogue").code(), err::kModNotFound);
}

TEST_F(EventLogStoreTest, MirrorsToSyslog) {
  const auto catalogue = m_root.path() / "messages.mc";
  std::ofstream(catalogue) << "MessageId=0xC0010065\nLanguage=English\nVirus %1 found.\n.\n";
  // Links the source name to its catalogue, which the mirror needs below to turn the identifier
  // into text. A source that was not installed yields an empty name, not an error.
  ASSERT_TRUE(installEventSource(u"VglrLog", catalogue.string()).ok());
  EXPECT_EQ(*eventSourceCatalogue(u"VglrLog"), catalogue.string());
  EXPECT_EQ(*eventSourceCatalogue(u"Other"), "");

  const auto socketPath = m_root.path() / "log.sock";
  // The socket is bound before the first report, so each datagram waits in its queue until recv
  // takes it, one line per call and in sending order.
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  setEventLogSyslogMirror(socketPath);

  auto source = EventSource::registerSource(u"VglrLog");
  const std::u16string_view strings[] = {u"EICAR"};
  ASSERT_TRUE(source->report(EventType::Error, 1, 0xC0010065, {}, strings).ok());
  auto other = EventSource::registerSource(u"Other");
  const std::u16string_view two[] = {u"a", u"b"};
  ASSERT_TRUE(other->report(EventType::Information, 0, 0x40000001, {}, two).ok());

  char buffer[1024] = {};
  ssize_t n = ::recv(fd, buffer, sizeof(buffer) - 1, 0);
  ASSERT_GT(n, 0);
  std::string line(buffer, static_cast<std::size_t>(n));
  // A syslog priority is facility times 8 plus severity: user facility 1 with error 3 gives 11,
  // and with informational 6 gives 14 for the second line.
  EXPECT_TRUE(line.starts_with("<11>")) << line;
  EXPECT_NE(line.find("VglrLog["), std::string::npos) << line;
  // The line ends at the full stop: the CR LF that closes the catalogue text is not sent.
  EXPECT_TRUE(line.ends_with(": event 0xC0010065 (Error): Virus EICAR found.")) << line;
  n = ::recv(fd, buffer, sizeof(buffer) - 1, 0);
  ASSERT_GT(n, 0);
  line.assign(buffer, static_cast<std::size_t>(n));
  EXPECT_TRUE(line.starts_with("<14>")) << line;
  // Without a catalogue there is no text to format, so the strings themselves are sent, joined
  // with "; ".
  EXPECT_TRUE(line.ends_with(": event 0x40000001 (Information): a; b")) << line;
  ::close(fd);
}

}  // namespace
}  // namespace vg::platform
