// The all-configuration bundle's composite transfers: the client against a scan server whose
// engine group is the real one (over the engine stand-in) and whose bundle requests a recorder
// answers, so that what travels in the bundle request can be seen.
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/core/error.h"
#include "platform/rpc/rpc_cipher/rpc_cipher.h"
#include "platform/rpc/runtime/nv_rpc_io.h"
#include "platform/rpc/runtime/server.h"
#include "rpc/all_config.h"
#include "rpc/client/gd_rpc_client.h"
#include "rpc/detail/pairing_keys.h"
#include "rpc/server/dispatchers.h"
#include "rpc/server/groups.h"
#include "rpc/server/library_binding.h"
#include "rpc/server/local_key.h"
#include "rpc/tests/engine_double_loader.h"
#include "rpc/tests/rpc_test_support.h"

namespace vg::rpc {
namespace {

namespace prpc = platform::rpc;
using testing_support::EngineDouble;

constexpr DWORD kCategoryFromServer = 0x1F;

class AllConfigTest : public ::testing::Test {
 protected:
  // The order matters: the key must exist before its text is copied, and the server must be
  // listening before the client binds to it. The client is given the text of the server's own
  // local key, so that serve() can unpack what the client packs.
  void SetUp() override {
    ASSERT_EQ(localKey().ensure(), 0u);
    const std::string key = localKey().text();
    std::memcpy(m_key, key.data(), key.size());
    ASSERT_TRUE(m_server.registerInterface(
        prpc::nvRpcInterface(), 1,
        [this](WORD, std::span<const BYTE> stub, const prpc::CallContext&) { return serve(stub); }));
    ASSERT_TRUE(m_server.listen(prpc::Protseq::Local, u"VGLRSVC"));
    ASSERT_EQ(m_client.CreateBinding(u"", 0, 0), 0);  // this computer: the local endpoint
    m_client.SetServerGuid(reinterpret_cast<BYTE*>(m_key));
  }
  // The server stops first, because serve() dispatches into the engine handles and the library
  // that are released after it.
  void TearDown() override {
    m_server.stop();
    closeEngineHandles();
    engineLibrary().release();
    localKey().clear();
  }

  // The engine group is served by its dispatcher; bundle requests are recorded and answered by
  // writing the notify category.
  Expected<std::vector<BYTE>> serve(std::span<const BYTE> stub) {
    auto request = prpc::decodeIoRequest(stub);
    if (!request) return fail(request.code());
    std::vector<BYTE> input(request->input.begin(), request->input.end());
    // Sized by the reply length the caller asked for and zero-filled, so bytes that no branch
    // writes go back as zeros.
    std::vector<BYTE> output(request->outLen);
    DWORD status = 0;
    if (request->code == 0) {
      // The ping.
    } else if ((request->code >> 16) == 3) {
      // The group is the high half of the code: 0x30005 shifted right by 16 gives 3.
      status = GdRpcEngineDispatch(request->code, input.data(), static_cast<DWORD>(input.size()),
                                   output.data(), request->outLen);
    } else {
      // Unpacking works in place and may change the length, so the vector is cut to the new length
      // before it is recorded.
      DWORD length = static_cast<DWORD>(input.size());
      status = GdRpcSrvCryptProcess(input.data(), &length);
      input.resize(length);
      // The reply begins as an echo of the request, cut to the shorter of the two, so only the
      // category written below differs from what the client sent.
      std::copy_n(input.begin(), std::min<std::size_t>(length, output.size()), output.begin());
      // The category is written only if the reply reaches its last byte; a shorter reply buffer
      // would be overrun.
      if (output.size() >= offsetof(RPCPARAM_ENG_AllConfigEx, notifyCategory) + 4)
        std::memcpy(output.data() + offsetof(RPCPARAM_ENG_AllConfigEx, notifyCategory),
                    &kCategoryFromServer, 4);
      std::lock_guard lock(m_mutex);
      m_bundles.push_back({request->code, input});
    }
    return prpc::encodeIoResponse(output, status);
  }

  struct Bundle {
    DWORD code;
    std::vector<BYTE> bytes;
  };
  // Returns a copy, so a test can examine the bundles without holding the lock.
  std::vector<Bundle> bundles() {
    std::lock_guard lock(m_mutex);
    return m_bundles;
  }
  // Copies the value out, so the offset need not be aligned for T. There is no bounds check:
  // offset plus the size of T must lie within the bytes.
  template <typename T>
  static T at(const std::vector<BYTE>& bytes, std::size_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
  }

  // Appends through a pointer to the last link, so {"/c", "/b"} becomes /c, then /b, then null.
  // The zeroed allocation supplies both the path's terminator and the null link, and the nodes
  // come from calloc because they are released with free.
  static ListExceptPath* chain(std::initializer_list<const char16_t*> paths) {
    ListExceptPath* head = nullptr;
    ListExceptPath** tail = &head;
    for (const char16_t* path : paths) {
      auto* node = static_cast<ListExceptPath*>(std::calloc(1, sizeof(ListExceptPath)));
      std::copy_n(path, std::char_traits<char16_t>::length(path), node->path);
      *tail = node;
      tail = &node->next;
    }
    return head;
  }
  // Copies each path before freeing its node and moves the caller's head along, so the head is
  // null afterwards and a second drain finds nothing.
  static std::vector<std::u16string> drain(ListExceptPath*& head) {
    std::vector<std::u16string> paths;
    while (head != nullptr) {
      paths.emplace_back(head->path);
      std::free(std::exchange(head, head->next));
    }
    return paths;
  }
  static engine::structTargetFolderList* targetList(std::size_t items) {
    const auto length = engine::targetFolderListLength(items);
    auto* list = static_cast<engine::structTargetFolderList*>(std::calloc(1, length));
    list->dwTotalLength = static_cast<DWORD>(length);
    list->dwTotalTargetFolderItems = static_cast<DWORD>(items);
    for (std::size_t i = 0; i < items; ++i) list->items[i].wszFolder[0] = u'/';
    return list;
  }

  // Members are destroyed in reverse order: the client goes first, then the server, and only then
  // the bundles and the mutex its handler uses. The temporary root goes last.
  vg::testing::TempHostRoot m_root;
  testing_support::FixedNameResolver m_resolver;
  platform::ScopedResolver m_scopedResolver{m_resolver};
  EngineDouble m_engine;
  std::mutex m_mutex;
  std::vector<Bundle> m_bundles;
  prpc::RpcServer m_server{4};
  // Zeroed, so the key text copied in by SetUp stays terminated.
  char m_key[128] = {};
  CGdRpcClient m_client;
};

TEST_F(AllConfigTest, GetFetchesTheListsBesideTheBundle) {
  {
    // The guard's block must end before IO is called, because the engine calls that IO causes take
    // this same mutex.
    std::lock_guard lock(m_engine->mutex);
    m_engine->lists["VirusScanExceptionFolder"] = {u"/a", u"/b", u"/c"};
    m_engine->lists["VirusScanExceptionFile"] = {u"/x"};
    m_engine->lists["NotAllowToWriteFolder"] = {u"/ro"};
    auto* list = targetList(2);
    m_engine->targetList.assign(reinterpret_cast<BYTE*>(list),
                                reinterpret_cast<BYTE*>(list) + list->dwTotalLength);
    std::free(list);
  }
  std::vector<BYTE> buffer(allConfigExLength(0));
  auto* bundle = reinterpret_cast<RPCPARAM_ENG_AllConfigEx*>(buffer.data());
  ASSERT_EQ(m_client.IO(RPCFN_ENG_GetAllConfigFromOldEx, buffer.data(),
                        static_cast<DWORD>(buffer.size())),
            0u);
  EXPECT_EQ(bundle->notifyCategory, kCategoryFromServer);  // the server's fields came back
  ASSERT_NE(bundle->targetFolders, nullptr);
  EXPECT_EQ(bundle->targetFolders->dwTotalTargetFolderItems, 2u);
  // The target block belongs to the caller after a get and is released with free, as the chain
  // nodes are.
  std::free(bundle->targetFolders);
  // Each chain holds its list in the reverse of the server's order; an empty list, nothing.
  EXPECT_EQ(drain(bundle->lists.folders), (std::vector<std::u16string>{u"/c", u"/b", u"/a"}));
  EXPECT_EQ(drain(bundle->lists.files), std::vector<std::u16string>{u"/x"});
  EXPECT_EQ(bundle->lists.extensions, nullptr);
  EXPECT_EQ(drain(bundle->lists.denyWriteFolders), std::vector<std::u16string>{u"/ro"});

  // The client's pointers never went to the server.
  const auto sent = bundles();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes.size(), buffer.size());
  EXPECT_EQ(at<std::uint64_t>(sent[0].bytes, offsetof(RPCPARAM_ENG_AllConfigEx, targetFolders)),
            0u);
  // The four chain heads are eight-byte pointers side by side, read at offsets 0, 8, 16 and 24
  // from the start of lists.
  for (std::size_t slot = 0; slot < 4; ++slot)
    EXPECT_EQ(at<std::uint64_t>(sent[0].bytes, offsetof(RPCPARAM_ENG_AllConfigEx, lists) + 8 * slot),
              0u);

  // No stored target list: no block.
  m_engine->targetList.clear();
  // The older code has its own layout and length, so the same buffer is read back through the
  // older type.
  ASSERT_EQ(m_client.IO(RPCFN_ENG_GetAllConfigFromOld, buffer.data(),
                        static_cast<DWORD>(allConfigLength(0))),
            0u);
  auto* older = reinterpret_cast<RPCPARAM_ENG_AllConfig*>(buffer.data());
  EXPECT_EQ(older->targetFolders, nullptr);
  // The three filled lists were fetched again by the second get; draining them here only frees
  // their nodes.
  drain(older->lists.folders);
  drain(older->lists.files);
  drain(older->lists.denyWriteFolders);
  // Shorter than a bundle with one signature entry: refused, nothing sent.
  EXPECT_EQ(m_client.IO(RPCFN_ENG_GetAllConfigFromOldEx, buffer.data(),
                        static_cast<DWORD>(allConfigExLength(0) - 1)),
            err::kInvalidParameter);
  // One bundle for each of the two gets that succeeded; the refused call added none.
  EXPECT_EQ(bundles().size(), 2u);
}

TEST_F(AllConfigTest, SetStoresTheListsInChainOrderBeforeTheBundle) {
  std::vector<BYTE> buffer(allConfigExLength(0));
  auto* bundle = reinterpret_cast<RPCPARAM_ENG_AllConfigEx*>(buffer.data());
  // The block and the chains below are handed over to the set, so the test does not free them.
  bundle->targetFolders = targetList(1);
  bundle->lists.folders = chain({u"/c", u"/b", u"/a"});
  bundle->lists.files = chain({u"/x"});
  bundle->lists.denyWriteFolders = chain({u"/ro"});
  ASSERT_EQ(m_client.IO(RPCFN_ENG_SetAllConfigToNewEx, buffer.data(),
                        static_cast<DWORD>(buffer.size())),
            0u);
  {
    std::lock_guard lock(m_engine->mutex);
    EXPECT_EQ(m_engine->lists["VirusScanExceptionFolder"],
              (std::vector<std::u16string>{u"/c", u"/b", u"/a"}));
    EXPECT_EQ(m_engine->lists["VirusScanExceptionFile"], std::vector<std::u16string>{u"/x"});
    EXPECT_EQ(m_engine->lists["NotAllowToWriteFolder"], std::vector<std::u16string>{u"/ro"});
    EXPECT_EQ(m_engine->targetList.size(), engine::targetFolderListLength(1));
  }
  // The set took the block and the nodes; the list was stored, so the drives flag stays.
  EXPECT_EQ(bundle->targetFolders, nullptr);
  EXPECT_EQ(bundle->lists.folders, nullptr);
  const auto sent = bundles();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].code, RPCFN_ENG_SetAllConfigToNewEx);
  // The flag lies inside the manual scan record, so its place in the bundle is the record's offset
  // plus its offset within the record.
  const std::size_t flag = offsetof(RPCPARAM_ENG_AllConfigEx, manual) + kScanAllDrivesOffset;
  EXPECT_EQ(at<DWORD>(sent[0].bytes, flag), 0u);

  // Without a target list the target scans all drives.
  ASSERT_EQ(m_client.IO(RPCFN_ENG_SetAllConfigToNewEx, buffer.data(),
                        static_cast<DWORD>(buffer.size())),
            0u);
  EXPECT_EQ(at<DWORD>(bundles().back().bytes, flag), 1u);
}

TEST_F(AllConfigTest, AFailedListStoreStopsTheSetBeforeTheBundle) {
  std::vector<BYTE> buffer(allConfigExLength(0));
  auto* bundle = reinterpret_cast<RPCPARAM_ENG_AllConfigEx*>(buffer.data());
  bundle->lists.folders = chain({u"/f1", u"/f2"});
  bundle->lists.files = chain({u"/x1", u"/x2"});
  m_engine->failName = "ENG_AddVirusScanExceptionFile";
  m_engine->failWith = err::kAccessDenied;
  EXPECT_EQ(m_client.IO(RPCFN_ENG_SetAllConfigToNewEx, buffer.data(),
                        static_cast<DWORD>(buffer.size())),
            err::kAccessDenied);
  EXPECT_TRUE(bundles().empty());
  // The first pass sent one folder and the failing file; what was not sent stays.
  EXPECT_EQ(drain(bundle->lists.folders), std::vector<std::u16string>{u"/f2"});
  EXPECT_EQ(drain(bundle->lists.files), std::vector<std::u16string>{u"/x2"});
}

}  // namespace
}  // namespace vg::rpc
