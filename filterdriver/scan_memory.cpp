// Linux calls: mallopt (the C library's allocator).
#include "filterdriver/scan_memory.h"

#include <malloc.h>

namespace vg::filterdriver {

void returnFreedScanMemory() {
  // Setting either threshold ends the allocator's own adjustment of both.
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kOwnMappingBlock));
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(kOwnMappingBlock));
}

}  // namespace vg::filterdriver
