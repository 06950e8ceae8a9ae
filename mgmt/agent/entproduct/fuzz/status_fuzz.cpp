// A scan server's status record and its line of "OVNSStatus.dat" on arbitrary bytes: the first
// 1368 bytes as the status record (its checksum, engine groups and status log document), the rest
// as the file's line for the server. A line read and written again reads back the same fields.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "mgmt/agent/entproduct/info_server.h"
#include "mgmt/agent/entproduct/normal_server.h"
#include "mgmt/agent/entutil/entutil.h"
#include "platform/core/text.h"

namespace {

using vg::protocol::ServerStatusRecord;

bool sameStatusFields(const ServerStatusRecord& a, const ServerStatusRecord& b) {
  const auto text = [](std::span<const char16_t> field) { return vg::platform::fieldText(field); };
  return text(a.wszProductVersion) == text(b.wszProductVersion) &&
         text(a.wszEngineVersion) == text(b.wszEngineVersion) &&
         text(a.wszPatternVersion) == text(b.wszPatternVersion) && a.dwLanguage == b.dwLanguage;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vg;
  ServerStatusRecord record{};
  const std::size_t recordBytes = std::min(size, sizeof record);
  std::memcpy(&record, data, recordBytes);
  if (entproduct::StatusChecksum(record) != entproduct::StatusChecksum(record)) __builtin_trap();

  const BYTE type = size > 0 ? static_cast<BYTE>(data[0] % 4) : 0;
  const entproduct::EngineInfo engines = entproduct::engineInfoOf(record, type);
  if (engines.scanEngineVersion.size() > std::size(record.wszEngineVersion)) __builtin_trap();
  nodelink::structServerName name{};
  std::memcpy(name.szServerName, "FUZZ", 4);
  name.ServerType = type == 2 ? 0 : type;
  entproduct::NormalServer server(name, "Default", 1);
  server.SetEntityGuid("0A0B0C0D0E0F-11223344-5566-7788-99AA");
  if (agent::EN_LogHandler* document = server.BuildStatusLog(record)) {
    agent::EN_FreeHandler(document);
  }

  // The line as the settings file reader hands it over: text up to its first NUL.
  std::string_view line(reinterpret_cast<const char*>(data) + recordBytes, size - recordBytes);
  line = line.substr(0, line.find('\0'));
  ServerStatusRecord old{};
  entproduct::readOldStatusText(line, old);
  // Every text read is terminated within its field.
  if (old.wszProductVersion[std::size(old.wszProductVersion) - 1] != 0 ||
      old.wszEngineVersion[std::size(old.wszEngineVersion) - 1] != 0 ||
      old.wszPatternVersion[std::size(old.wszPatternVersion) - 1] != 0)
    __builtin_trap();
  ServerStatusRecord again{};
  entproduct::readOldStatusText(entproduct::oldStatusText(old), again);
  if (!sameStatusFields(old, again)) __builtin_trap();
  return 0;
}
