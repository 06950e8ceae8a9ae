// The outbreak-policy library's stand-in: deny-write settings through the engine's function.
#include "platform/nvldx/nv_ldx.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"

namespace {

using vg::DWORD;
using vg::LONG;

// Turns an outbreak policy from an INI section into calls of a deny-write function registered by
// the host. The registered pointers are shared by the whole process, and the deny-write function
// has to be set before a policy is applied, or applying ends with -2. Each outcome passes through
// one reporting step, which also hands it to the status function when one is set. A result
// scripted in the product configuration file can replace the real one, but only after the engine
// calls.
constexpr DWORD kTraceComponent = 16;
constexpr std::string_view kScriptSection = "NvLdxStandIn";

std::atomic<vg::nvldx::DenyWriteFunction> g_denyWrite{nullptr};
std::atomic<vg::nvldx::StatusFunction> g_status{nullptr};
std::mutex g_homeMutex;
std::u16string g_home;

template <typename... Args>
void trace(DWORD level, std::string_view format, const Args&... args) {
  vg::platform::tracePrintf(kTraceComponent, level, format, args...);
}

// A scripted answer of the product configuration file, if any.
std::optional<int> scripted(std::string_view key) {
  const std::string text =
      vg::platform::ini::readString(vg::platform::productConfigFile(), kScriptSection, key, "");
  // An empty value means not scripted, which keeps a scripted 0 distinct from no script at all.
  if (text.empty()) return std::nullopt;
  return std::atoi(text.c_str());
}

std::u16string folderList(std::u16string_view text) {
  std::u16string list;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(u';', start);
    if (end == std::u16string_view::npos) end = text.size();
    const std::u16string_view item = text.substr(start, end - start);
    // Empty items are dropped, because an empty path would end the list early for its reader.
    // "a;;b" becomes a, NUL, b, NUL, NUL.
    if (!item.empty()) {
      list.append(item);
      list.push_back(u'\0');
    }
    start = end + 1;
  }
  list.push_back(u'\0');
  return list;
}

int report(int result) {
  if (auto status = g_status.load()) {
    // The status function gets the address of a local copy, valid only during the call; changing
    // it does not alter the result.
    LONG code = result;
    status(&code);
  }
  return result;
}

}  // namespace

int ApplyNvLdx(const vg::WCHAR* policyFile, const vg::WCHAR* section,
               const vg::WCHAR* trustedPorts) {
  namespace ini = vg::platform::ini;
  if (policyFile == nullptr || section == nullptr) return report(-1);
  const std::filesystem::path file = vg::platform::toUtf8(policyFile);
  const std::string name = vg::platform::toUtf8(section);
  if (!std::filesystem::exists(file)) return report(-1);
  // Defaults to 0, so a section without Enable lifts the policy.
  const int enable = ini::readInt(file, name, "Enable", 0);
  const std::string ports = ini::readString(file, name, "BlockPorts", "");
  const std::string shares = ini::readString(file, name, "CloseShares", "");
  if (!ports.empty() || !shares.empty()) {
    trace(vg::platform::kTraceLevelInfo,
          "NvLdx: ports [%s] and shares [%s] are not blocked here (trusted ports %s)", ports,
          shares, vg::platform::toUtf8(trustedPorts ? trustedPorts : u""));
  }
  // Loaded once, so the null check and the calls below use the same function even if another
  // thread registers a new one meanwhile.
  const auto denyWrite = g_denyWrite.load();
  if (denyWrite == nullptr) return report(-2);
  int result = enable != 0 ? 1 : 0;
  // Two NULs, so the text reads as empty both as a single path and as a list.
  const std::u16string empty(2, u'\0');
  struct Setting {
    DWORD kind;
    const char* key;
    bool list;
  };
  const Setting settings[] = {{1, "DenyWriteFile", false},
                              {2, "DenyWriteFolder", false},
                              {3, "DenyWriteFolders", true}};
  for (const auto& setting : settings) {
    std::u16string text;
    if (enable != 0) {
      const std::u16string value = vg::platform::toUtf16(ini::readString(file, name, setting.key, ""));
      if (value.empty()) continue;
      text = setting.list ? folderList(value) : value;
    } else {
      text = empty;
    }
    if (!denyWrite(setting.kind, text.c_str())) {
      trace(vg::platform::kTraceLevelError, "NvLdx: deny-write kind %u refused [%u]", setting.kind,
            vg::lastError());
      // The loop goes on after a refusal, so the remaining kinds still reach the engine.
      result = -3;
    }
  }
  // Replaces even a -3, but not the early -1 and -2 answers, which have already returned.
  if (auto forced = scripted("ApplyResult")) result = *forced;
  return report(result);
}

void SetLdxEngFun(vg::nvldx::DenyWriteFunction denyWrite) {
  g_denyWrite.store(denyWrite);
}

void SetLdxEngFunNT(vg::nvldx::StatusFunction status) {
  g_status.store(status);
}

vg::BOOL SetDWPatternPath(const vg::WCHAR* homeFolder) {
  // Only a scripted 0 has an effect; any other number falls through to the normal checks.
  if (auto forced = scripted("PatternPathResult"); forced && *forced == 0) return vg::kFalse;
  if (homeFolder == nullptr || *homeFolder == 0) return vg::kFalse;
  std::lock_guard lock(g_homeMutex);
  g_home = homeFolder;
  return vg::kTrue;
}
