// Tests of the task store, the default tasks and the task synchronisation: the store on a fresh
// host root, scan servers played by infohub_task_server in processes of their own.
#include "infohub/data/task_manage.h"

#include <cstring>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "common/task_store.h"
#include "infohub/data/default_task.h"
#include "infohub/data/sync_task_thread.h"
#include "infohub/data/tests/data_test_support.h"
#include "infohub/home_key.h"
#include "infohub/tests/other_os_support.h"
#include "platform/core/error.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "testing/child_program.h"

namespace vg::infohub {
namespace {

using testing::Name;

// Starts from a zeroed header, so what the two copies leave untouched is 0. Name, owner and option
// are the values the tests vary; the defaults, option 1 and owner "Admin", are relied on wherever
// a call gives only a name.
structTaskHeader Header(std::u16string_view name, DWORD option = 1,
                        std::u16string_view owner = u"Admin") {
  structTaskHeader header{};
  platform::copyToField(std::span<char16_t>(header.Name), name);
  platform::copyToField(std::span<char16_t>(header.Owner), owner);
  header.OptionFlag = option;
  return header;
}

// Copies the four bytes out with memcpy because an offset into a byte block need not be aligned
// for a DWORD. There is no bounds check: offset + 4 must not pass the end of the block, so callers
// assert the size first where it may vary.
DWORD WordAt(const std::vector<BYTE>& bytes, std::size_t offset) {
  DWORD value = 0;
  std::memcpy(&value, bytes.data() + offset, 4);
  return value;
}

// `chars` is the width of the field in UTF-16 units, not the length of the text: chars * 2 bytes
// from `offset` must lie inside the block. The copy is then cut at its first null; a field filled
// to its last character comes back whole, since the string brings its own terminator.
std::u16string TextAt(const std::vector<BYTE>& bytes, std::size_t offset, std::size_t chars) {
  std::u16string text(chars, u'\0');
  std::memcpy(text.data(), bytes.data() + offset, chars * 2);
  text.resize(std::char_traits<char16_t>::length(text.c_str()));
  return text;
}

// The first word of the buffer goes in as the capacity, 16 entries, and comes back as the number
// of names found. Each entry is a 96-byte field of 48 characters, so name i starts at 4 + i * 96.
// A test that lists a server under more than 16 tasks needs a larger buffer here.
std::vector<std::u16string> TasksOf(CTaskManage& tasks, const structServerName& server) {
  std::vector<BYTE> list(4 + 16 * 96);
  const DWORD capacity = 16;
  std::memcpy(list.data(), &capacity, 4);
  EXPECT_EQ(tasks.FindTasksOfServer(server, list.data()), 0u);
  std::vector<std::u16string> names;
  for (DWORD i = 0; i < WordAt(list, 0); ++i) names.push_back(TextAt(list, 4 + i * 96, 48));
  return names;
}

class TaskStoreTest : public ::testing::Test, public testing::DataFixture {
 protected:
  CTaskManage& Tasks() { return m_dataMan.Task(); }
};

TEST_F(TaskStoreTest, TasksTheirOwnersAndApplyServers) {
  EXPECT_EQ(Tasks().NewTask(Header(u"Nightly", 1, u"op")), 0u);
  // The same name in other case and with another owner is still the same task: neither case nor
  // owner makes a second one.
  EXPECT_EQ(Tasks().NewTask(Header(u"nightly", 1, u"other")), err::kStoreTaskExists);
  EXPECT_EQ(Tasks().NewTask(Header(u"Weekly", 1)), 0u);
  // Names that would not be a key of their own.
  for (std::u16string_view bad : {u"", u"a\\b", u"a/b", u"..", u"x..y"}) {
    // "x..y" shows that two dots are refused inside a name as well, not only when they are the
    // whole of it.
    EXPECT_EQ(Tasks().NewTask(Header(bad)), err::kProductBadRequestFormat) << platform::toUtf8(bad);
  }
  structTaskHeader list[2] = {};
  DWORD count = 2;
  // `count` goes in as the room in the list and comes back as the number of tasks. The filter
  // 0xFFFFFFFF takes both tasks, whose option is 1.
  ASSERT_EQ(Tasks().GetTaskList(list, &count, 0xFFFFFFFF), 0u);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(std::u16string_view(list[0].Name), u"Nightly");
  EXPECT_EQ(std::u16string_view(list[0].Owner), u"op");
  EXPECT_EQ(list[0].OptionFlag, 1u);
  // Room for one header with two tasks stored gives kMoreData rather than a short list reported as
  // success.
  count = 1;
  EXPECT_EQ(Tasks().GetTaskList(list, &count, 0xFFFFFFFF), err::kMoreData);
  count = 0;
  // A null list only asks for the number. The filter 0 finds nothing here because both tasks were
  // made with option 1.
  ASSERT_EQ(Tasks().GetTaskList(nullptr, &count, 0), 0u);
  EXPECT_EQ(count, 0u);

  const structServerName windows = Name("SCAN1", 0);
  const structServerName otherOs = Name("NW1", 3);
  ASSERT_EQ(Tasks().AddApplyServer(u"Nightly", windows), 0u);
  // Adding the same server again succeeds and changes nothing: the count for mask 15 below is 2,
  // not 3.
  ASSERT_EQ(Tasks().AddApplyServer(u"Nightly", windows), 0u);
  ASSERT_EQ(Tasks().AddApplyServer(u"Nightly", otherOs), 0u);
  ASSERT_EQ(Tasks().AddApplyServer(u"Weekly", windows), 0u);
  // A subkey without '-' is skipped.
  auto home = OpenHomeKey();
  ASSERT_TRUE(home && home->createSubkey(std::u16string_view(u"Task\\Nightly\\stray")));
  structServerName servers[1] = {};
  // 15 takes both servers; the other values behave as an exact match on the second argument of
  // Name, not as a bit test. Mask 1 finds nothing, although 3 & 1 is not 0, while 0 finds SCAN1
  // and 3 finds NW1.
  for (const auto& [mask, expected] : {std::pair{15u, 2u}, {0u, 1u}, {3u, 1u}, {1u, 0u}}) {
    // The call overwrites `count`, so the room for one server is stated anew in each round. With
    // mask 15 it comes back as 2, the number needed, together with kMoreData.
    count = 1;
    const DWORD result = Tasks().GetApplyServerList(u"Nightly", servers, &count, mask);
    EXPECT_EQ(count, expected) << mask;
    EXPECT_EQ(result, expected > 1 ? DWORD{err::kMoreData} : 0u) << mask;
  }
  EXPECT_EQ(TasksOf(Tasks(), windows), (std::vector<std::u16string>{u"Nightly", u"Weekly"}));

  // The last apply server gone, the task goes.
  ASSERT_EQ(Tasks().RemoveApplyServer(u"Weekly", windows), 0u);
  count = 0;
  ASSERT_EQ(Tasks().GetTaskList(nullptr, &count, 0xFFFFFFFF), 0u);
  EXPECT_EQ(count, 1u);
  // "Nightly" outlives this because NW1 is still on it; only SCAN1's entry goes.
  ASSERT_EQ(Tasks().DelServerFromAllTask(windows, false, nullptr), 0u);
  EXPECT_TRUE(TasksOf(Tasks(), windows).empty());
  EXPECT_EQ(TasksOf(Tasks(), otherOs), std::vector<std::u16string>{u"Nightly"});
}

TEST_F(TaskStoreTest, DefaultTasksAreMadeOnceInTheTaskStoreLayout) {
  // The answer is true while the default tasks still have to be made and false once they are,
  // which is the reverse of how the name reads.
  ASSERT_TRUE(AG_CheckHadBeenSet());
  ASSERT_EQ(Tasks().InitialSetupDefaultTask(), 0u);
  EXPECT_FALSE(AG_CheckHadBeenSet());

  DWORD count = 0;
  ASSERT_TRUE(AG_GetTaskListNumbers(&count));
  // AG_GetTaskList takes no capacity, so this check is what keeps it from writing past the three
  // headers below.
  ASSERT_EQ(count, 3u);
  structTaskHeader headers[3] = {};
  ASSERT_TRUE(AG_GetTaskList(headers));
  EXPECT_EQ(std::u16string_view(headers[0].Name), u"DEPLOY");
  EXPECT_EQ(std::u16string_view(headers[1].Name), u"SCAN");
  EXPECT_EQ(std::u16string_view(headers[2].Name), u"STATISTIC");
  count = 0;
  // The set-up also puts the three tasks into the ordinary store, where the filter 0 finds them.
  // The two copies live apart from then on, as the end of this test shows.
  ASSERT_EQ(Tasks().GetTaskList(nullptr, &count, 0), 0u);
  EXPECT_EQ(count, 3u);

  // The raw layout: header, schedule, item order and item records.
  auto home = OpenHomeKey();
  auto scan = home->openSubkey(std::u16string_view(u"DefaultTask\\Task\\SCAN"));
  ASSERT_TRUE(scan);
  EXPECT_EQ(scan->value(std::u16string_view(u"Header"))->data.size(), 196u);
  const auto schedule = scan->value(std::u16string_view(u"ScheduleInfo"))->data;
  const std::vector<BYTE> weeklyFridayAtTwo = {1, 0, 0, 0, 2, 0, 5, 0, 1, 0, 2, 0,
                                               0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(schedule, weeklyFridayAtTwo);
  // Three places have to agree on the items of a task: TotalNumber says one, Order holds one DWORD
  // with the kind 2, and the item itself lies in the subkey T_2.
  EXPECT_EQ(scan->dwordValue(std::u16string_view(u"TotalNumber")).valueOr(0), 1u);
  EXPECT_EQ(scan->value(std::u16string_view(u"Order"))->data, (std::vector<BYTE>{2, 0, 0, 0}));
  auto t2 = scan->openSubkey(std::u16string_view(u"T_2"));
  ASSERT_TRUE(t2);
  const auto record = t2->value(std::u16string_view(u"Data1"))->data;
  // The last word read below is at 1688 and ends at 1692, exactly the size asserted here.
  ASSERT_EQ(record.size(), 1692u);
  for (const auto& [offset, value] :
       {std::pair{0u, 2u}, {4u, 1u}, {8u, 2u}, {12u, 2u}, {16u, 0u}, {20u, 5u}, {24u, 5u},
        {1596u, 1u}, {1604u, 1u}, {1608u, 5u}, {1612u, 1u}, {1616u, 3u}, {1624u, 0xCC90CC90u},
        {1688u, 0u}}) {
    EXPECT_EQ(WordAt(record, offset), value) << offset;
  }
  // This is how an empty item list is stored: eight bytes whose first word is 8, not a missing or
  // empty value.
  EXPECT_EQ(t2->value(std::u16string_view(u"Data2"))->data,
            (std::vector<BYTE>{8, 0, 0, 0, 0, 0, 0, 0}));
  std::vector<BYTE> statistic(3456);
  // A span of fixed extent over a vector requires the vector to have exactly that size, so the
  // buffer is made with 3456 bytes beforehand. The same holds for the 1692, 1708, 8 and 520 byte
  // spans further down.
  ASSERT_TRUE(AG_GetTaskRunStatisticItem(Header(u"STATISTIC", 0), std::span<BYTE, 3456>(statistic)));
  EXPECT_EQ(TextAt(statistic, 0, 48), u"Statistics Results");
  EXPECT_EQ(TextAt(statistic, 1544, 261), u"Statistc.CSV");
  EXPECT_EQ(WordAt(statistic, 1536), 30u);
  EXPECT_EQ(WordAt(statistic, 1540), 1u);

  // Items are added once per kind; an owner must match.
  std::vector<BYTE> update(884, 0);
  // Refused because the set-up already gave DEPLOY an item of this kind.
  EXPECT_FALSE(AG_AddTaskVirusPatternUpdateItem(Header(u"DEPLOY", 0), update));
  // Only the case of the owner differs from "Admin", and that is enough to be refused: owners are
  // compared by case, task names are not.
  EXPECT_FALSE(AG_AddTaskPurgeLogItem(Header(u"DEPLOY", 0, u"admin"), std::vector<BYTE>(8)));
  EXPECT_TRUE(AG_AddTaskPurgeLogItem(Header(u"DEPLOY", 0), std::vector<BYTE>(8)));
  DWORD mask = 0;
  // Position 2 is the purge-log item just added, reported as 8; position 3 is past the end and
  // fails.
  ASSERT_TRUE(AG_GetTaskItemType(Header(u"DEPLOY", 0), 2, &mask));
  EXPECT_EQ(mask, 8u);
  EXPECT_FALSE(AG_GetTaskItemType(Header(u"DEPLOY", 0), 3, &mask));

  // The task goes with its last apply server; its default copy stays for servers added later.
  ASSERT_EQ(Tasks().AddApplyServer(u"DEPLOY", Name("S1")), 0u);
  ASSERT_EQ(Tasks().RemoveApplyServer(u"DEPLOY", Name("S1")), 0u);
  EXPECT_FALSE(m_dataMan.Tasks().TaskExists(u"DEPLOY"));
  ASSERT_TRUE(AG_GetTaskListNumbers(&count));
  EXPECT_EQ(count, 3u);
}

TEST_F(TaskStoreTest, ScanNowItemsAreKeptTimedAndOlderFormsWidened) {
  const structTaskHeader task = Header(u"Scan", 0);
  ASSERT_EQ(Tasks().NewTask(task), 0u);
  // A plain scan-now record of 1688 bytes is kept with run time 0.
  std::vector<BYTE> plain(1688, 0x11);
  // A 1688-byte record handed in here gets its missing word at the end, at 1688. A record of the
  // same size already lying in the store is read differently, with the word put in at 1620, so
  // size alone does not tell where the new word belongs.
  ASSERT_TRUE(Tasks().AddDefaultTaskScanNowItemEx(task, plain, {}));
  std::vector<BYTE> timed(1692);
  std::vector<BYTE> list;
  ASSERT_TRUE(AG_GetTaskTimedScanNowItem(task, std::span<BYTE, 1692>(timed), &list));
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), timed.begin()));
  EXPECT_EQ(WordAt(timed, 1688), 0u);
  EXPECT_EQ(list, (std::vector<BYTE>{8, 0, 0, 0, 0, 0, 0, 0}));

  // Stored by an older server: a 1688-byte timed item and a 1704-byte real-time item.
  auto home = OpenHomeKey();
  auto t2 = home->openSubkey(std::u16string_view(u"DefaultTask\\Task\\Scan\\T_2"));
  std::vector<BYTE> older(1688, 0);
  // Bytes that count up make a shift visible: a tail moved by anything but four bytes would not
  // compare equal.
  for (std::size_t i = 0; i < older.size(); ++i) older[i] = static_cast<BYTE>(i);
  ASSERT_TRUE(t2->setBinary(std::u16string_view(u"Data1"), older));
  ASSERT_TRUE(AG_GetTaskTimedScanNowItem(task, std::span<BYTE, 1692>(timed), &list));
  // The first 1620 bytes stay, a word of 1 is put in, and the remaining 68 move up by four: 1620 +
  // 4 + 68 = 1692.
  EXPECT_TRUE(std::equal(older.begin(), older.begin() + 1620, timed.begin()));
  EXPECT_EQ(WordAt(timed, 1620), 1u);
  EXPECT_TRUE(std::equal(older.begin() + 1620, older.end(), timed.begin() + 1624));
  EXPECT_EQ(t2->value(std::u16string_view(u"Data1"))->data.size(), 1688u);  // not rewritten

  std::vector<BYTE> realTime(1708, 0x22);
  // The item is added through the interface first so that the subkey T_1 exists; its record is
  // then replaced by the shorter, older form. The fillers 0x22 and 0x33 tell which of the two was
  // read.
  ASSERT_TRUE(AG_AddTaskSetRealTimeScanCfgItemEx(task, realTime));
  auto t1 = home->openSubkey(std::u16string_view(u"DefaultTask\\Task\\Scan\\T_1"));
  std::vector<BYTE> oldRealTime(1704, 0x33);
  ASSERT_TRUE(t1->setBinary(std::u16string_view(u"Data1"), oldRealTime));
  std::vector<BYTE> wide(1708);
  ASSERT_TRUE(AG_GetTaskSetRealTimeScanCfgItemEx(task, std::span<BYTE, 1708>(wide)));
  // The real-time record is widened in the same way at another place: a word of 1 at 1636, and the
  // old bytes 1636 to 1703 now at 1640 to 1707.
  EXPECT_EQ(WordAt(wide, 1636), 1u);
  EXPECT_EQ(wide[1640], 0x33);
  EXPECT_EQ(wide[1707], 0x33);
}

TEST_F(TaskStoreTest, ExportLogNamesGetCsvAndLongOnesAreRefused) {
  const structTaskHeader task = Header(u"Export", 0);
  ASSERT_TRUE(AG_NewTask(task));
  // Takes the name by value so that the terminator can be appended to a copy; the bytes passed on
  // include it.
  const auto nameBytes = [](std::u16string name) {
    name.push_back(u'\0');
    return std::vector<BYTE>(reinterpret_cast<const BYTE*>(name.data()),
                             reinterpret_cast<const BYTE*>(name.data() + name.size()));
  };
  // 252 characters + ".CSV" + terminator = 257: does not fit the 256-character field.
  EXPECT_FALSE(AG_AddTaskExportLogItem(task, std::vector<BYTE>(8), nameBytes(std::u16string(252, u'a'))));
  // Read straight after the refused call, before another call can replace the error.
  EXPECT_EQ(lastError(), err::kProductBadRequestFormat);
  // One character fewer just fits: 251 + 4 for ".CSV" + 1 terminator = 256.
  ASSERT_TRUE(AG_AddTaskExportLogItem(task, std::vector<BYTE>(8), nameBytes(std::u16string(251, u'a'))));
  std::vector<BYTE> item(8);
  std::vector<BYTE> name(520);
  ASSERT_TRUE(AG_GetTaskExportLogItem(task, std::span<BYTE, 8>(item), std::span<BYTE, 520>(name)));
  EXPECT_EQ(TextAt(name, 0, 260), std::u16string(251, u'a') + u".CSV");
}

TEST_F(TaskStoreTest, ReportCaptionsAreAllEnglishWhenOneIsMissing) {
  structOutputTaskRunStatisticInfo report{};
  // Writes one 48-character caption field at a byte offset of the raw report block; the offsets
  // used for captions here are multiples of 96.
  const auto put = [&report](std::size_t offset, std::u16string_view text) {
    platform::copyToField(std::span<char16_t>(reinterpret_cast<char16_t*>(report.Bytes + offset), 48),
                          text);
  };
  put(0, u"Statistik");
  put(96, u"Attribut");
  put(1544, u"mine.csv");
  ASSERT_EQ(Tasks().SetReportString(report), 0u);
  structOutputTaskRunStatisticInfo read{};
  ASSERT_EQ(Tasks().GetReportString(&read), 0u);
  const std::vector<BYTE> bytes(read.Bytes, read.Bytes + sizeof(read.Bytes));
  EXPECT_EQ(TextAt(bytes, 0, 48), u"Statistik");
  // The file name handed in, "mine.csv", is not kept: reading gives the fixed name.
  EXPECT_EQ(TextAt(bytes, 1544, 261), u"Statistc.CSV");

  auto agent = OpenHomeKey()->openSubkey(std::u16string_view(u"Agent"));
  // Removing a single caption is enough to switch the whole set. "Statistik" is still stored, yet
  // the title read next is the English one, so a report does not mix languages.
  ASSERT_TRUE(agent->deleteValue(std::u16string_view(u"PeriodString")));
  ASSERT_EQ(Tasks().GetReportString(&read), 0u);
  const std::vector<BYTE> english(read.Bytes, read.Bytes + sizeof(read.Bytes));
  EXPECT_EQ(TextAt(english, 0, 48), u"Statistics Results");
  EXPECT_EQ(TextAt(english, 96, 48), u"Attribute Name");
  // An empty caption is part of the English set too, so emptiness in this field is no sign of a
  // missing value.
  EXPECT_EQ(TextAt(english, 1248, 48), u"");
  EXPECT_EQ(TextAt(english, 1440, 48), u"Number of non-cleanable infected files");
}

TEST(SyncTaskPeriod, HoursBecomeMilliseconds) {
  // 999 is a special value meaning one minute, matched exactly, since 1000 is hours again. Longer
  // periods are held at 1000 hours, 3,600,000,000 ms, which still fits a DWORD; 5000 hours would
  // not, so the limit has to apply before the multiplication.
  const std::pair<DWORD, DWORD> cases[] = {
      {24, 24 * 3'600'000u}, {999, 60'000u}, {0, 0u}, {1, 3'600'000u},
      {1000, 1000 * 3'600'000u}, {5000, 1000 * 3'600'000u}, {0xFFFFFFFF, 1000 * 3'600'000u}};
  for (const auto& [hours, ms] : cases) EXPECT_EQ(CSyncTaskThread::PeriodMs(hours), ms) << hours;
  // Names are compared without case and the first spelling is kept, in the order given: "Beta"
  // falls to "beta", and "ALPHA" with 3 gets no entry of its own.
  const structServerName servers[] = {Name("Alpha"), Name("beta"), Name("ALPHA", 3), Name("Beta")};
  const auto pending = CSyncTaskThread::PendingServers(servers);
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(FieldName(pending[0].szServerName), "Alpha");
  EXPECT_EQ(FieldName(pending[1].szServerName), "beta");
}

// The period's set-up, reached from a test.
class PeriodOnlySyncThread final : public CSyncTaskThread {
 public:
  using CSyncTaskThread::CSyncTaskThread;
  using CSyncTaskThread::InitInstance;
};

TEST_F(TaskStoreTest, TheSyncPeriodIsCreatedWithADayAndZeroEndsTheThreadAtOnce) {
  // No thread is started for this object: InitInstance is called directly on the test's own
  // thread, so it needs no stop event.
  PeriodOnlySyncThread reader(nullptr);
  ASSERT_TRUE(reader.InitInstance());
  EXPECT_EQ(reader.Period(), 24u * 3'600'000u);
  auto agent = OpenHomeKey()->openSubkey(std::u16string_view(u"Agent"));
  ASSERT_TRUE(agent);
  // The value was missing on the fresh root; reading the period also wrote the default of 24 hours
  // back.
  EXPECT_EQ(agent->dwordValue(std::u16string_view(u"TaskSyncPeriod")).valueOr(0), 24u);

  ASSERT_TRUE(agent->setDword(std::u16string_view(u"TaskSyncPeriod"), 0));
  auto stop = std::make_shared<platform::StopEvent>();
  auto* thread = new CSyncTaskThread(stop);
  // The handle is taken before the start, and the raw pointer is not touched after CreateThread,
  // because with a period of 0 the thread may already have ended by then.
  const auto ended = thread->Handle();
  ASSERT_EQ(thread->CreateThread(), 0u);
  EXPECT_TRUE(ended->WaitFor(30000));  // without the stop event ever being set
  EXPECT_EQ(ended->ExitCode(), 1u);
}

// A scan server played by infohub_task_server on a loopback address of its own.
class TaskServerTest : public TaskStoreTest {
 protected:
  // Given to the child as an argument and stored with the server's name through NameKey, so both
  // sides hold the same key.
  static constexpr const char* kKey = "0123456789ABCDEF0123456789ABCDEF";

  // Brings up the child and makes `m_name` lead to it: the resolver maps the name to the child's
  // address, and the RpcPorts entry gives the free port it listens on. `tasks` are the names the
  // server starts out with. Call it before anything that contacts the server.
  void StartServer(const std::vector<std::string>& tasks) {
    const std::string address = testing::UniqueLoopbackAddress();
    auto parsed = platform::SocketAddress::parse(address, 0);
    ASSERT_TRUE(parsed);
    m_resolver.Add(m_name, parsed->ipv4Value());
    const std::uint16_t port = vg::testing::freeTcpPort();
    platform::ensureDirectory(platform::configDir());
    ASSERT_TRUE(platform::ini::writeString(platform::productConfigFile(), "RpcPorts", "5168",
                                           std::to_string(port)));
    const auto serverRoot = m_root.path() / "scan-server";
    std::filesystem::create_directories(serverRoot);
    m_log = serverRoot / "requests.bin";
    std::vector<std::string> arguments{address, std::to_string(port), kKey, m_log.string()};
    arguments.insert(arguments.end(), tasks.begin(), tasks.end());
    // The child gets a root of its own below the test's, so its files stay apart from the store
    // under test.
    m_server = std::make_unique<vg::testing::ChildProgram>(
        "infohub_task_server", arguments,
        std::vector<std::pair<std::string, std::string>>{{"VIGILOR_ROOT", serverRoot.string()}});
    // Without this wait the first request could arrive before the child listens.
    ASSERT_TRUE(m_server->waitForTcpAddress(address, port));
  }
  struct Request {
    DWORD code;
    std::vector<BYTE> bytes;
  };
  // Reads the child's log from its start at each call, so the result covers all requests since
  // StartServer, not those since the last call. A record is two DWORDs, code and length, followed
  // by that many bytes; the loop ends when no full pair is left.
  std::vector<Request> Requests() const {
    std::ifstream file(m_log, std::ios::binary);
    std::vector<Request> requests;
    DWORD header[2];
    while (file.read(reinterpret_cast<char*>(header), 8)) {
      Request request{header[0], std::vector<BYTE>(header[1])};
      file.read(reinterpret_cast<char*>(request.bytes.data()), header[1]);
      requests.push_back(std::move(request));
    }
    return requests;
  }
  std::vector<DWORD> Codes() const {
    std::vector<DWORD> codes;
    for (const auto& request : Requests()) codes.push_back(request.code);
    return codes;
  }

  std::string m_name = "SCANSRV";
  std::filesystem::path m_log;
  std::unique_ptr<vg::testing::ChildProgram> m_server;
};

TEST_F(TaskServerTest, AServerAddedToADomainLosesItsTasksAndGetsTheDefaultOnes) {
  // The default tasks must exist before the server is added, as they are what it is sent.
  ASSERT_EQ(Tasks().InitialSetupDefaultTask(), 0u);
  StartServer({"OLD1", "DEPLOY"});
  ASSERT_EQ(m_dataMan.IS().AddServerToDomainEx(Name("DOMAIN1"), testing::NameKey(m_name, kKey),
                                               true),
            0u);
  // After the two opening requests comes one 0x30104 for each task the server had. "DEPLOY" is
  // among them although a default task has the same name. Then three requests follow for each
  // default task, in the order DEPLOY, SCAN, STATISTIC, the last of the three carrying its item.
  const std::vector<DWORD> expected = {0x30102, 0x30103, 0x30104, 0x30104,
                                       0x30101, 0x30106, 0x3010A,
                                       0x30101, 0x30106, 0x30122,
                                       0x30101, 0x30106, 0x3010E};
  EXPECT_EQ(Codes(), expected);
  const auto requests = Requests();
  ASSERT_EQ(requests.size(), expected.size());
  // Each size is the 196-byte header plus what follows it: nothing here, the 20-byte schedule for
  // 216, the 884-byte update block for 1080, 1692 + 8 for the scan record with its empty list
  // (1896), and 3456 for the statistic (3652).
  EXPECT_EQ(requests[3].bytes.size(), 196u);
  EXPECT_EQ(requests[5].bytes.size(), 216u);
  EXPECT_EQ(requests[6].bytes.size(), 1080u);
  EXPECT_EQ(WordAt(requests[6].bytes, 196), 0x7Bu);
  EXPECT_EQ(requests[9].bytes.size(), 1896u);
  EXPECT_EQ(WordAt(requests[9].bytes, 196 + 1692), 8u);
  EXPECT_EQ(requests[12].bytes.size(), 3652u);
  EXPECT_EQ(TextAt(requests[12].bytes, 196 + 1544, 261), u"Statistc.CSV");
  EXPECT_EQ(TasksOf(Tasks(), Name(m_name)),
            (std::vector<std::u16string>{u"DEPLOY", u"SCAN", u"STATISTIC"}));
}

TEST_F(TaskServerTest, SyncDropsTheServerFromTasksItLacksAndSendsTheStoresList) {
  StartServer({"Shared", "Extra"});
  // The server is in a domain with its key; the store lists it under two tasks.
  ASSERT_EQ(m_dataMan.IS().SaveServerToDomainEx(Name("DOMAIN1"), testing::NameKey(m_name, kKey),
                                                true),
            0u);
  const structServerName server = Name(m_name);
  const structServerName other = Name("OTHER");
  for (std::u16string_view task : {u"Shared", u"Missing", u"Kept"}) {
    ASSERT_EQ(Tasks().NewTask(Header(task)), 0u);
  }
  ASSERT_EQ(Tasks().AddApplyServer(u"Shared", server), 0u);
  ASSERT_EQ(Tasks().AddApplyServer(u"Missing", server), 0u);
  ASSERT_EQ(Tasks().AddApplyServer(u"Kept", other), 0u);

  ASSERT_EQ(CSyncTaskThread::SyncServerTaskInfo(server), 0u);
  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].code, RPCFN_SYNC_TASK);
  // A count and one 96-byte name field per task, with no task header in front; that the total is
  // 196 again is a coincidence.
  ASSERT_EQ(requests[0].bytes.size(), 4u + 2 * 96);
  EXPECT_EQ(WordAt(requests[0].bytes, 0), 2u);
  // The names come in sorted order, although "Shared" was stored first.
  EXPECT_EQ(TextAt(requests[0].bytes, 4, 48), u"Missing");
  EXPECT_EQ(TextAt(requests[0].bytes, 100, 48), u"Shared");

  // "Missing" lost its only server and is gone; the server deleted "Extra" itself.
  EXPECT_EQ(TasksOf(Tasks(), server), std::vector<std::u16string>{u"Shared"});
  EXPECT_FALSE(m_dataMan.Tasks().TaskExists(u"Missing"));
  // Its only server is "OTHER", which this pass did not concern.
  EXPECT_TRUE(m_dataMan.Tasks().TaskExists(u"Kept"));
  // A second pass sends the one task and changes nothing.
  ASSERT_EQ(CSyncTaskThread::SyncServerTaskInfo(server), 0u);
  EXPECT_EQ(TasksOf(Tasks(), server), std::vector<std::u16string>{u"Shared"});
  // A server the store lists under no task is not asked.
  ASSERT_EQ(CSyncTaskThread::SyncServerTaskInfo(Name("NOBODY")), 0u);
  // One request from each of the two passes, and none for "NOBODY".
  EXPECT_EQ(Requests().size(), 2u);
}

}  // namespace
}  // namespace vg::infohub
