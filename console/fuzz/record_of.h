// The console's fuzz targets: a record read from the head of the input, zero-filled where the
// input ends.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vg::console::fuzz {

template <typename T>
T recordOf(const std::uint8_t* data, std::size_t size) {
  T record{};
  if (size > 0) std::memcpy(&record, data, std::min(size, sizeof(T)));
  return record;
}

}  // namespace vg::console::fuzz
