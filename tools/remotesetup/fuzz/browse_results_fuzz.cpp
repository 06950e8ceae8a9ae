// Fuzz target: any listing the SMB client library may hand back for a level of the network, with
// any host map, read into the network's entries, merged, handed out in 16 KB batches (stopped
// after any entry) and filled into the target tree. Checks what each step promises its caller:
// every entry of its level's kind and form, the host map's computers present, the batches within
// the buffer and in order, a stop ending the run where it was asked, the targets the listed
// computers that do not run the product.
//
// Input: a level byte (the network, the host map's workgroup, another workgroup, a server), a
// browse result byte, a stop byte (after that many entries; 0 never), then records of a type
// byte, a length byte and the name's bytes; type 0xFF is a host map computer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/text.h"
#include "platform/smb/share_browse.h"
#include "tools/remotesetup/enumeration_worker.h"
#include "tools/remotesetup/network_enumeration.h"
#include "tools/remotesetup/smb_network_source.h"
#include "tools/remotesetup/target_tree.h"

namespace {

using namespace vg;
using namespace vg::remotesetup;
namespace shares = vg::platform::shares;

void check(bool condition) {
  if (!condition) std::abort();
}

std::u16string_view withoutSlashes(std::u16string_view name) {
  if (name.starts_with(u"\\\\")) name.remove_prefix(2);
  return name;
}

// A name of one level: not empty, no path separator, no nul.
bool plain(std::u16string_view name) {
  return !name.empty() &&
         name.find_first_of(std::u16string_view(u"\\/\0", 3)) == std::u16string_view::npos;
}

std::size_t entryBytes(const NetResource& entry) {
  return kEntryFixedBytes + platform::toUtf8(entry.remoteName).size() + 1 +
         platform::toUtf8(entry.provider).size() + 1;
}

// The merged level as the network source gives it: the Windows network at the top, `entries`
// below any parent.
class FixedSource : public NetworkSource {
 public:
  explicit FixedSource(const std::vector<NetResource>& entries) : m_entries(entries) {}
  DWORD list(const NetResource* parent, DWORD, std::vector<NetResource>& out) override {
    if (parent != nullptr) {
      out = m_entries;
      return 0;
    }
    NetResource network;
    network.displayType = kDisplayNetwork;
    network.usage = kUsageContainer;
    network.remoteName = kWindowsNetworkProvider;
    network.provider = kWindowsNetworkProvider;
    out = {network};
    return 0;
  }
  DWORD providerName(std::u16string& name) override {
    name = kWindowsNetworkProvider;
    return 0;
  }

 private:
  const std::vector<NetResource>& m_entries;
};

// The batches a whole run hands out: the buffer grows for a single larger entry and stays so.
std::size_t expectedBatches(const std::vector<NetResource>& entries) {
  std::size_t buffer = kEnumBufferBytes;
  std::size_t batches = 0;
  for (std::size_t first = 0; first < entries.size();) {
    const std::size_t end = batchEnd(entries, first, buffer);
    check(end > first && end <= entries.size());
    std::size_t bytes = 0;
    for (std::size_t i = first; i < end; ++i) bytes += entryBytes(entries[i]);
    check(end == first + 1 || bytes <= buffer);
    if (end < entries.size()) check(bytes + entryBytes(entries[end]) > buffer);
    if (end == first + 1) buffer = std::max(buffer, entryBytes(entries[first]));
    ++batches;
    first = end;
  }
  return batches;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const int level = data[0] % 4;
  static constexpr DWORD kResults[] = {0, 53, 1326, 67};
  const DWORD browseResult = kResults[data[1] % 4];
  const std::size_t stopAfter = data[2];
  std::vector<shares::ListedName> listed;
  std::vector<std::u16string> mapped;
  for (std::size_t at = 3; at + 2 <= size;) {
    const unsigned type = data[at];
    const std::size_t length = std::min<std::size_t>(data[at + 1], size - at - 2);
    std::string name(reinterpret_cast<const char*>(data + at + 2), length);
    at += 2 + length;
    if (type == 0xFF)
      mapped.push_back(platform::toUtf16(name));
    else
      listed.push_back({type, std::move(name)});
  }

  // The library's listing read as the network's entries.
  static const std::u16string kContainers[] = {u"", kHostMapWorkgroup, u"SALES", u"\\\\srv"};
  const std::u16string& container = kContainers[level];
  std::vector<shares::NetworkEntry> browsed;
  check(shares::readListing(container, listed, [&](const shares::NetworkEntry& entry) {
          browsed.push_back(entry);
        }) == 0);
  check(browsed.size() <= listed.size());
  for (const shares::NetworkEntry& entry : browsed) {
    switch (entry.displayType) {
      case shares::kDisplayDomain:
        check(entry.usage == shares::kUsageContainer && plain(entry.remoteName));
        break;
      case shares::kDisplayServer:
        check(entry.usage == shares::kUsageContainer && entry.remoteName.starts_with(u"\\\\") &&
              plain(std::u16string_view(entry.remoteName).substr(2)));
        break;
      case shares::kDisplayShare:
        check(level == 3 && entry.usage == shares::kUsageConnectable &&
              entry.remoteName.starts_with(u"\\\\srv\\") &&
              plain(std::u16string_view(entry.remoteName).substr(6)) &&
              entry.remoteName.back() != u'$');
        break;
      default:
        check(false);
    }
  }
  if (level == 3) return 0;  // the tree never lists a server's shares

  // Merged with the host map.
  NetResource parent;
  parent.displayType = level == 0 ? kDisplayNetwork : kDisplayDomain;
  parent.usage = kUsageContainer;
  parent.remoteName = level == 0 ? std::u16string(kWindowsNetworkProvider) : container;
  parent.provider = kWindowsNetworkProvider;
  std::vector<NetResource> entries;
  const DWORD merged = mergeLevel(parent, browseResult, browsed, mapped, entries);
  check(merged == (entries.empty() ? browseResult : 0));
  const DWORD kind = level == 0 ? kDisplayDomain : kDisplayServer;
  for (const NetResource& entry : entries) {
    check(entry.displayType == kind && entry.provider == kWindowsNetworkProvider);
    if (kind == kDisplayServer) check(entry.remoteName.starts_with(u"\\\\"));
  }
  if (level == 0 && !mapped.empty())
    check(std::any_of(entries.begin(), entries.end(), [](const NetResource& entry) {
      return platform::compareNoCase(entry.remoteName, kHostMapWorkgroup) == 0;
    }));
  if (level == 1)
    for (const std::u16string& name : mapped)
      check(std::any_of(entries.begin(), entries.end(), [&](const NetResource& entry) {
        return platform::compareNoCase(withoutSlashes(entry.remoteName), name) == 0;
      }));

  // Handed out in batches, whole and then stopped after `stopAfter` entries.
  FixedSource source(entries);
  const std::size_t batches = expectedBatches(entries);
  for (const bool stopping : {false, true}) {
    std::size_t seen = 0;
    const auto stopped = [&] { return stopping && stopAfter != 0 && seen >= stopAfter; };
    CEnumNetwork listing(source, kScopeGlobalNet, kTypeAny, kUsageContainer, &parent);
    const DWORD result = listing.Enumerate(
        [&](const NetResource& entry) {
          if (stopped()) return false;  // as the tree's listings do, at the next entry
          check(seen < entries.size() && entry.remoteName == entries[seen].remoteName);
          ++seen;
          return true;
        },
        stopped);
    check(result == 0);
    if (!stopping || stopAfter == 0) {
      check(seen == entries.size() && listing.batches() == batches);
    } else {
      check(seen == std::min(entries.size(), stopAfter));
    }
  }

  if (level == 0) {
    std::vector<std::u16string> domains;
    std::size_t roots = 0;
    check(enumerateDomains(
              source, {},
              [&](const std::u16string& provider) {
                check(provider == kWindowsNetworkProvider);
                ++roots;
              },
              [&](const std::u16string& domain) { domains.push_back(domain); }) == 0);
    check(roots == 1 && domains.size() == entries.size());
    return 0;
  }

  // A workgroup's computers, every other one running the product, filled into a checked domain:
  // the targets are the others.
  std::size_t tested = 0;
  const std::vector<DomainComputer> computers = listDomainComputers(
      source, container, [&](const std::u16string&) { return (tested++ % 2) == 0 ? 0u : 53u; }, {});
  check(computers.size() == entries.size());
  std::size_t free = 0;
  for (std::size_t i = 0; i < computers.size(); ++i) {
    check(computers[i].name == withoutSlashes(entries[i].remoteName));
    free += computers[i].runsProduct ? 0 : 1;
  }
  TargetTree tree;
  tree.setRoot(kWindowsNetworkProvider);
  TargetNode* domain = tree.addDomain(container);
  check(domain != nullptr);
  (void)tree.click(*domain, HitPart::Label);
  tree.fillDomain(*domain, computers);
  check(domain->children.size() == computers.size());
  const std::vector<std::u16string> targets = tree.collectTargets({});
  check(targets.size() == free);
  return 0;
}
