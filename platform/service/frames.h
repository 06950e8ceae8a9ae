// Frames of the service supervisor's wire and of remote administration: length-prefixed bodies
// of little-endian 32-bit words, counted UTF-16 texts and counted byte blobs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/types.h"
#include "platform/service/service_manager.h"

namespace vg::platform {

// Largest frame body accepted; a longer one is refused as bad data.
inline constexpr std::size_t kMaxFrameSize = 1 << 20;

class FrameWriter {
 public:
  FrameWriter& word(DWORD value);
  FrameWriter& text(std::u16string_view value);
  FrameWriter& texts(const std::vector<std::u16string>& values);
  // A length word and the bytes as they are.
  FrameWriter& blob(std::span<const std::uint8_t> value);
  FrameWriter& status(const ServiceStatus& value);
  FrameWriter& config(const ServiceConfig& value);
  FrameWriter& change(const ServiceConfigChange& value);
  const std::vector<std::uint8_t>& bytes() const { return m_bytes; }

 private:
  std::vector<std::uint8_t> m_bytes;
};

// Reads a frame body; every read fails (and keeps failing) once the body runs short.
class FrameReader {
 public:
  explicit FrameReader(std::vector<std::uint8_t> bytes) : m_bytes(std::move(bytes)) {}
  bool word(DWORD& value);
  bool text(std::u16string& value);
  bool texts(std::vector<std::u16string>& values);
  bool blob(std::vector<std::uint8_t>& value);
  bool status(ServiceStatus& value);
  bool config(ServiceConfig& value);
  bool change(ServiceConfigChange& value);
  bool ok() const { return m_ok; }
  bool atEnd() const { return m_offset == m_bytes.size(); }

 private:
  bool take(void* out, std::size_t size);
  std::vector<std::uint8_t> m_bytes;
  std::size_t m_offset = 0;
  bool m_ok = true;
};

}  // namespace vg::platform
