// Words of a request block and the areas beside it, for the communication driver's channels.
#pragma once

#include <cstring>
#include <vector>

#include "filterdriver/device_wire.h"
#include "platform/core/types.h"

namespace vg::filterdriver::comm::detail {

// The block was checked against its channel's size before any word is read.
inline DWORD wordAt(const std::vector<std::byte>& block, DWORD offset) {
  DWORD value = 0;
  if (offset + 4 <= block.size()) std::memcpy(&value, block.data() + offset, sizeof(value));
  return value;
}

inline void setWord(std::vector<std::byte>& block, DWORD offset, DWORD value) {
  if (offset + 4 <= block.size()) std::memcpy(block.data() + offset, &value, sizeof(value));
}

inline const WireSection* sectionAt(const WireRequest& request, DWORD slot) {
  for (const auto& section : request.sections) {
    if (section.slot == slot) return &section;
  }
  return nullptr;
}

// An out area of exactly `size` bytes.
inline bool outArea(const WireSection* area, DWORD size) {
  return area && area->kind == PointerKind::BufferOut && area->length == size;
}

// An in area whose bytes came whole.
inline bool inArea(const WireSection* area) {
  return area && (area->kind == PointerKind::BufferIn || area->kind == PointerKind::BufferInOut) &&
         area->data.size() == area->length;
}

inline void writeArea(WireReply& reply, DWORD slot, const void* data, std::size_t size) {
  WireSection out;
  out.slot = slot;
  out.kind = PointerKind::BufferOut;
  out.length = static_cast<std::uint32_t>(size);
  out.data.resize(size);
  if (size) std::memcpy(out.data.data(), data, size);
  reply.sections.push_back(std::move(out));
}

// UTF-16 text of an in area: at most `bytes` bytes (an odd last byte dropped), up to its first
// terminator.
inline std::u16string textOf(const WireSection* area, DWORD bytes) {
  if (!area) return {};
  std::size_t size = std::min<std::size_t>(bytes, area->data.size()) / 2;
  std::u16string text(size, u'\0');
  if (size) std::memcpy(text.data(), area->data.data(), size * 2);
  if (auto end = text.find(u'\0'); end != std::u16string::npos) text.resize(end);
  return text;
}

}  // namespace vg::filterdriver::comm::detail
