// The server status record built by the information server for itself and for other-OS servers.
#include "infohub/server_status.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "common/machine_status.h"
#include "infohub/common_exports.h"
#include "infohub/home_key.h"
#include "infohub/is_settings.h"
#include "infohub/thread_base.h"
#include "platform/core/clock.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"

namespace vg::infohub {
namespace {

// BuildLocalServerStatus writes this constant as the newest event of the local record, so consoles
// see the same time there whatever the event log holds.
constexpr const char* kFixedEventTime = "2002-10-10 10:10:10";

// The limit N is deduced from the destination array, so a record field that changes its width
// needs no change here.
template <std::size_t N>
void PutText(WCHAR (&field)[N], std::string_view text) {
  platform::copyToField(std::span<char16_t>(field), text);
}

// Copies at most chars - 1 units and writes no terminator, so the destination must be zero
// beforehand; BuildLocalServerStatus ensures that by resetting the record. `chars` must be at
// least 1, because chars - 1 would wrap at 0.
void PutTextAt(BYTE* at, std::size_t chars, std::string_view text) {
  std::u16string wide = platform::toUtf16(text);
  if (wide.size() > chars - 1) wide.resize(chars - 1);
  std::memcpy(at, wide.data(), wide.size() * sizeof(char16_t));
}

// Returns empty text when the time cannot be converted. localtime_r fills the caller's own struct,
// so concurrent calls do not share a buffer.
std::string LocalTimeText(std::time_t time, const char* format) {
  std::tm local{};
  if (::localtime_r(&time, &local) == nullptr) return {};
  char text[64] = {};
  std::strftime(text, sizeof(text), format, &local);
  return text;
}

std::string WorkgroupText() {
  const auto configured = ReadInformationServerStrings(u"Workgroup");
  if (!configured.empty() && !configured.front().empty()) return configured.front();
  return {};
}

}  // namespace

void BuildLocalServerStatus(ServerStatusRecord* record) {
  *record = ServerStatusRecord{};
  // The machine's part is the scan server's: one builder for both records.
  common::fillMachineStatus(*record, WorkgroupText());
  PutText(record->wszNewestEvent, kFixedEventTime);

  const std::filesystem::path serverIni = common_exports::SharedUpdateFolder() / "server.ini";
  // With no stored version the record shows "0". The cut to 7 characters is the same as in
  // BuildServerStatusFromInfo.
  std::string pattern = platform::ini::readString(serverIni, "PATTERN", "Version", "0");
  if (pattern.size() > 7) pattern.resize(7);
  PutText(record->wszPatternVersion, pattern);
  std::error_code error;
  // The error_code overload keeps a missing server.ini from throwing; the component fields then
  // stay zero.
  const auto written = std::filesystem::last_write_time(serverIni, error);
  if (!error) {
    const auto system = std::chrono::file_clock::to_sys(written);
    const std::string text =
        LocalTimeText(std::chrono::system_clock::to_time_t(system), "%Y-%m-%d %H:%M:%S");
    PutTextAt(reinterpret_cast<BYTE*>(record->ComponentDates), 32, text);
    PutTextAt(reinterpret_cast<BYTE*>(record->ComponentVersions), 32, text);
  }
}

// `info` must hold at least 664 readable bytes, because the zone at offset 660 is the last field
// read.
void BuildServerStatusFromInfo(const BYTE* info, const char* serverName,
                               ServerStatusRecord* record) {
  *record = ServerStatusRecord{};
  // The span ends with the field, so a text that fills it without a terminator does not run into
  // the next one.
  auto textAt = [info](std::size_t offset, std::size_t bytes) {
    return std::string(platform::fieldText(
        std::span<const char>(reinterpret_cast<const char*>(info) + offset, bytes)));
  };
  std::string name = serverName ? serverName : "";
  if (name.size() > 31) name.resize(31);
  PutText(record->wszComputerName, name);

  // "5.80.0.1200": the text before the second '.' and the number after the last one.
  const std::string product = textAt(24, 20);
  const std::size_t firstDot = product.find('.');
  // For "5.80.0.1200" the second dot is at index 4, which gives "5.80" and build 1200. With one
  // dot, as in "5.80", the whole text is kept and the build is 80; with none the build is
  // 0xFFFFFFFF.
  std::string version =
      firstDot == std::string::npos ? product : product.substr(0, product.find('.', firstDot + 1));
  if (version.size() > 7) version.resize(7);
  PutText(record->wszProductVersion, version);
  const std::size_t lastDot = product.rfind('.');
  record->dwBuild =
      lastDot == std::string::npos
          ? 0xFFFFFFFFu
          : static_cast<DWORD>(std::strtoul(product.c_str() + lastDot + 1, nullptr, 10));

  LONG zone = 0;
  // memcpy is used because a byte buffer promises no alignment for a LONG.
  std::memcpy(&zone, info + 660, sizeof(zone));
  record->lTimeZone = zone;
  std::memcpy(&record->dwDirection, info + 44, sizeof(DWORD));
  std::string pattern = textAt(4, 20);
  platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo, "VGLW: pattern 0 =[%s][%d]",
                        pattern, static_cast<int>(pattern.size()));
  // The cut follows the trace, so the log keeps the full pattern text.
  if (pattern.size() > 7) pattern.resize(7);
  PutText(record->wszPatternVersion, pattern);
  std::string engine = textAt(52, 20);
  if (engine.size() > 15) engine.resize(15);
  PutText(record->wszEngineVersion, engine);
}

}  // namespace vg::infohub
