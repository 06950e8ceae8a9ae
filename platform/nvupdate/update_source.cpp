// The update library's sources: the caller and folders here, web servers and shares through the
// remote-sources library, loaded the first time one is asked for. May contain: file copies,
// library loading.
#include "platform/nvupdate/update_source.h"

#include <dlfcn.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>

#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/nvupdate/remote_sources.h"
#include "platform/os/files.h"
#include "platform/os/paths.h"

namespace vg::nvupdate {
namespace {

void removeQuietly(const std::filesystem::path& file) {
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
}

// The caller fetches: callback code 12 with the file's name and where it must go.
class CallerSource final : public UpdateSource {
 public:
  explicit CallerSource(NvuCallback callback) : m_callback(callback) {}

  Status fetch(std::string_view name, const std::filesystem::path& destination,
               const FetchProgress&) override {
    // A file left from an earlier run must not pass the is_regular_file check below as the one
    // just fetched.
    removeQuietly(destination);
    const std::string source(name);
    const std::string target = destination.string();
    FileInfoRequest request{source.c_str(), target.c_str(), 0, 0, 0};
    // Cleared so that an error code left by some earlier call is not reported as the callback's;
    // if it is still 0 after a failure, kFileNotFound stands in.
    setLastError(0);
    if (!m_callback(kCallbackGetFileInfo, &request)) {
      const DWORD error = lastError();
      removeQuietly(destination);
      return fail(error != 0 ? error : err::kFileNotFound);
    }
    std::error_code error;
    // The callback's success alone is not enough: it must also have set done, which starts at 0,
    // to 1, and the file must really be there.
    if (request.done != 1 || !std::filesystem::is_regular_file(destination, error))
      return fail(err::kFileNotFound);
    return {};
  }

 private:
  NvuCallback m_callback;
};

class FolderSource final : public UpdateSource {
 public:
  explicit FolderSource(std::filesystem::path folder) : m_folder(std::move(folder)) {}

  // The copy is a single call, so progress is never told and cannot stop it.
  Status fetch(std::string_view name, const std::filesystem::path& destination,
               const FetchProgress&) override {
    std::error_code error;
    std::filesystem::copy_file(m_folder / std::string(name), destination,
                               std::filesystem::copy_options::overwrite_existing, error);
    // A failed copy may leave part of the file behind, so it is removed. Every error other than a
    // missing file, a full disk for example, is reported as kAccessDenied.
    if (error) {
      removeQuietly(destination);
      return fail(error == std::errc::no_such_file_or_directory ? err::kFileNotFound
                                                                : err::kAccessDenied);
    }
    return {};
  }

 private:
  std::filesystem::path m_folder;
};

// The remote-sources library's entry points, bound once per process and kept: sources it made
// may live as long as their callers like.
struct RemoteLibrary {
  decltype(&NvuNetOpenUrl) openUrl = nullptr;
  decltype(&NvuNetOpenShare) openShare = nullptr;
  decltype(&NvuNetFetch) fetch = nullptr;
  decltype(&NvuNetClose) close = nullptr;
  DWORD error = err::kSuccess;  // why it is not there
};

// The library beside the image this code is in (the update library, wherever its user loaded it
// from), else as the dynamic loader finds it by name from here.
void* openRemoteLibrary() {
  // dladdr on a function of this image gives the path the image was loaded from, which may differ
  // from the program's own folder.
  Dl_info image{};
  if (::dladdr(reinterpret_cast<const void*>(&openRemoteLibrary), &image) != 0 &&
      image.dli_fname != nullptr) {
    const auto beside = std::filesystem::path(image.dli_fname).parent_path() / kRemoteSourcesLibrary;
    // RTLD_NOW makes unresolved symbols fail here, where the next place can still be tried, and
    // not in the middle of a fetch.
    if (void* handle = ::dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
  }
  return ::dlopen(kRemoteSourcesLibrary, RTLD_NOW | RTLD_LOCAL);
}

const RemoteLibrary& remoteLibrary() {
  // The static's initializer runs once, even with several threads asking at the same time. A
  // failure is kept as well, so a library installed later is not noticed until the process
  // restarts.
  static const RemoteLibrary library = [] {
    RemoteLibrary bound;
    void* handle = openRemoteLibrary();
    if (handle == nullptr) {
      bound.error = err::kModNotFound;
      return bound;
    }
    bound.openUrl = reinterpret_cast<decltype(&NvuNetOpenUrl)>(::dlsym(handle, "NvuNetOpenUrl"));
    bound.openShare =
        reinterpret_cast<decltype(&NvuNetOpenShare)>(::dlsym(handle, "NvuNetOpenShare"));
    bound.fetch = reinterpret_cast<decltype(&NvuNetFetch)>(::dlsym(handle, "NvuNetFetch"));
    bound.close = reinterpret_cast<decltype(&NvuNetClose)>(::dlsym(handle, "NvuNetClose"));
    // All four functions or none: resetting bound drops those that were found, so users need to
    // look only at error and never at single pointers.
    if (!bound.openUrl || !bound.openShare || !bound.fetch || !bound.close) {
      bound = RemoteLibrary{};
      bound.error = err::kProcNotFound;
    }
    return bound;
  }();
  return library;
}

// Carries a FetchProgress through the library's plain function pointer; context must point to one
// for the whole fetch. An empty function counts as "go on", because calling it would throw.
int toldProgress(void* context, std::uint64_t bytes) {
  const auto& progress = *static_cast<const FetchProgress*>(context);
  return !progress || progress(bytes) ? 1 : 0;
}

// A web server or a share, through the remote-sources library; without the library every fetch
// fails with the reason it could not be bound.
class RemoteSource final : public UpdateSource {
 public:
  RemoteSource(const RemoteLibrary& library, void* handle, DWORD error)
      : m_library(library), m_handle(handle), m_error(error) {}
  ~RemoteSource() override {
    // The source owns its handle and closes it once, which is why copying is deleted: two copies
    // would close the same handle. m_library can be a reference because the bound library lives in
    // a static.
    if (m_handle) m_library.close(m_handle);
  }
  RemoteSource(const RemoteSource&) = delete;
  RemoteSource& operator=(const RemoteSource&) = delete;

  Status fetch(std::string_view name, const std::filesystem::path& destination,
               const FetchProgress& progress) override {
    if (!m_handle) return fail(m_error);
    // The name goes with its length because a string_view need not end in a zero byte. The
    // const_cast only gets the pointer through the void* context; toldProgress reads it as const
    // again. The null last argument means that no digest is asked for.
    const DWORD result = m_library.fetch(m_handle, name.data(), name.size(), destination.c_str(),
                                         toldProgress, const_cast<FetchProgress*>(&progress),
                                         nullptr);
    return result == err::kSuccess ? Status{} : fail(result);
  }

  // Replaces the base class's way of fetching and then reading the file back: the library fills
  // digest during the fetch itself. After a failure the digest is dropped and only the code is
  // returned.
  Expected<Sha256> fetchWithDigest(std::string_view name, const std::filesystem::path& destination,
                                   const FetchProgress& progress) override {
    if (!m_handle) return fail(m_error);
    Sha256 digest{};
    const DWORD result = m_library.fetch(m_handle, name.data(), name.size(), destination.c_str(),
                                         toldProgress, const_cast<FetchProgress*>(&progress),
                                         digest.data());
    if (result != err::kSuccess) return fail(result);
    return digest;
  }

 private:
  const RemoteLibrary& m_library;
  void* m_handle;
  DWORD m_error;
};

// Never returns null. A library that could not be bound, or an open that gave no handle, yields a
// source whose fetches all fail with the stored code, so the caller learns of it at the first
// fetch. open is called before this returns, so it may capture the caller's locals by reference.
std::unique_ptr<UpdateSource> remoteSource(const std::function<void*(const RemoteLibrary&)>& open) {
  const RemoteLibrary& library = remoteLibrary();
  if (library.error != err::kSuccess)
    return std::make_unique<RemoteSource>(library, nullptr, library.error);
  void* handle = open(library);
  return std::make_unique<RemoteSource>(library, handle, handle ? err::kSuccess : err::kOutOfMemory);
}

}  // namespace

// Without useProxy or a server name the settings stay as they were, so defaults set earlier
// survive. Server "proxy" with port 8080 gives "proxy:8080"; port 0 leaves the server text alone.
// Null account texts become "" because a std::string must not be assigned from null.
void applyProxy(const NvuSourceInfo* source, UrlSourceSettings& settings) {
  if (!source || !source->useProxy || !source->proxyServer || !*source->proxyServer) return;
  settings.proxy = source->proxyServer;
  if (source->proxyPort != 0) settings.proxy += ":" + std::to_string(source->proxyPort);
  settings.proxyUser = source->proxyUser ? source->proxyUser : "";
  settings.proxyPassword = source->proxyPassword ? source->proxyPassword : "";
}

std::string traceableSource(std::string_view source) {
  const auto scheme = source.find("://");
  if (scheme == std::string_view::npos) return std::string(source);
  const auto hostStart = scheme + 3;
  const auto slash = source.find('/', hostStart);
  const auto at = source.substr(0, slash).rfind('@');
  if (at == std::string_view::npos || at < hostStart) return std::string(source);
  return std::string(source.substr(0, hostStart)) + std::string(source.substr(at + 1));
}

bool isLocalFolderSource(const NvuSourceInfo* source) {
  const std::string_view folder = source && source->folder ? source->folder : "";
  // Two leading slashes mark a share, so "/srv/set" is local and "//server/set" is not. A null
  // description or folder becomes the empty text and gives false.
  return folder.starts_with('/') && !folder.starts_with("//");
}

std::unique_ptr<UpdateSource> makeUpdateSource(const NvuSourceInfo* source, NvuCallback callback,
                                               const UrlSourceSettings& settings) {
  if (!source) return nullptr;
  const std::string_view folder = source->folder ? source->folder : "";
  if (folder.empty()) return callback ? std::make_unique<CallerSource>(callback) : nullptr;
  // Web addresses and shares have to be recognised before the end of the function, where whatever
  // is left is taken as a folder path. substr shortens its count for texts under 7 or 8
  // characters, so short folder names are fine here.
  if (platform::equalsNoCase(folder.substr(0, 7), "http://") ||
      platform::equalsNoCase(folder.substr(0, 8), "https://")) {
    const std::string base(folder);
    return remoteSource([&](const RemoteLibrary& library) {
      // These pointers reach into settings and are good only as long as it is unchanged; remote
      // itself is gone once openUrl returns.
      const RemoteUrlSettings remote{settings.connectSeconds, settings.stallSeconds,
                                     settings.proxy.c_str(), settings.proxyUser.c_str(),
                                     settings.proxyPassword.c_str()};
      return library.openUrl(base.c_str(), &remote);
    });
  }
  if (platform::isUncPath(folder)) {
    const std::u16string wide = platform::toUtf16(folder);
    // An empty user name counts as no account: the user is then passed as null and the password as
    // an empty text, even if the description holds a password.
    const bool withAccount = source->user && *source->user;
    const std::u16string user = withAccount ? platform::toUtf16(source->user) : std::u16string();
    const std::u16string password =
        withAccount ? platform::toUtf16(source->password ? source->password : "")
                    : std::u16string();
    return remoteSource([&](const RemoteLibrary& library) {
      return library.openShare(wide.c_str(), withAccount ? user.c_str() : nullptr,
                               password.c_str());
    });
  }
  return std::make_unique<FolderSource>(std::filesystem::path(folder));
}

}  // namespace vg::nvupdate
