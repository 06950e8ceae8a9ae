// The stored trace settings, read and written in the product configuration file.
// May contain: profile-file reads and writes of the [Trace] section.
#include "platform/core/trace_config.h"

#include <optional>
#include <string>

#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"

namespace vg::platform {
namespace {

// Exposes the stored trace settings as two calls that return TRUE or FALSE and leave the reason
// for a failure in the last error. One reads the section with the same defaults the trace applies;
// the other writes it and then has the running process load its settings again.
constexpr std::string_view kSection = "Trace";

}  // namespace

BOOL VgTraceGetCfgA(DWORD* flags, DWORD* mask, DWORD* level, char* file, DWORD fileCapacity) {
  if (!flags || !mask || !level) {
    setLastError(err::kInvalidParameter);
    return kFalse;
  }
  const std::filesystem::path config = productConfigFile();
  // The reads below fall back to defaults, so without this test a file lacking the section would
  // look like one with tracing turned off.
  bool found = false;
  for (const std::string& section : ini::sectionNames(config)) {
    found = found || equalsNoCase(section, kSection);
  }
  if (!found) {
    setLastError(err::kFileNotFound);
    return kFalse;
  }
  *mask = static_cast<DWORD>(ini::readInt(config, kSection, "Mask", 0));
  *level = static_cast<DWORD>(
      ini::readInt(config, kSection, "Level", static_cast<int>(kTraceLevelInfo)));
  // A mask of 0x100 with no "Flags" key gives kTraceToFile; a mask of 0 gives 0.
  const DWORD defaultFlags = *mask != 0 ? kTraceToFile : 0;
  *flags = static_cast<DWORD>(
      ini::readInt(config, kSection, "Flags", static_cast<int>(defaultFlags)));
  if (file && fileCapacity > 0) {
    copyToField(std::span<char>(file, fileCapacity), ini::readString(config, kSection, "File", ""));
  }
  return kTrue;
}

BOOL VgTraceSetCfgA(DWORD flags, DWORD mask, DWORD level, const char* file) {
  const std::filesystem::path config = productConfigFile();
  ensureDirectory(config.parent_path());
  const std::string flagsText = formatNarrow("0x%X", flags);
  const std::string maskText = formatNarrow("0x%X", mask);
  const std::string levelText = std::to_string(level);
  const std::optional<std::string_view> fileText =
      file ? std::optional<std::string_view>(file) : std::nullopt;
  // The pairs hold views, so the texts above must stay named locals until the loop ends.
  const std::pair<std::string_view, std::optional<std::string_view>> values[] = {
      {"Flags", flagsText}, {"Mask", maskText}, {"Level", levelText}, {"File", fileText}};
  for (const auto& [key, value] : values) {
    // The first failed write returns before the reload, so the process keeps tracing by the
    // settings it had.
    if (const Status written = ini::writeString(config, kSection, key, value); !written) {
      setLastError(written.code());
      return kFalse;
    }
  }
  reloadTraceSettings();
  return kTrue;
}

}  // namespace vg::platform
