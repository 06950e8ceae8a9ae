// The tree's network source over the SMB browse service and the host map.
#include "tools/remotesetup/smb_network_source.h"

#include <algorithm>

#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"

namespace vg::remotesetup {
namespace {

// Supplies the levels of the network tree by merging what the SMB browse service finds with the
// computers named in the product's configuration file. SmbNetworkSource::list() returns the single
// network root for a null parent; otherwise it browses below the parent and lets mergeLevel()
// combine both sources. Names are compared without case and without the leading backslashes of
// known entries, so a host found both ways appears once.
bool containsName(const std::vector<NetResource>& entries, std::u16string_view name) {
  return std::any_of(entries.begin(), entries.end(), [name](const NetResource& entry) {
    std::u16string_view known = entry.remoteName;
    if (known.starts_with(u"\\\\")) known.remove_prefix(2);
    return platform::compareNoCase(known, name) == 0;
  });
}

NetResource entryOf(DWORD displayType, std::u16string name) {
  NetResource entry;
  entry.displayType = displayType;
  entry.usage = kUsageContainer;
  entry.remoteName = std::move(name);
  entry.provider = kWindowsNetworkProvider;
  return entry;
}

}  // namespace

std::vector<std::u16string> hostMapComputers() {
  std::vector<std::u16string> names;
  // Only the key names of the section matter here; their values are not read.
  for (const std::string& key : platform::ini::keyNames(platform::productConfigFile(), "RemoteHosts"))
    if (!key.empty()) names.push_back(platform::toUtf16(key));
  return names;
}

DWORD SmbNetworkSource::providerName(std::u16string& name) {
  name = kWindowsNetworkProvider;
  return 0;
}

DWORD mergeLevel(const NetResource& parent, DWORD browseResult,
                 const std::vector<platform::shares::NetworkEntry>& browsed,
                 const std::vector<std::u16string>& mapped, std::vector<NetResource>& entries) {
  entries.clear();
  if (parent.displayType == kDisplayNetwork) {
    for (const platform::shares::NetworkEntry& found : browsed)
      if (found.displayType == platform::shares::kDisplayDomain)
        entries.push_back(entryOf(kDisplayDomain, found.remoteName));
    // Mapped hosts need a domain to appear under, so their workgroup is added unless browsing
    // already found it.
    if (!mapped.empty() && !containsName(entries, kHostMapWorkgroup))
      entries.push_back(entryOf(kDisplayDomain, kHostMapWorkgroup));
    // A browse error is reported only when there is nothing to show; with at least one entry the
    // level counts as listed.
    return entries.empty() ? browseResult : 0;
  }
  for (const platform::shares::NetworkEntry& found : browsed)
    if (found.displayType == platform::shares::kDisplayServer)
      entries.push_back(entryOf(kDisplayServer, found.remoteName));
  if (platform::compareNoCase(parent.remoteName, kHostMapWorkgroup) == 0) {
    // If browsing found \\FS1 and the map names fs1 and fs2, only \\fs2 is added.
    for (const std::u16string& name : mapped)
      if (!containsName(entries, name)) entries.push_back(entryOf(kDisplayServer, u"\\\\" + name));
    if (!mapped.empty()) return 0;
  }
  return entries.empty() ? browseResult : 0;
}

DWORD SmbNetworkSource::list(const NetResource* parent, DWORD /*type*/,
                             std::vector<NetResource>& entries) {
  entries.clear();
  if (parent == nullptr) {
    entries.push_back(entryOf(kDisplayNetwork, kWindowsNetworkProvider));
    return 0;
  }
  std::vector<platform::shares::NetworkEntry> browsed;
  const DWORD result = platform::shares::browseNetwork(
      parent->displayType == kDisplayNetwork ? std::u16string() : parent->remoteName,
      [&](const platform::shares::NetworkEntry& found) { browsed.push_back(found); });
  // The host map is read anew for each listing, so changes to it show up at the next one.
  return mergeLevel(*parent, result, browsed, hostMapComputers(), entries);
}

}  // namespace vg::remotesetup
