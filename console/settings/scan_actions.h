// What a scan does with an infected file, as the Set Action dialog shows it: the combo indices of
// the action codes, the scan server's recommended actions per virus type (AutoVerdict), and which
// folders and texts the chosen actions need.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "platform/core/types.h"

namespace vg::console {

// Combo items: 0 Bypass, 1 Delete, 2 Rename, 3 Quarantine, 4 Clean.
enum ActionIndex : int {
  kIndexBypass = 0,
  kIndexDelete = 1,
  kIndexRename = 2,
  kIndexQuarantine = 3,
  kIndexClean = 4
};

int actionIndexOfCode(DWORD code);
// Any other index (none selected too) is bypass.
DWORD actionCodeOfIndex(int index);

// One entry of a server's AutoVerdict list as shown (protocol::AutoVerdictRecord on the wire).
// Its actions are numbered 1 rename, 2 quarantine, 3 clean, 4 delete, anything else bypass.
struct AutoVerdictEntry {
  WORD first = 0;
  WORD onCleanFail = 0;
  std::string virusType;
};

// The entries of a reply: at most `count`, and only those lying whole within `bytes`.
std::vector<AutoVerdictEntry> parseAutoVerdictList(std::span<const std::byte> bytes, DWORD count);
// "Rename", "Quarantine", "Clean", "Delete" or "Bypass".
const char* autoVerdictActionName(WORD action);

// What the chosen actions need: a quarantine folder, the rename extension, cleaning, a backup.
struct ActionNeeds {
  bool quarantine = false;
  bool rename = false;
  bool clean = false;
  bool backup = false;
};

// With AutoVerdict, from the list; otherwise from the four combo indices (file and macro
// action, file and macro clean-fail action).
ActionNeeds actionNeeds(bool useAutoVerdict, const std::vector<AutoVerdictEntry>& list, int file,
                        int macro, int fileCleanFail, int macroCleanFail, bool backupSwitch);

}  // namespace vg::console
