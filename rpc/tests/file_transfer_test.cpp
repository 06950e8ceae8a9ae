// Composite transfers and short sends of CGdRpcClient against a scan server stand-in that keeps
// one remote file in memory (requests go plain: no key is known for it).
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/rpc/runtime/nv_rpc_io.h"
#include "platform/rpc/runtime/server.h"
#include "rpc/client/gd_rpc_client.h"
#include "rpc/detail/pairing_keys.h"
#include "rpc/rpc_func_num.h"
#include "rpc/tests/rpc_test_support.h"

namespace vg::rpc {
namespace {

// Runs CGdRpcClient::IO over TCP against FileServer, which records each request it can decode as a
// Call and plays a single remote file. A test seeds the content or a failure status, sends its
// requests, then compares the local file, the stored content and the number of calls per code. The
// handler and count() take the mutex for the state they share. An open has to come before the
// reads, since it rewinds the read position, while writes are appended in the order they arrive.
struct Call {
  DWORD code;
  std::size_t inLen;
  DWORD outLen;
};

// A code without a branch of its own in serve() gets status 0 and its input echoed. A delete
// request is therefore only counted, and the content stays available for comparison.
class FileServer {
 public:
  FileServer() {
    EXPECT_TRUE(m_server.registerInterface(
        platform::rpc::nvRpcInterface(), 1,
        [this](WORD, std::span<const BYTE> stub, const platform::rpc::CallContext&) {
          return serve(stub);
        }));
    EXPECT_TRUE(m_server.listen(platform::rpc::Protseq::Tcp, u"5168"));
  }

  // Not recursive: count() locks it itself, so a caller must not already hold it.
  std::mutex mutex;
  std::vector<Call> calls;
  std::vector<BYTE> content;
  DWORD closeResult = 0;
  // The status of the read or write request with this number (from 1), and of those after it.
  std::size_t failingTransfer = 0;
  DWORD transferFailure = 0;
  std::u16string openedPath;
  DWORD openedAccess = 0;

  std::size_t count(DWORD code) {
    std::lock_guard lock(mutex);
    return std::count_if(calls.begin(), calls.end(),
                         [&](const Call& call) { return call.code == code; });
  }

 private:
  Expected<std::vector<BYTE>> serve(std::span<const BYTE> stub) {
    auto request = platform::rpc::decodeIoRequest(stub);
    if (!request) return fail(request.code());
    std::lock_guard lock(mutex);
    // Recorded before any failure is decided, so a transfer that is made to fail still counts as a
    // call.
    calls.push_back({request->code, request->input.size(), request->outLen});
    // The reply has outLen bytes whatever was sent: a longer input is cut, a shorter one is
    // followed by zeros. With 8 bytes in and 100 out, bytes 8 to 99 are zero.
    std::vector<BYTE> reply(request->outLen);
    std::copy_n(request->input.begin(), std::min<std::size_t>(reply.size(), request->input.size()),
                reply.begin());
    DWORD status = 0;
    if (request->code == RPCFN_OS_ReadFile || request->code == RPCFN_OS_WriteFile) {
      // Returns before the file state is touched, so a failed read does not advance the offset and
      // a failed write appends nothing. While failingTransfer is 0 the counter does not move.
      if (failingTransfer != 0 && ++m_transfers >= failingTransfer)
        return platform::rpc::encodeIoResponse(reply, transferFailure);
    }
    if (request->code == RPCFN_OS_CreateFile) {
      RPCPARAM_OS_CreateFile block{};
      std::memcpy(&block, reply.data(), std::min(reply.size(), sizeof block));
      openedPath = block.szFileName;
      openedAccess = block.dwDesiredAccess;
      // Only disposition 2 empties the file; any other value keeps the content through the open.
      if (block.dwCreationDisposition == 2) content.clear();
      m_readOffset = 0;
      block.dwFile = 1;
      std::memcpy(reply.data(), &block, sizeof block);
    } else if (request->code == RPCFN_OS_ReadFile) {
      RPCPARAM_OS_FileData data{};
      std::memcpy(&data, reply.data(), kFileDataOldBytes);
      // A read returns less than a full Data array only near the end of the content. Once the
      // offset reaches the end, dwBytes is 0 with status 0.
      data.dwBytes = static_cast<DWORD>(
          std::min<std::size_t>(sizeof data.Data, content.size() - m_readOffset));
      std::memcpy(data.Data, content.data() + m_readOffset, data.dwBytes);
      m_readOffset += data.dwBytes;
      std::memcpy(reply.data(), &data, kFileDataOldBytes);
    } else if (request->code == RPCFN_OS_WriteFile) {
      RPCPARAM_OS_FileData data{};
      std::memcpy(&data, reply.data(), kFileDataOldBytes);
      content.insert(content.end(), data.Data, data.Data + data.dwBytes);
    } else if (request->code == RPCFN_OS_CloseHandle) {
      status = closeResult;
    }
    return platform::rpc::encodeIoResponse(reply, status);
  }

  // Declared after the mutex and the vectors, so it is destroyed before the state its handler
  // uses.
  platform::rpc::RpcServer m_server{4};
  std::size_t m_readOffset = 0;
  std::size_t m_transfers = 0;
};

class FileTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::mapPort(5168);
    m_server = std::make_unique<FileServer>();
    ASSERT_EQ(m_client.CreateBinding(u"localhost", 0, 0), 0);
  }

  // std::copy writes no terminator; the zeroed record supplies it, so each path must be shorter
  // than its array.
  std::vector<BYTE> pair(const std::u16string& server, const std::filesystem::path& local) {
    RPCPARAM_OS_FilePair record{};
    std::copy(server.begin(), server.end(), record.serverPath);
    const auto text = platform::toUtf16(local.string());
    std::copy(text.begin(), text.end(), record.localPath);
    std::vector<BYTE> bytes(sizeof record);
    std::memcpy(bytes.data(), &record, sizeof record);
    return bytes;
  }

  vg::testing::TempHostRoot m_root;
  testing_support::FixedNameResolver m_resolver;
  // Has to follow m_resolver: members are destroyed in reverse order, so this scope ends while the
  // resolver still exists.
  platform::ScopedResolver m_scopedResolver{m_resolver};
  std::unique_ptr<FileServer> m_server;
  CGdRpcClient m_client;
};

TEST_F(FileTransferTest, DownloadThenDeleteAndUploadRoundTrip) {
  // Byte i holds i mod 256, so the 10,000 bytes are 39 full runs of 0 to 255 and then 0 to 15. A
  // lost or swapped block is likely to show.
  for (int i = 0; i < 10000; ++i) m_server->content.push_back(static_cast<BYTE>(i));
  const auto local = m_root.path() / "copy.bin";
  auto record = pair(u"C:\\quarantine\\a.bin", local);
  ASSERT_EQ(
      m_client.IO(RPCFN_OS_DownloadAndDeleteFile, record.data(), static_cast<DWORD>(record.size())),
      0u);
  EXPECT_EQ(m_server->openedAccess, 0x80000000u);
  EXPECT_EQ(m_server->openedPath, u"C:\\quarantine\\a.bin");
  EXPECT_EQ(m_server->count(RPCFN_OS_DeleteFile), 1u);
  std::ifstream copy(local, std::ios::binary);
  std::vector<BYTE> bytes((std::istreambuf_iterator<char>(copy)), {});
  EXPECT_EQ(bytes, m_server->content);

  auto back = m_server->content;
  // Emptied so that the comparison below can only succeed with uploaded bytes. The same record is
  // used again, so the file downloaded above is now the source.
  m_server->content.clear();
  ASSERT_EQ(m_client.IO(RPCFN_OS_UploadFile, record.data(), static_cast<DWORD>(record.size())), 0u);
  EXPECT_EQ(m_server->openedAccess, 0x40000000u);
  EXPECT_EQ(m_server->content, back);
}

TEST_F(FileTransferTest, TheFirstFailureIsTheResultAndACutCopyDeletesNothing) {
  constexpr DWORD kServerFailure = 0x20120999;
  struct Case {
    const char* name;
    DWORD code;
    std::filesystem::path local;  // relative: made under the root with 10,000 bytes
    std::size_t failingTransfer;
    DWORD expected;
  };
  // The two local failures need nothing from the server: /dev/full can be opened but every write
  // to it reports a full disk, and "." is the root folder itself, whose read gives EISDIR.
  const Case cases[] = {
      {"server read fails", RPCFN_OS_DownloadAndDeleteFile, "a.bin", 2, kServerFailure},
      {"local write fails", RPCFN_OS_DownloadAndDeleteFile, "/dev/full", 0, err::kDiskFull},
      {"server write fails", RPCFN_OS_UploadFile, "b.bin", 2, kServerFailure},
      {"local read fails", RPCFN_OS_UploadFile, ".", 0, err::fromErrno(EISDIR)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Filled anew for each case, because an upload changes the content.
    m_server->content.assign(10000, 0x42);
    m_server->failingTransfer = c.failingTransfer;
    m_server->transferFailure = kServerFailure;
    const auto local = c.local.is_absolute() ? c.local : m_root.path() / c.local;
    // Leaves /dev/full alone and keeps "." a directory, as neither has this extension.
    if (c.local.extension() == ".bin")
      std::ofstream(local, std::ios::binary) << std::string(10000, 'x');
    // Calls pile up over the cases, so closes are compared with the number before this one.
    // Deletes can be checked against 0 directly, since no case may send one.
    const std::size_t closes = m_server->count(RPCFN_OS_CloseHandle);
    auto record = pair(u"C:\\quarantine\\a.bin", local);
    EXPECT_EQ(m_client.IO(c.code, record.data(), static_cast<DWORD>(record.size())), c.expected);
    EXPECT_EQ(m_server->count(RPCFN_OS_DeleteFile), 0u);
    EXPECT_EQ(m_server->count(RPCFN_OS_CloseHandle), closes + 1);  // the remote file is closed
  }
}

TEST_F(FileTransferTest, EmptyUploadOpensAndClosesOnly) {
  const auto local = m_root.path() / "empty.bin";
  std::ofstream(local).close();
  auto record = pair(u"C:\\empty.bin", local);
  ASSERT_EQ(m_client.IO(RPCFN_OS_UploadFile, record.data(), static_cast<DWORD>(record.size())), 0u);
  EXPECT_EQ(m_server->count(RPCFN_OS_CreateFile), 1u);
  EXPECT_EQ(m_server->count(RPCFN_OS_WriteFile), 0u);
  EXPECT_EQ(m_server->count(RPCFN_OS_CloseHandle), 1u);
}

TEST_F(FileTransferTest, FailingCloseIsRetriedForTheDefaultTimeout) {
  auto rpcKey = detail::openHomeKey(detail::kHomeKeyRpc).value();
  ASSERT_TRUE(rpcKey.setDword("CloseRemoteFileTimeout", 10));  // below 60: 180 is used
  // Applies to every close request, so no retry can succeed and the client has to run out its
  // timeout.
  m_server->closeResult = err::kAccessDenied;
  const auto local = m_root.path() / "one.bin";
  std::ofstream(local) << "x";
  auto record = pair(u"C:\\one.bin", local);
  // At 10,000 times real speed the 180 seconds of retries pass in about 18 milliseconds.
  platform::ScaledClock fast(10000.0);
  platform::ScopedClock scoped(fast);
  EXPECT_EQ(m_client.IO(RPCFN_OS_UploadFile, record.data(), static_cast<DWORD>(record.size())),
            err::kAccessDenied);
  // The first close, one at once, then one after each of 60 waits of 3 seconds.
  EXPECT_EQ(m_server->count(RPCFN_OS_CloseHandle), 62u);
}

TEST_F(FileTransferTest, SomeCodesSendOnlyTheirHead) {
  std::vector<BYTE> buffer(100);
  // The first two codes send 8 and 40 of the 100 bytes; 0x30003 is the contrast that sends them
  // all. The expected reply length stays 100 for each.
  for (auto [code, sent] :
       {std::pair{RPCFN_LOG_GetNextRecord, 8u},
        std::pair{RPCFN_ENG_ReadNextDetectableVirusInfos, 40u}, std::pair{0x30003u, 100u}}) {
    ASSERT_EQ(m_client.IO(code, buffer.data(), 100), 0u);
    std::lock_guard lock(m_server->mutex);
    EXPECT_EQ(m_server->calls.back().inLen, sent) << std::hex << code;
    EXPECT_EQ(m_server->calls.back().outLen, 100u);
  }
}

}  // namespace
}  // namespace vg::rpc
