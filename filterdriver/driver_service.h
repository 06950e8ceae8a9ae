// The filter driver as a service of this host: a kernel driver whose program is vgfilterd. One
// driver per host serves every process that scans; it is started before the scan service.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/expected.h"

namespace vg::filterdriver {

inline constexpr char16_t kFilterDriverServiceName[] = u"RiRARaz";
inline constexpr char16_t kFilterDriverDisplayName[] = u"Norvale Vigilor Filter";
inline constexpr char16_t kFilterDriverLoadOrderGroup[] = u"FSFilter Anti-Virus";

// Installs the driver's service: kernel driver, automatic start, normal error control, its image
// path `program` (vgfilterd beside the running program when empty) followed by `arguments`
// (vgfilterd's options, quoted where needed). A service of that name that exists already counts
// as installed and is left as it is.
Status installFilterDriverService(const std::vector<std::string>& arguments = {},
                                  const std::filesystem::path& program = {});

// The folders the driver watches when its command line names none: the host's settings,
// [FilterDriver] WatchFolders, absolute paths separated by ';' (others are left out). A driver
// service that the scan service's own install made has no arguments, and watches these.
std::vector<std::filesystem::path> configuredWatchFolders();

// Stops the driver's service when it runs, then removes it (1060 when it is not installed).
Status removeFilterDriverService();

// A command line of `words` that splits back into them by the Windows quoting rules.
std::u16string quoteCommandLine(const std::vector<std::string>& words);

}  // namespace vg::filterdriver
