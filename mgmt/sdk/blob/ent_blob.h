// EntBlobUtil: typed message blobs for the second-generation agent SDK. Handles are
// CMessageBuffer objects; results are 0 or the X_FAIL_* codes of message_buffer.h.
#pragma once

#include <cstdint>

#include "mgmt/sdk/blob/message_buffer.h"
#include "platform/core/export.h"

namespace vg::mgmt {

inline constexpr const char* kLogMessageVersion = "5.0";

extern "C" {
VG_EXPORT int En_Msg_CreateHandle(CMessageBuffer** handle);
VG_EXPORT int En_Msg_CloseHandle(CMessageBuffer* handle);
VG_EXPORT int En_Msg_Begin(CMessageBuffer* handle);
VG_EXPORT int En_Msg_Push_Blob(CMessageBuffer* handle, std::uint32_t nameId, std::uint32_t type,
                               const void* bytes, std::uint32_t count);
VG_EXPORT int En_Msg_Push_String(CMessageBuffer* handle, std::uint32_t nameId, const char* text);
VG_EXPORT int En_Msg_Push_WString(CMessageBuffer* handle, std::uint32_t nameId,
                                  const char16_t* text);
VG_EXPORT int En_Msg_Push_Byte(CMessageBuffer* handle, std::uint32_t nameId, const void* bytes,
                               std::uint32_t count);
VG_EXPORT int En_Msg_Push_Int16(CMessageBuffer* handle, std::uint32_t nameId, std::int16_t value);
VG_EXPORT int En_Msg_Push_UInt16(CMessageBuffer* handle, std::uint32_t nameId, std::uint16_t value);
VG_EXPORT int En_Msg_Push_Int32(CMessageBuffer* handle, std::uint32_t nameId, std::int32_t value);
VG_EXPORT int En_Msg_Push_UInt32(CMessageBuffer* handle, std::uint32_t nameId, std::uint32_t value);
VG_EXPORT int En_Msg_PushGroup(CMessageBuffer* handle, std::uint32_t nameId, int start);
// Pops hand out addresses inside the blob. A pop of the wrong type consumes the item and
// returns X_FAIL_TYPE_MISMATCH.
VG_EXPORT int En_Msg_Pop_String(CMessageBuffer* handle, std::uint32_t* nameId, const char** text);
VG_EXPORT int En_Msg_Pop_WString(CMessageBuffer* handle, std::uint32_t* nameId,
                                 const char16_t** text);
VG_EXPORT int En_Msg_Pop_Byte(CMessageBuffer* handle, std::uint32_t* nameId,
                              const unsigned char** bytes, std::uint32_t* count);
VG_EXPORT int En_Msg_Pop_Int16(CMessageBuffer* handle, std::uint32_t* nameId, std::int16_t* value);
VG_EXPORT int En_Msg_Pop_UInt16(CMessageBuffer* handle, std::uint32_t* nameId,
                                std::uint16_t* value);
VG_EXPORT int En_Msg_Pop_Int32(CMessageBuffer* handle, std::uint32_t* nameId, std::int32_t* value);
VG_EXPORT int En_Msg_Pop_UInt32(CMessageBuffer* handle, std::uint32_t* nameId,
                                std::uint32_t* value);
VG_EXPORT int En_Msg_PopGroup(CMessageBuffer* handle, std::uint32_t* nameId, int* start);
// Bytes used; 0 without a handle.
VG_EXPORT std::uint32_t En_Msg_BytesUsed(CMessageBuffer* handle);
VG_EXPORT int En_Msg_PutBuffer(CMessageBuffer* handle, const void* bytes, std::uint32_t count);
VG_EXPORT unsigned char* En_Msg_GetBuffer(CMessageBuffer* handle);
VG_EXPORT int En_Msg_ResetBuffer(CMessageBuffer* handle);
VG_EXPORT int En_Msg_FreeBuffer(CMessageBuffer* handle);
// Pushes an item of `type` made from text (numbers read from its start). Another type pushes
// nothing and returns the number.
VG_EXPORT int Push_BLOB_by_Format(CMessageBuffer* handle, std::uint32_t type, std::uint32_t nameId,
                                  const char16_t* text);
// "Action=%d&SLF_ProductGUID=%s&MsgVer=5.0\r\n" in a new block; 1, or 0 without memory.
VG_EXPORT int En_Msg_Prepare_Log_Header(const char* productGuid, int action, char** block,
                                        std::uint32_t* length);
// The blob in network form (big-endian, with a leading 32-bit byte count) in a new block; 1 or 0.
VG_EXPORT int En_Msg_GetContent(CMessageBuffer* handle, unsigned char** block,
                                std::uint32_t* length);
VG_EXPORT void En_Msg_FreeContent(void* block);
}

}  // namespace vg::mgmt
