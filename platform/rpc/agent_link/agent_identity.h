// What the agent link needs to know of the scan server it speaks for. The scan server's keys and
// names live in the product's settings, which this kit does not read itself: the product's RPC
// library installs the identity before it sends (until then requests fail with 0x20120307 and
// automatic binding with 1168).
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/core/expected.h"
#include "platform/core/export.h"
#include "platform/core/types.h"

namespace vg::platform::rpc {

struct AgentLinkIdentity {
  // This computer's name as the requests carry it (upper-case, at most 15 characters).
  std::function<std::u16string()> computerName;
  // The block text of this scan server's own key, for the on-line report; empty when none.
  std::function<std::string()> localKeyBlockText;
  // The managing information server's key text, or the reason there is none.
  std::function<Expected<std::string>()> agentKey;
  // The managing information server's name and address; empty when not recorded.
  std::function<std::u16string()> agentName;
  std::function<std::u16string()> agentAddress;
  // The 16 key bytes of a key text.
  std::function<std::array<BYTE, 16>(std::string_view)> keyBytes;
  // True when a key text has the form of a key.
  std::function<bool(std::string_view)> isValidKeyText;
};

// Installs the identity for every client of this process (replaces an earlier one).
VG_EXPORT void setAgentLinkIdentity(std::shared_ptr<const AgentLinkIdentity> identity);
VG_EXPORT std::shared_ptr<const AgentLinkIdentity> agentLinkIdentity();

}  // namespace vg::platform::rpc
