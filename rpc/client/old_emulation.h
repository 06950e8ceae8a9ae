// Helpers of the old interface's emulation in the client: text fields of caller buffers and
// service handles of the old server that close themselves.
#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <string_view>

#include "platform/core/types.h"
#include "platform/os/thread.h"
#include "rpc/old/old_server.h"

namespace vg::rpc {

// The old engine's detectable-virus list of one binding: read once (procedures 54 and 55) by the
// first opener, who owns it; closing the owner's handle frees it. Each open handle reads from
// its own copy, so a reader is never left with a list freed under it. Thread-safe.
struct OldVirusLists {
  struct Reader {
    std::shared_ptr<const std::vector<std::string>> names;  // null until the first read
    std::size_t next = 0;
  };
  std::mutex mutex;
  QWORD nextHandle = 1;
  QWORD owner = 0;
  std::shared_ptr<const std::vector<std::string>> cache;
  std::map<QWORD, Reader> readers;
};

// The threads watching manual scans started on an old server, all on one stop event.
struct OldScanMonitors {
  std::mutex mutex;
  std::shared_ptr<platform::StopEvent> stop = std::make_shared<platform::StopEvent>();
  std::vector<platform::WorkerThread> threads;
};

}  // namespace vg::rpc

namespace vg::rpc::old_emulation {

// The u32 at an offset of a caller's buffer, and back.
inline DWORD word(const BYTE* buffer, std::size_t offset) {
  DWORD value;
  std::memcpy(&value, buffer + offset, 4);
  return value;
}
inline void putWord(BYTE* buffer, std::size_t offset, DWORD value) {
  std::memcpy(buffer + offset, &value, 4);
}
// A step's result as the request's error code.
inline DWORD codeOf(const Status& status) {
  return status ? 0 : status.code();
}

// Wide text of a field of at most `characters` units (up to its first terminator).
inline std::u16string wideAt(const BYTE* field, std::size_t characters) {
  std::u16string text;
  for (std::size_t i = 0; i < characters; ++i) {
    const char16_t unit = static_cast<char16_t>(field[2 * i] | field[2 * i + 1] << 8);
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

// Writes text into a field of `characters` units, cut to leave room for the terminator.
inline void putWide(BYTE* field, std::u16string_view text, std::size_t characters) {
  if (characters == 0) return;
  const std::size_t count = std::min(text.size(), characters - 1);
  std::memcpy(field, text.data(), count * 2);
  field[count * 2] = 0;
  field[count * 2 + 1] = 0;
}

// A service-manager or service handle of the old server, closed (procedure 49) on every path.
class ServiceHandle {
 public:
  ServiceHandle(old::OldServer& server, DWORD handle) : m_server(server), m_handle(handle) {}
  ~ServiceHandle() { (void)m_server.callResult(old::proc::kCloseService, {old::Field::u32(m_handle)}); }
  ServiceHandle(const ServiceHandle&) = delete;
  ServiceHandle& operator=(const ServiceHandle&) = delete;

 private:
  old::OldServer& m_server;
  DWORD m_handle;
};

// The manual-scan settings of an old scan key ("ManualScan" or a "PrescheduledScan" key) as the
// first 1620 bytes of a manual-scan record, and back.
DWORD getManual(old::OldServer& server, std::u16string_view subkey, BYTE* buffer, DWORD size);
DWORD setManual(old::OldServer& server, std::u16string_view subkey, const BYTE* buffer,
                DWORD size);
// The folder list of an old scan key's "DriveDir" subkey: 0x3000A (size), 0x3000B (list),
// 0x3000C (store).
DWORD folderListRequest(old::OldServer& server, std::u16string_view subkey, DWORD code,
                        BYTE* buffer, DWORD size);
// The alert settings requests (0x305xx) over the old "Notification\Common" values.
DWORD alertRequest(old::OldServer& server, DWORD code, BYTE* buffer, DWORD size);
// The detectable-virus list requests (0x30018 to 0x3001B).
DWORD virusListRequest(old::OldServer& server, OldVirusLists& lists, DWORD code, BYTE* buffer,
                       DWORD size);
// The task requests (0x301xx) over the old "Task" key and the old schedule keys.
DWORD taskRequest(old::OldServer& server, DWORD code, BYTE* buffer, DWORD size);

}  // namespace vg::rpc::old_emulation
