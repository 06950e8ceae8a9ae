// The handlers' shared reply source and security rule.
#include "mgmt/agent/entmain/handler_support.h"

#include <cstdint>

#include "mgmt/agent/entmain/agent_log.h"
#include "mgmt/agent/entmain/message_loop.h"
#include "mgmt/agent/entmain/product_plugin.h"
#include "mgmt/agent/entmain/settings.h"
#include "mgmt/agent/logger/ent_logger.h"
#include "mgmt/agent/vocabulary/vocabulary.h"

namespace vg::agent {

// Gives the message handlers the source of their replies, the framing of a command payload and the
// test of a message's security level. A missing plug-in, a failing product call or a missing
// setting does not stop a reply: the code becomes 0 and the texts empty.
ReplySource replySource(const char* function) {
  handlerLog(kLogInfo, __LINE__, function, "[Before product api:EN_getProductName]", 0);
  ReplySource source;
  ProductPlugin* product = messageProduct();
  if (!product || !product->getProductName || product->getProductName(&source.productCode) != 0)
    source.productCode = 0;
  const char* name = EN_productCodeToName(source.productCode);
  source.productType = name ? name : "";
  source.entityGuid = entityValue("ENTITY_guid").value_or("");
  return source;
}

bool putCommandPayload(mgmt::KHV_MsgbufDesc* body, const std::string& productType,
                       const std::string& guid, const std::string& document) {
  // The total counts its own four bytes and the three NULs: "av", "g1" and "<a/>" give 4 + 3 + 3 +
  // 5 = 15.
  const auto total = static_cast<std::uint32_t>(4 + productType.size() + 1 + guid.size() + 1 +
                                                document.size() + 1);
  const auto put = [body](const std::string& text) {
    return mgmt::KHV_putBufStringL(text.c_str(), static_cast<std::uint32_t>(text.size() + 1),
                                   body) == 0;
  };
  // Stops at the first failing write, which leaves the earlier parts in the body.
  return mgmt::KHV_putBufUint4(total, body) == 0 && put(productType) && put(guid) && put(document);
}

bool securityRefused(int maxSecurity, int level, int threshold, int required) {
  // With the default pair (5, 5), a highest level of 6 accepts only level 5, one of 3 accepts only
  // level 3, and one of 5 accepts whatever level comes.
  if (maxSecurity > threshold) return level != required;
  if (maxSecurity < threshold) return level != maxSecurity;
  return false;
}

}  // namespace vg::agent
