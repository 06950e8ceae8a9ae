// libNvUpdateNet: the update library's web and share sources behind C entry points. May
// contain: libcurl, the share layer, file writes.
#include "platform/nvupdate/remote_sources.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/expected.h"
#include "platform/core/text.h"
#include "platform/nvupdate/set_verification.h"
#include "platform/nvupdate/update_source.h"
#include "platform/smb/share_connections.h"
#include "platform/smb/share_files.h"
#include "platform/smb/share_path.h"

namespace vg::nvupdate {
namespace {

void removeQuietly(const std::filesystem::path& file) {
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
}

// Bytes the transfer hands over at once: large enough that a fast server costs few system calls
// per megabyte.
constexpr long kTransferBufferBytes = 512L << 10;

// A SHA-256 taken on a thread of its own while the transfer goes on: each piece is copied and
// handed over, at most kMaxQueuedBytes waiting at once (the transfer waits beyond that).
class BackgroundSha256 {
 public:
  BackgroundSha256() : m_thread([this] { run(); }) {}
  ~BackgroundSha256() { stop(); }
  BackgroundSha256(const BackgroundSha256&) = delete;
  BackgroundSha256& operator=(const BackgroundSha256&) = delete;

  bool add(const void* data, std::size_t size) {
    std::vector<char> piece(size);
    std::memcpy(piece.data(), data, size);
    std::unique_lock lock(m_lock);
    m_changed.wait(lock, [&] { return m_queued < kMaxQueuedBytes || m_failed; });
    if (m_failed) return false;
    m_queued += size;
    m_pieces.push_back(std::move(piece));
    m_changed.notify_all();
    return true;
  }

  // The digest of everything added.
  Expected<Sha256> finish() {
    stop();
    if (m_failed) return fail(err::kOutOfMemory);
    return m_digest.finish();
  }

 private:
  static constexpr std::size_t kMaxQueuedBytes = 16u << 20;

  void run() {
    for (;;) {
      std::vector<char> piece;
      {
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [&] { return !m_pieces.empty() || m_ended; });
        if (m_pieces.empty()) return;
        piece = std::move(m_pieces.front());
        m_pieces.pop_front();
      }
      const bool added = m_digest.add(piece.data(), piece.size());
      std::lock_guard lock(m_lock);
      m_queued -= piece.size();
      if (!added) m_failed = true;
      m_changed.notify_all();
    }
  }

  void stop() {
    {
      std::lock_guard lock(m_lock);
      m_ended = true;
      m_changed.notify_all();
    }
    if (m_thread.joinable()) m_thread.join();
  }

  Sha256Stream m_digest;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::deque<std::vector<char>> m_pieces;
  std::size_t m_queued = 0;
  bool m_ended = false;
  bool m_failed = false;
  std::thread m_thread;  // last: it starts once the rest is made
};

struct Transfer {
  int out = -1;
  std::uint64_t bytes = 0;
  const FetchProgress* progress = nullptr;
  BackgroundSha256* digest = nullptr;
  bool stopped = false;
};

bool writeAll(int file, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(file, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

std::size_t writeBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  if (!writeAll(transfer->out, data, bytes)) return 0;
  if (transfer->digest && !transfer->digest->add(data, bytes)) return 0;
  transfer->bytes += bytes;
  if (*transfer->progress && !(*transfer->progress)(transfer->bytes)) {
    transfer->stopped = true;
    return 0;
  }
  return bytes;
}

class UrlSource final : public UpdateSource {
 public:
  UrlSource(std::string base, UrlSourceSettings settings)
      : m_base(std::move(base)), m_settings(settings) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (!m_base.empty() && m_base.back() != '/') m_base += '/';
  }

  Status fetch(std::string_view name, const std::filesystem::path& destination,
               const FetchProgress& progress) override {
    return download(name, destination, progress, nullptr);
  }

  Expected<Sha256> fetchWithDigest(std::string_view name, const std::filesystem::path& destination,
                                   const FetchProgress& progress) override {
    BackgroundSha256 digest;
    if (Status fetched = download(name, destination, progress, &digest); !fetched)
      return fail(fetched.code());
    return digest.finish();
  }

 private:
  Status download(std::string_view name, const std::filesystem::path& destination,
                  const FetchProgress& progress, BackgroundSha256* digest) {
    CURL* curl = curl_easy_init();
    if (!curl) return fail(err::kOutOfMemory);
    char* escaped = curl_easy_escape(curl, name.data(), static_cast<int>(name.size()));
    const std::string url = m_base + (escaped ? escaped : "");
    curl_free(escaped);
    Transfer transfer;
    transfer.progress = &progress;
    transfer.digest = digest;
    transfer.out = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (transfer.out < 0) {
      curl_easy_cleanup(curl);
      return fail(err::kAccessDenied);
    }
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, m_settings.connectSeconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, m_settings.stallSeconds);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kTransferBufferBytes);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    if (!m_settings.proxy.empty()) {
      curl_easy_setopt(curl, CURLOPT_PROXY, m_settings.proxy.c_str());
      if (!m_settings.proxyUser.empty()) {
        curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, m_settings.proxyUser.c_str());
        curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, m_settings.proxyPassword.c_str());
      }
    }
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    const bool closed = ::close(transfer.out) == 0;
    if (code == CURLE_OK && closed) return {};
    removeQuietly(destination);
    if (transfer.stopped) return fail(err::kCancelled);
    if (code == CURLE_HTTP_RETURNED_ERROR)
      return fail(status == 404 || status == 410 ? err::kFileNotFound : err::kAccessDenied);
    if (code == CURLE_OPERATION_TIMEDOUT) return fail(err::kTimeout);
    if (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST)
      return fail(err::kConnectionRefused);
    return fail(err::kInvalidData);
  }

  std::string m_base;
  UrlSourceSettings m_settings;
};

// Reads of a share's file kept ahead of their user on a thread of their own, into kBuffers
// buffers taken in turn: the user takes a piece with next(), hands its buffer back with done(),
// and the thread reads on into the free ones. The thread ends at the end of the file, at an error,
// or when the reader is destroyed (after the read under way).
class ReadAhead {
 public:
  struct Piece {
    const BYTE* data = nullptr;
    std::size_t size = 0;  // 0 at the end of the file
    DWORD error = 0;
  };

  explicit ReadAhead(platform::shares::File& file) : m_file(file) {
    for (auto& buffer : m_buffers) buffer.reset(new BYTE[kBufferBytes]);
    m_thread = std::thread([this] { run(); });
  }
  ~ReadAhead() {
    {
      std::lock_guard lock(m_lock);
      m_stopped = true;
      m_changed.notify_all();
    }
    m_thread.join();
  }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The next piece in the file's order (waits for its read).
  Piece next() {
    std::unique_lock lock(m_lock);
    m_changed.wait(lock, [&] { return m_filled > m_taken; });
    const Slot& slot = m_slots[m_taken % kBuffers];
    return {m_buffers[m_taken % kBuffers].get(), slot.size, slot.error};
  }
  // The piece next() gave is used: its buffer may be read into again.
  void done() {
    std::lock_guard lock(m_lock);
    ++m_taken;
    m_changed.notify_all();
  }

  static constexpr std::size_t kBufferBytes = 4u << 20;

 private:
  static constexpr std::size_t kBuffers = 3;

  struct Slot {
    std::size_t size = 0;
    DWORD error = 0;
  };

  void run() {
    for (std::size_t index = 0;; ++index) {
      {
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [&] { return m_stopped || index < m_taken + kBuffers; });
        if (m_stopped) return;
      }
      Slot slot;
      auto got = m_file.read({m_buffers[index % kBuffers].get(), kBufferBytes});
      if (got) {
        slot.size = *got;
      } else {
        slot.error = got.code();
      }
      std::lock_guard lock(m_lock);
      m_slots[index % kBuffers] = slot;
      ++m_filled;
      m_changed.notify_all();
      if (slot.size == 0) return;  // the end, or an error
    }
  }

  platform::shares::File& m_file;
  std::unique_ptr<BYTE[]> m_buffers[kBuffers];
  Slot m_slots[kBuffers];
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::size_t m_filled = 0;  // pieces read
  std::size_t m_taken = 0;   // pieces used
  bool m_stopped = false;
  std::thread m_thread;
};

// A share: connected with the source's account (or this process's current one) while the
// source lives; each file copied from it with the share layer.
class ShareSource final : public UpdateSource {
 public:
  ShareSource(std::u16string folder, const platform::shares::Credentials* credentials)
      : m_folder(std::move(folder)), m_connection(shareOf(m_folder), credentials) {}

  Status fetch(std::string_view name, const std::filesystem::path& destination,
               const FetchProgress&) override {
    if (!m_connection.usable()) return fail(m_connection.result());
    removeQuietly(destination);
    if (Status copied = platform::shares::copyFile(fileOf(name),
                                                   platform::toUtf16(destination.string()), false);
        !copied) {
      removeQuietly(destination);
      return copied;
    }
    return {};
  }

  // The digest comes from the bytes as they are written, so the file is not read back. The
  // share is read on a thread of its own while what it gave before is written and hashed here:
  // the next read is on its way while the last one lands.
  Expected<Sha256> fetchWithDigest(std::string_view name, const std::filesystem::path& destination,
                                   const FetchProgress&) override {
    if (!m_connection.usable()) return fail(m_connection.result());
    removeQuietly(destination);
    auto from = platform::shares::File::open(fileOf(name), platform::kGenericRead,
                                             platform::kOpenExisting);
    if (!from) return fail(from.code());
    const int out = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0) return fail(err::kCantWrite);
    Sha256Stream digest;
    DWORD failure = 0;
    {
      ReadAhead reads(*from);
      for (;;) {
        const ReadAhead::Piece piece = reads.next();
        if (piece.error != 0) {
          failure = piece.error;
          break;
        }
        if (piece.size == 0) break;
        const char* bytes = reinterpret_cast<const char*>(piece.data);
        if (!writeAll(out, bytes, piece.size)) {
          failure = err::kCantWrite;
          break;
        }
        if (!digest.add(bytes, piece.size)) {
          failure = err::kOutOfMemory;
          break;
        }
        reads.done();
      }
    }  // the reads end here, before the share's file is closed
    if (::close(out) != 0 && failure == 0) failure = err::kCantWrite;
    if (failure != 0) {
      removeQuietly(destination);
      return fail(failure);
    }
    return digest.finish();
  }

 private:
  std::u16string fileOf(std::string_view name) const {
    std::u16string file = m_folder;
    if (!file.ends_with(u'\\') && !file.ends_with(u'/')) file += u'\\';
    return file + platform::toUtf16(name);
  }

  // "\\server\share" of a share path.
  static std::u16string shareOf(const std::u16string& path) {
    const auto share = platform::shares::parseSharePath(path);
    return share ? share->root() : path;
  }
  std::u16string m_folder;
  platform::shares::ScopedConnection m_connection;
};

}  // namespace
}  // namespace vg::nvupdate

using vg::nvupdate::UpdateSource;

void* NvuNetOpenUrl(const char* base, const vg::nvupdate::RemoteUrlSettings* settings) {
  if (base == nullptr || settings == nullptr) return nullptr;
  const auto text = [](const char* value) { return std::string(value ? value : ""); };
  vg::nvupdate::UrlSourceSettings copied;
  copied.connectSeconds = settings->connectSeconds;
  copied.stallSeconds = settings->stallSeconds;
  copied.proxy = text(settings->proxy);
  copied.proxyUser = text(settings->proxyUser);
  copied.proxyPassword = text(settings->proxyPassword);
  UpdateSource* source = new (std::nothrow) vg::nvupdate::UrlSource(base, std::move(copied));
  return source;
}

void* NvuNetOpenShare(const char16_t* folder, const char16_t* user, const char16_t* password) {
  if (folder == nullptr) return nullptr;
  vg::platform::shares::Credentials account;
  if (user != nullptr) {
    account.user = user;
    account.password = password ? password : u"";
  }
  UpdateSource* source = new (std::nothrow)
      vg::nvupdate::ShareSource(folder, user != nullptr ? &account : nullptr);
  return source;
}

vg::DWORD NvuNetFetch(void* source, const char* name, std::size_t nameLength,
                      const char* destination, vg::nvupdate::RemoteProgress progress,
                      void* context, std::uint8_t* digest) {
  if (source == nullptr || name == nullptr || destination == nullptr)
    return vg::err::kInvalidParameter;
  auto* remote = static_cast<UpdateSource*>(source);
  const std::string_view file(name, nameLength);
  const vg::nvupdate::FetchProgress told = [&](std::uint64_t bytes) {
    return progress == nullptr || progress(context, bytes) != 0;
  };
  if (digest == nullptr) {
    const vg::Status fetched = remote->fetch(file, destination, told);
    return fetched ? vg::err::kSuccess : fetched.code();
  }
  const vg::Expected<vg::nvupdate::Sha256> fetched =
      remote->fetchWithDigest(file, destination, told);
  if (!fetched) return fetched.code();
  std::memcpy(digest, fetched->data(), fetched->size());
  return vg::err::kSuccess;
}

void NvuNetClose(void* source) {
  delete static_cast<UpdateSource*>(source);
}
