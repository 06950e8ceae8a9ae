// A package source over memory for the fuzz targets that read packages: the bytes arrive in
// reads of at most `piece` bytes; from `silentAt` bytes on the readiness wait runs out.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "nodelink/package_io.h"
#include "platform/core/error.h"

namespace vg::nodelink::fuzzing {

class MemorySource final : public PackageSource {
 public:
  MemorySource(const std::uint8_t* data, std::size_t size, std::size_t piece,
               std::size_t silentAt = std::numeric_limits<std::size_t>::max())
      : m_data(data), m_size(size), m_piece(piece), m_silentAt(silentAt) {}
  DWORD wait(DWORD) override { return m_at >= m_silentAt ? err::kWsaTimedOut : err::kSuccess; }
  long read(void* buffer, std::size_t size, DWORD*) override {
    const std::size_t count = std::min({size, m_piece, m_size - m_at});
    if (count) std::memcpy(buffer, m_data + m_at, count);
    m_at += count;
    return static_cast<long>(count);
  }
  std::size_t consumed() const { return m_at; }

 private:
  const std::uint8_t* m_data;
  std::size_t m_size;
  std::size_t m_piece;
  std::size_t m_silentAt;
  std::size_t m_at = 0;
};

}  // namespace vg::nodelink::fuzzing
