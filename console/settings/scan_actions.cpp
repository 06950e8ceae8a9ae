// Action codes, AutoVerdict entries and the needs of a choice of actions.
#include "console/settings/scan_actions.h"

#include <algorithm>
#include <cstring>

#include "engine/engcore/scan_records.h"
#include "protocol/auto_verdict_record.h"

namespace vg::console {
namespace {

// Translates scan actions between the engine's stored codes and the dialog's combo indices, and
// works out what a choice of actions needs. AutoVerdict entries use a third numbering, the
// constants here, which must not be mixed with the indices: 2 is quarantine in an entry but Rename
// in a combo. parseAutoVerdictList turns reply bytes into entries, and actionNeeds reads either
// those entries or the combo indices.
constexpr WORD kVerdictRename = 1;
constexpr WORD kVerdictQuarantine = 2;
constexpr WORD kVerdictClean = 3;
constexpr WORD kVerdictDelete = 4;

}  // namespace

// Clean has no case of its own, so an unknown code also shows as Clean; passing that index to
// actionCodeOfIndex gives kScanActionClean, not the unknown code.
int actionIndexOfCode(DWORD code) {
  switch (code) {
    case engine::kScanActionDelete:
      return kIndexDelete;
    case engine::kScanActionPass:
      return kIndexBypass;
    case engine::kScanActionRename:
      return kIndexRename;
    case engine::kScanActionMove:
      return kIndexQuarantine;
    default:
      return kIndexClean;
  }
}

DWORD actionCodeOfIndex(int index) {
  switch (index) {
    case kIndexDelete:
      return engine::kScanActionDelete;
    case kIndexRename:
      return engine::kScanActionRename;
    case kIndexQuarantine:
      return engine::kScanActionMove;
    case kIndexClean:
      return engine::kScanActionClean;
    default:
      return engine::kScanActionPass;
  }
}

std::vector<AutoVerdictEntry> parseAutoVerdictList(std::span<const std::byte> bytes, DWORD count) {
  std::vector<AutoVerdictEntry> entries;
  // The division drops a partial last record: a count of 10 with bytes for three and a half
  // records gives 3.
  const std::size_t whole = std::min<std::size_t>(count, bytes.size() / sizeof(protocol::AutoVerdictRecord));
  for (std::size_t i = 0; i < whole; ++i) {
    protocol::AutoVerdictRecord record;
    // Copied out because the byte buffer need not be aligned for the record.
    std::memcpy(&record, bytes.data() + i * sizeof record, sizeof record);
    // The bounded length covers a virus type that fills its array without a terminator.
    entries.push_back({protocol::firstAutoVerdictAction(record),
                       protocol::cleanFailAutoVerdictAction(record),
                       std::string(record.virusType,
                                   strnlen(record.virusType, sizeof record.virusType))});
  }
  return entries;
}

const char* autoVerdictActionName(WORD action) {
  switch (action) {
    case kVerdictRename:
      return "Rename";
    case kVerdictQuarantine:
      return "Quarantine";
    case kVerdictClean:
      return "Clean";
    case kVerdictDelete:
      return "Delete";
    default:
      return "Bypass";
  }
}

ActionNeeds actionNeeds(bool useAutoVerdict, const std::vector<AutoVerdictEntry>& list, int file,
                        int macro, int fileCleanFail, int macroCleanFail, bool backupSwitch) {
  ActionNeeds needs;
  if (useAutoVerdict) {
    // Needs add up over the entries, and an empty list needs nothing. The clean-fail action counts
    // here whatever the first action is.
    for (const AutoVerdictEntry& entry : list) {
      needs.quarantine |= entry.first == kVerdictQuarantine || entry.onCleanFail == kVerdictQuarantine;
      needs.rename |= entry.first == kVerdictRename || entry.onCleanFail == kVerdictRename;
      needs.clean |= entry.first == kVerdictClean;
    }
  } else {
    // A clean-fail choice counts only while its main action is Clean: file Delete with clean-fail
    // Quarantine needs no quarantine folder, file Clean with the same choice does.
    const auto uses = [&](int index) {
      return file == index || macro == index ||
             (file == kIndexClean && fileCleanFail == index) ||
             (macro == kIndexClean && macroCleanFail == index);
    };
    needs.quarantine = uses(kIndexQuarantine);
    needs.rename = uses(kIndexRename);
    needs.clean = file == kIndexClean || macro == kIndexClean;
  }
  // The backup switch has no effect unless something is to be cleaned.
  needs.backup = needs.clean && backupSwitch;
  return needs;
}

}  // namespace vg::console
