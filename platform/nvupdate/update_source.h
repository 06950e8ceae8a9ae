// Where the update library fetches an update set's files from: the caller (callback code 12), a
// URL (HTTP or HTTPS) or a folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/core/expected.h"
#include "platform/nvupdate/nv_update.h"
#include "platform/nvupdate/set_verification.h"

namespace vg::nvupdate {

// Called as bytes arrive (the bytes of the current file so far); false stops the fetch.
using FetchProgress = std::function<bool(std::uint64_t bytes)>;

class UpdateSource {
 public:
  virtual ~UpdateSource() = default;
  // Fetches the set's file `name` into `destination` (replaced). On failure the destination is
  // removed; the code says why: the caller's last error, kFileNotFound (2) for a file the source
  // does not have, kTimeout (1460) for a source that stopped sending.
  virtual Status fetch(std::string_view name, const std::filesystem::path& destination,
                       const FetchProgress& progress) = 0;
  // Fetches as `fetch` does and gives the SHA-256 of the file fetched. A source that writes the
  // file itself takes it from the bytes as they arrive; the others read the file back.
  virtual Expected<Sha256> fetchWithDigest(std::string_view name,
                                           const std::filesystem::path& destination,
                                           const FetchProgress& progress);
};

// Settings of the URL source.
struct UrlSourceSettings {
  long connectSeconds = 30;
  // A transfer that moves less than a byte a second for this long has stalled.
  long stallSeconds = 60;
  // A proxy ("host:port"; empty: none) and its account.
  std::string proxy;
  std::string proxyUser;
  std::string proxyPassword;
};

// The proxy settings a source description carries (useProxy and a server set).
void applyProxy(const NvuSourceInfo* source, UrlSourceSettings& settings);

// The source text as a trace may show it: a URL loses an account written into it.
std::string traceableSource(std::string_view source);

// The source a source description names: an empty folder text asks the caller (code 12 of
// `callback`), "http://" or "https://" a web server (the file names appended to it), a share path
// ("\\\\server\\share…") a share, connected with the description's account for as long as the
// source lives, anything else a folder. Null when the description is missing or asks the caller without a callback.
// True when the description names a folder of this computer (an absolute path; not the caller,
// a URL or a UNC share).
bool isLocalFolderSource(const NvuSourceInfo* source);

std::unique_ptr<UpdateSource> makeUpdateSource(const NvuSourceInfo* source, NvuCallback callback,
                                               const UrlSourceSettings& settings);

}  // namespace vg::nvupdate
