// What the plug-in tells of the product: its code and versions, the management language codes,
// the names of Windows versions, and whether the local information server's service runs.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/core/types.h"
#include "platform/service/service_manager.h"

namespace vg::entproduct {

// The product's code in the agent's product vocabulary; also the code of every message handler.
inline constexpr int kProductCode = 53;
inline constexpr const char* kMenuVersion = "2.0";
// The version text until the information server's program tells its own: "5.80" and five blanks.
inline constexpr const char* kInitialProductVersion = "5.80     ";
// The information server's service (names are compared without regard to case).
inline constexpr const char16_t* kInfohubServiceName = u"Infohub";
// The service state is asked again only when this many seconds passed since the last question.
inline constexpr std::int64_t kServiceQueryCacheSeconds = 5;

// ---- Management language codes -----------------------------------------------------------
struct ManagementLanguage {
  std::uint32_t code;
  const char* name;
};
// The management code of a Windows language identifier (primary language: low 10 bits,
// sublanguage: the next 6); code 0 "SLF_LANGUAGE_UNKNOWN" for an unmapped primary language.
ManagementLanguage managementLanguage(WORD languageId);
// The product's language number (DUDU_GetXwLanguage).
DWORD productXwLanguage();
// The Windows language identifier of the product's language number.
WORD windowsLanguageOf(DWORD xwLanguage);

// ---- OsNameTable ----------------------------------------------------------------------------
// (major, minor) Windows version -> OS name. Filled once; an existing key is not replaced.
class OsNameTable {
 public:
  void fill();
  // The name, or empty when the version has none.
  std::u16string lookup(DWORD major, DWORD minor) const;
  std::size_t size() const;

 private:
  mutable std::mutex m_lock;
  std::map<std::pair<DWORD, DWORD>, std::u16string> m_names;
};

// ---- The product version text ------------------------------------------------------------
class ProductVersion {
 public:
  ProductVersion();
  std::string narrow() const;
  std::u16string wide() const;
  // Reads the information server program's file version ("Infohub" in the home folder named by
  // "HomeDirectory" under the home key) and keeps "%d.%02d" of its two high parts when it
  // differs. Any failure keeps the text in use. Returns the text in use.
  std::string refreshFromInfohub();

 private:
  mutable std::mutex m_lock;
  std::string m_narrow;
  std::u16string m_wide;
};

// ---- ISRunState ---------------------------------------------------------------------------------
// Whether the local information server runs (0) or not (-1), kept with the time of the last
// service query. Every member is thread-safe.
class ServiceRunState {
 public:
  explicit ServiceRunState(std::u16string serviceName = kInfohubServiceName);

  // EN_getProductServiceStatus: asks the service manager when more than 5 seconds (clock time)
  // passed since the last question, then answers 0 (running) or -1.
  int status();
  // The state as it stands (0 or -1), without a query.
  int get() const;
  // Set by the information server's own announcements: running stores 0, stopped -1.
  void set(bool running);
  // Closes the kept service and manager handles.
  void closeHandles();
  // How many times the service manager was asked (for tests of the cache).
  std::uint64_t queries() const;

 private:
  // 1 running, -1 any other state or no such service, 0 the query failed.
  int isInfohubRunning();

  mutable std::mutex m_lock;
  std::u16string m_serviceName;
  int m_state = 0;
  std::int64_t m_lastQuery = 0;
  std::uint64_t m_queries = 0;
  std::optional<platform::ServiceManager> m_manager;
  std::optional<platform::Service> m_service;
};

// The plug-in's one state of the local information server.
ServiceRunState& productRunState();

// The local time as "%Y-%m-%d %X" on the process clock.
std::string currentLocalTimeText();

}  // namespace vg::entproduct
