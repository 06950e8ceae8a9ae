// The scan servers' log records and the information server's pushed packages on arbitrary bytes:
// the first 2192 bytes as an other-OS record converted, the first 1888 as a management record
// written as virus and event log documents and their texts, and the whole input as a pushed
// package. The conversion keeps every text terminated within its field.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "mgmt/agent/entproduct/event_backs.h"
#include "mgmt/agent/entproduct/vglr_log.h"
#include "mgmt/agent/entutil/entutil.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vg;
  protocol::ManagementLogEntry record{};
  if (size >= sizeof(protocol::OtherOsLogEntry)) {
    protocol::OtherOsLogEntry older;
    std::memcpy(&older, data, sizeof older);
    entproduct::ConvertKZDQtoOV(older, record);
    if (record.computerName[31] != 0 || record.virusName[23] != 0 || record.filePath[255] != 0 ||
        record.fileInCompressedFile[255] != 0 || record.generationTime[31] != 0)
      __builtin_trap();
  } else {
    std::memcpy(&record, data, std::min(size, sizeof record));
  }
  nodelink::structServerName server{};
  server.ServerType = size > 0 ? static_cast<BYTE>(data[0] & 1u) : 0;
  entproduct::VglrLog log(server, "GUID", 0);
  log.Record() = record;
  for (int kind = 0; kind < 2; ++kind) {
    agent::EN_LogHandler* handler = agent::EN_CreateHandlerWithGuid(53, "GUID");
    if (handler == nullptr) break;
    (void)(kind == 0 ? log.GenerateVirusLog(handler) : log.GenerateEventLog(handler));
    // Written out as the log thread sends it: any text a record holds ends in a whole document.
    const int length = agent::EN_GetMessageSize(handler);
    if (length > 0) {
      std::vector<char> text(static_cast<std::size_t>(length) + 1);
      if (agent::EN_RetrieveMessage(handler, text.data(), length) != length) __builtin_trap();
    }
    agent::EN_FreeHandler(handler);
  }
  // The package as pushed, except that an availability notice never names a port to reach:
  // the target makes no connection.
  std::vector<char> package(data, data + size);
  if (package.size() >= 28 + 104) std::memset(package.data() + 28 + 100, 0, 4);
  entproduct::HandleISEventsThread(package.data(), package.size());
  return 0;
}
