// RPE: the stand-in of the damage-cleanup engine library that the scan service holds loaded
// while it runs. There is no damage cleanup here (the scan engine cannot repair files): its
// generic clean takes no detection, so the engine logs and alerts each one itself.
#include "platform/core/export.h"
#include "platform/core/types.h"

// The generic clean of a detection of the minor type "SystemClean": the scan report (from its kind
// field), the pattern information record, the user name, the event id, the scan kind, 0 and the
// add-to-event-log flag. Nonzero when the detection was taken (cleaned and recorded here); 0 here
// always, with nothing done.
VG_EXTERN_C_EXPORT vg::BOOL RPE_Generic_Clean(const void* /*report*/, const void* /*patternInfo*/,
                                              const char16_t* /*userName*/, vg::DWORD /*eventId*/,
                                              vg::DWORD /*scanKind*/, vg::DWORD /*reserved*/,
                                              vg::BOOL /*addToEventLog*/) {
  return 0;
}
