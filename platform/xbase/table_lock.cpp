// Byte-range table locks on open file descriptions.
//
// Linux only: fcntl with F_OFD_SETLKW.
#include "platform/xbase/table_lock.h"

#include <fcntl.h>
#include <cerrno>

#include "platform/xbase/result.h"

namespace vg::platform::xbase {
namespace {

// Takes a table's lock as a one-byte advisory lock at a fixed offset of the caller's descriptor.
// Shared, exclusive and unlock requests all pass through set() with the same range, which is why
// they conflict with or cancel one another.
constexpr off_t kLockOffset = 0x7FFFFFFE00000000LL;

class FileRangeLock final : public TableLock {
 public:
  explicit FileRangeLock(int descriptor) : m_descriptor(descriptor) {}

  Status acquire(Mode mode) override { return set(mode == Mode::Exclusive ? F_WRLCK : F_RDLCK); }
  void release() override { (void)set(F_UNLCK); }

 private:
  Status set(short type) {
    // Zeroing the request matters: the OFD commands demand that l_pid be 0.
    struct flock request {};
    request.l_type = type;
    request.l_whence = SEEK_SET;
    request.l_start = kLockOffset;
    request.l_len = 1;
    while (::fcntl(m_descriptor, F_OFD_SETLKW, &request) != 0) {
      if (errno != EINTR) return fail(code::kLock);
    }
    return {};
  }

  // Borrowed: nothing here closes it.
  int m_descriptor;
};

}  // namespace

std::unique_ptr<TableLock> makeFileRangeLock(const std::filesystem::path&, int descriptor) {
  return std::make_unique<FileRangeLock>(descriptor);
}

}  // namespace vg::platform::xbase
