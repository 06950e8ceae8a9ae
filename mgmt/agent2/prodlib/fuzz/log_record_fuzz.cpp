// Fuzz target: the product library's log conversion over arbitrary log records — the first 2192
// bytes as an other-OS record converted, else the first 1888 as a management record — sent as a
// virus or event message. The pushes land in an item list that checks every item's type and
// terminator; a sent message has the whole layout of its kind, and an event code outside the
// product's range goes out as the code for unknown events.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mgmt/agent/entproduct/vglr_log.h"
#include "mgmt/agent2/prodlib/prodlib_frame.h"
#include "mgmt/agent2/prodlib/product_logs.h"
#include "mgmt/agent2/sdk/item_list.h"

namespace {

using vg::agent2::EnHandle;

vg::agent2::ItemList g_list;
int g_sends = 0;

int keep(std::uint32_t id, std::uint32_t type, const void* data, std::size_t size) {
  if (g_list.push(id, type, {static_cast<const std::uint8_t*>(data), size}) != 0) std::abort();
  return 0;
}
int pushWide(EnHandle, std::uint32_t id, const char16_t* text) {
  return keep(id, vg::agent2::kItemWideText, text,
              (std::char_traits<char16_t>::length(text) + 1) * 2);
}
int pushInt16(EnHandle, std::uint32_t id, std::int16_t value) {
  return keep(id, vg::agent2::kItemInt16, &value, 2);
}
int pushUInt16(EnHandle, std::uint32_t id, std::uint16_t value) {
  return keep(id, vg::agent2::kItemUInt16, &value, 2);
}
int pushUInt32(EnHandle, std::uint32_t id, std::uint32_t value) {
  return keep(id, vg::agent2::kItemUInt32, &value, 4);
}
int create(EnHandle* message) {
  g_list = {};
  *message = 1;
  return 0;
}
int release(EnHandle) { return 0; }
int send(EnHandle, EnHandle, int, int) {
  ++g_sends;
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vg;
  static const bool ready = [] {
    static agent2::SdkApi api;
    api.msgCreate = &create;
    api.msgFree = &release;
    api.msgSend = &send;
    api.msgPushWString = &pushWide;
    api.msgPushInt16 = &pushInt16;
    api.msgPushUInt16 = &pushUInt16;
    api.msgPushUInt32 = &pushUInt32;
    prodlib::useSdk(api, 0);
    return true;
  }();
  (void)ready;
  protocol::ManagementLogEntry record{};
  if (size >= sizeof(protocol::OtherOsLogEntry)) {
    protocol::OtherOsLogEntry older;
    std::memcpy(&older, data, sizeof older);
    prodlib::ConvertKZDQtoOV(older, record);
    if (record.computerName[31] != 0 || record.virusName[23] != 0 || record.filePath[255] != 0 ||
        record.fileInCompressedFile[255] != 0 || record.productVersion[7] != 0)
      std::abort();
  } else {
    std::memcpy(&record, data, std::min(size, sizeof record));
  }
  entproduct::VglrLog log(nodelink::structServerName{}, "11111111-2222-4333-8444-555555555555", 0);
  log.Record() = record;
  g_list = {};
  const int sends = g_sends;
  if (prodlib::SendLogToOV(log) != 0) std::abort();
  if (g_sends == sends) {
    // Only a virus record named "N/A" is left out.
    if (!prodlib::isLibraryVirusLog(record) || !prodlib::isBlankVirusRecord(record)) std::abort();
    return 0;
  }
  const bool virus = prodlib::isLibraryVirusLog(record);
  if (g_list.items().size() != (virus ? 49u : 18u)) std::abort();
  if (!virus) {
    const auto& code = g_list.items()[15];
    std::uint32_t sent = 0;
    std::memcpy(&sent, code.value.data(), 4);
    const DWORD product = record.functionOrEvent;
    if (code.id != 2063 || ((product < 2 || product > 40010) && sent != 0x3FFFFFE)) std::abort();
  }
  return 0;
}
