// Records parked in the settings store while the service's logging channel is absent.
#pragma once

#include <functional>
#include <string>

#include "platform/core/expected.h"
#include "vglrsvc/logging/log_channel.h"

namespace vg::vglrsvc {

// The value name of the n-th place: "GdAddRecrodLog" for 0, "GdAddRecrodLog-<n>" after.
std::u16string parkedValueName(DWORD n);

// Stores the record under the first free name of the sequence and gives that name. Writers of
// every process take their names under one named mutex, so two writers never share a name.
Expected<std::u16string> parkRecord(const LogChannelRecord& record);

// Hands the parked records to `sink` in name order, deleting each before it is handed on. Stops
// at the first missing name (success), after a record whose event id is 0, or at a value that
// cannot be read (both: false; what follows stays parked for the next replay).
bool replayParkedRecords(const std::function<void(const LogChannelRecord&)>& sink);

}  // namespace vg::vglrsvc
