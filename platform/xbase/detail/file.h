// A file descriptor with whole-buffer positional reads and writes.
#pragma once

#include <filesystem>

#include "platform/core/expected.h"
#include "platform/core/types.h"

namespace vg::platform::xbase::detail {

class File {
 public:
  enum class Mode { ReadOnly, ReadWrite, CreateNew, CreateOrTruncate };

  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // code::kOpen, or code::kCreate for the creating modes.
  static Expected<File> open(const std::filesystem::path& path, Mode mode);

  bool isOpen() const { return m_descriptor >= 0; }
  int descriptor() const { return m_descriptor; }
  // Reads exactly `size` bytes (code::kRead otherwise).
  Status readAt(void* buffer, std::size_t size, QWORD offset) const;
  // Reads up to `size` bytes; the number read.
  Expected<std::size_t> readSomeAt(void* buffer, std::size_t size, QWORD offset) const;
  Status writeAt(const void* buffer, std::size_t size, QWORD offset);
  Expected<QWORD> size() const;
  Status truncate(QWORD size);
  void close();

 private:
  explicit File(int descriptor) : m_descriptor(descriptor) {}
  int m_descriptor = -1;
};

}  // namespace vg::platform::xbase::detail
