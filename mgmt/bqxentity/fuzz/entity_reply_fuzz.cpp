// Fuzz target: arbitrary reply bodies given to the entity SDK's readers (the router's 112, 115
// and 131, the server's 221 and the logon result block of 225). The first byte picks the reader.
#include <cstdint>
#include <cstring>

#include "mgmt/bqxentity/entity_replies.h"
#include "mgmt/sdk/err_trace.h"

using namespace vg::mgmt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const auto length = static_cast<std::uint32_t>(size - 1);
  void* bytes = nv_mp_malloc(length == 0 ? 1 : length);
  if (!bytes) return 0;
  if (length) std::memcpy(bytes, data + 1, length);
  KHV_MsgbufDesc* reply = nullptr;
  if (KHV_attachMsgbufDesc(&reply, bytes, length) != 0) {
    nv_mp_free(bytes);
    return 0;
  }
  switch (data[0] % 4) {
    case 0: {
      SlaveHostAnswer answer;
      if (readSlaveHostAnswer(reply, answer) == 0 && answer.host.empty() != !answer.flag)
        __builtin_trap();
      break;
    }
    case 1: {
      std::int32_t result = 0;
      SlaveHostAnswer answer;
      (void)readRouterNoticeReply(reply, result, answer);
      break;
    }
    case 2: {
      RegisterReply answer;
      if (readRegisterReply(reply, answer) == 0 && answer.block.empty()) __builtin_trap();
      break;
    }
    default: {
      LogonResult answer;
      if (readLogonResult(reply, answer) == 0 &&
          ((answer.emergencyTypes && answer.emergencyTypes->size() > kLogonListCapacity) ||
           (answer.normalTypes && answer.normalTypes->size() > kLogonListCapacity)))
        __builtin_trap();
      break;
    }
  }
  // The reader never moves the cursor past the end.
  if (reply->cursor > reply->end) __builtin_trap();
  KHV_freeMsgbuf(reply);
  clearErrStack();
  return 0;
}
