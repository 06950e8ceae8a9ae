// Product facts, language codes, OS names and the information server's service state.
#include "mgmt/agent/entproduct/product_facts.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "common/gdcommon/gdcommon.h"
#include "common/home_key_path.h"
#include "mgmt/agent/entproduct/product_trace.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/file_version.h"
#include "platform/registry/registry.h"

namespace vg::entproduct {

// Answers questions about the product and its host: language codes, Windows version names, the
// version text, the local time, and whether the information server's service runs. The language
// functions are plain lookups that can be chained: the product's language number gives a Windows
// identifier, which gives a management code. The classes hold state shared between threads, each
// object under its own mutex, and hand out copies. The version text and the run state start from
// defaults and are refreshed from outside; when a refresh fails, the value in use stays.
ManagementLanguage managementLanguage(WORD languageId) {
  struct Row {
    WORD primary;
    int sub;  // -1: any other sublanguage
    ManagementLanguage language;
  };
  // The first match wins, so a language's -1 row must stay below its specific rows or it would
  // hide them.
  static constexpr Row kRows[] = {
      {9, 1, {0x656E0348, "SLF_LANGUAGE_ENGLISH_US"}},
      {9, 2, {0x656E033A, "SLF_LANGUAGE_ENGLISH_GB"}},
      {9, 4, {0x656E007C, "SLF_LANGUAGE_ENGLISH_CA"}},
      {9, -1, {0x656E0000, "SLF_LANGUAGE_ENGLISH"}},
      {4, 1, {0x7A73009E, "SLF_LANGUAGE_CHINESE_TAIWAN"}},
      {4, 2, {0x7A73009C, "SLF_LANGUAGE_CHINESE_CHINA"}},
      {4, -1, {0x7A730000, "SLF_LANGUAGE_CHINESE"}},
      {17, 1, {0x6A610188, "SLF_LANGUAGE_JAPANESE_JAPAN"}},
      {17, -1, {0x6A610000, "SLF_LANGUAGE_JAPANESE"}},
      {18, 1, {0x6B6F019A, "SLF_LANGUAGE_KOREAN_KOREA"}},
      {18, -1, {0x6B6F0000, "SLF_LANGUAGE_KOREAN"}},
      {10, 1, {0x657302D4, "SLF_LANGUAGE_SPANISH_SPAIN"}},
      {10, 2, {0x657301E4, "SLF_LANGUAGE_SPANISH_MEXICO"}},
      {10, -1, {0x65730000, "SLF_LANGUAGE_SPANISH"}},
      {7, 1, {0x64650114, "SLF_LANGUAGE_GERMAN_GERMANY"}},
      {7, -1, {0x64650000, "SLF_LANGUAGE_GERMAN"}},
      {12, 1, {0x667200FA, "SLF_LANGUAGE_FRENCH_FRANCE"}},
      {12, 3, {0x6672007C, "SLF_LANGUAGE_FRENCH_CANADA"}},
      {12, -1, {0x66720000, "SLF_LANGUAGE_FRENCH"}},
      {16, 1, {0x6974017C, "SLF_LANGUAGE_ITALIAN_ITALY"}},
      {16, -1, {0x69740000, "SLF_LANGUAGE_ITALIAN"}},
  };
  // For example 1033 splits into primary 9 and sublanguage 1, US English; 3082 splits into 10 and
  // 3, which has no row of its own and falls to the general Spanish one.
  const WORD primary = languageId & 0x3FF;
  const int sub = languageId >> 10;
  for (const Row& row : kRows) {
    if (row.primary == primary && (row.sub == sub || row.sub == -1)) return row.language;
  }
  return {0, "SLF_LANGUAGE_UNKNOWN"};
}

DWORD productXwLanguage() {
  return DUDU_GetXwLanguage();
}

WORD windowsLanguageOf(DWORD xwLanguage) {
  // The results have rows of their own in managementLanguage: 1028 is primary 4, sublanguage 1,
  // Chinese (Taiwan). An unlisted number counts as US English.
  switch (xwLanguage) {
    case 2: return 1028;
    case 4: return 1041;
    case 8: return 2052;
    case 16: return 1042;
    default: return 1033;
  }
}

void OsNameTable::fill() {
  static const struct {
    DWORD major, minor;
    const char16_t* name;
  } kRows[] = {
      {4, 0, u"Microsoft Windows NT"},
      {4, 10, u"Microsoft Windows 98"},
      {4, 90, u"Microsoft Windows Me"},
      {3, 51, u"Microsoft Windows NT 3.51"},
      {5, 0, u"Microsoft Windows 2000"},
      {5, 1, u"Microsoft Windows XP"},
      {5, 2, u"Microsoft Windows Server 2003"},
      {6, 0, u"Microsoft Windows Server 2008"},
      {6, 1, u"Microsoft Windows Server 2008 R2"},
      {6, 2, u"Microsoft Windows Server 2012"},
  };
  std::lock_guard lock(m_lock);
  for (const auto& row : kRows) m_names.try_emplace({row.major, row.minor}, row.name);
}

std::u16string OsNameTable::lookup(DWORD major, DWORD minor) const {
  std::lock_guard lock(m_lock);
  // Both numbers must match exactly; there is no nearest version, so (10, 0) gives an empty name.
  const auto found = m_names.find({major, minor});
  return found == m_names.end() ? std::u16string() : found->second;
}

std::size_t OsNameTable::size() const {
  std::lock_guard lock(m_lock);
  return m_names.size();
}

// Both forms start from the same text and later change under one lock. Separate calls to narrow()
// and wide() may still fall on either side of a refresh.
ProductVersion::ProductVersion()
    : m_narrow(kInitialProductVersion), m_wide(platform::toUtf16(kInitialProductVersion)) {}

std::string ProductVersion::narrow() const {
  std::lock_guard lock(m_lock);
  return m_narrow;
}

std::u16string ProductVersion::wide() const {
  std::lock_guard lock(m_lock);
  return m_wide;
}

std::string ProductVersion::refreshFromInfohub() {
  std::string found;
  if (auto home = platform::RegistryKey::open(platform::RootKey::LocalMachine,
                                              common::kHomeKeyPath)) {
    auto folder = home->stringValue(std::string_view("HomeDirectory"));
    if (folder && !folder->empty() && folder->size() <= 259) {
      auto info = platform::readFileVersion(std::filesystem::path(*folder) / "Infohub");
      if (info) {
        char text[32];
        // The minor part is padded to two digits: 5 and 8 give "5.08", 5 and 80 give "5.80".
        std::snprintf(text, sizeof text, "%d.%02d", info->fileVersion[0], info->fileVersion[1]);
        found = text;
      }
    }
  }
  std::string inUse;
  {
    // The registry and file were read without the lock, so readers are not held up by the disk.
    std::lock_guard lock(m_lock);
    // The initial text ends in blanks, so even a program of version 5.80 replaces it, with "5.80".
    if (!found.empty() && found != m_narrow) {
      m_narrow = found;
      m_wide = platform::toUtf16(found);
    }
    inUse = m_narrow;
  }
  EP_TRACE(kTraceInfo, "GetInfohubVersion() ProductVersion=" + inUse, 0);
  return inUse;
}

ServiceRunState::ServiceRunState(std::u16string serviceName)
    : m_serviceName(std::move(serviceName)) {}

int ServiceRunState::status() {
  std::lock_guard lock(m_lock);
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               platform::clock().now().time_since_epoch())
                               .count();
  // m_lastQuery starts at 0, so the first call asks at once. set() leaves it alone: an announced
  // state holds until the next query that gets an answer.
  if (now - m_lastQuery > kServiceQueryCacheSeconds) {
    const int running = isInfohubRunning();
    if (running == 1) m_state = 0;
    if (running == -1) m_state = -1;
    // Noted after a failed query too, so a service manager that does not answer is not asked again
    // on each call.
    m_lastQuery = now;
  }
  return m_state != 0 ? -1 : 0;
}

int ServiceRunState::get() const {
  std::lock_guard lock(m_lock);
  return m_state;
}

void ServiceRunState::set(bool running) {
  std::lock_guard lock(m_lock);
  m_state = running ? 0 : -1;
}

void ServiceRunState::closeHandles() {
  std::lock_guard lock(m_lock);
  // The service handle goes before the manager it was opened from; the next query opens both
  // again.
  m_service.reset();
  m_manager.reset();
}

std::uint64_t ServiceRunState::queries() const {
  std::lock_guard lock(m_lock);
  return m_queries;
}

// Takes no lock itself: the caller must hold m_lock, as status() does. Locking it here again would
// deadlock, since the mutex is not recursive.
int ServiceRunState::isInfohubRunning() {
  // Counts attempts, including those that fail before the service is reached.
  ++m_queries;
  if (!m_manager) {
    auto manager = platform::ServiceManager::open();
    if (!manager) return 0;
    m_manager = std::move(*manager);
  }
  if (!m_service) {
    auto service = m_manager->openService(m_serviceName);
    // A service that is not installed does not run; any other failure leaves the state.
    if (!service) return service.code() == err::kServiceDoesNotExist ? -1 : 0;
    m_service = std::move(*service);
  }
  auto status = m_service->queryStatus();
  if (!status) {
    EP_TRACEF(kTraceError, "Query status failed[%u]", static_cast<unsigned>(status.code()));
    // Both handles are dropped so that the next query starts afresh instead of failing on a stale
    // one.
    m_service.reset();
    m_manager.reset();
    return status.code() == err::kServiceDoesNotExist ? -1 : 0;
  }
  // A service that is starting, stopping or paused counts as not running.
  return status->currentState == platform::kServiceRunning ? 1 : -1;
}

ServiceRunState& productRunState() {
  static ServiceRunState state;
  return state;
}

std::string currentLocalTimeText() {
  const std::time_t now = std::chrono::system_clock::to_time_t(platform::clock().now());
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[80];
  // %X follows the C locale; in the default one the result looks like "2024-05-01 13:05:09".
  std::strftime(text, sizeof text, "%Y-%m-%d %X", &local);
  return text;
}

}  // namespace vg::entproduct
