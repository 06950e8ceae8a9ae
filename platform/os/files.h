// Files opened, read, written and copied with the meaning of the Windows file calls that
// records and requests name (access rights, creation dispositions, read-only attribute).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform/core/expected.h"
#include "platform/core/types.h"

namespace vg::platform {

// Desired access bits.
inline constexpr DWORD kGenericRead = 0x80000000;
inline constexpr DWORD kGenericWrite = 0x40000000;
inline constexpr DWORD kGenericAll = 0x10000000;
// Creation dispositions.
inline constexpr DWORD kCreateNew = 1;
inline constexpr DWORD kCreateAlways = 2;
inline constexpr DWORD kOpenExisting = 3;
inline constexpr DWORD kOpenAlways = 4;
inline constexpr DWORD kTruncateExisting = 5;

// One open regular file. Move-only; the destructor closes it.
class OpenFile {
 public:
  OpenFile() = default;
  ~OpenFile();
  OpenFile(OpenFile&& other) noexcept;
  OpenFile& operator=(OpenFile&& other) noexcept;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  // Opens `path` (a native path; "\" counts as "/"). The share mode is not enforced (files are
  // not locked against other openers here). Errors: 2 no such file, 3 a folder on the way is
  // missing, 80 the file exists (create-new), 5 no access or not a regular file (folders, devices,
  // pipes), 87 an unknown disposition, others from the system.
  static Expected<OpenFile> open(std::u16string_view path, DWORD desiredAccess,
                                 DWORD creationDisposition);

  bool valid() const { return m_fd >= 0; }
  // Reads up to `buffer.size()` bytes at the file position (0 at the end).
  Expected<std::size_t> read(std::span<BYTE> buffer);
  // Writes all of `data` at the file position.
  Expected<std::size_t> write(std::span<const BYTE> data);
  // Closes the file: the system's result (the file is closed either way).
  Status close();

 private:
  explicit OpenFile(int fd) : m_fd(fd) {}
  int m_fd = -1;
};

// Deletes a file (not a folder: 5).
Status deleteFile(std::u16string_view path);
// Deletes a file unless another process of this machine holds it open: then 32 (sharing
// violation), as a delete of a file in use is refused where files are locked while open.
Status deleteFileNotInUse(std::u16string_view path);

// Copies a file's bytes to `target`, made or replaced (80 when it exists and failIfExists is
// set; 5 when it is read-only). The target gets the source's permission bits.
Status copyFile(std::u16string_view source, std::u16string_view target, bool failIfExists);

// The read-only attribute: no write permission for the owner.
Expected<bool> isReadOnly(std::u16string_view path);
Status setReadOnly(std::u16string_view path, bool readOnly);

// Gives `target` the modification and access times of `source`.
Status copyFileTimes(std::u16string_view source, std::u16string_view target);
// Gives `target` the access list of `source`: its permission bits and its POSIX access control
// list (removed from the target when the source has none).
Status copyAccessList(std::u16string_view source, std::u16string_view target);

}  // namespace vg::platform
