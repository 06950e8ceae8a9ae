// The raw backup form: export of a key tree and checked import.
#include "infohub/data/raw_registry_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "infohub/thread_base.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/registry/key_names.h"
#include "platform/registry/registry.h"

namespace vg::infohub {
namespace {

// Starting sizes, not limits: ExportRawKey enlarges its buffers when a value needs more room, and
// the larger size then serves the rest of that key's values.
constexpr std::size_t kFirstNameBuffer = 260;
constexpr std::size_t kFirstDataBuffer = 4096;
// A file larger than this is not a backup of ours.
constexpr std::size_t kMaxRawFileSize = std::size_t{1} << 30;

struct ErrnoCause {
  int error;
  DWORD cause;
};

// Searched from the top for the first match. No entry maps to 0, so a cause can double as a "has
// failed" flag, as RawWriter uses it.
constexpr ErrnoCause kErrnoCauses[] = {
    {ENOENT, kFileErrorNotFound},     {ENOTDIR, kFileErrorBadPath},
    {ENAMETOOLONG, kFileErrorBadPath}, {ELOOP, kFileErrorBadPath},
    {EMFILE, kFileErrorTooManyOpen},  {ENFILE, kFileErrorTooManyOpen},
    {EACCES, kFileErrorAccessDenied}, {EPERM, kFileErrorAccessDenied},
    {EROFS, kFileErrorAccessDenied},  {EISDIR, kFileErrorAccessDenied},
    {ESPIPE, kFileErrorBadSeek},      {EIO, kFileErrorHardIo},
    {ENOSPC, kFileErrorDiskFull},     {EDQUOT, kFileErrorDiskFull},
    {EFBIG, kFileErrorDiskFull},
};

// Buffered writer of one export file; remembers the first write error's cause.
class RawWriter {
 public:
  explicit RawWriter(int fd) : m_fd(fd) { m_buffer.reserve(kChunk); }
  ~RawWriter() { (void)Flush(); }

  // Returns false once any write has failed, so a caller can chain calls with || and then take the
  // reason from Cause(). A true result may only mean that the bytes are buffered; a late failure
  // shows up at the next Flush.
  bool Write(const void* data, std::size_t size) {
    if (m_cause != 0) return false;
    const auto* bytes = static_cast<const BYTE*>(data);
    m_buffer.insert(m_buffer.end(), bytes, bytes + size);
    return m_buffer.size() < kChunk || Flush();
  }
  bool Flush() {
    std::size_t done = 0;
    while (m_cause == 0 && done < m_buffer.size()) {
      const ssize_t wrote = ::write(m_fd, m_buffer.data() + done, m_buffer.size() - done);
      // A call interrupted by a signal has written nothing, so the same range is tried again.
      if (wrote < 0 && errno == EINTR) continue;
      // A write that returns 0 makes no progress and sets no errno. It is treated as a full disk,
      // which also keeps the loop from spinning forever.
      if (wrote <= 0) m_cause = FileErrorCauseFromErrno(wrote < 0 ? errno : ENOSPC);
      else done += static_cast<std::size_t>(wrote);
    }
    // Cleared after a failure too, so the destructor's flush has nothing left to write once Flush
    // has been called.
    m_buffer.clear();
    return m_cause == 0;
  }
  DWORD Cause() const { return m_cause; }

 private:
  static constexpr std::size_t kChunk = 64 * 1024;
  int m_fd;
  std::vector<BYTE> m_buffer;
  DWORD m_cause = 0;
};

// Recurses into the subkeys before writing the key's own record, because values belong to the
// nearest key record before them: a subkey written between a key and its values would take those
// values over. The key handle of each level stays open until its subtree is done.
DWORD ExportRawKey(const platform::RegistryKey& key, const std::string& path, RawWriter& out) {
  for (DWORD index = 0;; ++index) {
    auto name = key.subkeyName(index);
    if (!name) {
      // Running out of subkeys is the normal end of the loop; other codes abort the whole export.
      if (name.code() == err::kNoMoreItems) break;
      return name.code();
    }
    auto subkey = key.openSubkey(std::u16string_view(*name));
    if (!subkey) return subkey.code();
    const DWORD result = ExportRawKey(*subkey, path + "\\" + platform::toUtf8(*name), out);
    if (result != err::kSuccess) return result;
  }
  const RawRegistryRecord keyRecord{kRawKeyMark, static_cast<DWORD>(path.size()), 0, 0, 0};
  if (!out.Write(&keyRecord, sizeof(keyRecord)) || !out.Write(path.data(), path.size())) {
    return out.Cause();
  }
  // Names and text data in the ANSI form (the narrow calls), as the stores read them.
  // Buffers grow when a value does not fit (most keys of the stores have small values or none).
  std::vector<char> name(kFirstNameBuffer);
  std::vector<BYTE> data(kFirstDataBuffer);
  for (DWORD index = 0;; ++index) {
    // Both lengths go in as buffer capacity and come back as the actual size, so they must be set
    // afresh for each value.
    DWORD nameLength = static_cast<DWORD>(name.size());
    DWORD dataSize = static_cast<DWORD>(data.size());
    DWORD type = 0;
    Status read = key.enumValue(index, name.data(), &nameLength, &type, data.data(), &dataSize);
    if (read.code() == err::kMoreData) {
      // The lengths returned with kMoreData say what is needed, plus one for the name's
      // terminator. With a 12-character name and 10000 bytes of data, the name buffer stays at 260
      // and the data buffer grows from 4096 to 10000. The read is repeated once; a second failure
      // ends the export.
      name.resize(std::max<std::size_t>(name.size(), nameLength + 1));
      data.resize(std::max<std::size_t>(data.size(), dataSize));
      nameLength = static_cast<DWORD>(name.size());
      dataSize = static_cast<DWORD>(data.size());
      read = key.enumValue(index, name.data(), &nameLength, &type, data.data(), &dataSize);
    }
    if (!read) return read.code() == err::kNoMoreItems ? DWORD{err::kSuccess} : read.code();
    const RawRegistryRecord valueRecord{kRawValueMark, 0, type, nameLength, dataSize};
    if (!out.Write(&valueRecord, sizeof(valueRecord)) || !out.Write(name.data(), nameLength) ||
        !out.Write(data.data(), dataSize)) {
      return out.Cause();
    }
  }
}

// True when path is root or lies below it (components compared without case).
bool IsWithin(std::string_view path, std::string_view root) {
  const std::u16string widePath = platform::toUtf16(path);
  const std::u16string wideRoot = platform::toUtf16(root);
  const auto pathParts = platform::splitKeyPath(widePath);
  const auto rootParts = platform::splitKeyPath(wideRoot);
  // An empty root matches nothing, rather than everything. Whole components are compared, so
  // "A\BC" is not within "A\B" although the text begins the same way.
  if (rootParts.empty() || pathParts.size() < rootParts.size()) return false;
  for (std::size_t i = 0; i < rootParts.size(); ++i) {
    if (!platform::equalsNoCase(pathParts[i], rootParts[i])) return false;
  }
  // A path with empty components would reach another key than the one it names.
  return pathParts.size() == static_cast<std::size_t>(std::count(path.begin(), path.end(), '\\')) + 1;
}

DWORD ReadWholeFile(const std::string& file, std::vector<BYTE>* bytes) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FileErrorCauseFromErrno(errno);
  struct stat info {};
  DWORD result = err::kSuccess;
  if (::fstat(fd, &info) != 0) {
    result = FileErrorCauseFromErrno(errno);
  } else if (!S_ISREG(info.st_mode)) {
    result = kFileErrorAccessDenied;
  } else if (static_cast<std::size_t>(info.st_size) > kMaxRawFileSize) {
    // Reported with the code for a malformed file rather than a file cause. A file of exactly the
    // maximum size is still accepted.
    result = err::kOpenFailed;
  } else {
    bytes->resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < bytes->size()) {
      const ssize_t got = ::read(fd, bytes->data() + done, bytes->size() - done);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        result = FileErrorCauseFromErrno(errno);
        break;
      }
      if (got == 0) break;
      done += static_cast<std::size_t>(got);
    }
    // A file that shrank after fstat ends early; cutting the buffer to what was read keeps the
    // zero fill from being parsed as records.
    bytes->resize(done);
  }
  ::close(fd);
  return result;
}

DWORD FailImport(DWORD result, const char* what) {
  platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelError,
                        "CRegUtil::ImportRawFile %s [%ld]", what, result);
  return result;
}

}  // namespace

// An errno value without an entry, such as EINVAL, gives kFileErrorGeneric.
DWORD FileErrorCauseFromErrno(int error) {
  for (const auto& entry : kErrnoCauses) {
    if (entry.error == error) return entry.cause;
  }
  return kFileErrorGeneric;
}

DWORD ExportRawRegistryFile(std::string_view keyPath, const std::string& file) {
  // Opened before the file, so a missing key does not truncate an existing backup.
  auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, keyPath);
  if (!key) return key.code();
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return FileErrorCauseFromErrno(errno);
  // An existing file keeps its mode through O_CREAT; the set holds secrets.
  (void)::fchmod(fd, 0600);
  DWORD result;
  {
    RawWriter writer(fd);
    result = ExportRawKey(*key, std::string(keyPath), writer);
    // Flushed explicitly because the destructor discards its result. An earlier error from the
    // tree walk takes precedence over the flush error, and likewise over the one from close.
    if (!writer.Flush() && result == err::kSuccess) result = writer.Cause();
  }
  if (::close(fd) != 0 && result == err::kSuccess) result = FileErrorCauseFromErrno(errno);
  return result;
}

DWORD ImportRawRegistryFile(const std::string& file, std::string_view expectedRoot,
                            const RawRegistryCallback& callback) {
  std::vector<BYTE> bytes;
  // The whole file is in memory before the first registry write, so a read error leaves the
  // registry untouched. An empty file succeeds without doing anything.
  if (const DWORD cause = ReadWholeFile(file, &bytes); cause != err::kSuccess) return cause;

  platform::RegistryKey held;
  bool haveKey = false;
  bool skipping = false;
  DWORD result = err::kSuccess;
  std::size_t position = 0;
  // Each advance of position follows a check against left(), so the unsigned subtraction cannot
  // wrap.
  const auto left = [&] { return bytes.size() - position; };
  std::string text;

  while (left() > 0) {
    if (left() < sizeof(RawRegistryRecord)) return FailImport(err::kOpenFailed, "torn header");
    RawRegistryRecord record;
    // Copied out because names and data are not padded, so a record may start at an unaligned
    // offset.
    std::memcpy(&record, bytes.data() + position, sizeof(record));
    position += sizeof(record);

    if (record.dwMark == kRawValueMark) {
      // The name is checked first, so the subtraction cannot go below zero, and the two lengths
      // are never summed, which could overflow. With 100 bytes left and a 40-byte name, up to 60
      // bytes of data pass.
      if (record.dwNameLength > left() || record.dwDataLength > left() - record.dwNameLength) {
        return FailImport(err::kOpenFailed, "value past the end");
      }
      if (!haveKey) return FailImport(err::kOpenFailed, "value before any key");
      text.assign(reinterpret_cast<const char*>(bytes.data() + position), record.dwNameLength);
      position += record.dwNameLength;
      std::vector<BYTE> data(bytes.data() + position,
                             bytes.data() + position + record.dwDataLength);
      position += record.dwDataLength;
      // Values of a skipped key are still measured and stepped over, so that the next record is
      // found.
      if (skipping) continue;
      if (callback) {
        data.push_back(0);  // terminated for the filter
        const DWORD filtered = callback(text.c_str(), data.data());
        // The added terminator is removed again so that the value is stored with its recorded
        // size.
        data.pop_back();
        if (filtered != 0) {
          result = filtered;
          continue;
        }
      }
      if (!held.setValue(std::string_view(text), record.dwType, data.data(),
                         static_cast<DWORD>(data.size()))) {
        return FailImport(err::kCantWrite, "value not written");
      }
    } else if (record.dwMark == kRawKeyMark) {
      if (record.dwKeyLength == 0 || record.dwKeyLength > left()) {
        return FailImport(err::kOpenFailed, "bad key length");
      }
      text.assign(reinterpret_cast<const char*>(bytes.data() + position), record.dwKeyLength);
      position += record.dwKeyLength;
      // The filter receives the path as a C string, so an embedded null would show it a shorter
      // path than the one created.
      if (text.find('\0') != std::string::npos || !IsWithin(text, expectedRoot)) {
        return FailImport(err::kOpenFailed, "key outside the expected tree");
      }
      // Set even when the filter then refuses the key, so that its values are skipped instead of
      // failing as values without a key.
      haveKey = true;
      if (callback && callback(text.c_str(), nullptr) != 0) {
        // Covers this key's values only. Subkeys have records of their own, and the filter is
        // asked about each.
        skipping = true;
        continue;
      }
      skipping = false;
      auto created = platform::RegistryKey::create(platform::RootKey::LocalMachine,
                                                   std::string_view(text));
      if (!created) return FailImport(err::kCantWrite, "key not created");
      held = std::move(created->key);
      // A filter result left by an earlier value is dropped only here, once a key has been
      // accepted and created; a skipped key leaves it standing.
      result = err::kSuccess;
    } else {
      return FailImport(err::kOpenFailed, "unknown record");
    }
  }
  return result;
}

}  // namespace vg::infohub
