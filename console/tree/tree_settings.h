// The server tree's settings in ADMIN.INI: shown status columns, their widths, the remembered
// selection, the remote-operation time-out and the domain filter list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/core/types.h"

namespace vg::console {

// The shown status columns (bits 1 << 0 … 1 << 10) in display order from the "ServerHeaderDisplay"
// text: one hexadecimal digit per column, a repeated digit or any other character skipped, the
// digits b to f (no such column) skipped, at most 11 entries.
std::vector<DWORD> parseShownColumns(std::string_view text);
std::string formatShownColumns(const std::vector<DWORD>& bits);
// The bit number of a column bit (0 … 10), or -1.
int columnBitNumber(DWORD bit);

// The remote operations' time-out in ms from "RemoteSetupTimeOut" (minutes): 0 gives 10
// minutes; otherwise taken unsigned, 1 and 2 count as 3, above 120 counts as 120.
DWORD remoteSetupTimeOutMs(int minutes);

// The domain filter list: "Domain0", "Domain1", … of the section in order until the first empty
// or absent key, each split at ",", empty pieces kept.
std::vector<std::string> loadDomainFilter();
std::vector<std::string> splitDomainFilter(std::string_view text);
// The key texts of a filter list: names joined with "," while the joined text and the next name
// together stay below 259 characters (the separator not counted), then a new text; the last
// text is always there, also when it is empty.
std::vector<std::string> packDomainFilter(const std::vector<std::string>& names);
// Empties the section's keys from "Domain0" up to the first one without text and writes the
// packed texts from "Domain0", in one rewrite of the file. False when it failed (the file is
// then unchanged).
bool saveDomainFilter(const std::vector<std::string>& names);

// The ADMIN.INI names.
inline constexpr char kDomainFilterSection[] = "Domain Filter";
inline constexpr char kServerHeaderDisplay[] = "ServerHeaderDisplay";
inline constexpr char kServerHeaderWidthList[] = "ServerHeaderWidthList";

}  // namespace vg::console
