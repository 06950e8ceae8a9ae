// Suspending the trace file for the run of the update library.
#include "updater/trace_suspension.h"

#include "platform/core/trace.h"
#include "platform/core/trace_config.h"
#include "updater/trace_components.h"

namespace vg::updater {
namespace {

// Clears the file bit in the stored trace settings on construction and writes the saved settings
// back on destruction. m_saved is filled only once the changed settings were stored, so the
// destructor restores nothing after an early return.
constexpr DWORD kTraceFileFlag = 0x2;

}  // namespace

TraceSuspension::TraceSuspension(bool wanted) {
  if (!wanted) return;
  Saved saved;
  char file[261] = {};
  if (!platform::VgTraceGetCfgA(&saved.flags, &saved.mask, &saved.level, file, sizeof file)) return;
  if ((saved.flags & kTraceFileFlag) == 0) return;
  saved.file = file;
  // Traced before the file is switched off, so that the line can still reach it; the destructor
  // restores first and traces afterwards for the same reason.
  platform::tracePrintf(kUpdaterTraceComponent, platform::kTraceLevelInfo,
                        "GdUpdate.exe: trace file off while the product is updated");
  if (!platform::VgTraceSetCfgA(saved.flags & ~kTraceFileFlag, saved.mask, saved.level,
                                saved.file.c_str())) {
    return;
  }
  m_saved = std::move(saved);
}

TraceSuspension::~TraceSuspension() {
  if (!m_saved) return;
  (void)platform::VgTraceSetCfgA(m_saved->flags, m_saved->mask, m_saved->level,
                                 m_saved->file.c_str());
  platform::tracePrintf(kUpdaterTraceComponent, platform::kTraceLevelInfo,
                        "GdUpdate.exe: trace file on again");
}

}  // namespace vg::updater
