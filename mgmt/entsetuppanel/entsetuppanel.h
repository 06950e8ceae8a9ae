// EntSetupPanel, the agent family: what a product installer calls to set up the central-management
// agent. Texts are 8-bit (UTF-8); every export returns a 32-bit status. The library keeps its
// setup state process-wide: one setup at a time per process.
#pragma once

#include "platform/core/export.h"

namespace vg::mgmt {

// The agent status (EN_checkEntityVersion) and the infrastructure status (EN_checkKHVVersion).
inline constexpr int kAgentNotInstalled = 110;
inline constexpr int kAgentOlder = 111;
inline constexpr int kAgentCurrent = 112;
inline constexpr int kKhvInstall = 113;
inline constexpr int kKhvUpdate = 114;
inline constexpr int kKhvInstalled = 115;

extern "C" {

// Runs the agent's setup: the checks (skipped with skipChecks 1), then the agent page and the
// infrastructure pages as the statuses ask. The agent status when done; 12 back from the first
// page; -3 the user left setup; -1 or the product check's code (-702) on errors. `agentFolder`
// ends in a separator.
VG_EXPORT int EN_Setup_Dialog(const char* agentFolder, int skipChecks);
// The infrastructure package (KHV/PackVersion.ini beside this library) against the installed
// infrastructure: 113, 114, 115, or -1 for a missing or empty version or build.
VG_EXPORT int EN_checkKHVVersion();
// The agent in `path` (an Entity.cfg) against this agent (5.80 build 1075), versions and builds
// compared as decimal numbers: 110 none, 111 older, 112 the same or newer.
VG_EXPORT int EN_checkEntityVersion(const char* path);
// Writes this agent's version and build and the defaults of name ("localhost" or missing: the
// computer name + "_VGLRF"), name code page, log file and level: 0, or -1 on the first failure.
VG_EXPORT int EN_setEntityDefaultConfig(const char* path);
// Writes ENTITY_version and ENTITY_build: the sum of the two writes' results.
VG_EXPORT int EN_updateBuildVersion(const char* path);
// The value of the first line starting with "key=" (no blanks skipped), always terminated in
// `buffer` of `size` bytes. 0 found; -1 not found or no file (or a null argument); a value that
// does not fit is cut to size - 1 bytes and the size it needs (its length + 1) is returned.
VG_EXPORT int EN_getConfigData(const char* path, const char* key, char* buffer, int size);
// Sets "key=value" as the last line, removing every earlier line of the key and every blank
// line; a missing file is made. The new text goes to a temporary file beside the file, synced and
// renamed over it under the file's lock, so a failure leaves the old file whole. 0 or -1.
VG_EXPORT int EN_setConfigData(const char* path, const char* key, const char* value);
// Whether the target server in pairs ("ServerName", "AgentVersion", "AgentBuildNumber", …) gets
// the agent: 0 install or upgrade; -1 nothing to install, -2 the target cannot be examined (both
// with a text in `message`, `messageSize` bytes).
VG_EXPORT int EN_CheckProductStatus(const char* const (*pairs)[2], int count, char* message,
                                    int messageSize);

}  // extern "C"

}  // namespace vg::mgmt
