// Trace settings records and the debug log form.
#include "console/tree/trace_settings.h"

#include <cstring>

namespace vg::console {

// Turns the settings record of a server into the values of the debug log dialog and back. Reading
// breaks the masks into ticks and splits the path; writing joins them again and may refuse the
// path or change the form it was given.
TraceForm traceFormFrom(const structTraceConfig& config) {
  TraceForm form;
  form.enable = config.dwMethodMask != 0 && config.dwModuleMask != 0;
  // All bits of a set must be there because the sets overlap: 0x4756 holds 0x0200 but not 0x1000,
  // so it ticks the information server and not the console (0x1200). 0x5756 ticks both.
  const auto has = [&](DWORD set) { return (config.dwModuleMask & set) == set; };
  form.console = has(kTraceConsoleModules);
  form.infoServer = has(kTraceInfoServerModules);
  form.normalServer = has(kTraceNormalServerModules);
  form.monitor = (config.dwMethodMask & kTraceToMonitor) != 0;
  form.file = (config.dwMethodMask & kTraceToFile) != 0;
  form.allMessages = config.dwTypeMask != kTraceErrorsOnly;
  // The record comes from the server: its path ends at the terminator or at the last byte.
  const std::string path(config.szLogFile,
                         ::strnlen(config.szLogFile, sizeof(config.szLogFile) - 1));
  // "C:\a.log" gives the folder "C:" without its backslash; traceConfigFrom puts the separator
  // back.
  const auto slash = path.rfind('\\');
  if (slash == std::string::npos) {
    form.folder = path;
    form.fileName.clear();
  } else {
    form.folder = path.substr(0, slash);
    form.fileName = path.substr(slash + 1);
  }
  if (form.fileName.empty()) form.fileName = kDefaultTraceFile;
  return form;
}

std::optional<structTraceConfig> traceConfigFrom(TraceForm& form) {
  structTraceConfig config{};
  if (form.enable) {
    if (form.file && form.folder.empty()) form.file = false;
    if (form.console) config.dwModuleMask = kTraceConsoleModules;
    if (form.infoServer) config.dwModuleMask |= kTraceInfoServerModules;
    if (form.normalServer) config.dwModuleMask |= kTraceNormalServerModules;
    if (form.monitor) config.dwMethodMask |= kTraceToMonitor;
    if (form.file) config.dwMethodMask |= kTraceToFile;
  }
  // Built outside the enable test, so the folder and file name stay in the record while tracing is
  // off.
  std::string path;
  if (!form.folder.empty()) {
    path = form.folder;
    if (path.back() != '\\') path += '\\';
    path += form.fileName;
  }
  // Equality is refused too: the copy writes no terminator, so at least one zero byte of
  // `config{}` must remain behind the path.
  if (path.size() >= sizeof(config.szLogFile)) return std::nullopt;
  std::memcpy(config.szLogFile, path.data(), path.size());
  config.dwTypeMask = form.allMessages ? kTraceAllMessages : kTraceErrorsOnly;
  return config;
}

}  // namespace vg::console
