// Blocks of memory shared between processes: named ones of a fixed size, and anonymous ones handed
// to a child.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/core/expected.h"
#include "platform/sync/named_objects.h"

namespace vg::platform {

// A shared memory block mapped into this process for the life of the object. Named blocks live in
// the namespace of the named objects (platform/named_objects.h) of the host root and disappear with
// their last handle; new blocks are zero-filled. Movable, not copyable.
class FileMapping {
 public:
  enum class Access { ReadWrite, ReadOnly };

  FileMapping() = default;
  ~FileMapping();
  FileMapping(FileMapping&& other) noexcept;
  FileMapping& operator=(FileMapping&& other) noexcept;
  FileMapping(const FileMapping&) = delete;
  FileMapping& operator=(const FileMapping&) = delete;

  // Creates the named block of `size` (> 0) bytes or, when the name exists, opens it with the
  // size it was made with (the last error is then 183, otherwise 0).
  static Expected<FileMapping> create(std::string_view name, std::size_t size);
  // Opens an existing named block: err::kFileNotFound when there is none.
  static Expected<FileMapping> open(std::string_view name, Access access = Access::ReadWrite);
  // A block without a name; a child process receives it through inheritableDescriptor().
  static Expected<FileMapping> createAnonymous(std::size_t size);
  // In a child: maps the block whose descriptor number the parent passed down (see below).
  static Expected<FileMapping> openInherited(int descriptor, Access access = Access::ReadWrite);
  // Maps the anonymous block that process `owner` holds as `descriptor` (its descriptor()),
  // without the owner passing it down: needs the right to trace the owner (root, or ptrace
  // rights over it). Errors: kInvalidParameter (no such process), kAccessDenied,
  // kInvalidHandle (no such descriptor, or not a block).
  static Expected<FileMapping> openFromProcess(DWORD owner, int descriptor,
                                               Access access = Access::ReadWrite);

  // A descriptor number of the block that programs started by this process inherit (pass it on
  // their command line); it stays open as long as this object. -1 when it cannot be made.
  int inheritableDescriptor();

  // The memory file of an anonymous block, by its number in this process; -1 for named blocks.
  int descriptor() const { return m_descriptor; }
  bool valid() const { return m_data != nullptr; }
  bool alreadyExisted() const { return m_handle.alreadyExisted(); }
  std::uint8_t* data() const { return m_data; }
  std::size_t size() const { return m_size; }
  std::span<std::uint8_t> bytes() const { return {m_data, m_size}; }
  void close();

 private:
  class Handle : public SyncHandle {
   public:
    Handle() = default;
    Handle(sync::ObjectTable* table, std::uint32_t index, std::uint32_t generation, bool existed)
        : SyncHandle(table, index, generation, existed) {}
  };

  Handle m_handle;  // named blocks: the reference in the object table
  std::uint8_t* m_data = nullptr;
  std::size_t m_size = 0;
  int m_descriptor = -1;           // anonymous blocks: the memory file
  int m_inheritedDescriptor = -1;  // the copy without close-on-exec
};

}  // namespace vg::platform
