// Rows written through the log keeper loaded in this process.
#include "console/tests/keeper_rows.h"

#include "common/home_key_path.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/registry/registry.h"

namespace vg::console::testing {
namespace {

// Calls a loaded module's exported functions to write numbered rows and export them, for callers
// that need a filled log. The constructor stores the size setting before it loads the module, then
// resolves one pointer per function by name; a pointer that was not found stays null. The writing
// and exporting methods test their pointer first and answer kInvalidFunction when it is null, so
// they can be called after a failed construction.
template <typename Function>
Function symbolOf(platform::ModuleHandle module, const char* name, std::string& failure) {
  auto symbol = platform::moduleSymbol(module, name);
  if (!symbol) {
    failure = std::string(name) + " is missing";
    return nullptr;
  }
  return reinterpret_cast<Function>(*symbol);
}

}  // namespace

KeeperRows::KeeperRows() {
  auto settings = platform::RegistryKey::create(
      platform::RootKey::LocalMachine, std::u16string(common::kHomeKeyPath) + u"\\VglrService");
  if (!settings || !settings->key.setDword(u"MaxDbSize", 0)) {
    m_failure = "the log's size limit could not be turned off";
    return;
  }
  auto loaded = platform::loadModule("LogKeeper");
  if (!loaded) {
    m_failure = "LogKeeper did not load: " + std::to_string(loaded.code());
    return;
  }
  m_module = *loaded;
  // A missing function leaves the module loaded and the other pointers usable. When several are
  // missing, m_failure names the last one.
  m_addEvent = symbolOf<decltype(m_addEvent)>(m_module, "LM_AddEventRecord", m_failure);
  m_addInfection = symbolOf<decltype(m_addInfection)>(m_module, "LM_AddInfectionRecord", m_failure);
  m_export = symbolOf<decltype(m_export)>(m_module, "LM_ExportLogFile", m_failure);
}

KeeperRows::~KeeperRows() {
  if (m_module) (void)platform::freeModule(m_module);
}

DWORD KeeperRows::addUpdateEvents(int count) {
  if (!m_addEvent) return err::kInvalidFunction;
  for (int n = 0; n < count; ++n) {
    // Row 0 is already an error: a count of 4 writes errors at 0 and 3 and information at 1 and 2.
    const bool error = n % 3 == 0;
    const std::u16string text = platform::toUtf16(
        error ? std::to_string(n) : "18.\"" + std::to_string(n) + "\", build " + std::to_string(n));
    const DWORD result = m_addEvent(error ? kUpdateErrorEvent : kUpdateInfoEvent, nullptr,
                                    text.c_str(), nullptr, nullptr, nullptr, 0);
    // Rows written before the failure stay in the log.
    if (result != 0) return result;
  }
  return 0;
}

DWORD KeeperRows::addInfections(int count) {
  if (!m_addInfection) return err::kInvalidFunction;
  for (int n = 0; n < count; ++n) {
    const std::u16string path = platform::toUtf16("/srv/share/eicar-" + std::to_string(n) + ".com");
    const DWORD result = m_addInfection(kRealTimeVirusEvent, nullptr, u"Eicar-Test-File", 1, 1, 1,
                                        1, path.c_str(), nullptr, 0);
    if (result != 0) return result;
  }
  return 0;
}

DWORD KeeperRows::exportLog(std::u16string& file, std::int64_t fromTime, std::int64_t toTime,
                            WORD levelMask, WORD categoryMask, DWORD language) {
  if (!m_export) return err::kInvalidFunction;
  // Zeroed, so that `file` comes back empty when the export fails before it writes a name.
  char16_t name[260] = {};
  const DWORD result = m_export(name, fromTime, toTime, levelMask, categoryMask, language);
  file = name;
  return result;
}

}  // namespace vg::console::testing
