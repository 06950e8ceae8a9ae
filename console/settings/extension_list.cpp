// Extension lists: splitting, joining, adding typed entries; compressed-file limit defaults.
#include "console/settings/extension_list.h"

#include <algorithm>

#include "platform/core/text.h"

namespace vg::console {

// Converts between the joined extension string and a sorted vector of entries, and merges typed
// text into that vector. Each entry keeps its leading full stop, which is the only separator in
// the joined form. Typed pieces are normalised by extensionEntryOf before addExtensions checks
// them for duplicates and length.
const char kDefaultExtensionList[] =
    ".\"\".BIN.COM.DOC.DOT.DRV.EXE.SYS.XLS.XLA.XLT.VBS.JS.HTML.HTM.CLA.CLASS.SCR.MDB.PPT.POT.DLL"
    ".OCX.OVL.ARJ.CAB.GZ.LZH.ZIP.RAR.Z.TAR.SHS.PIF.HLP.HTA.MPP.MPT.MSG.OFT.PPS.RTF.VSD.VST";

namespace {

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

bool containsNoCase(const std::vector<std::string>& entries, std::string_view entry) {
  return std::any_of(entries.begin(), entries.end(),
                     [&](const std::string& e) { return platform::equalsNoCase(e, entry); });
}

// Equals the length joinExtensionList would produce, since nothing is put between entries.
std::size_t joinedLength(const std::vector<std::string>& entries) {
  std::size_t length = 0;
  for (const auto& entry : entries) length += entry.size();
  return length;
}

}  // namespace

void sortExtensions(std::vector<std::string>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const std::string& a, const std::string& b) {
    const int order = platform::compareNoCase(a, b);
    // Entries that differ only in case fall back to a plain comparison, so their order does not
    // depend on the input.
    return order != 0 ? order < 0 : a < b;
  });
}

std::vector<std::string> splitExtensionList(std::string_view list) {
  std::vector<std::string> entries;
  std::size_t start = 0;
  // The <= lets an empty last piece through, and start passes the size after it, which ends the
  // loop. ".A.B" gives the pieces "", "A" and "B"; the empty one is dropped.
  while (start <= list.size()) {
    const std::size_t stop = std::min(list.find('.', start), list.size());
    const std::string_view piece = trimmed(list.substr(start, stop - start));
    if (!piece.empty()) entries.push_back("." + std::string(piece));
    start = stop + 1;
  }
  sortExtensions(entries);
  return entries;
}

std::string joinExtensionList(const std::vector<std::string>& entries) {
  std::string joined;
  for (const auto& entry : entries) joined += entry;
  return joined;
}

std::string extensionEntryOf(std::string_view piece) {
  piece = trimmed(piece);
  std::string entry;
  const std::size_t dot = piece.rfind('.');
  if (dot == std::string_view::npos) {
    if (piece.empty()) return {};
    entry = "." + std::string(piece);
  } else {
    // "setup.tar.gz" becomes ".GZ", while "exe" takes the other branch and becomes ".EXE".
    entry = std::string(piece.substr(dot));
  }
  if (entry == ".") return {};
  return platform::toUpper(entry);
}

ExtensionAddOutcome addExtensions(std::vector<std::string>& entries, std::string_view typed) {
  ExtensionAddOutcome outcome;
  std::size_t start = 0;
  while (start <= typed.size()) {
    const std::size_t stop = std::min(typed.find(';', start), typed.size());
    const std::string entry = extensionEntryOf(typed.substr(start, stop - start));
    start = stop + 1;
    if (entry.empty() || containsNoCase(entries, entry)) continue;
    // With 251 characters listed, ".EXE" makes 255 and is added; with 252 it is refused. A later,
    // shorter piece may still fit, so the loop goes on. The first entry of an empty list is not
    // measured.
    if (!entries.empty() && joinedLength(entries) + entry.size() > kMaxExtensionListChars) {
      ++outcome.refusedTooLong;
      continue;
    }
    entries.push_back(entry);
    sortExtensions(entries);
    ++outcome.added;
  }
  return outcome;
}

bool defaultCompressedLimits(int mode, CompressedFileLimits& limits) {
  if (mode == kCompressedModeRealTime) {
    // Values follow the field order: a switch, then its limit, for count, ratio and size.
    limits = {1, 100, 1, 95, 1, 2};
    return true;
  }
  if (mode == kCompressedModeScanNow) {
    limits = {1, 500, 1, 99, 1, 10};
    return true;
  }
  return false;
}

}  // namespace vg::console
