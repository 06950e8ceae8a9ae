// How each end of the launcher and of the working copy is reported: the result written as the
// last trace line and the process's exit status.
#pragma once

#include <string_view>

#include "platform/core/types.h"

namespace vg::uninst {

// Ends of either process. The first six carry the documented codes; the others are ends that had
// no code of their own and get one here, so that a caller can tell them apart.
enum class UninstallEnd : DWORD {
  Done = 0,              // removal ended (silent: whatever its outcome), or the dialog closed
  Refused = 1,           // unknown mode word, or a console is running (console removal)
  NoInstallFolder = 2,   // the install folder cannot be read
  NotInstalled = 3,      // "Agent"/"Engine" key or "ConsoleDirectory" missing for the mode
  ServiceNotOpened = 4,  // the service cannot be opened for stop and delete
  NoResourceLibrary = 10,
  NotAdministrator = 11,
  NoModeWord = 12,
  MutexFailed = 13,
  WorkFolderFailed = 14,  // the private folder could not be made, or a copy failed its check
  StartFailed = 15,       // the working copy could not be started
  TooFewArguments = 16,   // a second start with only a mode word
  ServersLeft = 17,       // the information server still holds scan servers
  AgentManages = 18,      // the central-management agent still manages the product
  Declined = 19,          // the user said No
  RemovalFailed = 20,     // a removal step failed (the status report and the trace say which)
};

// The exit status of a result: the result itself below 256, else 255 (exit statuses have
// 8 bits); the whole result is the last trace line.
int exitStatus(DWORD result);

// The trace component of the uninstaller's lines.
inline constexpr DWORD kUninstTraceComponent = 0x2000;

// Writes "vguninst End = <result>" as the process's last trace line and returns exitStatus().
int finishProcess(UninstallEnd end);

}  // namespace vg::uninst
