// CMessageBuffer: a typed message blob, a flat run of items {name id, type, [count, bytes]}
// with little-endian 32-bit fields, grouped by start and end markers.
#pragma once

#include <cstdint>

namespace vg::mgmt {

enum BlobType : std::uint32_t {
  X_STRING = 1,
  X_WSTRING = 2,
  X_BYTE = 3,
  X_INT16 = 4,
  X_UINT16 = 5,
  X_INT32 = 6,
  X_UINT32 = 7,
  X_GROUP_START = 100,
  X_GROUP_END = 101,
};

// Results of the blob operations (0 is success).
inline constexpr int X_FAIL_NO_STORAGE_TO_REWIND = -1000;
inline constexpr int X_FAIL_NO_SUCH_TYPE = -1005;
inline constexpr int X_FAIL_NO_MORE_ITEMS = -1006;
inline constexpr int X_FAIL_NO_STORAGE = -1007;
inline constexpr int X_FAIL_BAD_ARGUMENT = -1012;
inline constexpr int X_FAIL_SIZE_MISMATCH = -1032;
inline constexpr int X_FAIL_TYPE_MISMATCH = -1033;
inline constexpr int X_FAIL_SIZE_LIMIT = -1040;

inline constexpr std::uint32_t kBlobSizeLimit = 0x4000000;
inline constexpr std::uint32_t kBlobGrowthUnit = 0x8000;

// One item as read: its data points into the blob until it is reset, grown, freed or closed.
struct BlobItem {
  std::uint32_t nameId;
  std::uint32_t type;
  const unsigned char* data;
  std::uint32_t count;
};

// One thread at a time.
class CMessageBuffer {
 public:
  explicit CMessageBuffer(std::uint32_t growthUnit = kBlobGrowthUnit) : m_growthUnit(growthUnit) {}
  virtual ~CMessageBuffer();
  CMessageBuffer(const CMessageBuffer&) = delete;
  CMessageBuffer& operator=(const CMessageBuffer&) = delete;

  virtual int PushUInt32(std::uint32_t nameId, std::uint32_t value);
  virtual int PushInt32(std::uint32_t nameId, std::int32_t value);
  virtual int PushUInt16(std::uint32_t nameId, std::uint16_t value);
  virtual int PushInt16(std::uint32_t nameId, std::int16_t value);
  virtual int PushByte(std::uint32_t nameId, const void* bytes, std::uint32_t count);
  virtual int PushWString(std::uint32_t nameId, const char16_t* text);
  virtual int PushString(std::uint32_t nameId, const char* text);
  // Appends one item; the whole item or nothing (X_FAIL_SIZE_LIMIT past the size limit).
  virtual int Push(std::uint32_t nameId, std::uint32_t type, const void* bytes,
                   std::uint32_t count);
  virtual int PushGroup(std::uint32_t nameId, int start);
  // Empties the blob (the storage stays, zeroed) and rewinds reading.
  virtual void Reset();

  // Reads the next item. An item whose fields or bytes run past the used bytes fails with
  // X_FAIL_SIZE_MISMATCH and leaves the read position where it was.
  int Pop(BlobItem& item);
  // The next read starts at the first item; X_FAIL_NO_STORAGE_TO_REWIND without storage.
  int Begin();
  // Resets the blob and appends received bytes.
  int Load(const void* bytes, std::uint32_t count);
  // Releases the storage; the blob stays usable.
  void FreeStorage();

  std::uint32_t bytesUsed() const { return m_used; }
  std::uint32_t capacity() const { return m_capacity; }
  unsigned char* storage() const { return m_storage; }

 private:
  int append(const void* const* parts, const std::uint32_t* sizes, int partCount);

  unsigned char* m_storage = nullptr;
  bool m_readStarted = false;
  std::uint32_t m_readPosition = 0;
  std::uint32_t m_lastItem = 0;
  std::uint32_t m_used = 0;
  std::uint32_t m_growthUnit;
  std::uint32_t m_capacity = 0;
};

// Little-endian field access of the host form.
std::uint32_t readLe32(const unsigned char* bytes);
std::uint16_t readLe16(const unsigned char* bytes);

}  // namespace vg::mgmt
