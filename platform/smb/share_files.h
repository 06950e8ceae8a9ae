// File operations on paths that are local or on a share: a share path ("\\server\share\…")
// goes to the server through the session of this process's connection to it
// (share_connections.h; 1326 when there is none), any other path to the local file layer.
// Errors are our codes; a server lost during a request gives 64, one that cannot be reached 53.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "platform/core/expected.h"
#include "platform/core/types.h"
#include "platform/os/file_find.h"
#include "platform/os/files.h"

namespace vg::platform::shares {

namespace detail {
class Session;
}

// One open file. Move-only; the destructor closes it. Access and dispositions are those of
// files.h (kGenericRead …, kCreateNew …). Not for use by two threads at once.
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  static Expected<File> open(std::u16string_view path, DWORD desiredAccess,
                             DWORD creationDisposition);

  bool valid() const;
  // Reads up to buffer.size() bytes at the file position (0 at the end).
  Expected<std::size_t> read(std::span<BYTE> buffer);
  // Writes all of `data` at the file position.
  Expected<std::size_t> write(std::span<const BYTE> data);
  // Closes the file: the result of the close (the file is closed either way).
  Status close();

 private:
  OpenFile m_local;
  std::shared_ptr<detail::Session> m_session;
  void* m_remote = nullptr;  // the library's file
};

// Deletes a file (not a folder).
Status deleteFile(std::u16string_view path);
// Renames a file or folder within one file system or share; an existing target is replaced
// when `replace` is set, else the rename fails with 183.
Status renameFile(std::u16string_view from, std::u16string_view to, bool replace);
// Makes one folder (183 when it exists; 3 when its parent does not).
Status createFolder(std::u16string_view path);
// Removes an empty folder (145 when it is not empty).
Status removeFolder(std::u16string_view path);
// The attributes, times and size of a file or folder (its name: the last part of the path).
Expected<FindEntry> fileInfo(std::u16string_view path);
// The entries of a folder, without "." and "..".
Expected<std::vector<FindEntry>> listFolder(std::u16string_view path);

// Copies a file, local or on a share, to a target local or on a share. The bytes go to a new
// file beside the target that takes the target's name only when every byte is written, so a
// copy that fails part-way (a lost server, a full disk) reports its error and leaves no
// truncated file under the target's name (an existing target stays as it was). 80 when the
// target exists and failIfExists is set; 5 when it is read-only or a folder. A local target gets
// the permission bits of a local source, or with ownerOnly (for files that hold secrets) is
// readable by its owner only before its first byte is written.
Status copyFile(std::u16string_view source, std::u16string_view target, bool failIfExists,
                bool ownerOnly = false);

}  // namespace vg::platform::shares
