// The registration document and the reconciliation of "RegEntity.dat".
#include "mgmt/agent/entproduct/entity_registration.h"

#include "common/gdcommon/gdcommon.h"
#include "mgmt/agent/entproduct/product_facts.h"
#include "mgmt/agent/entproduct/product_trace.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"

namespace vg::entproduct {
namespace {

// The line buffer of RegEntity.dat: 1040 characters with its terminator.
constexpr std::size_t kRegEntityLineMax = 1039;

}  // namespace

// An empty result means failure. regEntityPath passes it on as an empty path, which makes
// checkRegisterEntity stop before it touches the file.
std::string productHomeFolder() {
  char home[260];
  DWORD size = sizeof home;
  if (!DUDU_GetHomeDirectoryA(home, &size)) return {};
  return home;
}

std::string regEntityPath() {
  const std::string home = productHomeFolder();
  return home.empty() ? home : home + "/" + kRegEntityFileName;
}

std::string reconcileRegisteredGuids(const std::string& line, const std::string& newGuid,
                                     const std::function<bool(const std::string&)>& isCurrent,
                                     const std::function<int(const std::string&)>& unregister,
                                     bool onlySuccessDrops) {
  // With line "A|B|C", new GUID "N" and B current, A is unregistered; if that returns 5 the result
  // is "N|A|". B is skipped, and C is ignored for lack of a closing bar.
  std::string next = newGuid + "|";
  std::size_t start = 0;
  for (std::size_t bar = line.find('|'); bar != std::string::npos; bar = line.find('|', start)) {
    const std::string guid = line.substr(start, bar - start);
    // Moved on before any continue below, so a skipped GUID cannot be met twice.
    start = bar + 1;
    // These tests come before unregister, so neither the new GUID nor the current one is ever
    // unregistered.
    if (guid.empty() || platform::equalsNoCase(guid, newGuid) || isCurrent(guid)) continue;
    const int result = unregister(guid);
    if (result == 0) continue;
    if (!onlySuccessDrops && (result == kEntityGone || result == kEntityNotExist)) continue;
    // The 1 is for the bar. With 36-character GUIDs an entry takes 37: 28 entries, the new one
    // included, make 1036 and fit, while a 29th would make 1073.
    if (next.size() + guid.size() + 1 > kRegEntityLineMax) {
      EP_TRACEF(kTraceError, "[Warning] String truncation did occur, szSave=[%s], ptr=[%s]",
                next.c_str(), guid.c_str());
      // Goes on instead of ending the loop, so the remaining GUIDs still get their unregistration
      // and a shorter one may still fit.
      continue;
    }
    next += guid + "|";
  }
  return next;
}

void checkRegisterEntity(const std::string& section, const std::string& key,
                         const std::string& newGuid,
                         const std::function<bool(const std::string&)>& isCurrent,
                         const std::function<int(const std::string&)>& unregister,
                         bool onlySuccessDrops) {
  // Without this check an empty GUID would put a bare "|" at the front of the line.
  if (newGuid.empty()) return;
  const std::string path = regEntityPath();
  if (path.empty()) {
    EP_TRACE(kTraceError, "get RegEntity.dat failed ", 0);
    return;
  }
  const std::string line = platform::ini::readString(path, section, key, "");
  // All unregistrations run before the file is written.
  const std::string next =
      reconcileRegisteredGuids(line, newGuid, isCurrent, unregister, onlySuccessDrops);
  if (!platform::ini::writeString(path, section, key, std::string_view(next)))
    EP_TRACE(kTraceError, "Cannot write RegEntity.dat for " + key, 0);
}

// The caller owns the returned handler; when generating the message fails, it is freed here and
// null is returned.
agent::EN_LogHandler* registrationDocument(const char* guid, const std::u16string& productVersion,
                                           WORD languageId) {
  agent::EN_LogHandler* handler = agent::EN_CreateHandlerWithGuid(kProductCode, guid);
  if (handler == nullptr) return nullptr;
  const int result = agent::EN_generateRegMsgEX(
      handler, u"SC_ENTITY_REG_NVS_REQUEST", productVersion.c_str(), u"2.0",
      static_cast<int>(managementLanguage(languageId).code), u"1999-02-28 12:00:00:000", u"true",
      u"/your_cgi.exe:port", u"", u"", nullptr, nullptr);
  if (result != 0) {
    EP_TRACE(kTraceError, "EN_generateRegMsgEX failed", result);
    agent::EN_FreeHandler(handler);
    return nullptr;
  }
  return handler;
}

}  // namespace vg::entproduct
