// Mode words and list files.
#include "uninst/uninstall_mode.h"

#include <array>

#include "uninst/resource_ids.h"

namespace vg::uninst {
namespace {

struct ModeRow {
  std::string_view word;
  ModeWord mode;
};

// The rows are searched from the top. "ALL" and "NW" carry the scan server's subject text, so the
// confirmation names that subject for them too. The size is part of the type, so a sixth row needs
// it raised.
constexpr std::array<ModeRow, 5> kModes{{
    {"IS", {kModeInformationServer, kStrSubjectInformationServer}},
    {"NT", {kModeScanServer, kStrSubjectScanServer}},
    {"ADMIN", {kModeConsole, kStrSubjectConsole}},
    {"ALL", {kModeAll, kStrSubjectScanServer}},
    {"NW", {kModeOtherOs, kStrSubjectScanServer}},
}};

}  // namespace

std::optional<ModeWord> modeFromWord(std::string_view word) {
  for (const auto& row : kModes) {
    if (row.word == word) return row.mode;
  }
  return std::nullopt;
}

// Compares the whole mode, not its bits: ALL (7) contains the bits 1 and 4 but matches neither
// case and gets the default list.
std::string_view listFileName(DWORD mode) {
  switch (mode) {
    case kModeInformationServer:
      return "VG5IS.LST";
    case kModeConsole:
      return "VG5ADMIN.LST";
    case kModeOtherOs:
      return "VG5NW.LST";
    default:  // the scan server and ALL
      return "VG5NT.LST";
  }
}

}  // namespace vg::uninst
