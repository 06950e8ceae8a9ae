// CGdRpcClient bound to a scan server of the previous generation: requests carried out through
// the old interface's procedures, against the fake old server (in this process, and as its own
// program on a host root of its own reached over the pipe's TCP mapping).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <thread>

#include "common/task_records.h"
#include "engine/engcore/scan_records.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/os/thread.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/registry/registry.h"
#include "platform/rpc/runtime/client.h"
#include "platform/rpc/runtime/ndr.h"
#include "platform/rpc/runtime/nv_rpc_io.h"
#include "platform/rpc/runtime/server.h"
#include "protocol/server_info_records.h"
#include "rpc/all_config.h"
#include "rpc/client/gd_rpc_client.h"
#include "rpc/detail/pairing_keys.h"
#include "rpc/old/old_server.h"
#include "rpc/rpc_func_num.h"
#include "rpc/tests/record_bytes.h"
#include "rpc/tests/rpc_test_support.h"
#include "testing/old_scan_server/old_scan_server.h"
#include "testing/poll.h"

namespace vg::rpc {
namespace {

namespace prpc = platform::rpc;
using testing_support::FixedNameResolver;
using testing_support::mapPort;

using rpc::testing_support::linesOf;
using rpc::testing_support::putValue;
using rpc::testing_support::putWide;
using rpc::testing_support::valueAt;
using rpc::testing_support::wideAt;

// The old product key of this host root's store, as the fake old server in this process sees it.
platform::RegistryKey oldKey(std::u16string_view subkey) {
  // An empty subkey names the product key itself. The key is created when it is missing, so a bare
  // call such as oldKey(u"RealTimeScan") is enough to make it exist before a request opens it.
  std::u16string path = old::kOldProductKey;
  if (!subkey.empty()) path += u"\\" + std::u16string(subkey);
  return platform::RegistryKey::create(platform::RootKey::LocalMachine, path).value().key;
}

// The fake old server in this process on this host's pipe, with a hook that may answer a call in
// its place (a hostile or failing server) and a count of the registry keys left open.
class OldInterfaceTest : public ::testing::Test {
 protected:
  using Hook = std::function<std::optional<Expected<std::vector<BYTE>>>(WORD, std::span<const BYTE>)>;

  void SetUp() override {
    mapPort(5168);  // nothing listens there: the new interface does not answer
    // Default options: no drives, and a "Schedule" service that is not running yet. A test that
    // needs others calls start again, which replaces the server and binds the client anew.
    start({});
  }
  // The client lets go of its binding while the server still answers, and the server stops after
  // that. The thread that may have stopped the server already is joined later, in the destructor.
  void TearDown() override {
    m_client.BindingFree();
    if (m_server) m_server->stop();
  }

  // Replaces whatever server is running, then binds the client to the new one. The steps depend on
  // each other: the interface is registered before the pipe is listened on, and the pipe must be
  // there before CreateBinding looks for a server. Handle counters and m_hook are carried over,
  // not reset.
  void start(testing::OldScanServerOptions options) {
    if (m_server) m_server->stop();
    m_client.BindingFree();
    m_server = std::make_unique<prpc::RpcServer>();
    // The stop runs on a thread of its own, so the callback returns without waiting for it.
    // m_vanished is set after stop has returned, so a test that sees it true knows that the pipe
    // is no longer served.
    options.vanish = [this] {
      m_vanisher = std::thread([this] {
        m_server->stop();
        m_vanished = true;
      });
    };
    m_old = std::make_unique<testing::OldScanServer>(std::move(options));
    ASSERT_TRUE(m_server->registerInterface(
        prpc::oldRpcInterface(), prpc::kOldRpcProcedureCount,
        [this](WORD opnum, std::span<const BYTE> stub, const prpc::CallContext&) {
          // The hook sees a call before the fake server does. An answer from it is returned as it
          // is, so the fake server neither acts on nor records the call and the counters below
          // stay unchanged; nullopt lets the call through.
          if (m_hook) {
            if (auto answer = m_hook(opnum, stub)) return *answer;
          }
          auto reply = m_old->handle(opnum, stub);
          if (reply && opnum == old::proc::kRegCloseKey) --m_openKeys;
          // The first word of the reply is taken as the handle. A refused open answers 0 there and
          // is not counted, because no close will follow it; a reply too short to hold the word
          // counts as 0 too.
          if (reply && (opnum == old::proc::kRegOpenKey || opnum == old::proc::kRegCreateKey)) {
            platform::rpc::NdrReader reader(*reply);
            if (reader.u32().valueOr(0) != 0) ++m_openKeys;
          }
          // Service handles are counted the same way, with the manager's handle and a service's
          // handle in one number: opening both gives 2, and two closes bring it back to 0.
          if (reply && (opnum == old::proc::kOpenServiceManager || opnum == old::proc::kOpenService)) {
            platform::rpc::NdrReader reader(*reply);
            if (reader.u32().valueOr(0) != 0) ++m_openServices;
          }
          if (reply && opnum == old::proc::kCloseService) --m_openServices;
          return reply;
        }));
    ASSERT_TRUE(m_server->listen(prpc::Protseq::NamedPipe, u"\\pipe\\kobrawel"));
    ASSERT_EQ(m_client.CreateBinding(u"", 0, 0), 0);
    // The tests below mean nothing in another mode: the requests have to be translated into calls
    // of the old procedures, not sent as they are.
    ASSERT_EQ(m_client.mode(), kRpcModeOld);
  }
  // Destroying a std::thread that is still joinable ends the process, so the vanisher is joined
  // here. The destructor body runs before the members go, so the server that the thread is
  // stopping still exists.
  ~OldInterfaceTest() override {
    if (m_vanisher.joinable()) m_vanisher.join();
  }

  // The buffer is request and reply in one: the client writes the answer over the bytes it was
  // given. Requests that take no buffer call m_client.IO directly with nullptr and 0.
  DWORD io(DWORD code, std::vector<BYTE>& buffer) {
    return m_client.IO(code, buffer.data(), static_cast<DWORD>(buffer.size()));
  }

  // Members are destroyed in reverse order, so the host root declared first outlasts the server
  // and the client that work on its registry and files. In the same way the resolver outlasts the
  // scope that installs it.
  vg::testing::TempHostRoot m_root;
  FixedNameResolver m_resolver;
  platform::ScopedResolver m_scopedResolver{m_resolver};
  std::unique_ptr<prpc::RpcServer> m_server;
  std::unique_ptr<testing::OldScanServer> m_old;
  std::thread m_vanisher;
  std::atomic<bool> m_vanished{false};  // the server stopped after its last job
  // Empty unless a test sets it; the handler reads it at each call, so it may be set after the
  // server has started.
  Hook m_hook;
  // Opened less closed. A test that ends with 0 here has shown that the client closed the keys it
  // opened, on its failing paths as well.
  std::atomic<int> m_openKeys{0};
  std::atomic<int> m_openServices{0};
  CGdRpcClient m_client;
};

TEST_F(OldInterfaceTest, RoutingByGroup) {
  // The fill pattern shows whether a refused request wrote into the caller's buffer: after each
  // case the 64 bytes must still be 0xAB.
  std::vector<BYTE> buffer(64, 0xAB);
  const struct {
    DWORD code;
    DWORD result;
  } cases[] = {
      {0x10001, err::kRpcCannotSupport},   // log group: none on old servers
      {0x50001, err::kRpcCannotSupport},   // outbreak policies
      {0x1F0001, 0},                       // the agent connect: nothing to send
      {0x1F0002, err::kRpcCannotSupport},
      {0x20013, err::kRpcCannotSupport},   // unlisted remote-file code
      {0x3FFFF, err::kRpcCannotSupport},   // unlisted engine code
      {0xA0031, err::kRpcCannotSupport},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(io(c.code, buffer), c.result) << std::hex << c.code;
    EXPECT_EQ(buffer, std::vector<BYTE>(64, 0xAB)) << std::hex << c.code;
  }
  // Code 0 with no buffer at all is answered 0 and not treated as an unknown code.
  EXPECT_EQ(m_client.IO(0, nullptr, 0), 0u);
  // The current bundle is not emulated: its list requests go out, the bundle itself is refused.
  std::vector<BYTE> bundle(allConfigExLength(1));
  EXPECT_EQ(io(0xA0022, bundle), err::kRpcCannotSupport);
}

TEST_F(OldInterfaceTest, FilesGoThroughTheOldFileProcedures) {
  const auto folder = m_root.path() / "files";
  std::filesystem::create_directories(folder / "sub");
  const auto local = m_root.path() / "local.bin";
  std::string content(10000, 'x');
  // The letters repeat every 26 bytes, so a piece that is lost or put in the wrong place changes
  // the comparison, unless it moves by a multiple of 26. The 10000 bytes are 384 whole alphabets
  // (9984) and 16 letters more, so the last piece is a partial one.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
  std::ofstream(local, std::ios::binary) << content;

  // Two path fields of 520 bytes, 260 UTF-16 units each: the server's file at 0 and the client's
  // file at 520. The download below keeps the first and replaces the second, so the same record
  // serves both directions.
  std::vector<BYTE> pair(sizeof(RPCPARAM_OS_FilePair), 0);
  putWide(pair, 0, platform::toUtf16((folder / "up.bin").string()));
  putWide(pair, 520, platform::toUtf16(local.string()));
  ASSERT_EQ(io(RPCFN_OS_UploadFile, pair), 0u);
  std::ifstream uploaded(folder / "up.bin", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(uploaded), {}), content);

  putWide(pair, 520, platform::toUtf16((m_root.path() / "down.bin").string()));
  ASSERT_EQ(io(RPCFN_OS_DownloadAndDeleteFile, pair), 0u);
  std::ifstream downloaded(m_root.path() / "down.bin", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(downloaded), {}), content);
  EXPECT_FALSE(std::filesystem::exists(folder / "up.bin"));

  // Deleting a file that is not there still answers 0.
  std::vector<BYTE> path(520, 0);
  putWide(path, 0, platform::toUtf16((folder / "missing").string()));
  EXPECT_EQ(io(RPCFN_OS_DeleteFile, path), 0u);

  // A listing, and the folder walk that skips files.
  std::ofstream(folder / "a.txt") << "a";
  // A search handle of 4 bytes, then a 592-byte find record whose name field begins at 44. The
  // pattern goes in at the start of the record and the first match comes back over it, while the
  // handle stays in front for the following calls.
  std::vector<BYTE> find(4 + 592, 0);
  putWide(find, 4, platform::toUtf16((folder / "*").string()));
  ASSERT_EQ(io(RPCFN_OS_FindFirstFile, find), 0u);
  // A set, because the order in which a folder is listed is not part of what is checked. It also
  // shows that "." and ".." are not reported, as they would appear as extra names.
  std::set<std::u16string> names{wideAt(find, 4 + 44)};
  while (io(RPCFN_OS_FindNextFile, find) == 0) names.insert(wideAt(find, 4 + 44));
  EXPECT_EQ(names, (std::set<std::u16string>{u"a.txt", u"sub"}));
  // 18 is the Win32 code for no more files. The loop has already run into the end once, and asking
  // again must give the same answer.
  EXPECT_EQ(io(RPCFN_OS_FindNextFile, find), 18u);
  EXPECT_EQ(io(RPCFN_OS_FindClose, find), 0u);

  std::vector<BYTE> folders(4 + 592, 0);
  putWide(folders, 4, platform::toUtf16((folder / "*").string()));
  ASSERT_EQ(io(RPCFN_OS_FindFirstFolder, folders), 0u);
  EXPECT_EQ(wideAt(folders, 4 + 44), u"sub");
  EXPECT_EQ(io(RPCFN_OS_FindNextFolder, folders), 18u);

  std::vector<BYTE> none(4 + 592, 0);
  putWide(none, 4, platform::toUtf16((folder / "*.none").string()));
  // A pattern that matches nothing is not an error: the status is 0 and the handle is 0xFFFFFFFF.
  // A caller has to look at the handle before it reads the record.
  EXPECT_EQ(io(RPCFN_OS_FindFirstFile, none), 0u);
  EXPECT_EQ(valueAt<DWORD>(none, 0), 0xFFFFFFFFu);
}

TEST_F(OldInterfaceTest, Drives) {
  std::vector<BYTE> count(4);
  EXPECT_EQ(io(RPCFN_OS_GetDriveCount, count), 0xFFFFFFFFu);  // no drive strings

  testing::OldScanServerOptions options;
  options.drives = {{'C', "/"}, {'D', m_root.path()}};
  start(std::move(options));
  ASSERT_EQ(io(RPCFN_OS_GetDriveCount, count), 0u);
  EXPECT_EQ(valueAt<DWORD>(count, 0), 2u);

  // Room for three records of 44 bytes with two drives present. Byte 88 is the first of the third
  // record, so its fill value shows where writing stopped.
  std::vector<BYTE> list(44 * 3, 0xEE);
  ASSERT_EQ(io(RPCFN_OS_GetDriveList, list), 0u);
  EXPECT_EQ(wideAt(list, 0), u"C:\\");
  EXPECT_EQ(valueAt<DWORD>(list, 40), 3u);
  EXPECT_EQ(wideAt(list, 44), u"D:\\");
  EXPECT_EQ(list[88], 0xEE);  // only as many records as there are drives
  // A list that is too short for the drives is cut to whole records and still succeeds: 44 bytes
  // hold one record, so C: comes back alone.
  std::vector<BYTE> oneRecord(44);
  ASSERT_EQ(io(RPCFN_OS_GetDriveList, oneRecord), 0u);
  EXPECT_EQ(wideAt(oneRecord, 0), u"C:\\");

  // Each string takes 8 bytes: three characters and their terminator, two bytes each. Both strings
  // and the final terminator need 18 bytes, so 20 are enough, while the 8 bytes of the next
  // request are refused instead of being cut.
  std::vector<BYTE> strings(20, 0);
  ASSERT_EQ(io(RPCFN_OS_GetLogicalDriveStrings, strings), 0u);
  EXPECT_EQ(wideAt(strings, 0), u"C:\\");
  EXPECT_EQ(wideAt(strings, 8), u"D:\\");
  std::vector<BYTE> small(8, 0);
  EXPECT_EQ(io(RPCFN_OS_GetLogicalDriveStrings, small), err::kInsufficientBuffer);
}

TEST_F(OldInterfaceTest, RepliesLongerThanAskedAreRefused) {
  // A hostile old server answers more drive strings and file bytes than were asked for.
  m_hook = [](WORD opnum, std::span<const BYTE> stub) -> std::optional<Expected<std::vector<BYTE>>> {
    prpc::NdrWriter writer;
    if (opnum == old::proc::kLogicalDriveStrings) {
      const DWORD asked = prpc::NdrReader(stub).u32().valueOr(0);
      // Eight characters more than the client asked for, at two bytes each, with the array's own
      // length and the returned count agreeing. The reply is well formed, so the client has to
      // notice the excess by comparing it with its own request.
      std::vector<BYTE> strings((asked + 8) * 2, 'C');
      writer.conformantVaryingArray(strings, static_cast<DWORD>(strings.size()));
      writer.u32(asked + 8);
      return writer.take();
    }
    if (opnum == old::proc::kReadFile) {
      // 5000 bytes whatever length the request named, again with matching counts and with a
      // success result behind them.
      std::vector<BYTE> data(5000, 'x');
      writer.conformantVaryingArray(data, 5000);
      writer.u32(5000);
      writer.u32(1);
      return writer.take();
    }
    return std::nullopt;
  };
  // The client is told of 16 bytes and the 8 behind them are a guard. They must still be 0x11
  // afterwards, which shows that the longer reply was refused before it was copied.
  std::vector<BYTE> guarded(16 + 8, 0x11);
  EXPECT_EQ(m_client.IO(RPCFN_OS_GetLogicalDriveStrings, guarded.data(), 16),
            err::kRpcCallFailed);
  EXPECT_EQ(std::vector<BYTE>(guarded.begin() + 16, guarded.end()), std::vector<BYTE>(8, 0x11));
  std::vector<BYTE> count(4);
  // The count is derived from the same drive strings, so the oversized reply makes it fail too,
  // with this error and not the 0xFFFFFFFF given when there are no drives.
  EXPECT_EQ(io(RPCFN_OS_GetDriveCount, count), err::kRpcCallFailed);
  std::vector<BYTE> block(kFileDataOldBytes, 0);
  EXPECT_EQ(io(RPCFN_OS_ReadFile, block), err::kRpcCallFailed);
}

TEST_F(OldInterfaceTest, RealTimeSettingsInTheOldLayout) {
  auto realTime = oldKey(u"RealTimeScan");
  ASSERT_TRUE(realTime.setDword(u"OnOff", 1));
  ASSERT_TRUE(realTime.setDword(u"FileType", 0));
  ASSERT_TRUE(realTime.setDword(u"ZipFile", 1));
  ASSERT_TRUE(realTime.setDword(u"Reads", 1));
  ASSERT_TRUE(realTime.setDword(u"Writes", 0));
  ASSERT_TRUE(realTime.setString(u"Ext", u"EXE,COM"));
  ASSERT_TRUE(realTime.setString(u"MoveDir", u"/quarantine"));
  ASSERT_TRUE(realTime.setDword(u"Action", 2));
  ASSERT_TRUE(realTime.setDword(u"CleanFailAction", 1));

  std::vector<BYTE> record(sizeof(engine::STRUCT_RealTimeConfigInfo));
  ASSERT_EQ(io(0x30003, record), 0u);
  engine::STRUCT_RealTimeConfigInfo info;
  std::memcpy(&info, record.data(), sizeof info);
  EXPECT_EQ(info.bEnableRealTimeScan, 1);
  EXPECT_EQ(info.bScanAllFileTypes, 1);  // stored inverted
  EXPECT_EQ(info.bScanCompressFile, 1);
  // "Reads" alone gives 2. Together with "Writes" the value is 3, as the write-back below relies
  // on, so "Writes" contributes 1.
  EXPECT_EQ(info.dwScanDirection, 2u);
  // The old key separates extensions with commas and the record with points; the conversion is
  // made in both directions.
  EXPECT_EQ(wideAt(record, 1080), u"EXE.COM");
  EXPECT_EQ(wideAt(record, 28), u"/quarantine");
  EXPECT_EQ(wideAt(record, 28 + 522), platform::toUtf16(platform::homeDir().string()) + u"\\temp");
  // No "RenameExt" was set, so the default is filled in. The record holds it without a point, and
  // the write-back below stores it with one, as ".VIR".
  EXPECT_STREQ(info.structGlobalInfo.sRenameActionExtentionName, "VIR");
  // "Action" 2 is action 1 (delete) with flags 3; clean failure 1 is rename.
  EXPECT_EQ(info.structActionInfo.dwActionForBoot, 3u);
  EXPECT_EQ(info.structActionInfo.dwActionForFile, engine::kScanActionDelete);
  EXPECT_EQ(info.structActionInfo.dwActionOnCleanFailForFile, engine::kScanActionRename);
  EXPECT_EQ(info.dwDecompressLayer, 1u);
  EXPECT_EQ(info.bScanFloppyAtStartUp, 0);

  // Written back: the comma returns, action 1 is stored as 2, and both directions are set.
  info.dwScanDirection = 3;
  info.bScanAllFileTypes = 0;
  // Clean goes out as the old number 4. Together with the other tests, the old numbers seen here
  // are 0 for move, 1 for rename, 2 for delete and 4 for clean.
  info.structActionInfo.dwActionForFile = engine::kScanActionClean;
  std::memcpy(record.data(), &info, sizeof info);
  putWide(record, 1080, u"DOC.XLS");
  ASSERT_EQ(io(0x30004, record), 0u);
  EXPECT_EQ(realTime.stringValue(u"Ext").value(), u"DOC,XLS");
  EXPECT_EQ(realTime.dwordValue(u"Action").value(), 4u);
  EXPECT_EQ(realTime.dwordValue(u"Writes").value(), 1u);
  EXPECT_EQ(realTime.dwordValue(u"FileType").value(), 1u);
  EXPECT_EQ(realTime.stringValue(u"RenameExt").value(), u".VIR");

  std::vector<BYTE> none;
  // The switch requests carry no buffer: 0x30001 turns "OnOff" to 0 and 0x30002 back to 1.
  ASSERT_EQ(m_client.IO(0x30001, nullptr, 0), 0u);
  EXPECT_EQ(realTime.dwordValue(u"OnOff").value(), 0u);
  ASSERT_EQ(m_client.IO(0x30002, nullptr, 0), 0u);
  EXPECT_EQ(realTime.dwordValue(u"OnOff").value(), 1u);

  // Without "Action" the read fails with the old server's error.
  ASSERT_TRUE(realTime.deleteValue(u"Action"));
  EXPECT_EQ(io(0x30003, record), err::kFileNotFound);
  // This covers the failed read just above as well: the key opened for it has been closed although
  // the record could not be completed.
  EXPECT_EQ(m_openKeys.load(), 0);
}

TEST_F(OldInterfaceTest, ManualScanRunsAndReportsThroughTheOldEngine) {
  auto manual = oldKey(u"ManualScan");
  ASSERT_TRUE(manual.setDword(u"DriveDir", 1));
  ASSERT_TRUE(manual.setDword(u"Action", 0));
  std::vector<BYTE> record(1688, 0xCD);
  ASSERT_EQ(io(0x30005, record), 0u);
  EXPECT_EQ(valueAt<DWORD>(record, 1612), 0u);  // "DriveDir" 1: folders, not every drive
  EXPECT_EQ(valueAt<DWORD>(record, 8), engine::kScanActionMove);
  // "CleanFailAction" was never set. A missing value counts as the old number 0, which is move.
  EXPECT_EQ(valueAt<DWORD>(record, 20), engine::kScanActionMove);  // missing: old 0
  EXPECT_EQ(record[1620], 0xCD);  // the enhanced part is not touched

  std::vector<BYTE> handle(8, 0);
  ASSERT_EQ(io(0x3000D, handle), 0u);
  EXPECT_EQ(valueAt<std::uint64_t>(handle, 0), 1u);
  ASSERT_EQ(m_client.IO(0x30007, nullptr, 0), 0u);
  ASSERT_EQ(m_client.IO(0x30009, nullptr, 0), 0u);
  std::vector<std::string> calls;
  // The file holds one line per recorded call, the procedure number and its argument. How often
  // the monitor polls depends on timing, so its lines are left out before the order of the others
  // is compared.
  for (const auto& line : linesOf(testing::oldScanServerCallsFile())) {
    if (line != "17 ManualScan") calls.push_back(line);  // the scan's monitor polls meanwhile
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"13 ManualScan", "14 ManualScan", "16 ManualScan"}));

  auto test = platform::RegistryKey::create(platform::RootKey::LocalMachine,
                                            testing::kOldScanServerTestKey)
                  .value()
                  .key;
  // The words do not come back in their own order: the two 40s land at 20 and 24, but the fifth
  // word, 5, lands at 28 and the fourth, 2, at 32.
  const DWORD words[6] = {40, 40, 0, 2, 5, 0};
  ASSERT_TRUE(test.setBinary(u"ScanStatus", {reinterpret_cast<const BYTE*>(words), 24}));
  std::vector<BYTE> status(36, 0);
  ASSERT_EQ(io(0x3000E, status), 0u);
  EXPECT_EQ(valueAt<DWORD>(status, 16), 1u);
  EXPECT_EQ(valueAt<DWORD>(status, 20), 40u);
  EXPECT_EQ(valueAt<DWORD>(status, 24), 40u);
  EXPECT_EQ(valueAt<DWORD>(status, 28), 5u);
  EXPECT_EQ(valueAt<DWORD>(status, 32), 2u);

  // A scan procedure that answers 0 (boolean failure) gives 1726.
  m_hook = [](WORD opnum, std::span<const BYTE>) -> std::optional<Expected<std::vector<BYTE>>> {
    // Just the resume call is answered here; the monitor's status polls, which may arrive at the
    // same time, still reach the fake server.
    if (opnum != old::proc::kResumeScan) return std::nullopt;
    prpc::NdrWriter writer;
    writer.u32(0);
    return writer.take();
  };
  EXPECT_EQ(m_client.IO(0x30008, nullptr, 0), err::kRpcCallFailed);
}

TEST_F(OldInterfaceTest, ExclusionListsAreValueNames) {
  // The three lists share one behaviour and differ in their codes and subkey. When barePath is
  // set, the add request has its path at 0; otherwise the path follows a 4-byte word.
  const struct {
    DWORD add, get, remove, clear;
    const char16_t* subkey;
    bool barePath;
  } lists[] = {
      {0x30023, 0x30024, 0x30025, 0x3002C, u"ExceptionDirectory", false},
      {0x30026, 0x30027, 0x30028, 0x3002D, u"Notification\\Common\\FileExceptions", false},
      {0x30029, 0x3002A, 0x3002B, 0x3002E, u"DenyWrite", true},
  };
  for (const auto& list : lists) {
    for (const char16_t* path : {u"/data/a", u"/data/b", u"/data/c"}) {
      std::vector<BYTE> item(532, 0);
      putWide(item, list.barePath ? 0 : 4, path);
      ASSERT_EQ(io(list.add, item), 0u) << std::hex << list.add;
    }
    // An entry is a value whose name is the path itself and whose data is the number 0, so the
    // same path cannot be held twice in one key.
    EXPECT_EQ(oldKey(list.subkey).dwordValue(u"/data/b").value(), 0u);
    std::vector<BYTE> item(532, 0);
    // The word at 0 is an index that counts from 1, and the path comes back at 4. With three
    // entries, 2 gives "/data/b" and 4 is past the end.
    putValue<DWORD>(item, 0, 2);
    ASSERT_EQ(io(list.get, item), 0u);
    EXPECT_EQ(wideAt(item, 4), u"/data/b");
    putValue<DWORD>(item, 0, 4);
    EXPECT_EQ(io(list.get, item), err::kNoMoreItems);

    // Removal takes the bare path at 0 for all three lists, whatever form the add request had.
    std::vector<BYTE> bare(520, 0);
    putWide(bare, 0, u"/data/a");
    ASSERT_EQ(io(list.remove, bare), 0u);
    // Positions are not fixed: once "/data/a" is gone, the next entry moves up and index 1 names
    // "/data/b". A caller that removes while it walks the list has to allow for this.
    putValue<DWORD>(item, 0, 1);
    ASSERT_EQ(io(list.get, item), 0u);
    EXPECT_EQ(wideAt(item, 4), u"/data/b");
    ASSERT_EQ(m_client.IO(list.clear, nullptr, 0), 0u);
    EXPECT_EQ(io(list.get, item), err::kNoMoreItems);
  }
  EXPECT_EQ(m_openKeys.load(), 0);
}

TEST_F(OldInterfaceTest, AlertChannelsAndMessageTexts) {
  auto notification = oldKey(u"Notification\\Common");
  std::vector<BYTE> mask(4, 0);
  putValue<DWORD>(mask, 0, 4);  // the pager alone
  ASSERT_EQ(io(0x30510, mask), 0u);
  EXPECT_EQ(notification.dwordValue(u"Pager").value(), 1u);
  EXPECT_EQ(notification.dwordValue(u"MessageBox").value(), 0u);
  ASSERT_EQ(io(0x30511, mask), 0u);
  // 4 was written and 0x24 is read: the bit 0x20 is reported in addition to the channels that were
  // switched on. The same bit makes 0x3F of 31 and 0x21 of 1 in the tests further down.
  EXPECT_EQ(valueAt<DWORD>(mask, 0), 0x24u);

  ASSERT_TRUE(notification.setString(u"PrinterText", u"printer text"));
  // Filled with 0x55 so that an empty text can be told from an untouched one: the terminator at 4
  // has to be written.
  std::vector<BYTE> message(4 + 1024, 0x55);
  putValue<DWORD>(message, 0, 1);
  ASSERT_EQ(io(0x3050D, message), 0u);
  EXPECT_EQ(wideAt(message, 4), u"");  // the pager has no text

  // These channels replace the pager instead of being added to it. With a channel on that has a
  // text, the read now finds the one stored as "PrinterText".
  putValue<DWORD>(mask, 0, 2 | 16);
  ASSERT_EQ(io(0x30510, mask), 0u);
  ASSERT_EQ(io(0x3050D, message), 0u);
  EXPECT_EQ(wideAt(message, 4), u"printer text");

  // The word at 0 selects which message is meant. Here 1 is accepted, and 2 is refused with 120,
  // the Win32 code for a function that is not supported.
  putValue<DWORD>(message, 0, 2);
  EXPECT_EQ(io(0x3050D, message), 120u);
  putValue<DWORD>(message, 0, 1);
  putWide(message, 4, u"one text for all");
  // One text is stored for several channels at once, also for one that is off: "MessageText"
  // belongs to the message box, bit 1, which is not in the mask 2 | 16.
  ASSERT_EQ(io(0x3050C, message), 0u);
  EXPECT_EQ(notification.stringValue(u"SNMPText").value(), u"one text for all");
  EXPECT_EQ(notification.stringValue(u"MessageText").value(), u"one text for all");
}

TEST_F(OldInterfaceTest, KeysAreClosedWhenAStepFails) {
  // The key must exist, so that the request gets as far as writing values and does not fail
  // earlier.
  oldKey(u"RealTimeScan");
  // The old server refuses the third value written.
  std::atomic<int> writes{0};
  m_hook = [&](WORD opnum, std::span<const BYTE>) -> std::optional<Expected<std::vector<BYTE>>> {
    // The test of the procedure comes first, so ++writes counts value writes alone. Writes one and
    // two pass, the third is answered with access denied, and a later one would pass again.
    if (opnum != old::proc::kRegSetValue || ++writes != 3) return std::nullopt;
    prpc::NdrWriter writer;
    writer.u32(err::kAccessDenied);
    return writer.take();
  };
  std::vector<BYTE> record(sizeof(engine::STRUCT_RealTimeConfigInfo), 0);
  EXPECT_EQ(io(0x30004, record), err::kAccessDenied);
  EXPECT_EQ(m_openKeys.load(), 0);
  // The record is all zero. Its "all file types" flag of 0 is stored inverted, which is why the
  // value is 1.
  EXPECT_EQ(oldKey(u"RealTimeScan").dwordValue(u"FileType").value(), 1u);  // written before stay
}

TEST_F(OldInterfaceTest, ServerInformationFromTheOldKey) {
  auto product = oldKey(u"");
  ASSERT_TRUE(product.setString(u"Version", u"4.12"));
  ASSERT_TRUE(product.setString(u"Home Directory", u"/opt/old"));
  auto realTime = oldKey(u"RealTimeScan");
  ASSERT_TRUE(realTime.setDword(u"OnOff", 1));
  ASSERT_TRUE(realTime.setDword(u"Reads", 1));
  ASSERT_TRUE(realTime.setDword(u"Writes", 1));
  // The 0x77 fill makes the zero fields meaningful: dwReserved and Last are 0 because the client
  // wrote them, not because nobody touched them.
  std::vector<BYTE> buffer(sizeof(protocol::ServerInfoRecord), 0x77);
  ASSERT_EQ(io(0xA0006, buffer), 0u);
  protocol::ServerInfoRecord info;
  std::memcpy(&info, buffer.data(), sizeof info);
  EXPECT_EQ(info.dwReserved, 0u);
  // The key holds no pattern, engine or system version, so fixed texts stand in: "000", "0.0" and
  // "NT " with nothing after it.
  EXPECT_STREQ(info.Ptn, "000");
  EXPECT_STREQ(info.Prog, "4.12");
  // "Reads" gives 2 and "Writes" 1, as in the real-time record.
  EXPECT_EQ(info.RTDir, 3u);
  EXPECT_STREQ(info.Eng, "0.0");
  EXPECT_STREQ(info.szHomeDirectory, "/opt/old");
  EXPECT_STREQ(info.szOSVersion, "NT ");
  EXPECT_EQ(info.Reserved2, 0x7FFFFFFFu);
  EXPECT_EQ(info.Last, 0u);

  std::vector<BYTE> name(64, 0);
  ASSERT_EQ(io(0xA000A, name), 0u);
  EXPECT_EQ(wideAt(name, 0), platform::toUtf16(detail::localComputerName()));
}

TEST_F(OldInterfaceTest, ManualScanFoldersAreDirValues) {
  auto folders = oldKey(u"ManualScan\\DriveDir");
  // "DIR" is the number of plain folders, named DIR0, DIR1 and so on. "DIRSUB" does the same for
  // folders that are scanned with their subfolders.
  ASSERT_TRUE(folders.setDword(u"DIR", 2));
  ASSERT_TRUE(folders.setString(u"DIR0", u"/a"));
  ASSERT_TRUE(folders.setString(u"DIR1", u"/b"));
  ASSERT_TRUE(folders.setDword(u"DIRSUB", 2));
  ASSERT_TRUE(folders.setString(u"DIRSUB1", u"/c"));  // DIRSUB0 cannot be read: skipped
  std::vector<BYTE> sizeWord(4);
  ASSERT_EQ(io(0x3000A, sizeWord), 0u);
  // The size is worked out from the two counts, 2 + 2 entries of 528 bytes and a head of 8, which
  // is 2120. The entry that cannot be read is included, so this is an upper bound for the buffer.
  EXPECT_EQ(valueAt<DWORD>(sizeWord, 0), 4 * 528 + 8u);

  std::vector<BYTE> list(4 * 528 + 8, 0);
  ASSERT_EQ(io(0x3000B, list), 0u);
  // The size word in the reply tells the length actually used, 3 * 528 + 8 = 1592, which is less
  // than the buffer that was sent.
  EXPECT_EQ(valueAt<DWORD>(list, 0), 3 * 528 + 8u);
  EXPECT_EQ(valueAt<DWORD>(list, 4), 3u);
  const struct {
    const char16_t* folder;
    DWORD sub;
  } expected[] = {{u"/a", 0}, {u"/b", 0}, {u"/c", 1}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(wideAt(list, 8 + i * 528), expected[i].folder);
    // The last word of each 528-byte item is 1 for a folder that came from the DIRSUB values.
    EXPECT_EQ(valueAt<DWORD>(list, 8 + i * 528 + 524), expected[i].sub);
  }
  // 536 bytes have room for (536 - 8) / 528 = 1 item. The list is cut there and the request still
  // succeeds, so the caller learns from the count at 4 how many items it holds.
  std::vector<BYTE> small(528 + 8, 0);
  ASSERT_EQ(io(0x3000B, small), 0u);
  EXPECT_EQ(valueAt<DWORD>(small, 4), 1u);

  // Stored back in list order, numbered within each kind.
  std::vector<BYTE> stored(2 * 528 + 8, 0);
  putValue<DWORD>(stored, 0, 2 * 528 + 8);
  putValue<DWORD>(stored, 4, 2);
  putWide(stored, 8, u"/x");
  putValue<DWORD>(stored, 8 + 524, 1);
  putWide(stored, 8 + 528, u"/y");
  ASSERT_EQ(io(0x3000C, stored), 0u);
  // "/x" has the flag set and becomes the first DIRSUB value; "/y" has it clear and becomes the
  // first DIR value, although it is second in the list.
  EXPECT_EQ(folders.stringValue(u"DIRSUB0").value(), u"/x");
  EXPECT_EQ(folders.stringValue(u"DIR0").value(), u"/y");
  EXPECT_EQ(folders.dwordValue(u"DIR").value(), 1u);
  EXPECT_EQ(folders.dwordValue(u"DIRSUB").value(), 1u);
  // Storing a shorter list has to remove what is left of the longer one: DIR1 existed before and
  // must be gone.
  EXPECT_FALSE(folders.value(u"DIR1"));

  // A count far beyond the values reads no more than the list holds.
  ASSERT_TRUE(folders.setDword(u"DIR", 0xFFFFFFF0));
  ASSERT_EQ(io(0x3000B, small), 0u);
  EXPECT_EQ(valueAt<DWORD>(small, 4), 1u);
  // The size cannot be given for such a count: 0xFFFFFFF0 entries of 528 bytes do not fit into the
  // 32-bit answer, so the request fails instead of returning a wrapped number.
  EXPECT_EQ(io(0x3000A, sizeWord), err::kInvalidData);
}

TEST_F(OldInterfaceTest, TheFirstTaskRequestTurnsOldSchedulesIntoTasks) {
  auto scan = oldKey(u"PrescheduledScan0");
  ASSERT_TRUE(scan.setDword(u"Frequency", 2));
  ASSERT_TRUE(scan.setDword(u"Weekday", 6));
  ASSERT_TRUE(scan.setDword(u"Monthday", 12));
  ASSERT_TRUE(scan.setString(u"Time", u"13:45:00"));
  ASSERT_TRUE(scan.setDword(u"Action", 2));
  ASSERT_TRUE(scan.setString(u"Ext", u"EXE,DLL"));
  auto folders = oldKey(u"PrescheduledScan0\\DriveDir");
  ASSERT_TRUE(folders.setDword(u"DIR", 1));
  ASSERT_TRUE(folders.setString(u"DIR0", u"/srv"));
  auto update = oldKey(u"PrePatternUpdate");
  ASSERT_TRUE(update.setDword(u"ScheduleEnable", 0));
  ASSERT_TRUE(update.setDword(u"Frequency", 1));

  std::vector<BYTE> count(4);
  // Asking for the number of tasks is what triggers the conversion. The result is one task for the
  // scan schedule and one for the pattern update.
  ASSERT_EQ(io(0x30102, count), 0u);
  EXPECT_EQ(valueAt<DWORD>(count, 0), 2u);
  auto task = oldKey(u"Task\\OLDSRV_PrescheduledScan0");
  // The task keeps the name of the old schedule key it was made from, since the old server goes on
  // working with that key.
  EXPECT_EQ(task.stringValue(u"SchedulePointer").value(), u"PrescheduledScan0");
  EXPECT_EQ(task.dwordValue(u"TaskType").value(), 2u);
  common::structTaskScheduleInfo schedule;
  std::memcpy(&schedule, task.value(u"ScheduleInfo").value().data.data(), sizeof schedule);
  // "ScheduleEnable" is missing for the scan and counts as on. The pattern update has it set to 0
  // and comes out as not scheduled.
  EXPECT_EQ(schedule.bScheduled, 1u);
  EXPECT_EQ(schedule.wFrequency, 2);
  // The old weekday 6 is expected as 0, and the missing one of the pattern update further down as
  // 1, so the two records do not number the days alike.
  EXPECT_EQ(schedule.wWeekDay, 0);
  EXPECT_EQ(schedule.wDay, 12);
  EXPECT_EQ(schedule.wHour, 13);
  EXPECT_EQ(schedule.wMinute, 45);
  const auto item = task.value(u"TaskData1").value().data;
  // The item has the same 1688 bytes as the manual scan record of request 0x30005, with the
  // extensions at 1080 here too.
  ASSERT_EQ(item.size(), 1688u);
  EXPECT_EQ(wideAt(item, 1080), u"EXE.DLL");
  // One folder of 528 bytes and the list head of 8.
  EXPECT_EQ(task.dwordValue(u"TaskData2Size").value(), 528 + 8u);
  auto patternTask = oldKey(u"Task\\OLDSRV_PrePatternUpdate");
  EXPECT_EQ(patternTask.dwordValue(u"TaskType").value(), 4u);
  std::memcpy(&schedule, patternTask.value(u"ScheduleInfo").value().data.data(), sizeof schedule);
  EXPECT_EQ(schedule.bScheduled, 0u);
  EXPECT_EQ(schedule.wFrequency, 2);
  EXPECT_EQ(schedule.wWeekDay, 1);  // no weekday: Monday

  std::vector<BYTE> headers(4 + 3 * 196, 0);
  // The word at 0 is the room in headers when the request is sent and the number filled in when it
  // returns: 3 goes in, 2 comes back.
  putValue<DWORD>(headers, 0, 3);
  ASSERT_EQ(io(0x30103, headers), 0u);
  EXPECT_EQ(valueAt<DWORD>(headers, 0), 2u);
  // The headers come in the order of their names, not in the order of conversion checked above:
  // "PreP" sorts before "Pres".
  EXPECT_EQ(wideAt(headers, 4), u"OLDSRV_PrePatternUpdate");
  EXPECT_EQ(wideAt(headers, 4 + 196), u"OLDSRV_PrescheduledScan0");
  // Converted once: a second request finds the tasks as they are.
  ASSERT_TRUE(oldKey(u"PrescheduledScan1").setDword(u"Action", 0));
  ASSERT_EQ(io(0x30102, count), 0u);
  EXPECT_EQ(valueAt<DWORD>(count, 0), 2u);
  EXPECT_EQ(m_openKeys.load(), 0);
}

TEST_F(OldInterfaceTest, TasksKeepTheirItemsAndSchedules) {
  // Occupies the first old schedule key, so that the new task below has to take another one.
  ASSERT_TRUE(oldKey(u"PrescheduledScan0").setDword(u"Action", 1));
  // A task header of 196 bytes and a scan item of 1688 make 1884; the folder list with its head of
  // 8 and one 528-byte entry follows.
  constexpr std::size_t kRequest = 1884 + 8 + 528;
  std::vector<BYTE> request(kRequest, 0);
  putWide(request, 0, u"Nightly");
  ASSERT_EQ(io(0x30101, request), 0u);
  common::structTaskScheduleInfo schedule{1, 1, 0, 0, 2, 30, 0, 0};
  std::memcpy(request.data() + 196, &schedule, sizeof schedule);
  ASSERT_EQ(io(0x30106, request), 0u);

  std::vector<BYTE> item(kRequest, 0);
  putWide(item, 0, u"Nightly");
  // Offsets inside the item are counted from 196: the action is at 8 and the extensions are at
  // 1080, as in the manual scan record.
  putValue<DWORD>(item, 196 + 8, engine::kScanActionDelete);
  putWide(item, 196 + 1080, u"COM");
  putValue<DWORD>(item, 1884, 8 + 528);
  putValue<DWORD>(item, 1884 + 4, 1);
  putWide(item, 1884 + 8, u"/home");
  ASSERT_EQ(io(0x30109, item), 0u);
  // "PrescheduledScan0" is taken: the task runs from the next free old schedule key.
  auto task = oldKey(u"Task\\Nightly");
  EXPECT_EQ(task.stringValue(u"SchedulePointer").value(), u"PrescheduledScan1");
  EXPECT_EQ(oldKey(u"PrescheduledScan1").dwordValue(u"Action").value(), 2u);
  // The item is stored twice: as task data for reading it back, and as an old schedule key with
  // its folder values, which is the form used for the converted schedules too.
  EXPECT_EQ(oldKey(u"PrescheduledScan1\\DriveDir").stringValue(u"DIR0").value(), u"/home");

  std::vector<BYTE> back(kRequest, 0);
  putWide(back, 0, u"Nightly");
  ASSERT_EQ(io(0x30111, back), 0u);
  EXPECT_EQ(wideAt(back, 196 + 1080), u"COM");
  EXPECT_EQ(valueAt<DWORD>(back, 1884), 536u);
  EXPECT_EQ(valueAt<DWORD>(back, 1892), 1u);
  ASSERT_EQ(io(0x30107, back), 0u);
  EXPECT_EQ(valueAt<WORD>(back, 196 + 12), 30);
  // 0x30119 takes the number of an item, counted from 1, at 196 and answers its kind at 200. The
  // task has a single item of kind 2, so number 2 fails.
  putValue<DWORD>(back, 196, 1);
  ASSERT_EQ(io(0x30119, back), 0u);
  EXPECT_EQ(valueAt<DWORD>(back, 200), 2u);
  putValue<DWORD>(back, 196, 2);
  EXPECT_EQ(io(0x30119, back), err::kRpcCallFailed);

  putValue<DWORD>(back, 196, 4);
  EXPECT_EQ(io(0x30118, back), err::kRpcCallFailed);  // not the task's item
  // Removal names the item by its kind, not by its number. Kind 2 matches, and with the task data
  // the old schedule key that was created for it disappears, so the old server will not run it any
  // more.
  putValue<DWORD>(back, 196, 2);
  ASSERT_EQ(io(0x30118, back), 0u);
  EXPECT_FALSE(task.value(u"TaskData1"));
  EXPECT_FALSE(platform::RegistryKey::open(platform::RootKey::LocalMachine,
                                           std::u16string(old::kOldProductKey) +
                                               u"\\PrescheduledScan1"));
  ASSERT_EQ(io(0x30104, back), 0u);
  EXPECT_FALSE(platform::RegistryKey::open(platform::RootKey::LocalMachine,
                                           std::u16string(old::kOldProductKey) + u"\\Task\\Nightly"));
  EXPECT_EQ(io(0x30105, back), err::kRpcCannotSupport);
  EXPECT_EQ(m_openKeys.load(), 0);
}

TEST_F(OldInterfaceTest, AlertSubRecordsAtTheirOffsets) {
  auto notification = oldKey(u"Notification\\Common");
  ASSERT_TRUE(notification.setMultiString(u"Server", {u"ADMIN1", u"ADMIN2"}));
  ASSERT_TRUE(notification.setString(u"SMTPMailServer", u"mail.example"));
  ASSERT_TRUE(notification.setString(u"SMTPTo", u"a@example\r\nb@example"));
  ASSERT_TRUE(notification.setDword(u"PagerPort", 3));
  ASSERT_TRUE(notification.setString(u"PagerNumber", u"555"));
  std::vector<BYTE> mask(4, 0);
  // All five channels on, 31. With the extra bit 0x20 the read further down gives 0x3F.
  putValue<DWORD>(mask, 0, 1 | 2 | 4 | 8 | 16);
  ASSERT_EQ(io(0x30510, mask), 0u);

  // The printer password is kept enciphered and read back plain.
  std::vector<BYTE> printer(1390, 0);
  putWide(printer, 0, u"printuser");
  putWide(printer, 98, u"s3cret");
  putWide(printer, 356, u"LaserOne");
  ASSERT_EQ(io(0x30500, printer), 0u);
  const std::u16string stored = notification.stringValue(u"PrinterPassword").value();
  EXPECT_EQ(stored.rfind(u"!CRYPT!", 0), 0u);
  EXPECT_EQ(stored.find(u"s3cret"), std::u16string::npos);

  // The whole record is filled with 0xEE first, so a text that ends properly shows that its
  // terminator was written.
  std::vector<BYTE> all(19436, 0xEE);
  ASSERT_EQ(io(0x30501, all), 0u);
  EXPECT_EQ(valueAt<DWORD>(all, 0), 0x3Fu);
  EXPECT_EQ(wideAt(all, 4), u"ADMIN1");
  // The names lie one behind the other, each with its terminator: "ADMIN1" takes 7 units, so the
  // next one starts 14 bytes on.
  EXPECT_EQ(wideAt(all, 4 + 14), u"ADMIN2");
  EXPECT_EQ(wideAt(all, 8198), u"printuser");
  EXPECT_EQ(wideAt(all, 8198 + 98), u"s3cret");
  EXPECT_EQ(wideAt(all, 8198 + 356), u"LaserOne");
  EXPECT_EQ(wideAt(all, 9588), u"555");
  EXPECT_EQ(valueAt<WORD>(all, 9588 + 528), 3);
  EXPECT_EQ(wideAt(all, 10256), u"mail.example");
  EXPECT_EQ(wideAt(all, 10256 + 262), u"a@example");
  // The stored CR LF becomes a terminator here. "a@example" and its terminator are 10 units, so
  // the second recipient starts 20 bytes after the first.
  EXPECT_EQ(wideAt(all, 10256 + 262 + 20), u"b@example");
  EXPECT_EQ(wideAt(all, 11040), u"public");  // no community set

  // Written back whole: the recipients go back CR LF separated.
  putWide(all, 10256 + 262 + 20, u"c@example");
  ASSERT_EQ(io(0x30502, all), 0u);
  EXPECT_EQ(notification.stringValue(u"SMTPTo").value(), u"a@example\r\nc@example");
  // The default that was filled in on reading is stored as a real value when the record is written
  // back.
  EXPECT_EQ(notification.stringValue(u"SNMPCommunit").value(), u"public");
  EXPECT_EQ(notification.multiStringValue(u"Server").value(),
            (std::vector<std::u16string>{u"ADMIN1", u"ADMIN2"}));

  // Recipients beyond the sub-record's list area end the list.
  std::u16string many;
  // Far more than fits: behind offset 262 the 784-byte record has 522 bytes, while the 40
  // addresses need 10 * 28 + 30 * 30 = 1180.
  for (int i = 0; i < 40; ++i) many += u"user" + platform::toUtf16(std::to_string(i)) + u"@example\r\n";
  ASSERT_TRUE(notification.setString(u"SMTPTo", many));
  std::vector<BYTE> mail(784, 0xEE);
  ASSERT_EQ(io(0x30505, mail), 0u);
  EXPECT_EQ(wideAt(mail, 262), u"user0@example");
  // The last two bytes are zero although the buffer was filled with 0xEE, so the cut list still
  // ends in a terminator inside the record.
  EXPECT_EQ(mail[782], 0);
  EXPECT_EQ(mail[783], 0);
}

TEST_F(OldInterfaceTest, DetectableVirusListBelongsToTheBinding) {
  ASSERT_TRUE(platform::RegistryKey::create(platform::RootKey::LocalMachine,
                                            testing::kOldScanServerTestKey)
                  .value()
                  .key.setMultiString(u"DetectableViruses", {u"Alpha", u"Beta", u"Gamma"}));
  // Two handles on one binding. The first one opened is the owner that the test closes early,
  // while the other is in the middle of reading.
  std::vector<BYTE> owner(8, 0), other(8, 0);
  ASSERT_EQ(io(0x30018, owner), 0u);
  ASSERT_EQ(io(0x30018, other), 0u);
  // Builds a read request: the 8-byte handle, the number of records wanted at 8, and room for that
  // many 28-byte records from 12. The reply puts the number delivered in place of the number
  // wanted.
  auto page = [](const std::vector<BYTE>& handle, DWORD wanted) {
    std::vector<BYTE> buffer(12 + 28 * wanted, 0);
    std::memcpy(buffer.data(), handle.data(), 8);
    putValue<DWORD>(buffer, 8, wanted);
    return buffer;
  };
  auto first = page(owner, 2);
  ASSERT_EQ(io(0x3001A, first), 0u);
  EXPECT_EQ(valueAt<DWORD>(first, 8), 2u);
  EXPECT_STREQ(reinterpret_cast<const char*>(first.data() + 12), "Alpha");
  EXPECT_STREQ(reinterpret_cast<const char*>(first.data() + 40), "Beta");
  // This reader takes one record, "Alpha", before the owner closes, so its position must survive
  // the close: the next read has to go on at "Beta".
  auto reading = page(other, 1);
  ASSERT_EQ(io(0x3001A, reading), 0u);
  // The owner closes: the cache goes, the other reader goes on with its copy.
  ASSERT_EQ(io(0x30019, owner), 0u);
  // Five are wanted and two are left; the short page is a success, with 2 at offset 8.
  auto next = page(other, 5);
  ASSERT_EQ(io(0x3001B, next), 0u);
  EXPECT_EQ(valueAt<DWORD>(next, 8), 2u);
  EXPECT_STREQ(reinterpret_cast<const char*>(next.data() + 12), "Beta");
  EXPECT_STREQ(reinterpret_cast<const char*>(next.data() + 40), "Gamma");
  EXPECT_EQ(io(0x3001B, first), err::kInvalidHandle);  // the closed handle
  ASSERT_EQ(io(0x30019, other), 0u);
}

TEST_F(OldInterfaceTest, DisabledSignaturesFileActionsAndStatus) {
  std::vector<BYTE> count(4);
  ASSERT_EQ(io(0x3002F, count), 0u);
  EXPECT_EQ(valueAt<DWORD>(count, 0), 0u);  // no key: none
  // Room for one record is offered. The missing key counts as an empty list, so the 1 is replaced
  // by 0 and the status stays 0.
  std::vector<BYTE> none(4 + 28, 0);
  putValue<DWORD>(none, 0, 1);
  ASSERT_EQ(io(0x30030, none), 0u);
  EXPECT_EQ(valueAt<DWORD>(none, 0), 0u);
  std::vector<BYTE> list(4 + 28 * 2, 0);
  putValue<DWORD>(list, 0, 2);
  std::memcpy(list.data() + 4, "EICAR_Test", 10);
  // The second name is 20 characters long. It is cut to 16 when it passes through the old list,
  // and the byte after the cut must be the terminator.
  std::memcpy(list.data() + 32, "Very_long_signature_", 20);
  ASSERT_EQ(io(0x30031, list), 0u);
  ASSERT_EQ(io(0x3002F, count), 0u);
  EXPECT_EQ(valueAt<DWORD>(count, 0), 2u);
  std::vector<BYTE> back(4 + 28 * 2, 0xEE);
  putValue<DWORD>(back, 0, 2);
  ASSERT_EQ(io(0x30030, back), 0u);
  EXPECT_EQ(valueAt<DWORD>(back, 0), 2u);
  EXPECT_STREQ(reinterpret_cast<const char*>(back.data() + 4), "EICAR_Test");
  EXPECT_STREQ(reinterpret_cast<const char*>(back.data() + 32), "Very_long_signat");  // 16 bytes
  EXPECT_EQ(back[32 + 16], 0);

  // What each action number must cause: the call recorded by the old server, and whether the path
  // is copied to the second field at 520. Actions 1 and 32 lead to the same call, 3 copies the
  // path without a call, and 7 does neither and still succeeds.
  const struct {
    DWORD action;
    const char* call;  // what the old server recorded; empty: nothing
    bool copied;
  } actions[] = {{1, "66 /x/infected", false}, {32, "66 /x/infected", false},
                 {2, "67 /x/infected", false}, {3, "", true},
                 {4, "65 /x/infected /x/infected", true}, {5, "64 /x/infected /x/infected", true},
                 {7, "", false}};
  for (const auto& c : actions) {
    // The file grows with each call, so it is removed first and every case sees just its own line.
    std::filesystem::remove(testing::oldScanServerCallsFile());
    std::vector<BYTE> request(1056, 0);
    putWide(request, 0, u"/x/infected");
    putValue<DWORD>(request, 1040, c.action);
    ASSERT_EQ(io(0x30044, request), 0u) << c.action;
    const auto calls = linesOf(testing::oldScanServerCallsFile());
    EXPECT_EQ(calls, std::string(c.call).empty() ? std::vector<std::string>{}
                                                 : std::vector<std::string>{c.call})
        << c.action;
    EXPECT_EQ(wideAt(request, 520), c.copied ? u"/x/infected" : u"") << c.action;
  }

  std::vector<BYTE> status(8, 0);
  // The old server has no status to offer, and the handle 0 it answers becomes a failed call. The
  // buffer is not to be read then.
  EXPECT_EQ(io(0x30016, status), err::kRpcCallFailed);  // no status block: handle 0
  const DWORD words[2] = {7, 9};
  ASSERT_TRUE(platform::RegistryKey::create(platform::RootKey::LocalMachine,
                                            testing::kOldScanServerTestKey)
                  .value()
                  .key.setBinary(u"RealTimeStatus", {reinterpret_cast<const BYTE*>(words), 8}));
  ASSERT_EQ(io(0x30016, status), 0u);
  EXPECT_EQ(valueAt<DWORD>(status, 0), 7u);
  EXPECT_EQ(valueAt<DWORD>(status, 4), 9u);
}

TEST_F(OldInterfaceTest, OldBundleFilledFromTheOldSettings) {
  auto realTime = oldKey(u"RealTimeScan");
  ASSERT_TRUE(realTime.setDword(u"Action", 4));
  ASSERT_TRUE(realTime.setDword(u"OnOff", 1));
  ASSERT_TRUE(oldKey(u"ManualScan").setDword(u"Action", 1));
  auto folders = oldKey(u"ManualScan\\DriveDir");
  ASSERT_TRUE(folders.setDword(u"DIR", 1));
  ASSERT_TRUE(folders.setString(u"DIR0", u"/srv"));
  auto notification = oldKey(u"Notification\\Common");
  ASSERT_TRUE(notification.setDword(u"MessageBox", 1));
  ASSERT_TRUE(notification.setString(u"MessageText", u"virus found"));
  ASSERT_TRUE(oldKey(u"ExceptionDirectory").setDword(u"/tmp", 0));
  ASSERT_TRUE(oldKey(u"Notification\\Common\\VirusExceptions").setDword(u"EICAR", 0));

  // The bundle's length depends on the number of disabled signatures it has room for. The same
  // number has to be put into the count field, which the reply replaces with the number found.
  std::vector<BYTE> bundle(allConfigLength(1), 0);
  putValue<DWORD>(bundle, offsetof(RPCPARAM_ENG_AllConfig, disabledSignatureCount), 1);
  ASSERT_EQ(io(0xA0004, bundle), 0u);
  RPCPARAM_ENG_AllConfig config;
  std::memcpy(&config, bundle.data(), sizeof config);
  EXPECT_EQ(config.realTime.bEnableRealTimeScan, 1);
  EXPECT_EQ(config.realTime.structActionInfo.dwActionForFile, engine::kScanActionClean);
  EXPECT_EQ(valueAt<DWORD>(bundle, offsetof(RPCPARAM_ENG_AllConfig, manual) + 8),
            engine::kScanActionRename);
  // The message box is bit 1, and 0x20 is reported in addition.
  EXPECT_EQ(valueAt<DWORD>(bundle, offsetof(RPCPARAM_ENG_AllConfig, allNotify)), 0x21u);
  EXPECT_EQ(config.notifyCategory, 1u);
  EXPECT_EQ(wideAt(bundle, offsetof(RPCPARAM_ENG_AllConfig, alertMessages)), u"virus found");
  EXPECT_EQ(valueAt<DWORD>(bundle, offsetof(RPCPARAM_ENG_AllConfig, outbreakAlert)), 1u);
  EXPECT_EQ(config.denyWriteAllExtensions, 1u);
  EXPECT_EQ(config.disabledSignatureCount, 1u);
  EXPECT_STREQ(config.disabledSignatures[0].sVirusName, "EICAR");
  // The list blobs the composite request fetched beside it.
  ASSERT_NE(config.targetFolders, nullptr);
  EXPECT_EQ(config.targetFolders->dwTotalTargetFolderItems, 1u);
  // The folder lists are separate blocks that the bundle merely points to, so they are read
  // through the pointers in the copied record.
  EXPECT_EQ(std::u16string(config.targetFolders->items[0].wszFolder), u"/srv");
  ASSERT_NE(config.lists.folders, nullptr);
  EXPECT_EQ(std::u16string(config.lists.folders->path), u"/tmp");
  // The blocks belong to the caller after the request and come from the C heap, so they are
  // released with std::free.
  std::free(config.targetFolders);
  std::free(config.lists.folders);
}

TEST_F(OldInterfaceTest, LegacyRecordFromTheSideRecord) {
  auto product = oldKey(u"");
  ASSERT_TRUE(product.setString(u"UsingPattern", u"1234"));
  ASSERT_TRUE(product.setString(u"UsingEngine", u"5.6"));
  ASSERT_TRUE(platform::RegistryKey::create(platform::RootKey::LocalMachine,
                                            u"SYSTEM\\CurrentControlSet\\Control\\Nls\\Language")
                  .value()
                  .key.setString(u"Default", u"0411"));
  std::vector<BYTE> buffer(568, 0);
  ASSERT_EQ(io(0xA0007, buffer), 0u);
  protocol::LegacyServerRecord record;
  std::memcpy(&record, buffer.data(), sizeof record);
  // No domain is stored in the old key, so this fixed name is filled in.
  EXPECT_STREQ(record.szDomain, "Default");
  EXPECT_EQ(std::string(record.szComputerName), detail::localComputerName());
  EXPECT_STREQ(record.szPattern, "1234");
  EXPECT_STREQ(record.szEngineVersion, "5.6");
  const DWORD language = record.dwLanguage;
  // The registry holds the language as hexadecimal text: "0411" is 0x411, which is 1041.
  EXPECT_EQ(language, 0x411u);
  EXPECT_STREQ(record.szMaker, "Norvale Soft");
  // The offset in seconds is reduced to hours with a sign and two digits: -28800 / 3600 is -8,
  // written "-08".
  EXPECT_EQ(protocol::legacyTimeZoneText(-8 * 3600), "-08");
  EXPECT_EQ(protocol::legacyTimeZoneText(5 * 3600), "+05");
}

TEST_F(OldInterfaceTest, AStartedScanIsWatchedUntilItEnds) {
  ASSERT_TRUE(oldKey(u"ManualScan").setDword(u"Action", 0));
  auto test = platform::RegistryKey::create(platform::RootKey::LocalMachine,
                                            testing::kOldScanServerTestKey)
                  .value()
                  .key;
  // The status must describe a scan that has not ended, because the monitor watches until the end
  // and would otherwise stop after its first poll.
  const DWORD running[6] = {10, 3, 1, 0, 0, 0};
  ASSERT_TRUE(test.setBinary(u"ScanStatus", {reinterpret_cast<const BYTE*>(running), 24}));
  // Installed before the scan starts, so that the monitor waits on this clock and polls again only
  // when the test moves the time.
  platform::ManualClock clock;
  platform::ScopedClock scoped(clock);
  auto polls = [] {
    int count = 0;
    for (const auto& line : linesOf(testing::oldScanServerCallsFile())) count += line == "17 ManualScan";
    return count;
  };
  std::vector<BYTE> handle(8, 0);
  ASSERT_EQ(io(0x3000D, handle), 0u);
  // The monitor polls at once, then every 2 s of clock time.
  ASSERT_TRUE(testing::becomes([&] { return polls() == 1; }, std::chrono::seconds(30)));
  ASSERT_TRUE(testing::becomes(
      [&] {
        // The time is moved at every look, not once: the monitor may not have begun its wait when
        // the first step is made, and a single step could pass unnoticed.
        clock.advance(std::chrono::seconds(2));
        return polls() >= 2;
      },
      std::chrono::seconds(30)));
  m_client.BindingFree();  // stops and joins the monitor
  // The monitor is joined, so the number is final. The 10 s added next would be time for five more
  // polls.
  const int seen = polls();
  clock.advance(std::chrono::seconds(10));
  EXPECT_EQ(polls(), seen);
}

class OldUninstallTest : public OldInterfaceTest {
 protected:
  // Extends the base setup with the time zone the host reports. The bias is in minutes and is
  // added to local time to get UTC, so -60 is a zone one hour ahead of UTC; the cast stores it as
  // an unsigned word.
  void SetUp() override {
    OldInterfaceTest::SetUp();
    ASSERT_TRUE(platform::RegistryKey::create(
                    platform::RootKey::LocalMachine,
                    u"SYSTEM\\CurrentControlSet\\Control\\TimeZoneInformation")
                    .value()
                    .key.setDword(u"ActiveTimeBias", static_cast<DWORD>(-60)));
  }
  // Runs a thousand times faster than real time once a test puts it in scope: the 50 looks at the
  // pipe, 3 s apart, are 150 s of clock time and pass in about 0.15 s.
  platform::ScaledClock m_fast{1000.0};
};

TEST_F(OldUninstallTest, RefusedWhileThePolicyIsInForce) {
  platform::ensureDirectory(platform::homeDir());
  ASSERT_TRUE(platform::ini::writeString(platform::homeDir() / "NvLdxNs.ini", "SLF_PRODUCT_VGLR",
                                         "Enable", "1"));
  EXPECT_EQ(m_client.IO(0xA0002, nullptr, 0), 0x20120121u);  // the policy is in force
  // The refusal comes before anything is scheduled, so the server is left as it was.
  EXPECT_TRUE(linesOf(testing::oldScanServerJobsFile()).empty());
}

TEST_F(OldUninstallTest, SchedulesTwoPairsAndWaitsForThePipeToGo) {
  ASSERT_TRUE(oldKey(u"RealTimeScan").setDword(u"OnOff", 1));
  testing::OldScanServerOptions options;
  // The fake server calls vanish after its fourth job, which stops it and takes the pipe away, as
  // a finished removal would.
  options.vanishAfterJobs = 4;
  start(std::move(options));
  // Time stands still until the server has gone: the watch of its pipe (50 looks 3 s apart) must
  // not run out before a loaded machine has stopped it.
  platform::ManualClock manual;
  platform::ScopedClock clock(manual);
  // A mark for "not finished yet". The loop below ends when the calling thread has replaced it
  // with the real result.
  constexpr DWORD kRunning = 0xFFFFFFFFu;
  std::atomic<DWORD> result{kRunning};
  // The request blocks while it watches the pipe, so it runs on its own thread and this one
  // controls the clock.
  std::thread caller([&] { result = m_client.IO(0xA0002, nullptr, 0); });
  const bool vanished =
      vg::testing::becomes([&] { return m_vanished.load(); }, std::chrono::seconds(60));
  while (result == kRunning) {
    // One second at a time, then a pause until the caller has looked at the clock again, at most
    // one real second. This lets the watch react to each step instead of seeing its whole time run
    // out at once.
    manual.advance(std::chrono::seconds(1));
    (void)manual.waitForLooks(manual.looks() + 1, std::chrono::seconds(1));
  }
  // Joined before the checks below: a failing ASSERT returns from the test, and a thread still
  // joinable at that point would end the process.
  caller.join();
  ASSERT_TRUE(vanished);
  ASSERT_EQ(result, 0u);
  const auto jobs = linesOf(testing::oldScanServerJobsFile());
  ASSERT_EQ(jobs.size(), 4u);
  // Returns one tab-separated field, counted from 0. For the last field the second find gives
  // npos, and substr then takes the rest of the line.
  auto field = [](const std::string& line, int index) {
    std::size_t start = 0;
    for (int i = 0; i < index; ++i) start = line.find('\t', start) + 1;
    return line.substr(start, line.find('\t', start) - start);
  };
  const QWORD first = std::stoull(field(jobs[0], 1));
  // Job times are milliseconds since midnight, so the first one is below 24 * 3600 * 1000.
  EXPECT_LT(first, 86400000u);
  EXPECT_EQ(std::stoull(field(jobs[1], 1)), first + 1000);
  // The second pair follows the first by 54 s, or by 84 s when this phase falls in the last 10 s
  // of a minute. With first = 36000000 the phase is 35995000 % 60000 = 55000, so the third job is
  // at 36001000 + 84000 = 36085000. With first = 36010000 the phase is 5000, and it is at 36011000
  // + 54000 = 36065000.
  const QWORD phase = (first + 1000 - 6000) % 60000;
  EXPECT_EQ(std::stoull(field(jobs[2], 1)), first + 1000 + (phase > 49999 ? 84000 : 54000));
  const std::string home = platform::homeDir().string();
  EXPECT_EQ(field(jobs[0], 2), "\"" + home + "\\REMOUNIN.EXE\" " + detail::localComputerName());
  EXPECT_EQ(field(jobs[1], 2), "\"" + home + "\\deinst.exe\" -a");
  // The "Schedule" service was started, real-time scanning stopped.
  EXPECT_EQ(linesOf(testing::oldScanServerCallsFile()), std::vector<std::string>{"47 Schedule"});
  EXPECT_EQ(oldKey(u"RealTimeScan").dwordValue(u"OnOff").value(), 0u);
}

TEST_F(OldUninstallTest, TheWatchOfThePipeEndsWhenTheCallerCancels) {
  oldKey(u"RealTimeScan");
  platform::ManualClock clock;
  platform::ScopedClock scoped(clock);
  // Remembered before the request starts, so the wait below can tell that the request itself has
  // looked at the clock and is really waiting.
  const auto looks = clock.looks();
  DWORD result = 0;
  std::thread request([&] { result = m_client.IO(0xA0002, nullptr, 0); });
  ASSERT_TRUE(clock.waitForLooks(looks + 1, std::chrono::seconds(30)));
  // The clock is never moved in this test, so the watch cannot time out; the cancel alone can end
  // it.
  m_client.CancelRequests();
  request.join();
  EXPECT_EQ(result, err::kRpcCallCancelled);

  // The same when the service the client works for stops. The cancel holds until the next binding:
  // bound anew, the request waits until the stop ends it.
  ASSERT_EQ(m_client.CreateBinding(u"", 0, 0), 0);
  auto serviceStop = std::make_shared<platform::StopEvent>();
  m_client.SetServiceStop(serviceStop);
  // Counted anew, since the first request has already added its own looks.
  const auto again = clock.looks();
  std::thread second([&] { result = m_client.IO(0xA0002, nullptr, 0); });
  ASSERT_TRUE(clock.waitForLooks(again + 1, std::chrono::seconds(30)));
  serviceStop->set();
  second.join();
  EXPECT_EQ(result, err::kRpcCallCancelled);
}

TEST_F(OldUninstallTest, ServiceHandlesAreClosedWhenTheScheduleServiceRefusesToStart) {
  m_hook = [](WORD opnum, std::span<const BYTE>) -> std::optional<Expected<std::vector<BYTE>>> {
    // The service manager and the service are opened normally, and only the start is refused. That
    // is the moment at which both handles are open and have to be closed on the way out.
    if (opnum != old::proc::kStartService) return std::nullopt;
    prpc::NdrWriter writer;
    writer.u32(0);
    return writer.take();
  };
  // 1058 is the Win32 code for a service that is disabled or cannot be started; the old procedure
  // itself says no more than 0.
  EXPECT_EQ(m_client.IO(0xA0002, nullptr, 0), 1058u);
  EXPECT_EQ(m_openServices.load(), 0);
  EXPECT_EQ(m_openKeys.load(), 0);
  EXPECT_TRUE(linesOf(testing::oldScanServerJobsFile()).empty());
}

TEST_F(OldUninstallTest, APipeThatStaysOpenGivesTimeout) {
  oldKey(u"RealTimeScan");
  testing::OldScanServerOptions options;
  // With the service running already no start call is needed. vanishAfterJobs is left alone, so
  // the server keeps its pipe after the jobs are added.
  options.scheduleRunning = true;
  start(std::move(options));
  platform::ScopedClock clock(m_fast);
  EXPECT_EQ(m_client.IO(0xA0002, nullptr, 0), err::kTimeout);
  // The timeout does not undo anything: the four jobs were added before the watch began and stay
  // scheduled.
  EXPECT_EQ(linesOf(testing::oldScanServerJobsFile()).size(), 4u);
  EXPECT_TRUE(linesOf(testing::oldScanServerCallsFile()).empty());  // it was running already
  EXPECT_EQ(m_openServices.load(), 0);
  EXPECT_EQ(m_openKeys.load(), 0);
}

}  // namespace
}  // namespace vg::rpc
