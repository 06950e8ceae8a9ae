// Fuzz target: a received message blob read item by item with every pop, then converted to the
// network form.
#include <cstdint>

#include "mgmt/sdk/blob/ent_blob.h"

using namespace vg::mgmt;

// Loads the input into a fresh blob and pops items from it in a fixed rotation of eight kinds,
// whatever the item types in the data are. The popped values are ignored; only the result code
// steers the loop. Afterwards the content is fetched and freed, and the handle is closed, so each
// input starts with its own blob.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CMessageBuffer* blob = nullptr;
  if (En_Msg_CreateHandle(&blob) != 0 || !blob) return 0;
  if (size > 0 && En_Msg_PutBuffer(blob, data, static_cast<std::uint32_t>(size)) == 0) {
    std::uint32_t id = 0;
    // The bound ends the loop even if pops keep failing with other codes; 256 rounds try each kind
    // at most 32 times.
    for (int round = 0; round < 256; ++round) {
      int result = 0;
      switch (round % 8) {
        case 0: {
          const char* text;
          result = En_Msg_Pop_String(blob, &id, &text);
          break;
        }
        case 1: {
          const char16_t* text;
          result = En_Msg_Pop_WString(blob, &id, &text);
          break;
        }
        case 2: {
          const unsigned char* bytes;
          std::uint32_t count;
          result = En_Msg_Pop_Byte(blob, &id, &bytes, &count);
          break;
        }
        case 3: {
          std::int16_t v;
          result = En_Msg_Pop_Int16(blob, &id, &v);
          break;
        }
        case 4: {
          std::uint16_t v;
          result = En_Msg_Pop_UInt16(blob, &id, &v);
          break;
        }
        case 5: {
          std::int32_t v;
          result = En_Msg_Pop_Int32(blob, &id, &v);
          break;
        }
        case 6: {
          std::uint32_t v;
          result = En_Msg_Pop_UInt32(blob, &id, &v);
          break;
        }
        default: {
          int start;
          result = En_Msg_PopGroup(blob, &id, &start);
          break;
        }
      }
      // Other failures do not stop the loop, so the next round tries a different kind.
      if (result == X_FAIL_NO_MORE_ITEMS || result == X_FAIL_SIZE_MISMATCH) break;
    }
    unsigned char* content = nullptr;
    std::uint32_t length = 0;
    if (En_Msg_GetContent(blob, &content, &length) == 1) En_Msg_FreeContent(content);
  }
  En_Msg_CloseHandle(blob);
  return 0;
}
