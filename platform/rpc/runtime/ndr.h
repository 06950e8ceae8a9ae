// NDR 2.0 (little-endian) marshalling of the types the product's interfaces carry.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/expected.h"
#include "platform/core/types.h"

namespace vg::platform::rpc {

// Builds stub data. Every primitive is aligned to its size from the start of the stub.
class NdrWriter {
 public:
  void u8(BYTE value);
  void u16(WORD value);
  void u32(DWORD value);
  void u64(QWORD value);
  // Raw bytes without alignment or count.
  void bytes(std::span<const BYTE> data);
  // A conformant array of bytes: the count, then the bytes.
  void conformantArray(std::span<const BYTE> data);
  // A conformant-varying array of bytes: the maximum count, offset 0, the actual count, the bytes.
  void conformantVaryingArray(std::span<const BYTE> data, DWORD maximumCount);
  // A wide string (conformant varying, the terminator counted and written).
  void wideString(std::u16string_view text);
  // A unique pointer's referent id: 0 for a null pointer, else a fresh non-zero id. The referent
  // itself follows as the caller writes it.
  void uniquePointer(bool present);
  // Pads with zero bytes up to a multiple of `alignment`.
  void align(std::size_t alignment);

  const std::vector<BYTE>& data() const { return m_data; }
  std::vector<BYTE> take() { return std::move(m_data); }

 private:
  std::vector<BYTE> m_data;
  DWORD m_nextReferent = 0x00020000;
};

// Reads stub data. Every read checks the remaining bytes first, so counts in the data never
// drive an allocation larger than the data itself. Errors: 1783 (bad stub data).
class NdrReader {
 public:
  explicit NdrReader(std::span<const BYTE> data) : m_data(data) {}

  Expected<BYTE> u8();
  Expected<WORD> u16();
  Expected<DWORD> u32();
  Expected<QWORD> u64();
  // A conformant array of bytes (a view into the stub data).
  Expected<std::span<const BYTE>> conformantArray();
  // A conformant-varying array of bytes: the transmitted part (offset must be 0, actual ≤ maximum).
  Expected<std::span<const BYTE>> conformantVaryingArray();
  // A wide string: conformant varying, terminator included in the counts and dropped here.
  Expected<std::u16string> wideString();
  // A unique pointer: true when a referent follows.
  Expected<bool> uniquePointer();
  Status align(std::size_t alignment);

  std::size_t position() const { return m_position; }
  std::size_t remaining() const { return m_data.size() - m_position; }

 private:
  Expected<std::span<const BYTE>> take(std::size_t size);

  std::span<const BYTE> m_data;
  std::size_t m_position = 0;
};

}  // namespace vg::platform::rpc
