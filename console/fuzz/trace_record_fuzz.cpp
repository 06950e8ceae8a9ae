// Reading a trace settings record of any bytes (masks, an unterminated path) into the debug log
// form, and writing the form back.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "console/tree/trace_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vg::console;
  structTraceConfig config{};
  std::memcpy(&config, data, size < sizeof(config) ? size : sizeof(config));
  TraceForm form = traceFormFrom(config);
  // The path is read within its bytes, whatever follows them.
  if (form.folder.size() >= sizeof(config.szLogFile)) __builtin_trap();
  if (form.fileName.empty() || form.fileName.size() >= sizeof(config.szLogFile)) __builtin_trap();
  // Written back, the path is either refused or terminated within the record.
  if (const auto written = traceConfigFrom(form))
    if (::strnlen(written->szLogFile, sizeof(written->szLogFile)) >= sizeof(written->szLogFile))
      __builtin_trap();
  return 0;
}
