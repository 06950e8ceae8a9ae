// The composite transfers of the all-configuration bundle: the target-folder list and the four
// exclusion lists travel in engine requests beside the bundle request.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/core/error.h"
#include "rpc/all_config.h"
#include "rpc/client/gd_rpc_client.h"
#include "rpc/detail/rpc_trace.h"

namespace {

using vg::BYTE;
using vg::DWORD;
using vg::rpc::ExceptLists;
using vg::rpc::ListExceptPath;

// Moves a scan server's whole configuration in several requests, since the bundle holds pointers
// that mean nothing to the other side. Reading fetches the target-folder list and the four
// exclusion chains first, then the bundle, and puts the new pointers into the caller's buffer.
// Writing sends the target list, then the chains, then the bundle, and frees the list and each
// chain entry as it goes. Both directions find the pointer slots through formOf, which covers the
// two bundle layouts.
constexpr DWORD kGetTargetListSize = 0x3000A;
constexpr DWORD kGetTargetList = 0x3000B;
constexpr DWORD kSetTargetList = 0x3000C;
constexpr DWORD kItemRecordBytes = 532;
// A target-folder list or a chain larger than this is not taken from a server.
constexpr DWORD kMaxTargetListBytes = 8 * 1024 * 1024;
constexpr std::size_t kMaxChainNodes = 100000;

// Where the client's pointers lie in each form.
struct Form {
  std::size_t minimumSize;
  std::size_t targetFolders;
  std::size_t lists;
  std::size_t scanAllDrives;
};

// Any code other than the two Ex requests is taken as the older form. The smallest accepted size
// has room for one signature: 50048 bytes for the Ex form, 48888 for the older. The
// scan-all-drives word lies inside the manual record, at 2732 + 1612 = 4344 or 1640 + 1612 = 3252.
Form formOf(DWORD code) {
  using namespace vg::rpc;
  if (code == RPCFN_ENG_GetAllConfigFromOldEx || code == RPCFN_ENG_SetAllConfigToNewEx)
    return {allConfigExLength(0), offsetof(RPCPARAM_ENG_AllConfigEx, targetFolders),
            offsetof(RPCPARAM_ENG_AllConfigEx, lists),
            offsetof(RPCPARAM_ENG_AllConfigEx, manual) + kScanAllDrivesOffset};
  return {allConfigLength(0), offsetof(RPCPARAM_ENG_AllConfig, targetFolders),
          offsetof(RPCPARAM_ENG_AllConfig, lists),
          offsetof(RPCPARAM_ENG_AllConfig, manual) + kScanAllDrivesOffset};
}

// Copies bytes instead of casting the pointer, so the offset needs no alignment.
template <typename T>
T readAt(const BYTE* buffer, std::size_t offset) {
  T value;
  std::memcpy(&value, buffer + offset, sizeof value);
  return value;
}
template <typename T>
void writeAt(BYTE* buffer, std::size_t offset, const T& value) {
  std::memcpy(buffer + offset, &value, sizeof value);
}

}  // namespace

// Asks for entries by index from 1 until the server reports no more items. Each new node goes in
// front, so entries 1, 2, 3 end up as the chain 3, 2, 1. After a failure the nodes read so far
// stay in head, and the caller must free them.
DWORD CGdRpcClient::GetExceptConfig(DWORD code, ListExceptPath*& head) {
  head = nullptr;
  for (DWORD index = 1;; ++index) {
    BYTE item[kItemRecordBytes] = {};
    writeAt(item, 0, index);
    const DWORD result = IO(code, item, sizeof item);
    if (result == vg::err::kNoMoreItems) return 0;
    if (result != 0) return result;
    // Bounds the chain against a server that never reports its end: 100000 nodes are kept, and a
    // further entry ends the read with an error.
    if (index > kMaxChainNodes) return vg::err::kNotEnoughMemory;
    auto* node = static_cast<ListExceptPath*>(std::calloc(1, sizeof(ListExceptPath)));
    if (node == nullptr) return vg::err::kNotEnoughMemory;
    std::memcpy(node->path, item + 4, sizeof node->path);
    // The path comes from the server, so its end is forced before anything measures it.
    node->path[vg::kMaxPath - 1] = 0;
    node->next = head;
    head = node;
  }
}

// Sends one entry of each chain per pass, so the pass number is also the entry's index in its own
// chain. With folders A, B and file C, pass 1 sends A and C, pass 2 sends B, and pass 3 finds
// nothing, which ends the loop with 0. An error stops the remaining sends.
DWORD CGdRpcClient::SetExceptConfig(ExceptLists& lists) {
  // Sends the chain's front entry and takes it off the chain: the request's result.
  auto sendFront = [this](ListExceptPath*& chain, DWORD code, DWORD index) {
    ListExceptPath* node = chain;
    // The chain moves on before the request, so the node can be freed whatever the result and the
    // caller never sees it again.
    chain = node->next;
    DWORD result;
    if (code == 0x30029) {
      // Deny-write folders take the path alone.
      const std::size_t chars = std::char_traits<char16_t>::length(node->path);
      // Length in bytes with the terminator: a path of 4 characters sends 4 * 2 + 2 = 10.
      result = IO(code, reinterpret_cast<BYTE*>(node->path), static_cast<DWORD>(chars * 2 + 2));
    } else {
      BYTE item[kItemRecordBytes] = {};
      writeAt(item, 0, index);
      std::memcpy(item + 4, node->path, sizeof node->path);
      result = IO(code, item, sizeof item);
    }
    std::free(node);
    return result;
  };
  DWORD status;
  DWORD pass = 1;
  do {
    status = vg::err::kNoMoreItems;
    if (lists.folders != nullptr) status = sendFront(lists.folders, 0x30023, pass);
    const auto carryOn = [&] { return status == 0 || status == vg::err::kNoMoreItems; };
    if (lists.files != nullptr && carryOn()) status = sendFront(lists.files, 0x30026, pass);
    if (lists.extensions != nullptr && carryOn())
      status = sendFront(lists.extensions, 0x30060, pass);
    if (lists.denyWriteFolders != nullptr && carryOn())
      status = sendFront(lists.denyWriteFolders, 0x30029, pass);
    ++pass;
  } while (status == 0);
  return status == vg::err::kNoMoreItems ? 0 : status;
}

DWORD CGdRpcClient::getAllConfig(DWORD code, BYTE* buffer, DWORD size) {
  const Form form = formOf(code);
  if (buffer == nullptr || size < form.minimumSize) return vg::err::kInvalidParameter;

  vg::engine::structTargetFolderList* targetFolders = nullptr;
  BYTE sizeWord[4] = {};
  if (IO(kGetTargetListSize, sizeWord, sizeof sizeWord) == 0) {
    const DWORD listSize = readAt<DWORD>(sizeWord, 0);
    // The size comes from the server: it must cover at least the list's header and stay within the
    // limit before memory is allocated for it.
    if (listSize >= vg::engine::kTargetFolderListHeader && listSize <= kMaxTargetListBytes) {
      targetFolders = static_cast<vg::engine::structTargetFolderList*>(std::calloc(1, listSize));
      if (targetFolders != nullptr &&
          IO(kGetTargetList, reinterpret_cast<BYTE*>(targetFolders), listSize) != 0) {
        std::free(targetFolders);
        targetFolders = nullptr;
      }
    }
  }
  ExceptLists lists{};
  // What a list read brings is kept; its failure is not looked at.
  (void)GetExceptConfig(0x30024, lists.folders);
  (void)GetExceptConfig(0x30027, lists.files);
  (void)GetExceptConfig(0x30061, lists.extensions);
  (void)GetExceptConfig(0x3002A, lists.denyWriteFolders);

  // The client's pointers stay here: the bundle goes with those slots zeroed.
  std::vector<BYTE> wire(buffer, buffer + size);
  std::memset(wire.data() + form.targetFolders, 0, sizeof(void*));
  std::memset(wire.data() + form.lists, 0, sizeof(ExceptLists));
  const DWORD result = sendByMode(code, wire.data(), size);
  std::memcpy(buffer, wire.data(), size);
  // The pointers are written back even when the bundle request failed, so the caller has the list
  // and chains to free either way. Pointers that were in these slots before the call are
  // overwritten, not freed.
  writeAt(buffer, form.targetFolders, targetFolders);
  writeAt(buffer, form.lists, lists);
  return result;
}

// Takes over the target-folder block and the exclusion entries it sends, so the caller must not
// keep other pointers to them.
DWORD CGdRpcClient::setAllConfig(DWORD code, BYTE* buffer, DWORD size) {
  const Form form = formOf(code);
  if (buffer == nullptr || size < form.minimumSize) return vg::err::kInvalidParameter;

  auto* targetFolders = readAt<vg::engine::structTargetFolderList*>(buffer, form.targetFolders);
  bool scanAllDrives = true;
  if (targetFolders != nullptr) {
    const DWORD length = targetFolders->dwTotalLength;
    // A list over the limit is not sent, which counts as not stored; it is freed below all the
    // same.
    scanAllDrives = length > kMaxTargetListBytes ||
                    IO(kSetTargetList, reinterpret_cast<BYTE*>(targetFolders), length) != 0;
    std::free(targetFolders);
    // Clearing the slot keeps the caller from freeing the block twice and also keeps the pointer
    // out of the copy sent below.
    writeAt(buffer, form.targetFolders, static_cast<void*>(nullptr));
  }
  // Without a target list stored, the target scans all its drives.
  if (scanAllDrives) writeAt<DWORD>(buffer, form.scanAllDrives, 1);

  auto lists = readAt<ExceptLists>(buffer, form.lists);
  const DWORD listed = SetExceptConfig(lists);
  writeAt(buffer, form.lists, lists);  // the entries not sent stay with the caller
  // The bundle is not sent after a failed exclusion list, though the target list may already be
  // stored on the server.
  if (listed != 0) return listed;

  std::vector<BYTE> wire(buffer, buffer + size);
  std::memset(wire.data() + form.lists, 0, sizeof(ExceptLists));
  const DWORD result = sendByMode(code, wire.data(), size);
  // The reply replaces the whole buffer, so the chain heads are saved first and put back after.
  const auto kept = readAt<ExceptLists>(buffer, form.lists);
  std::memcpy(buffer, wire.data(), size);
  writeAt(buffer, form.lists, kept);
  return result;
}
