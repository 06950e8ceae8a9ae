// Frames of the service supervisor's wire and of remote administration.
#include "platform/service/frames.h"

#include <cstring>

namespace vg::platform {

// Encodes requests and replies into flat byte bodies and decodes them again. The writer appends to
// one growing vector and returns itself, so calls chain; the reader moves an offset through a body
// it owns. Compound records on both sides are built from the same word, text and texts steps.
// Fields carry no tags, so writer and reader must keep identical field order. A read that runs
// short clears m_ok, and later reads then fail at their first word.
FrameWriter& FrameWriter::word(DWORD value) {
  for (int shift = 0; shift < 32; shift += 8)
    m_bytes.push_back(static_cast<std::uint8_t>(value >> shift));
  return *this;
}

FrameWriter& FrameWriter::text(std::u16string_view value) {
  // The count is in UTF-16 units, not bytes, and no terminator follows: u"Hi" takes 4 + 2 * 2 = 8
  // bytes.
  word(static_cast<DWORD>(value.size()));
  for (char16_t unit : value) {
    m_bytes.push_back(static_cast<std::uint8_t>(unit));
    m_bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return *this;
}

FrameWriter& FrameWriter::texts(const std::vector<std::u16string>& values) {
  word(static_cast<DWORD>(values.size()));
  for (const auto& value : values) text(value);
  return *this;
}

FrameWriter& FrameWriter::blob(std::span<const std::uint8_t> value) {
  word(static_cast<DWORD>(value.size()));
  m_bytes.insert(m_bytes.end(), value.begin(), value.end());
  return *this;
}

FrameWriter& FrameWriter::status(const ServiceStatus& value) {
  return word(value.serviceType)
      .word(value.currentState)
      .word(value.controlsAccepted)
      .word(value.win32ExitCode)
      .word(value.serviceSpecificExitCode)
      .word(value.checkPoint)
      .word(value.waitHint);
}

FrameWriter& FrameWriter::config(const ServiceConfig& value) {
  return word(value.serviceType)
      .word(value.startType)
      .word(value.errorControl)
      .text(value.binaryPathName)
      .text(value.loadOrderGroup)
      .word(value.tagId)
      .texts(value.dependencies)
      .text(value.serviceStartName)
      .text(value.displayName);
}

FrameWriter& FrameWriter::change(const ServiceConfigChange& value) {
  word(value.serviceType).word(value.startType).word(value.errorControl);
  // A presence word keeps "unset" apart from "set to empty": unset is a single 0 word, while an
  // empty text is a 1 followed by a 0 length.
  auto optionalText = [this](const std::optional<std::u16string>& item) {
    word(item ? 1 : 0);
    if (item) text(*item);
  };
  optionalText(value.binaryPathName);
  optionalText(value.loadOrderGroup);
  word(value.dependencies ? 1 : 0);
  if (value.dependencies) texts(*value.dependencies);
  optionalText(value.serviceStartName);
  optionalText(value.displayName);
  return *this;
}

bool FrameReader::take(void* out, std::size_t size) {
  // m_offset never passes the body's size, so this subtraction cannot wrap, whereas adding size to
  // the offset could overflow.
  if (!m_ok || m_bytes.size() - m_offset < size) {
    m_ok = false;
    return false;
  }
  std::memcpy(out, m_bytes.data() + m_offset, size);
  m_offset += size;
  return true;
}

bool FrameReader::word(DWORD& value) {
  std::uint8_t raw[4];
  if (!take(raw, 4)) return false;
  // Each byte is widened to DWORD before its shift; left as a promoted int, a high byte of 0x80 or
  // more would shift into the sign bit.
  value = DWORD{raw[0]} | DWORD{raw[1]} << 8 | DWORD{raw[2]} << 16 | DWORD{raw[3]} << 24;
  return true;
}

bool FrameReader::text(std::u16string& value) {
  DWORD length = 0;
  if (!word(length)) return false;
  // Halving the remainder avoids overflow in length * 2, and checking before the resize keeps a
  // false length from forcing a huge allocation. With 7 bytes left, at most 3 units pass.
  if (length > (m_bytes.size() - m_offset) / 2) return m_ok = false;
  value.resize(length);
  for (auto& unit : value) {
    unit = static_cast<char16_t>(m_bytes[m_offset] | m_bytes[m_offset + 1] << 8);
    m_offset += 2;
  }
  return true;
}

bool FrameReader::texts(std::vector<std::u16string>& values) {
  DWORD count = 0;
  if (!word(count)) return false;
  // Each text takes at least its length word.
  if (count > (m_bytes.size() - m_offset) / 4) return m_ok = false;
  values.assign(count, {});
  for (auto& value : values) {
    if (!text(value)) return false;
  }
  return true;
}

bool FrameReader::blob(std::vector<std::uint8_t>& value) {
  DWORD length = 0;
  if (!word(length)) return false;
  if (length > m_bytes.size() - m_offset) return m_ok = false;
  value.assign(m_bytes.begin() + static_cast<std::ptrdiff_t>(m_offset),
               m_bytes.begin() + static_cast<std::ptrdiff_t>(m_offset + length));
  m_offset += length;
  return true;
}

bool FrameReader::status(ServiceStatus& value) {
  // The && chain reads in wire order and stops at the first failure, leaving the fields before it
  // already overwritten.
  return word(value.serviceType) && word(value.currentState) && word(value.controlsAccepted) &&
         word(value.win32ExitCode) && word(value.serviceSpecificExitCode) &&
         word(value.checkPoint) && word(value.waitHint);
}

bool FrameReader::config(ServiceConfig& value) {
  return word(value.serviceType) && word(value.startType) && word(value.errorControl) &&
         text(value.binaryPathName) && text(value.loadOrderGroup) && word(value.tagId) &&
         texts(value.dependencies) && text(value.serviceStartName) && text(value.displayName);
}

// Fields whose presence word is 0 are not touched, so pass a freshly constructed value; a reused
// one would keep its old optionals.
bool FrameReader::change(ServiceConfigChange& value) {
  if (!word(value.serviceType) || !word(value.startType) || !word(value.errorControl)) return false;
  auto optionalText = [this](std::optional<std::u16string>& item) {
    DWORD present = 0;
    if (!word(present)) return false;
    if (present == 0) return true;
    item.emplace();
    return text(*item);
  };
  if (!optionalText(value.binaryPathName) || !optionalText(value.loadOrderGroup)) return false;
  DWORD present = 0;
  if (!word(present)) return false;
  if (present != 0) {
    value.dependencies.emplace();
    if (!texts(*value.dependencies)) return false;
  }
  return optionalText(value.serviceStartName) && optionalText(value.displayName);
}

}  // namespace vg::platform
