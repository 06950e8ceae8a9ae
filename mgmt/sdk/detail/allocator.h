// The allocator behind nv_mp_malloc/realloc/free; tests may replace its functions to make it fail.
#pragma once

#include <cstddef>

namespace vg::mgmt::detail {

struct AllocatorFunctions {
  void* (*allocate)(std::size_t size);
  void* (*reallocate)(void* block, std::size_t size);
  void (*release)(void* block);
};

// The functions in use (the C library's by default). Not thread-safe to change while in use.
AllocatorFunctions& allocatorFunctions();

}  // namespace vg::mgmt::detail
