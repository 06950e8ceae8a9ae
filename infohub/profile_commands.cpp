// Console commands of group 0xA000: the named scan-now and real-time scan profiles kept in the
// information server's profile store.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "infohub/data/data_manager.h"
#include "infohub/request_object.h"
#include "platform/core/error.h"
#include "protocol/is_commands.h"

namespace vg::infohub {
namespace {

using nodelink::kHeaderSize;

// The profile's name: the wide text the record starts with.
template <typename Record>
std::u16string ProfileName(const Record& record) {
  // Sized to the whole byte field in two-byte units. Copying avoids reading the bytes through a
  // wide pointer they may not be aligned for.
  std::u16string name(sizeof(record.Bytes) / 2, u'\0');
  std::memcpy(name.data(), record.Bytes, name.size() * 2);
  // Cuts at the first zero unit. A field filled to its end has none, and then the full length is
  // the name.
  name.resize(name.find(u'\0') == std::u16string::npos ? name.size() : name.find(u'\0'));
  return name;
}

}  // namespace

// Two generic lambdas do the work for both profile types: `list` answers the list and size
// commands, `change` the add and delete ones. The header is taken by value because it is filled in
// and sent back as the reply's header. The return value is 1 on each path; success or failure
// travels in the reply.
DWORD CReqObject::DoProfile(structCommandHeader header) {
  const DWORD command = header.Command;
  CProfileManage& store = g_DataMan->Profile();
  DWORD position = kHeaderSize;

  // The profiles' list (or its size): Count is the number asked in, the number filled out.
  auto list = [&]<typename Record>(Record*, bool sizeOnly,
                                   DWORD (CProfileManage::*get)(Record*, DWORD*)) -> DWORD {
    // The size form reads nothing from the request: the store is asked with a null buffer and a
    // count of zero, and the number it reports goes out in the header without records.
    if (sizeOnly) {
      DWORD count = 0;
      const DWORD result = (store.*get)(nullptr, &count);
      TraceCommandResult(nullptr, command, &count, sizeof(count), static_cast<LONG>(result));
      header.Result = result;
      header.Count = count;
      m_pReply->length = 0;
      (void)AddReplyData(&header, sizeof(header));
      return 1;
    }
    DWORD wanted = 0;
    if (!RetrieveData(command, &wanted, sizeof(wanted), &position, nullptr)) return 1;
    if (wanted == 0) {
      SetReplyResult(command, err::kProductBadRequestFormat);
      return 1;
    }
    // Tested before the allocation, since `wanted` comes straight from the request and could ask
    // for far more than a reply can carry.
    if (!ReplyFits(wanted, sizeof(Record))) {
      SetReplyResult(command, err::kProductOutOfMemory);
      return 1;
    }
    std::vector<Record> records;
    try {
      records.resize(wanted);
    } catch (const std::bad_alloc&) {
      SetReplyResult(command, err::kProductOutOfMemory);
      return 1;
    }
    DWORD count = wanted;
    const DWORD result = (store.*get)(records.data(), &count);
    // The store may report more profiles than were asked for. With 10 wanted and 25 reported, 10
    // are sent; without the limit the copy below would run past the vector.
    count = std::min(count, wanted);
    TraceCommandResult(nullptr, command, &count, sizeof(count), static_cast<LONG>(result));
    header.Result = result;
    header.Count = count;
    m_pReply->length = 0;
    // If the records do not fit after the header, the reply becomes an out-of-memory result
    // instead of a header whose count promises missing records.
    if (!AddReplyData(&header, sizeof(header)) ||
        !AddReplyData(records.data(), static_cast<DWORD>(count * sizeof(Record)))) {
      SetReplyResult(command, err::kProductOutOfMemory);
    }
    return 1;
  };
  // One profile from the request, handed to the store.
  auto change = [&]<typename Record>(Record*, auto&& operation) -> DWORD {
    Record record{};
    if (!RetrieveData(command, &record, sizeof(record), &position, nullptr)) return 1;
    const DWORD result = operation(record);
    TraceCommandResult(nullptr, command, record.Bytes, sizeof(record.Bytes),
                       static_cast<LONG>(result));
    // Only Result changes; Count goes back as it came in the request. A refused change is answered
    // with the same bare header.
    header.Result = result;
    m_pReply->length = 0;
    (void)AddReplyData(&header, sizeof(header));
    return 1;
  };
  // These pointers are never followed. They only tell the lambdas which record type to use.
  structScanNowProfile* const scanNow = nullptr;
  structRealtimeProfile* const realtime = nullptr;

  switch (command) {
    case protocol::CMD_GET_SCAN_NOW_PROFILE_LIST_SIZE:
      return list(scanNow, true, &CProfileManage::GetScanNowProfileList);
    case protocol::CMD_GET_SCAN_NOW_PROFILE_LIST:
      return list(scanNow, false, &CProfileManage::GetScanNowProfileList);
    case protocol::CMD_GET_REALTIME_SCAN_PROFILE_LIST_SIZE:
      return list(realtime, true, &CProfileManage::GetRealtimeScanProfileList);
    case protocol::CMD_GET_REALTIME_SCAN_PROFILE_LIST:
      return list(realtime, false, &CProfileManage::GetRealtimeScanProfileList);
    case protocol::CMD_ADD_SCAN_NOW_PROFILE:
      return change(scanNow,
                    [&](const structScanNowProfile& p) { return store.AddScanNowProfile(p); });
    case protocol::CMD_DELETE_SCAN_NOW_PROFILE:
      // A delete request carries a complete record as well, but only the name at its start is
      // used.
      return change(scanNow, [&](const structScanNowProfile& p) {
        return store.DeleteScanNowProfile(ProfileName(p).c_str());
      });
    case protocol::CMD_ADD_REALTIME_SCAN_PROFILE:
      return change(realtime, [&](const structRealtimeProfile& p) {
        return store.AddRealtimeScanProfile(p);
      });
    case protocol::CMD_DELETE_REALTIME_SCAN_PROFILE:
      return change(realtime, [&](const structRealtimeProfile& p) {
        return store.DeleteRealtimeScanProfile(ProfileName(p).c_str());
      });
    default:
      // Answered without a trace line.
      SetReplyResult(command, err::kProductUnrecognisedCommand);
      return 1;
  }
}

}  // namespace vg::infohub
