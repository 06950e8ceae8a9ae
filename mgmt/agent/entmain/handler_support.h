// What the message handlers share beyond the command frame: the handler's own message buffer,
// the source type and ID of its replies, and the received message's security rule.
#pragma once

#include <string>

#include "mgmt/sdk/msgbuf.h"

namespace vg::agent {

struct Recv_Msg;

// The message buffer of one handler, released on every way out.
class ReplyBuffer {
 public:
  ReplyBuffer() = default;
  ReplyBuffer(const ReplyBuffer&) = delete;
  ReplyBuffer& operator=(const ReplyBuffer&) = delete;
  ~ReplyBuffer() {
    if (m_body) mgmt::KHV_freeMsgbuf(m_body);
  }
  // 0, or the failing call's code.
  int create() {
    const int made = mgmt::KHV_allocMsgbuf(&m_body, 0);
    return made != 0 ? made : mgmt::KHV_clearBuf(m_body);
  }
  mgmt::KHV_MsgbufDesc* get() const { return m_body; }

 private:
  mgmt::KHV_MsgbufDesc* m_body = nullptr;
};

// The source of a handler's replies: the plug-in's product code (0 when it gives none), its
// product type name (empty without one) and this agent's ENTITY_guid (empty when missing).
struct ReplySource {
  int productCode = 0;
  std::string productType;
  std::string entityGuid;
};
// Asks the plug-in for its product code, traced as `function`'s "[Before product api:…]" line.
ReplySource replySource(const char* function);

// Writes the command message payload into `body`: the big-endian total length, then the product
// type, the GUID and the document, each with its NUL. False when a write failed.
bool putCommandPayload(mgmt::KHV_MsgbufDesc* body, const std::string& productType,
                       const std::string& guid, const std::string& document);

// The security rule of a handler with the pair (threshold, required): refused when the highest
// level is above the threshold and the message's level is not `required`, or below it and the
// message's level is not the highest level.
bool securityRefused(int maxSecurity, int level, int threshold = 5, int required = 5);

}  // namespace vg::agent
