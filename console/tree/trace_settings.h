// The trace (debug log) settings of one server as the information server reads and writes them,
// and the form the debug log dialog shows for them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/core/types.h"

namespace vg::console {

// The settings record of the trace requests (little-endian, 272 bytes).
struct structTraceConfig {
  DWORD dwMethodMask;  // bit 0 debug monitor, bit 1 file; 0 no output
  DWORD dwModuleMask;  // traced components
  DWORD dwTypeMask;    // 1 errors only, 3 all messages
  char szLogFile[260];  // full path of the log file, narrow, zero-terminated
};
static_assert(sizeof(structTraceConfig) == 272);
static_assert(offsetof(structTraceConfig, szLogFile) == 12);

inline constexpr DWORD kTraceToMonitor = 0x1;
inline constexpr DWORD kTraceToFile = 0x2;
// The component sets the dialog offers; a set counts as chosen when all its bits are present.
inline constexpr DWORD kTraceConsoleModules = 0x1200;
inline constexpr DWORD kTraceNormalServerModules = 0x6877;
inline constexpr DWORD kTraceInfoServerModules = 0x4756;
inline constexpr DWORD kTraceErrorsOnly = 1;
inline constexpr DWORD kTraceAllMessages = 3;
inline constexpr char kDefaultTraceFile[] = "vglr.log";

// The values of the debug log dialog.
struct TraceForm {
  bool enable = false;
  bool allMessages = false;  // "Trace all messages" (else errors only)
  bool console = false;
  bool normalServer = false;
  bool infoServer = false;
  bool monitor = false;
  bool file = false;
  std::string folder;
  std::string fileName = kDefaultTraceFile;

  bool operator==(const TraceForm&) const = default;
};

// The form for a record read from a server. The path is read within its 260 bytes (a record
// without a terminator is cut at the last byte) and split at its last backslash; no backslash
// leaves it all as the folder. An empty file name becomes the default one.
TraceForm traceFormFrom(const structTraceConfig& config);

// The record for the form. Without enable both masks are 0; a ticked file output with an empty
// folder is unticked (in `form` too). A folder and file name that do not fit the record's path
// (259 characters with the separator) give nothing: such a path is refused, never cut.
std::optional<structTraceConfig> traceConfigFrom(TraceForm& form);

}  // namespace vg::console
