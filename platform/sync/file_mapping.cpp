// Shared memory blocks. Linux only: named blocks are files beside the object table, anonymous
// ones memfd files; both are mapped MAP_SHARED.
#include "platform/sync/file_mapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/core/error.h"
#include "platform/sync/object_table.h"

namespace vg::platform {
namespace {

// Maps `size` bytes of the open file; nullptr and the reason in `error` on failure.
std::uint8_t* mapDescriptor(int fd, std::size_t size, FileMapping::Access access, DWORD& error) {
  // The protection must fit the mode the descriptor was opened with: a shared writable mapping
  // needs a descriptor open for reading and writing.
  const int protection =
      access == FileMapping::Access::ReadWrite ? PROT_READ | PROT_WRITE : PROT_READ;
  void* memory = ::mmap(nullptr, size, protection, MAP_SHARED, fd, 0);
  // mmap reports failure with MAP_FAILED, not null, so it is translated here to the nullptr the
  // callers test.
  if (memory == MAP_FAILED) {
    error = err::fromErrno(errno);
    return nullptr;
  }
  return static_cast<std::uint8_t*>(memory);
}

}  // namespace

FileMapping::~FileMapping() {
  close();
}

// The source is left with null and -1 values, so its destructor neither unmaps the block nor
// closes descriptors that now belong here.
FileMapping::FileMapping(FileMapping&& other) noexcept
    : m_handle(std::move(other.m_handle)),
      m_data(std::exchange(other.m_data, nullptr)),
      m_size(std::exchange(other.m_size, 0)),
      m_descriptor(std::exchange(other.m_descriptor, -1)),
      m_inheritedDescriptor(std::exchange(other.m_inheritedDescriptor, -1)) {}

FileMapping& FileMapping::operator=(FileMapping&& other) noexcept {
  if (this != &other) {
    // What this object held is released first; overwriting the fields would leak the old mapping
    // and its descriptors.
    close();
    m_handle = std::move(other.m_handle);
    m_data = std::exchange(other.m_data, nullptr);
    m_size = std::exchange(other.m_size, 0);
    m_descriptor = std::exchange(other.m_descriptor, -1);
    m_inheritedDescriptor = std::exchange(other.m_inheritedDescriptor, -1);
  }
  return *this;
}

// Can be called repeatedly, since the fields are reset to their empty values. The mapping goes
// before the handle, so the reference in the object table outlasts this object's use of the
// memory.
void FileMapping::close() {
  if (m_data != nullptr) ::munmap(m_data, m_size);
  if (m_descriptor >= 0) ::close(m_descriptor);
  if (m_inheritedDescriptor >= 0) ::close(m_inheritedDescriptor);
  m_data = nullptr;
  m_size = 0;
  m_descriptor = -1;
  m_inheritedDescriptor = -1;
  m_handle.close();
}

Expected<FileMapping> FileMapping::create(std::string_view name, std::size_t size) {
  // The upper limit is there because file sizes are signed 64-bit values.
  if (size == 0 || size > static_cast<std::size_t>(INT64_MAX)) return fail(err::kInvalidParameter);
  if (name.empty()) return createAnonymous(size);
  sync::ObjectInit init;
  init.kind = sync::ObjectKind::Mapping;
  init.size = size;
  const auto made = sync::createObject(name, init);
  if (!made) return fail(made.code());
  FileMapping mapping;
  // The handle is stored before anything else can fail, so each early return below drops the table
  // reference through the destructor.
  mapping.m_handle = Handle(made->table, made->index, made->generation, made->existed);
  // The size comes from the slot, not from the argument: an existing block of 4096 bytes opened
  // with a request for 100 is mapped with 4096. The slot is shared, so it is read under the lock.
  made->table->lock();
  const std::size_t actualSize = made->table->slot(made->index).size;
  made->table->unlock();
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link. The
  // descriptor is only needed until mmap has run, because a mapping stays valid after its
  // descriptor is closed.
  const int fd = ::open(made->table->mappingPath(made->index, made->generation).c_str(),
                        O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fail(err::fromErrno(errno));
  DWORD error = err::kSuccess;
  mapping.m_data = mapDescriptor(fd, actualSize, Access::ReadWrite, error);
  ::close(fd);
  if (mapping.m_data == nullptr) return fail(error);
  mapping.m_size = actualSize;
  // Set last, so that the calls above cannot overwrite it. Success also sets it, clearing an older
  // value.
  setLastError(made->existed ? err::kAlreadyExists : err::kSuccess);
  return mapping;
}

Expected<FileMapping> FileMapping::open(std::string_view name, Access access) {
  const auto made = sync::openObject(name, sync::ObjectKind::Mapping);
  if (!made) return fail(made.code());
  FileMapping mapping;
  mapping.m_handle = Handle(made->table, made->index, made->generation, false);
  made->table->lock();
  const std::size_t size = made->table->slot(made->index).size;
  made->table->unlock();
  // A read-only view opens the file read-only too, so the descriptor grants no more than the
  // mapping needs.
  const int flags = (access == Access::ReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW;
  const int fd = ::open(made->table->mappingPath(made->index, made->generation).c_str(), flags);
  if (fd < 0) return fail(err::fromErrno(errno));
  DWORD error = err::kSuccess;
  mapping.m_data = mapDescriptor(fd, size, access, error);
  ::close(fd);
  if (mapping.m_data == nullptr) return fail(error);
  mapping.m_size = size;
  return mapping;
}

Expected<FileMapping> FileMapping::createAnonymous(std::size_t size) {
  if (size == 0 || size > static_cast<std::size_t>(INT64_MAX)) return fail(err::kInvalidParameter);
  FileMapping mapping;
  mapping.m_descriptor = ::memfd_create("vigilor-mapping", MFD_CLOEXEC);
  if (mapping.m_descriptor < 0) return fail(err::fromErrno(errno));
  // A new memory file is empty. It must get its size before use, as touching mapped pages beyond
  // the end of the file raises SIGBUS; the added bytes read as zero.
  if (::ftruncate(mapping.m_descriptor, static_cast<off_t>(size)) != 0)
    return fail(err::fromErrno(errno));
  DWORD error = err::kSuccess;
  mapping.m_data = mapDescriptor(mapping.m_descriptor, size, Access::ReadWrite, error);
  if (mapping.m_data == nullptr) return fail(error);
  mapping.m_size = size;
  return mapping;
}

Expected<FileMapping> FileMapping::openInherited(int descriptor, Access access) {
  struct stat st {};
  if (descriptor < 0 || ::fstat(descriptor, &st) != 0) return fail(err::kInvalidHandle);
  // Memory files count as regular files, so pipes, sockets and terminals are refused here. The
  // size is taken from the file itself, so the parent passes only the number.
  if (!S_ISREG(st.st_mode) || st.st_size <= 0) return fail(err::kInvalidHandle);
  FileMapping mapping;
  // The object owns a duplicate and leaves the caller's descriptor open. Starting at 3 keeps it
  // clear of the standard streams, and programs started later do not inherit it.
  mapping.m_descriptor = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
  if (mapping.m_descriptor < 0) return fail(err::fromErrno(errno));
  DWORD error = err::kSuccess;
  mapping.m_data =
      mapDescriptor(mapping.m_descriptor, static_cast<std::size_t>(st.st_size), access, error);
  if (mapping.m_data == nullptr) return fail(error);
  mapping.m_size = static_cast<std::size_t>(st.st_size);
  return mapping;
}

Expected<FileMapping> FileMapping::openFromProcess(DWORD owner, int descriptor, Access access) {
  if (owner == 0 || owner > static_cast<DWORD>(INT32_MAX) || descriptor < 0) {
    return fail(err::kInvalidParameter);
  }
  // Called through syscall(), and the pidfd keeps referring to the same process even if its number
  // is reused before the next call.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(owner), 0));
  if (pidfd < 0) return fail(errno == ESRCH ? err::kInvalidParameter : err::fromErrno(errno));
  const int copy = static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd, descriptor, 0));
  // Saved at once, because closing the pidfd may change errno.
  const int copyError = errno;
  ::close(pidfd);
  if (copy < 0) {
    return fail(copyError == EBADF ? err::kInvalidHandle
                : copyError == EPERM ? err::kAccessDenied
                                     : err::fromErrno(copyError));
  }
  // openInherited duplicates the descriptor again, so this copy is closed whether or not the
  // mapping succeeded.
  auto mapping = openInherited(copy, access);
  ::close(copy);
  return mapping;
}

int FileMapping::inheritableDescriptor() {
  // Repeated calls return the same number, and close() ends its life.
  if (m_inheritedDescriptor >= 0) return m_inheritedDescriptor;
  int source = m_descriptor;
  // A named block closed its file after mapping, so the file is opened again by its table entry.
  // It is kept in m_descriptor, where close() releases it.
  if (source < 0 && m_handle.valid()) {
    const SyncHandle::Ref ref = m_handle.ref();
    source = ::open(ref.table->mappingPath(ref.index, ref.generation).c_str(),
                    O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (source < 0) return -1;
    m_descriptor = source;
  }
  if (source < 0) return -1;
  // F_DUPFD leaves close-on-exec off on the copy.
  m_inheritedDescriptor = ::fcntl(source, F_DUPFD, 3);
  return m_inheritedDescriptor;
}

}  // namespace vg::platform
