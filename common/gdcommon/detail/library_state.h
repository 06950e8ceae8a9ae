// State the library keeps for the process: its user's name and SID, and the start-up work.
#pragma once

#include <filesystem>
#include <string>

#include "platform/identity/identity.h"

namespace vg::common::detail {

// The process user's name (at most 20 characters; empty when unknown) and SID (empty when
// unknown), read once.
const std::string& processUserName();
const platform::Sid& processUserSid();

// Rewrites the home value UncHomeDirectory to name this computer when it names another one.
void fixUncHomeDirectory();

// The event-message library's file in the system folder (<root>/system/EvtText2.mc), whose
// shared users the SharedDLLs count keeps.
std::filesystem::path messageLibraryFile();

}  // namespace vg::common::detail
