// Process snapshots through the communication driver (vgcommd started by the test): the three
// lists, the readers and their errors, the store table, the cross-check, the process requests.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>

#include "engine/nvtapi/nvtapi.h"
#include "engine/nvtapi/snapshots.h"
#include "engine/nvtapi/tests/request_log.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/paths.h"
#include "platform/registry/registry.h"
#include "testing/child_program.h"
#include "testing/host_root.h"

namespace vg::engine::nvtapi {
namespace {

using namespace filterdriver::comm;
using test::countOf;
using test::lines;

std::vector<ProcessEntry> readList(SnapshotHandle store, DWORD listId) {
  std::vector<ProcessEntry> out;
  ProcessEntry entry;
  for (BOOL more = NVTAPI_ProcessFirst(store, &entry, listId); more;
       more = NVTAPI_ProcessNext(store, &entry, listId)) {
    out.push_back(entry);
  }
  EXPECT_EQ(lastError(), err::kNoMoreItems);
  return out;
}

const ProcessEntry* findProcess(const std::vector<ProcessEntry>& list, DWORD id) {
  auto found = std::find_if(list.begin(), list.end(),
                            [&](const ProcessEntry& entry) { return entry.words[1] == id; });
  return found == list.end() ? nullptr : &*found;
}

class ProcessSnapshot : public ::testing::Test {
 protected:
  void SetUp() override {
    m_driver.emplace("vgcommd", std::vector<std::string>{"--request-log", m_log.string()});
    ASSERT_TRUE(m_driver->waitForLocalSocket(platform::runDir() / "devices" / "NVCOMM"));
    ASSERT_TRUE(NVTAPI_Initialize()) << lastError();
  }
  void TearDown() override {
    while (channelUseCount() > 0) NVTAPI_Uninitialize();
  }

  std::size_t logged(const std::string& prefix) { return countOf(lines(m_log), prefix); }

  testing::TempHostRoot m_root;
  std::filesystem::path m_log = m_root.path() / "requests.log";
  std::optional<testing::ChildProgram> m_driver;
};

TEST_F(ProcessSnapshot, FullSnapshotListsEveryProcessInThreeLists) {
  testing::ChildProgram sleeper("/bin/sleep", {"60"});
  ASSERT_TRUE(sleeper.started());
  const DWORD self = static_cast<DWORD>(::getpid());
  const DWORD child = sleeper.process().id();
  const std::u16string selfImage =
      platform::toUtf16(std::filesystem::read_symlink("/proc/self/exe").string());
  const std::u16string childImage = platform::toUtf16(
      std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe").string());

  const SnapshotHandle store = NVTAPI_CreateProcessSnapshot(-1);
  ASSERT_NE(store, noSnapshot()) << lastError();
  EXPECT_EQ(store->header.listCount, 3u);
  for (DWORD list = 0; list < 3; ++list) {
    const auto entries = readList(store, list);
    for (DWORD id : {self, child}) {
      const ProcessEntry* entry = findProcess(entries, id);
      ASSERT_NE(entry, nullptr) << "list " << list << " process " << id;
      EXPECT_EQ(std::u16string(entry->path), id == self ? selfImage : childImage);
      // Present everywhere: no list marks it missing.
      EXPECT_EQ(entry->words[2], 0u) << "list " << list;
    }
    EXPECT_EQ(findProcess(entries, child)->words[0], self);  // its parent
    ListDescriptor descriptor;
    ASSERT_TRUE(NVTAPI_GetListDescriptor(store, &descriptor, list));
    EXPECT_EQ(descriptor.words[1], list);
    EXPECT_EQ(descriptor.words[2], entries.size());
  }
  // The list gathered last (the child links) carries the largest stamp.
  ListDescriptor first, last;
  ASSERT_TRUE(NVTAPI_GetListDescriptor(store, &first, 0));
  ASSERT_TRUE(NVTAPI_GetListDescriptor(store, &last, 2));
  EXPECT_GT(last.words[0], first.words[0]);

  // First restarts the cursor after some Next calls.
  ProcessEntry a, b;
  ASSERT_TRUE(NVTAPI_ProcessFirst(store, &a, 2));
  ASSERT_TRUE(NVTAPI_ProcessNext(store, &b, 2));
  ASSERT_TRUE(NVTAPI_ProcessNext(store, &b, 2));
  ASSERT_TRUE(NVTAPI_ProcessFirst(store, &b, 2));
  EXPECT_EQ(b.words[1], a.words[1]);
  ASSERT_TRUE(NVTAPI_ProcessNext(store, &b, 2));
  EXPECT_NE(b.words[1], a.words[1]);
  EXPECT_TRUE(NVTAPI_CloseSnapshot(store));

  // The volume list goes first, and the driver's list set is closed before the call returns.
  const auto log = lines(m_log);
  const auto at = [&](const std::string& line) {
    return std::find(log.begin(), log.end(), line) - log.begin();
  };
  EXPECT_LT(at("request 90004027 50036"), at("request 90004027 50000"));
  EXPECT_EQ(logged("request 90004027 50008"), 3u);
  EXPECT_EQ(logged("request 90004027 50013"), 3u);
  EXPECT_EQ(logged("request 90004027 50001"), 1u);
}

TEST_F(ProcessSnapshot, OneMethodAndReaderErrors) {
  // Another method is refused before anything is sent.
  for (int method : {3, -2, 100}) {
    EXPECT_EQ(NVTAPI_CreateProcessSnapshot(method), noSnapshot());
    EXPECT_EQ(lastError(), err::kInvalidParameter);
  }
  EXPECT_EQ(logged("request 90004027 50000"), 0u);
  EXPECT_EQ(logged("request 90004027 50018"), 0u);

  const SnapshotHandle store = NVTAPI_CreateProcessSnapshot(1);
  ASSERT_NE(store, noSnapshot()) << lastError();
  ASSERT_EQ(store->header.listCount, 1u);
  EXPECT_EQ(store->header.listIds[0], 1u);
  EXPECT_NE(findProcess(readList(store, 1), static_cast<DWORD>(::getpid())), nullptr);

  ProcessEntry entry;
  struct Case {
    SnapshotHandle store;
    ProcessEntry* entry;
    DWORD list;
    DWORD error;
  };
  SnapshotStore stranger;  // guarded, but never handed out
  stranger.headGuard = kStoreHeadGuard;
  stranger.tailGuard = kStoreTailGuard;
  for (const Case& c : {Case{store, &entry, 0, err::kNotSupported},
                        Case{store, nullptr, 1, err::kInvalidParameter},
                        Case{nullptr, &entry, 1, err::kInvalidParameter},
                        Case{noSnapshot(), &entry, 1, err::kInvalidParameter},
                        Case{&stranger, &entry, 1, err::kInvalidParameter}}) {
    EXPECT_FALSE(NVTAPI_ProcessFirst(c.store, c.entry, c.list));
    EXPECT_EQ(lastError(), c.error);
    EXPECT_FALSE(NVTAPI_ProcessNext(c.store, c.entry, c.list));
    EXPECT_EQ(lastError(), c.error);
  }
  // Closing what is no live store frees nothing.
  EXPECT_FALSE(NVTAPI_CloseSnapshot(nullptr));
  EXPECT_FALSE(NVTAPI_CloseSnapshot(noSnapshot()));
  EXPECT_FALSE(NVTAPI_CloseSnapshot(&stranger));
  EXPECT_EQ(lastError(), err::kInvalidHandle);
  EXPECT_EQ(stranger.headGuard, kStoreHeadGuard);

  // Readers of a stopped library.
  ASSERT_TRUE(NVTAPI_Uninitialize());
  EXPECT_FALSE(NVTAPI_ProcessFirst(store, &entry, 1));
  EXPECT_EQ(lastError(), err::kNotReady);
  EXPECT_EQ(NVTAPI_CreateProcessSnapshot(-1), noSnapshot());
  EXPECT_EQ(lastError(), err::kNotReady);
  EXPECT_TRUE(NVTAPI_CloseSnapshot(store));
  EXPECT_FALSE(NVTAPI_CloseSnapshot(store));  // a second close is refused, not a double free
  EXPECT_EQ(lastError(), err::kInvalidHandle);
}

TEST_F(ProcessSnapshot, EmptyListEndsAtOnce) {
  ListSetHeader header;
  header.listCount = 2;
  header.listIds[0] = 0;
  header.listIds[1] = 2;
  header.itemCounts[0] = 1;
  const SnapshotHandle store = detail::buildStore(header, sizeof(ProcessItem));
  ASSERT_NE(store, nullptr);
  ProcessEntry entry;
  EXPECT_FALSE(NVTAPI_ProcessFirst(store, &entry, 2));
  EXPECT_EQ(lastError(), err::kNoMoreItems);
  EXPECT_TRUE(NVTAPI_ProcessFirst(store, &entry, 0));
  EXPECT_FALSE(NVTAPI_ProcessNext(store, &entry, 0));
  EXPECT_EQ(lastError(), err::kNoMoreItems);
  EXPECT_TRUE(NVTAPI_CloseSnapshot(store));
  // A header the driver could not have sent builds nothing.
  header.listCount = 33;
  EXPECT_EQ(detail::buildStore(header, sizeof(ProcessItem)), nullptr);
  header.listCount = 1;
  header.itemCounts[0] = 0xFFFFFFFF;
  EXPECT_EQ(detail::buildStore(header, sizeof(ProcessItem)), nullptr);
}

TEST_F(ProcessSnapshot, ProcessRequests) {
  EXPECT_FALSE(NVTAPI_ProcessControl(0, 1));
  EXPECT_EQ(lastError(), err::kInvalidHandle);
  EXPECT_TRUE(NVTAPI_ProcessControl(static_cast<DWORD>(::getpid()), 1)) << lastError();
  EXPECT_TRUE(NVTAPI_ProcessControl(1, 0)) << lastError();
  // Beyond the divisor: the quotient part carries the rest (no process has such an ID).
  EXPECT_FALSE(NVTAPI_ProcessControl(0x3FFFFFF0, 1));
  EXPECT_EQ(lastError(), err::kInvalidParameter);
  // The driver opens the process and hands its pidfd over: a descriptor of this process.
  for (auto open : {NVTAPI_OpenProcess, NVTAPI_OpenById}) {
    const std::intptr_t handle = open(0x1010, 0, static_cast<DWORD>(::getpid()));
    ASSERT_GT(handle, 0) << lastError();
    EXPECT_EQ(::syscall(SYS_pidfd_send_signal, static_cast<int>(handle), 0, nullptr, 0), 0);
    EXPECT_EQ(::fcntl(static_cast<int>(handle), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    ::close(static_cast<int>(handle));
  }
  // A process that is not there: nothing is opened.
  EXPECT_EQ(NVTAPI_OpenProcess(0x1010, 0, 0x3FFFFFF0), 0);
  EXPECT_EQ(lastError(), err::kInvalidParameter);
  ASSERT_TRUE(NVTAPI_Uninitialize());
  EXPECT_EQ(NVTAPI_OpenProcess(0x1010, 0, 1), 0);
  EXPECT_EQ(lastError(), err::kNotReady);
  EXPECT_FALSE(NVTAPI_ProcessControl(1, 0));
  EXPECT_EQ(lastError(), err::kNotReady);
}

// A client that opens list sets and never closes them is held to a few; its others are refused.
TEST_F(ProcessSnapshot, DriverKeepsABoundedNumberOfOpenListSets) {
  auto create = [](DWORD& handle) {
    ListSetHeader header;
    ControlBlock block;
    block.code = kRequestProcessListOne;
    block.size = sizeof(header);
    const RequestArea area{kControlResultAreaOffset, &header, sizeof(header),
                           filterdriver::PointerKind::BufferOut};
    DWORD returned = 0;
    EXPECT_TRUE(SendDriverRequest(channelDevice().get(), kControlChannel, &block, sizeof(block),
                                  &returned, {&area, 1}));
    handle = block.listHandle;
    return block.status;
  };
  DWORD handle = 0;
  for (std::size_t i = 0; i < kMaxOpenListSets; ++i) ASSERT_EQ(create(handle), kStatusSuccess) << i;
  const DWORD last = handle;
  EXPECT_EQ(create(handle), kStatusInsufficientResources);
  ControlBlock close;
  close.code = kRequestProcessListsClose;
  close.listHandle = last;
  DWORD returned = 0;
  ASSERT_TRUE(SendDriverRequest(channelDevice().get(), kControlChannel, &close, sizeof(close),
                                &returned));
  EXPECT_EQ(close.status, kStatusSuccess);
  EXPECT_EQ(create(handle), kStatusSuccess);
  // A handle that is not open (any more) is refused.
  close.listHandle = 0x7777;
  ASSERT_TRUE(SendDriverRequest(channelDevice().get(), kControlChannel, &close, sizeof(close),
                                &returned));
  EXPECT_EQ(close.status, kStatusInvalidHandle);
}

// The cross-check over a store made here: which items are marked, and with which bit.
TEST(ProcessCrossCheck, MarksWhatAnEarlierListMissed) {
  struct Item {
    DWORD list;
    DWORD id;
    const char16_t* path;
  };
  const std::vector<Item> items = {
      {0, 10, u"/bin/a"}, {0, 11, u"/bin/b"},                      // list 0 lacks 12
      {1, 10, u"/BIN/A"}, {1, 11, u"/bin/b"}, {1, 12, u"/bin/c"},  // list 1 matches case-blind
      {2, 10, u"/bin/a"}, {2, 11, u"/bin/other"}, {2, 12, u"/bin/c"},
  };
  struct Case {
    DWORD stamps[3];
    DWORD marks2[3];  // the marks of list 2's items afterwards
  };
  for (const Case& c : {Case{{2, 1, 3}, {0, kMissingFromList0 | kMissingFromList1, kMissingFromList0}},
                        // List 2 gathered before list 0: it says nothing about list 0.
                        Case{{3, 1, 2}, {0, kMissingFromList1, 0}}}) {
    ListSetHeader header;
    header.listCount = 3;
    for (DWORD i = 0; i < 3; ++i) header.listIds[i] = i;
    for (const auto& item : items) ++header.itemCounts[item.list];
    SnapshotHandle store = detail::buildStore(header, sizeof(ProcessItem));
    ASSERT_NE(store, nullptr);
    DWORD next[3] = {};
    for (const auto& item : items) {
      ProcessItem record;
      record.processId = item.id;
      std::u16string path(item.path);
      std::copy(path.begin(), path.end(), record.imagePath);
      std::memcpy(store->listItems[item.list] + next[item.list]++ * sizeof(ProcessItem), &record,
                  sizeof(record));
    }
    for (DWORD i = 0; i < 3; ++i) store->descriptors[i].words[0] = c.stamps[i];
    detail::crossCheck(*store, 0, 1, kMissingFromList1);
    detail::crossCheck(*store, 2, 0, kMissingFromList0);
    detail::crossCheck(*store, 2, 1, kMissingFromList1);
    for (DWORD i = 0; i < 3; ++i) {
      ProcessItem record;
      std::memcpy(&record, store->listItems[2] + i * sizeof(ProcessItem), sizeof(record));
      EXPECT_EQ(record.marks, c.marks2[i]) << "item " << i << " stamps " << c.stamps[0];
    }
    // List 1 has every process list 0 has: no item of list 0 is marked.
    for (DWORD i = 0; i < 2; ++i) {
      ProcessItem record;
      std::memcpy(&record, store->listItems[0] + i * sizeof(ProcessItem), sizeof(record));
      EXPECT_EQ(record.marks, 0u);
    }
    EXPECT_TRUE(NVTAPI_CloseSnapshot(store));
  }
}

}  // namespace
}  // namespace vg::engine::nvtapi

namespace vg::engine::nvtapi {
namespace {

template <typename Entry, typename First, typename Next>
std::vector<Entry> readAll(SnapshotHandle store, First first, Next next) {
  std::vector<Entry> out;
  Entry entry;
  for (BOOL more = first(store, &entry, 0); more; more = next(store, &entry, 0))
    out.push_back(entry);
  EXPECT_EQ(lastError(), err::kNoMoreItems);
  return out;
}

TEST_F(ProcessSnapshot, SystemListsComeThroughTheDriver) {
  // The threads of a process: its main thread carries the process ID.
  testing::ChildProgram sleeper("/bin/sleep", {"60"});
  ASSERT_TRUE(sleeper.started());
  const DWORD child = sleeper.process().id();
  SnapshotHandle store = NVTAPI_CreatePerProcessSnapshot(child);
  ASSERT_NE(store, noSnapshot()) << lastError();
  const auto threads =
      readAll<PerProcessEntry>(store, NVTAPI_PerProcessFirst, NVTAPI_PerProcessNext);
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads[0].words[0], child);
  // A store of another kind is no store for these readers.
  ProcessEntry process;
  EXPECT_FALSE(NVTAPI_ProcessFirst(store, &process, 0));
  EXPECT_EQ(lastError(), err::kInvalidParameter);
  EXPECT_TRUE(NVTAPI_ClosePerProcessSnapshot(store));
  EXPECT_EQ(NVTAPI_CreatePerProcessSnapshot(0), noSnapshot());
  EXPECT_EQ(NVTAPI_CreatePerProcessSnapshot(0xFFFFFFFFu), noSnapshot());

  // The network interfaces: the loopback one by its index.
  store = NVTAPI_CreateNamedSnapshot();
  ASSERT_NE(store, noSnapshot()) << lastError();
  const auto interfaces = readAll<NamedEntry>(store, NVTAPI_NamedFirst, NVTAPI_NamedNext);
  EXPECT_TRUE(NVTAPI_CloseNamedSnapshot(store));
  std::ifstream index("/sys/class/net/lo/ifindex");
  DWORD loopback = 0;
  ASSERT_TRUE(index >> loopback);
  const auto lo = std::find_if(interfaces.begin(), interfaces.end(), [](const NamedEntry& entry) {
    return std::u16string_view(entry.name) == u"lo";
  });
  ASSERT_NE(lo, interfaces.end());
  DWORD word = 0;
  std::memcpy(&word, lo->head, 4);
  EXPECT_EQ(word, loopback);

  // The mounted file systems: "/" with its type, /proc with its last part at 1.
  store = NVTAPI_CreateAnsiPathSnapshot();
  ASSERT_NE(store, noSnapshot()) << lastError();
  const auto mounts = readAll<AnsiPathEntry>(store, NVTAPI_AnsiPathFirst, NVTAPI_AnsiPathNext);
  EXPECT_TRUE(NVTAPI_CloseAnsiPathSnapshot(store));
  const auto proc = std::find_if(mounts.begin(), mounts.end(), [](const AnsiPathEntry& entry) {
    return std::string_view(entry.path) == "/proc";
  });
  ASSERT_NE(proc, mounts.end());
  EXPECT_EQ(std::string_view(proc->name), "proc");
  EXPECT_EQ(proc->value12, 1);
  EXPECT_TRUE(std::any_of(mounts.begin(), mounts.end(), [](const AnsiPathEntry& entry) {
    return std::string_view(entry.path) == "/";
  }));

  // The installed services: an image path in its NT form comes back in its DOS form, its length
  // word raised, and its file's last-write time beside it.
  const std::filesystem::path image = m_root.path() / "svc-image";
  std::ofstream(image) << "x";
  std::filesystem::last_write_time(
      image, std::filesystem::file_time_type::clock::from_sys(
                 std::chrono::sys_seconds(std::chrono::seconds(1600000000))));
  const std::u16string ntImage = u"\\??\\" + platform::toUtf16(image.string());
  {
    auto key = platform::RegistryKey::create(
        platform::RootKey::LocalMachine,
        std::u16string_view(u"SYSTEM\\CurrentControlSet\\Services\\VgListProbe"));
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->key.setString(u"ImagePath", ntImage));
    ASSERT_TRUE(key->key.setDword(u"Start", 3));
  }
  store = NVTAPI_CreateWidePathSnapshot();
  ASSERT_NE(store, noSnapshot()) << lastError();
  const auto services = readAll<WidePathEntry>(store, NVTAPI_WidePathFirst, NVTAPI_WidePathNext);
  EXPECT_TRUE(NVTAPI_CloseWidePathSnapshot(store));
  const auto probe = std::find_if(services.begin(), services.end(), [](const WidePathEntry& e) {
    return std::u16string_view(e.second) == u"VgListProbe";
  });
  ASSERT_NE(probe, services.end());
  EXPECT_EQ(platform::toUtf8(probe->path), image.string());
  EXPECT_EQ(probe->words[2], 3u);
  EXPECT_EQ(probe->words[3], 1600000000u);
  // Raised by the converted length with its terminator less the NT length: the DOS length + 1.
  EXPECT_EQ(probe->words[5], image.string().size() + 1);

  // Every list set was closed in the driver, each with its own kind's close code.
  for (const char* close : {"50026", "50029", "50005", "50010"})
    EXPECT_EQ(logged(std::string("request 90004027 ") + close), 1u) << close;
}

}  // namespace
}  // namespace vg::engine::nvtapi
