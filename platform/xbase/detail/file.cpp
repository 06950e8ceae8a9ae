// Positional file access for tables and indexes.
//
// Linux only: open, pread, pwrite, fstat, ftruncate.
#include "platform/xbase/detail/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "platform/xbase/result.h"

namespace vg::platform::xbase::detail {

// Owns one file descriptor and does whole-buffer reads and writes at given offsets. open is the
// way to get a File that holds a descriptor; moving hands it over, and close or the destructor
// gives it up, with -1 standing for none. Transfers use pread and pwrite, so they neither use nor
// move the descriptor's own file position.
File::~File() {
  close();
}

File::File(File&& other) noexcept : m_descriptor(other.m_descriptor) {
  other.m_descriptor = -1;
}

File& File::operator=(File&& other) noexcept {
  // Without this test, moving a File onto itself would close the descriptor it is meant to keep.
  if (this != &other) {
    close();
    m_descriptor = other.m_descriptor;
    other.m_descriptor = -1;
  }
  return *this;
}

Expected<File> File::open(const std::filesystem::path& path, Mode mode) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case Mode::ReadOnly:
      flags |= O_RDONLY;
      break;
    case Mode::ReadWrite:
      flags |= O_RDWR;
      break;
    case Mode::CreateNew:
      // O_EXCL makes the call fail when the file already exists, so CreateNew cannot overwrite
      // one.
      flags |= O_RDWR | O_CREAT | O_EXCL;
      break;
    case Mode::CreateOrTruncate:
      flags |= O_RDWR | O_CREAT | O_TRUNC;
      break;
  }
  // The mode counts only when a file is created, and the process umask may narrow it.
  const int descriptor = ::open(path.c_str(), flags, 0660);
  if (descriptor < 0) {
    return fail(mode == Mode::CreateNew || mode == Mode::CreateOrTruncate ? code::kCreate
                                                                          : code::kOpen);
  }
  return File(descriptor);
}

// Keeps reading after short reads, so a result below `size` means that the end of the file was
// reached.
Expected<std::size_t> File::readSomeAt(void* buffer, std::size_t size, QWORD offset) const {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(m_descriptor, static_cast<char*>(buffer) + done, size - done,
                              static_cast<off_t>(offset + done));
    // A signal broke in before anything was read; the same range is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(code::kRead);
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

Status File::readAt(void* buffer, std::size_t size, QWORD offset) const {
  auto done = readSomeAt(buffer, size, offset);
  if (!done) return fail(done.code());
  return *done == size ? Status() : Status(fail(code::kRead));
}

Status File::writeAt(const void* buffer, std::size_t size, QWORD offset) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(m_descriptor, static_cast<const char*>(buffer) + done, size - done,
                               static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // A count of 0 is treated as a failure too, or the loop could repeat without progress.
    if (n <= 0) return fail(code::kWrite);
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Expected<QWORD> File::size() const {
  struct stat info {};
  if (::fstat(m_descriptor, &info) != 0) return fail(code::kRead);
  return static_cast<QWORD>(info.st_size);
}

// Can also lengthen the file; the added part reads as zeros.
Status File::truncate(QWORD size) {
  while (::ftruncate(m_descriptor, static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) return fail(code::kWrite);
  }
  return {};
}

void File::close() {
  if (m_descriptor >= 0) ::close(m_descriptor);
  m_descriptor = -1;
}

}  // namespace vg::platform::xbase::detail
