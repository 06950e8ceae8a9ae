// The network enumeration object and the tree's two listings.
#include "tools/remotesetup/network_enumeration.h"

#include <algorithm>

#include "platform/core/text.h"

namespace vg::remotesetup {
namespace {

// Lists the levels of a network through a NetworkSource and passes the entries to callbacks.
// CEnumNetwork fetches a whole level with one call, then hands it out in batches sized by
// entryBytes and batchEnd, asking the stop test between them. enumerateDomains nests one
// enumeration in another, networks outside and their domains inside, while enumerateComputers
// starts from a domain name alone. A stopped enumeration returns 0 just like a finished one, so
// callers must ask their own stop test to tell them apart.
std::size_t entryBytes(const NetResource& entry) {
  return kEntryFixedBytes + platform::toUtf8(entry.remoteName).size() + 1 +
         platform::toUtf8(entry.provider).size() + 1;
}

}  // namespace

std::size_t batchEnd(const std::vector<NetResource>& entries, std::size_t first,
                     std::size_t bufferBytes) {
  std::size_t used = 0;
  std::size_t end = first;
  while (end < entries.size()) {
    const std::size_t bytes = entryBytes(entries[end]);
    // An exact fit is still taken. Two entries of 10000 bytes against 16384 give a batch of one,
    // since the second would bring the sum to 20000.
    if (end > first && used + bytes > bufferBytes) break;
    used += bytes;
    ++end;
  }
  return end;
}

// Scope and usage are ignored, so callers must filter entries themselves. The parent is copied and
// may go away, but the source is kept by reference and must outlive this object.
CEnumNetwork::CEnumNetwork(NetworkSource& source, DWORD /*scope*/, DWORD type, DWORD /*usage*/,
                           const NetResource* parent)
    : m_source(source), m_type(type) {
  if (parent != nullptr) m_parent = *parent;
}

DWORD CEnumNetwork::Enumerate(const Callback& each, const StopTest& stopped) {
  m_batches = 0;
  if (stopped && stopped()) return 0;
  std::vector<NetResource> entries;
  // The source is asked once and its answer held whole; a stop can't interrupt this call, only the
  // handing out that follows.
  const DWORD listed = m_source.list(m_parent ? &*m_parent : nullptr, m_type, entries);
  if (listed != 0) return listed;
  std::size_t buffer = kEnumBufferBytes;
  for (std::size_t first = 0; first < entries.size();) {
    if (stopped && stopped()) return 0;
    // After a lone entry of 20000 bytes the limit stays at 20000, so two following entries of 9000
    // share a batch, which 16384 would not allow.
    const std::size_t end = batchEnd(entries, first, buffer);
    // A single entry larger than the buffer: the next calls keep the size this one needed.
    if (end == first + 1) buffer = std::max(buffer, entryBytes(entries[first]));
    ++m_batches;
    for (std::size_t i = first; i < end; ++i)
      if (!each(entries[i])) return 0;
    first = end;
  }
  return 0;
}

DWORD enumerateDomains(NetworkSource& source, const CEnumNetwork::StopTest& stopped,
                       const std::function<void(const std::u16string&)>& root,
                       const std::function<void(const std::u16string&)>& domain,
                       const std::function<void(DWORD)>& providerFailed) {
  // Kept outside the callback because a callback that returns false makes Enumerate return 0,
  // which would hide the error.
  DWORD failure = 0;
  CEnumNetwork networks(source, kScopeGlobalNet, kTypeDisk, kUsageContainer, nullptr);
  const DWORD result = networks.Enumerate(
      [&](const NetResource& network) {
        if (stopped && stopped()) return false;
        if (network.displayType != kDisplayNetwork || (network.usage & kUsageContainer) == 0)
          return true;
        std::u16string provider;
        if (const DWORD error = source.providerName(provider); error != 0) {
          failure = error;
          if (providerFailed) providerFailed(error);
          return false;
        }
        // Networks of other providers are skipped, and the enumeration goes on to the next one.
        if (platform::compareNoCase(network.provider, provider) != 0) return true;
        root(provider);
        CEnumNetwork domains(source, kScopeGlobalNet, kTypeDisk, kUsageContainer, &network);
        const DWORD listed = domains.Enumerate(
            [&](const NetResource& entry) {
              if (stopped && stopped()) return false;
              if (entry.displayType == kDisplayDomain) domain(entry.remoteName);
              return true;
            },
            stopped);
        // The error is remembered but the outer enumeration continues; a later failure replaces
        // it, a later success does not clear it.
        if (listed != 0) failure = listed;
        return true;
      },
      stopped);
  return failure != 0 ? failure : result;
}

// The parent entry is built by hand from the name, so no entry from enumerateDomains has to be
// kept. After a stop, `names` holds the computers gathered so far; after a source error it is
// empty.
DWORD enumerateComputers(NetworkSource& source, const std::u16string& domain,
                         const CEnumNetwork::StopTest& stopped, std::vector<std::u16string>& names) {
  names.clear();
  NetResource parent;
  parent.scope = kScopeGlobalNet;
  parent.displayType = kDisplayDomain;
  parent.usage = kUsageContainer;
  parent.remoteName = domain;
  parent.provider = kWindowsNetworkProvider;
  CEnumNetwork servers(source, kScopeGlobalNet, kTypeAny, kUsageContainer, &parent);
  return servers.Enumerate(
      [&](const NetResource& entry) {
        if (stopped && stopped()) return false;
        if (entry.displayType != kDisplayServer) return true;
        std::u16string_view name = entry.remoteName;
        // `name` is a view into the entry, so dropping the prefix changes nothing there: "\\SRV"
        // is stored as "SRV".
        if (name.starts_with(u"\\\\")) name.remove_prefix(2);
        names.emplace_back(name);
        return true;
      },
      stopped);
}

}  // namespace vg::remotesetup
