// The calls the engine library makes into its neighbours in the scan service's process: the log
// keeper (LM_) and the alert library (NTF_). The shared library fills the table when it is loaded;
// a call whose entry is empty is skipped (traced), so the engine's own code also runs where a
// neighbour is not there (tests of internals fill in the neighbours they load).
#pragma once

#include "platform/core/types.h"

namespace vg::engine {

struct NeighbourCalls {
  // LM_AddEventRecord: event id, SID (null: the process user), four texts, event-log copy flag.
  DWORD (*addEventRecord)(DWORD eventId, const void* sid, const char16_t* text1,
                          const char16_t* text2, const char16_t* text3, const char16_t* text4,
                          BOOL addToEventLog) = nullptr;
  // NTF_ConfigurationChange: the kind of settings changed (the origin code).
  DWORD (*configurationChange)(DWORD* kind) = nullptr;
  // NTF_GetNotifyChannel / NTF_GetNotifyCategory: the alert channel and category masks.
  BOOL (*getNotifyChannel)(DWORD* channels) = nullptr;
  BOOL (*getNotifyCategory)(DWORD* categories) = nullptr;
};

// Replaces the table (at load; tests between cases). Thread-safe.
void setNeighbourCalls(const NeighbourCalls& calls);
NeighbourCalls neighbourCalls();

}  // namespace vg::engine
