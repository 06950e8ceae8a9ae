// The lock that orders access to one table between processes and handles, and its default.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "platform/core/expected.h"

namespace vg::platform::xbase {

// A table takes its lock shared to read the index and exclusive for every change (append, write,
// pack, reindex) and for the append lock a caller holds. One lock object belongs to one table
// handle and is used from one thread at a time; the table never nests acquisitions.
class TableLock {
 public:
  enum class Mode { Shared, Exclusive };

  virtual ~TableLock() = default;
  // Blocks until granted; an error code (code::kLock) when it cannot be taken.
  virtual Status acquire(Mode mode) = 0;
  virtual void release() = 0;
};

// Makes the lock of a table handle. `tableFile` is the .dbf path; `descriptor` the handle's own
// open descriptor of it (usable for file locks).
using TableLockFactory = std::function<std::unique_ptr<TableLock>(
    const std::filesystem::path& tableFile, int descriptor)>;

// The default: an advisory byte-range lock on the table file, owned by the open file (not the
// process), so handles of one process exclude each other like handles of different processes.
// The locked byte lies far beyond any data; readers that do not lock are not hindered.
std::unique_ptr<TableLock> makeFileRangeLock(const std::filesystem::path& tableFile,
                                             int descriptor);

}  // namespace vg::platform::xbase
