// The status records, the file request and the merge counts of "server.ini".
#include "updater/status_reports.h"

#include <cstring>
#include <span>

#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"

namespace vg::updater {
namespace {

// Builds the zeroed records and the file request that the updater sends, and resets the merge
// counts in an ini file. One template fills both status records, so a record type used with it
// needs the members szServerName, consoleAddress, consolePort and result. The two public makers
// only choose the type.
template <typename Record>
Record makeStatus(std::u16string_view computerName, std::u16string_view consoleAddress,
                  DWORD callerValue) {
  Record record;
  std::memset(&record, 0, sizeof record);
  platform::copyToField(std::span<char16_t>(record.szServerName), computerName);
  platform::copyToField(std::span<char16_t>(record.consoleAddress), consoleAddress);
  record.consolePort = callerValue;
  record.result = kResultRunning;
  return record;
}

}  // namespace

UpdateBackEvEx makeUpdateBackEvEx(std::u16string_view computerName,
                                  std::u16string_view consoleAddress, DWORD callerValue) {
  return makeStatus<UpdateBackEvEx>(computerName, consoleAddress, callerValue);
}

RollBackBackEv makeRollBackBackEv(std::u16string_view computerName,
                                  std::u16string_view consoleAddress, DWORD callerValue) {
  return makeStatus<RollBackBackEv>(computerName, consoleAddress, callerValue);
}

Expected<CopyXWSrcRequest> makeFileRequest(std::u16string_view serverName,
                                           std::string_view source, std::string_view destination) {
  CopyXWSrcRequest request;
  // Clears the reserved space and the tails of the texts too, so no leftover stack bytes go out
  // with the record.
  std::memset(&request, 0, sizeof request);
  platform::copyToField(std::span<char16_t>(request.serverName), serverName);
  // A path that does not fit fails the whole request, so a shortened path is never returned as a
  // usable one.
  if (!platform::copyToField(std::span<char16_t>(request.source), source) ||
      !platform::copyToField(std::span<char16_t>(request.destination), destination)) {
    return fail(err::kInsufficientBuffer);
  }
  return request;
}

// Stops at the first failed write, which can leave "MergeCount" reset and the other key unchanged.
// Calling it again is harmless, since both keys get a fixed "0".
Status resetMergeCounts(const std::filesystem::path& serverIni) {
  for (std::string_view key : {"MergeCount", "P.4.MergeCount"}) {
    if (const Status written = platform::ini::writeString(serverIni, "PATTERN", key, "0");
        !written) {
      return written;
    }
  }
  return {};
}

}  // namespace vg::updater
