// EntBlobUtil exports: handles, typed pushes and pops, the network form and the log header.
#include "mgmt/sdk/blob/ent_blob.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "mgmt/sdk/blob/debug_trace.h"
#include "platform/core/text.h"

namespace vg::mgmt {
namespace {

// Wraps CMessageBuffer in C functions, so a caller holds an opaque handle and gets result codes. A
// sender creates a handle, pushes items, then takes the raw bytes with En_Msg_GetBuffer and
// En_Msg_BytesUsed, or a converted copy from En_Msg_GetContent. A receiver hands bytes to
// En_Msg_PutBuffer and pops items in the order they were pushed, naming the expected type through
// the pop it calls. Popped pointers lead into the handle's storage and are not copies.
// En_Msg_Prepare_Log_Header and En_Msg_GetContent answer 1 for success and 0 for failure, the
// reverse of the 0 that the other calls use.
constexpr std::size_t kFormatTextLimit = 259;
// Counts text bytes without the terminator, so a header block takes at most 512 bytes.
constexpr std::size_t kLogHeaderLimit = 511;

// Pops the next item and checks its type.
int popTyped(CMessageBuffer* handle, std::uint32_t type, std::uint32_t* nameId, BlobItem& item) {
  // Tested before Pop, so a bad argument does not use up an item.
  if (!handle || !nameId) return X_FAIL_BAD_ARGUMENT;
  if (const int result = handle->Pop(item); result != 0) return result;
  // Pop has already moved past the item here, and *nameId stays unwritten. A caller that does not
  // know the next type cannot retry with another pop unless it rewinds with En_Msg_Begin.
  if (item.type != type) return X_FAIL_TYPE_MISMATCH;
  *nameId = item.nameId;
  return 0;
}

void appendBe32(std::vector<unsigned char>& out, std::uint32_t value) {
  // Highest byte first: 0x01020304 is appended as 01 02 03 04.
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<unsigned char>(value >> shift));
}

// The narrow text of at most 259 bytes, cut at a character boundary.
std::string narrowText(const char16_t* text) {
  std::string narrow = platform::toUtf8(text);
  if (narrow.size() > kFormatTextLimit) {
    // narrow[cut] is the first byte to be dropped. While it is a UTF-8 continuation byte
    // (10xxxxxx) the cut would split a character, so it moves back to the lead byte. With a
    // three-byte character at 258 to 260, narrow[259] is a continuation byte, cut becomes 258 and
    // the whole character goes.
    std::size_t cut = kFormatTextLimit;
    while (cut > 0 && (static_cast<unsigned char>(narrow[cut]) & 0xC0) == 0x80) --cut;
    narrow.resize(cut);
  }
  return narrow;
}

}  // namespace

extern "C" {

VG_EXPORT int En_Msg_CreateHandle(CMessageBuffer** handle) {
  if (!handle) return X_FAIL_BAD_ARGUMENT;
  *handle = new (std::nothrow) CMessageBuffer(kBlobGrowthUnit);
  return 0;
}

VG_EXPORT int En_Msg_CloseHandle(CMessageBuffer* handle) {
  if (!handle) return X_FAIL_BAD_ARGUMENT;
  // Frees the storage too, so pointers from earlier pops and from En_Msg_GetBuffer end with the
  // handle.
  delete handle;
  return 0;
}

VG_EXPORT int En_Msg_Begin(CMessageBuffer* handle) {
  return handle ? handle->Begin() : X_FAIL_BAD_ARGUMENT;
}

VG_EXPORT int En_Msg_Push_Blob(CMessageBuffer* handle, std::uint32_t nameId, std::uint32_t type,
                               const void* bytes, std::uint32_t count) {
  return handle ? handle->Push(nameId, type, bytes, count) : X_FAIL_BAD_ARGUMENT;
}

VG_EXPORT int En_Msg_Push_String(CMessageBuffer* handle, std::uint32_t nameId, const char* text) {
  return handle ? handle->PushString(nameId, text) : X_FAIL_BAD_ARGUMENT;
}

VG_EXPORT int En_Msg_Push_WString(CMessageBuffer* handle, std::uint32_t nameId,
                                  const char16_t* text) {
  return handle ? handle->PushWString(nameId, text) : X_FAIL_BAD_ARGUMENT;
}

VG_EXPORT int En_Msg_Push_Byte(CMessageBuffer* handle, std::uint32_t nameId, const void* bytes,
                               std::uint32_t count) {
  return handle ? handle->PushByte(nameId, bytes, count) : X_FAIL_BAD_ARGUMENT;
}

VG_EXPORT int En_Msg_Push_Int16(CMessageBuffer* handle, std::uint32_t nameId, std::int16_t value) {
  return handle ? handle->PushInt16(nameId, value) : X_FAIL_BAD_ARGUMENT;
}

VG_EXPORT int En_Msg_Push_UInt16(CMessageBuffer* handle, std::uint32_t nameId,
                                 std::uint16_t value) {
  return handle ? handle->PushUInt16(nameId, value) : X_FAIL_BAD_ARGUMENT;
}

VG_EXPORT int En_Msg_Push_Int32(CMessageBuffer* handle, std::uint32_t nameId, std::int32_t value) {
  return handle ? handle->PushInt32(nameId, value) : X_FAIL_BAD_ARGUMENT;
}

VG_EXPORT int En_Msg_Push_UInt32(CMessageBuffer* handle, std::uint32_t nameId,
                                 std::uint32_t value) {
  return handle ? handle->PushUInt32(nameId, value) : X_FAIL_BAD_ARGUMENT;
}

// Any nonzero start writes a start marker, and 0 writes an end marker.
VG_EXPORT int En_Msg_PushGroup(CMessageBuffer* handle, std::uint32_t nameId, int start) {
  return handle ? handle->PushGroup(nameId, start) : X_FAIL_BAD_ARGUMENT;
}

VG_EXPORT int En_Msg_Pop_String(CMessageBuffer* handle, std::uint32_t* nameId, const char** text) {
  BlobItem item{};
  // The out pointer is tested before popTyped for the same reason as the handle: a refused call
  // must leave the read position alone. The other typed pops follow this order.
  if (!text) return X_FAIL_BAD_ARGUMENT;
  if (const int result = popTyped(handle, X_STRING, nameId, item); result != 0) return result;
  *text = reinterpret_cast<const char*>(item.data);
  return 0;
}

VG_EXPORT int En_Msg_Pop_WString(CMessageBuffer* handle, std::uint32_t* nameId,
                                 const char16_t** text) {
  BlobItem item{};
  if (!text) return X_FAIL_BAD_ARGUMENT;
  if (const int result = popTyped(handle, X_WSTRING, nameId, item); result != 0) return result;
  *text = reinterpret_cast<const char16_t*>(item.data);
  return 0;
}

VG_EXPORT int En_Msg_Pop_Byte(CMessageBuffer* handle, std::uint32_t* nameId,
                              const unsigned char** bytes, std::uint32_t* count) {
  BlobItem item{};
  if (!bytes || !count) return X_FAIL_BAD_ARGUMENT;
  // *bytes and *count are written only after the type matched, so on failure the caller's
  // variables keep their old values.
  if (const int result = popTyped(handle, X_BYTE, nameId, item); result != 0) return result;
  *bytes = item.data;
  *count = item.count;
  return 0;
}

VG_EXPORT int En_Msg_Pop_Int16(CMessageBuffer* handle, std::uint32_t* nameId, std::int16_t* value) {
  BlobItem item{};
  if (!value) return X_FAIL_BAD_ARGUMENT;
  // Pop accepts an X_INT16 item only with a count of 2, so readLe16 stays within the item. The
  // 32-bit pops rely on the same check for 4 bytes.
  if (const int result = popTyped(handle, X_INT16, nameId, item); result != 0) return result;
  *value = static_cast<std::int16_t>(readLe16(item.data));
  return 0;
}

VG_EXPORT int En_Msg_Pop_UInt16(CMessageBuffer* handle, std::uint32_t* nameId,
                                std::uint16_t* value) {
  BlobItem item{};
  if (!value) return X_FAIL_BAD_ARGUMENT;
  if (const int result = popTyped(handle, X_UINT16, nameId, item); result != 0) return result;
  *value = readLe16(item.data);
  return 0;
}

VG_EXPORT int En_Msg_Pop_Int32(CMessageBuffer* handle, std::uint32_t* nameId, std::int32_t* value) {
  BlobItem item{};
  if (!value) return X_FAIL_BAD_ARGUMENT;
  if (const int result = popTyped(handle, X_INT32, nameId, item); result != 0) return result;
  *value = static_cast<std::int32_t>(readLe32(item.data));
  return 0;
}

VG_EXPORT int En_Msg_Pop_UInt32(CMessageBuffer* handle, std::uint32_t* nameId,
                                std::uint32_t* value) {
  BlobItem item{};
  if (!value) return X_FAIL_BAD_ARGUMENT;
  if (const int result = popTyped(handle, X_UINT32, nameId, item); result != 0) return result;
  *value = readLe32(item.data);
  return 0;
}

VG_EXPORT int En_Msg_PopGroup(CMessageBuffer* handle, std::uint32_t* nameId, int* start) {
  if (!handle || !nameId || !start) return X_FAIL_BAD_ARGUMENT;
  BlobItem item{};
  if (const int result = handle->Pop(item); result != 0) return result;
  // One call serves both markers, and *start tells which was met. Any other item is consumed and
  // reported as a mismatch, as in popTyped.
  if (item.type != X_GROUP_START && item.type != X_GROUP_END) return X_FAIL_TYPE_MISMATCH;
  *nameId = item.nameId;
  *start = item.type == X_GROUP_START ? 1 : 0;
  return 0;
}

VG_EXPORT std::uint32_t En_Msg_BytesUsed(CMessageBuffer* handle) {
  return handle ? handle->bytesUsed() : 0;
}

VG_EXPORT int En_Msg_PutBuffer(CMessageBuffer* handle, const void* bytes, std::uint32_t count) {
  if (!handle || !bytes || count == 0) return X_FAIL_BAD_ARGUMENT;
  // Replaces the old content instead of adding to it. The bytes are copied without looking at the
  // items, so a malformed one shows up only when it is popped. They must not lie in this handle's
  // own storage, which Load zeroes before copying.
  return handle->Load(bytes, count);
}

VG_EXPORT unsigned char* En_Msg_GetBuffer(CMessageBuffer* handle) {
  // The handle keeps ownership. The address is null before the first push or load, and a later
  // push that grows the blob moves it.
  return handle ? handle->storage() : nullptr;
}

VG_EXPORT int En_Msg_ResetBuffer(CMessageBuffer* handle) {
  if (!handle) return X_FAIL_BAD_ARGUMENT;
  // Keeps the block for reuse, so a following pop reports X_FAIL_NO_MORE_ITEMS.
  handle->Reset();
  return 0;
}

VG_EXPORT int En_Msg_FreeBuffer(CMessageBuffer* handle) {
  if (!handle) return X_FAIL_BAD_ARGUMENT;
  // Gives the block back, so a following pop reports X_FAIL_NO_STORAGE until something is pushed
  // or loaded.
  handle->FreeStorage();
  return 0;
}

VG_EXPORT int Push_BLOB_by_Format(CMessageBuffer* handle, std::uint32_t type, std::uint32_t nameId,
                                  const char16_t* text) {
  if (!handle || !text) return X_FAIL_BAD_ARGUMENT;
  const std::string narrow = narrowText(text);
  // Computed for each type, though only the numeric cases and the default use it. Parsing stops at
  // the first character that is not part of a number: "12ab" gives 12 and "ab" gives 0.
  const int number = static_cast<int>(std::strtol(narrow.c_str(), nullptr, 10));
  switch (type) {
    case X_STRING:
      return handle->PushString(nameId, narrow.c_str());
    case X_WSTRING:
      // Uses the original text, so the 259-byte cut does not apply to wide strings.
      return handle->PushWString(nameId, text);
    case X_BYTE:
      // Stores the text without a terminator. Empty text means a count of 0, which Push refuses
      // with X_FAIL_BAD_ARGUMENT.
      return handle->PushByte(nameId, narrow.data(), static_cast<std::uint32_t>(narrow.size()));
    case X_INT16:
      return handle->PushInt16(nameId, static_cast<std::int16_t>(number));
    case X_UINT16:
      // The cast keeps the low 16 bits, so "-1" is stored as 65535.
      return handle->PushUInt16(nameId, static_cast<std::uint16_t>(number));
    case X_INT32:
      return handle->PushInt32(nameId, number);
    case X_UINT32:
      return handle->PushUInt32(nameId, static_cast<std::uint32_t>(number));
    case X_GROUP_START:
      return handle->PushGroup(nameId, 1);
    case X_GROUP_END:
      return handle->PushGroup(nameId, 0);
    default:
      return number;
  }
}

VG_EXPORT int En_Msg_Prepare_Log_Header(const char* productGuid, int action, char** block,
                                        std::uint32_t* length) {
  if (!block || !length) return 0;
  *block = nullptr;
  // A null productGuid leaves the field empty; building a string from a null pointer would be
  // undefined.
  std::string text = "Action=" + std::to_string(action) +
                     "&SLF_ProductGUID=" + (productGuid ? productGuid : "") +
                     "&MsgVer=" + kLogMessageVersion + "\r\n";
  if (text.size() > kLogHeaderLimit) text.resize(kLogHeaderLimit);
  // The block comes from malloc because the caller releases it with En_Msg_FreeContent, which
  // calls free. The extra byte holds the terminator, which *length leaves out.
  auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (!copy) return 0;
  std::memcpy(copy, text.c_str(), text.size() + 1);
  *block = copy;
  *length = static_cast<std::uint32_t>(text.size());
  return 1;
}

VG_EXPORT int En_Msg_GetContent(CMessageBuffer* handle, unsigned char** block,
                                std::uint32_t* length) {
  if (!block || !length) return 0;
  *block = nullptr;
  if (!handle) return 0;
  // Walk a copy of the blob so the caller's read position stays.
  CMessageBuffer walker;
  std::vector<unsigned char> converted;
  if (handle->bytesUsed() > 0 && walker.Load(handle->storage(), handle->bytesUsed()) == 0) {
    BlobItem item{};
    // Ends at the first nonzero result, whether the blob is finished or an item is refused; the
    // items converted before that are kept. item.data points into walker, so walker must outlive
    // the loop.
    while (walker.Pop(item) == 0) {
      appendBe32(converted, item.nameId);
      appendBe32(converted, item.type);
      // Group markers have neither count nor data, in this form as in the host form, so they take
      // 8 bytes.
      if (item.type == X_GROUP_START || item.type == X_GROUP_END) continue;
      // Swapping bytes does not change the size, so the host count is written as it is.
      appendBe32(converted, item.count);
      if (item.type == X_WSTRING || item.type == X_INT16 || item.type == X_UINT16) {
        // Swaps each two-byte unit. A 16-bit number is handled as a string of one unit: 34 12
        // becomes 12 34.
        for (std::uint32_t i = 0; i + 1 < item.count; i += 2) {
          converted.push_back(item.data[i + 1]);
          converted.push_back(item.data[i]);
        }
      } else if (item.type == X_INT32 || item.type == X_UINT32) {
        appendBe32(converted, readLe32(item.data));
      } else {
        // Single-byte data has no byte order and is copied unchanged.
        converted.insert(converted.end(), item.data, item.data + item.count);
      }
    }
  }
  // Four bytes for the leading count, then the items, then one zero byte that *length does not
  // include.
  auto* out = static_cast<unsigned char*>(std::calloc(4 + converted.size() + 1, 1));
  if (!out) return 0;
  const auto convertedLength = static_cast<std::uint32_t>(converted.size());
  // The leading count covers the items but not itself. One X_UINT32 item converts to 16 bytes
  // (name, type, count, value), so the prefix is 00 00 00 10 and *length is 20. An empty blob
  // gives four zero bytes and a length of 4.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(convertedLength >> (24 - 8 * i));
  if (!converted.empty()) std::memcpy(out + 4, converted.data(), converted.size());
  *block = out;
  *length = 4 + convertedLength;
  return 1;
}

// Takes the blocks of both En_Msg_GetContent and En_Msg_Prepare_Log_Header; null is allowed, as
// free ignores it.
VG_EXPORT void En_Msg_FreeContent(void* block) {
  std::free(block);
}

}  // extern "C"

}  // namespace vg::mgmt
