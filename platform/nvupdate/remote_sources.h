// The update library's remote sources, web servers (libcurl) and shares (the share layer with
// the SMB client library), live in a library of their own, "libNvUpdateNet.so", that the update
// library loads the first time a source needs it: binding the update library then brings in
// neither of them nor the many libraries they need. C entry points, one handle per source.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/core/export.h"
#include "platform/core/types.h"

namespace vg::nvupdate {

inline constexpr char kRemoteSourcesLibrary[] = "libNvUpdateNet.so";

// A web source's settings (texts NUL-terminated; an empty proxy: none).
struct RemoteUrlSettings {
  long connectSeconds;
  long stallSeconds;
  const char* proxy;
  const char* proxyUser;
  const char* proxyPassword;
};

// Called as bytes arrive (the bytes of the current file so far); 0 stops the fetch.
using RemoteProgress = int (*)(void* context, std::uint64_t bytes);

}  // namespace vg::nvupdate

// A source fetching the files below `base` ("http://…" or "https://…"); null when out of memory.
VG_EXTERN_C_EXPORT void* NvuNetOpenUrl(const char* base,
                                       const vg::nvupdate::RemoteUrlSettings* settings);
// A source fetching the files of the share folder `folder` ("\\server\share\…"), connected with
// `user` and `password` (a null user: this process's own account) while it lives; null when
// out of memory.
VG_EXTERN_C_EXPORT void* NvuNetOpenShare(const char16_t* folder, const char16_t* user,
                                         const char16_t* password);
// Fetches the set's file `name` into `destination` (replaced); 0 or the error code, as
// UpdateSource::fetch gives them. With `digest` (32 bytes), the file's SHA-256 taken from the
// bytes as they are written.
VG_EXTERN_C_EXPORT vg::DWORD NvuNetFetch(void* source, const char* name, std::size_t nameLength,
                                         const char* destination,
                                         vg::nvupdate::RemoteProgress progress, void* context,
                                         std::uint8_t* digest);
VG_EXTERN_C_EXPORT void NvuNetClose(void* source);
