// The network enumeration object: one enumeration of a network level, handed out in batches of
// at most 16 KB of entries, ended early by the tool's stop event.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/types.h"

namespace vg::remotesetup {

// The numbers of the Windows network resource records.
inline constexpr DWORD kScopeGlobalNet = 2;
inline constexpr DWORD kTypeAny = 0;
inline constexpr DWORD kTypeDisk = 1;
inline constexpr DWORD kUsageContainer = 2;
inline constexpr DWORD kDisplayGeneric = 0;
inline constexpr DWORD kDisplayDomain = 1;
inline constexpr DWORD kDisplayServer = 2;
inline constexpr DWORD kDisplayNetwork = 6;

// The batch buffer, and what one entry takes of it besides its two names (a 32-bit
// NETRESOURCE: four words and four text pointers).
inline constexpr std::size_t kEnumBufferBytes = 16384;
inline constexpr std::size_t kEntryFixedBytes = 32;

// The Windows network's provider name, as the tree's root and the domains' parent carry it.
inline constexpr char16_t kWindowsNetworkProvider[] = u"Microsoft Windows Network";

struct NetResource {
  DWORD scope = kScopeGlobalNet;
  DWORD type = kTypeAny;
  DWORD displayType = kDisplayGeneric;
  DWORD usage = 0;
  std::u16string remoteName;
  std::u16string provider;
};

// Where the entries come from. Calls come from the enumeration thread (one at a time).
class NetworkSource {
 public:
  virtual ~NetworkSource() = default;
  // The children of `parent` (none: the networks) of the type: 0 and the entries, or an error.
  virtual DWORD list(const NetResource* parent, DWORD type, std::vector<NetResource>& entries) = 0;
  // The name of the Windows network's provider: 0 or an error.
  virtual DWORD providerName(std::u16string& name) = 0;
};

// The batch of entries that fits `bufferBytes`, from `entries[first]` on: its end index. At least
// one entry is taken (the buffer grows for a larger one, as the size a call leaves does).
std::size_t batchEnd(const std::vector<NetResource>& entries, std::size_t first,
                     std::size_t bufferBytes);

// One enumeration handle (open on construction, closed when the object goes).
class CEnumNetwork {
 public:
  using Callback = std::function<bool(const NetResource& entry)>;  // false ends the enumeration
  using StopTest = std::function<bool()>;

  CEnumNetwork(NetworkSource& source, DWORD scope, DWORD type, DWORD usage,
               const NetResource* parent);

  // Hands every entry to `each`, batch by batch; the stop test is asked before each batch.
  // Returns 0 when the entries ran out (or the callback or the stop ended it), else the source's
  // error.
  DWORD Enumerate(const Callback& each, const StopTest& stopped);
  // Batches handed out by the last Enumerate (for tests and the tree's figures).
  std::size_t batches() const { return m_batches; }

 private:
  NetworkSource& m_source;
  DWORD m_type;
  std::optional<NetResource> m_parent;
  std::size_t m_batches = 0;
};

// The top of the tree: the Windows network's provider and its domains and workgroups. Calls
// `root` once with the provider's name, then `domain` per domain; stops early when `stopped`.
// Returns 0 or the error that ended it; a failed provider look-up ends it, is handed to
// `providerFailed` (when given) and returned as it is.
DWORD enumerateDomains(NetworkSource& source, const CEnumNetwork::StopTest& stopped,
                       const std::function<void(const std::u16string&)>& root,
                       const std::function<void(const std::u16string&)>& domain,
                       const std::function<void(DWORD)>& providerFailed = {});

// A domain's computers, without the leading "\\": 0 or the error that ended the listing.
DWORD enumerateComputers(NetworkSource& source, const std::u16string& domain,
                         const CEnumNetwork::StopTest& stopped, std::vector<std::u16string>& names);

}  // namespace vg::remotesetup
