// The agent link's identity from the pairing keys and home-key places.
#include "rpc/agent_link_identity.h"

#include <memory>

#include "platform/core/text.h"
#include "platform/rpc/agent_link/agent_identity.h"
#include "rpc/detail/pairing_keys.h"

namespace vg::rpc {
namespace {

// Builds an identity object whose callbacks fetch names and keys from the pairing-key helpers when
// they are called, and hands it to the platform's agent link. The pointer here owns nothing; it
// only remembers which object was installed, so that uninstalling can recognise it.
const platform::rpc::AgentLinkIdentity* g_installed = nullptr;

}  // namespace

void installAgentLinkIdentity() {
  auto identity = std::make_shared<platform::rpc::AgentLinkIdentity>();
  identity->computerName = [] { return platform::toUtf16(detail::localComputerName()); };
  identity->localKeyBlockText = []() -> std::string {
    auto key = detail::localNsKey();
    // Without a local key the text is empty, not an error.
    return key ? detail::encipherKeyText(*key) : std::string();
  };
  identity->agentKey = [] { return detail::agentKey(); };
  identity->agentName = [] { return detail::agentName(); };
  identity->agentAddress = [] { return detail::agentAddress(); };
  identity->keyBytes = [](std::string_view text) { return detail::keyBytes(text); };
  identity->isValidKeyText = [](std::string_view text) { return detail::isValidKeyText(text); };
  // Must be taken before the move below, which leaves identity empty.
  g_installed = identity.get();
  platform::rpc::setAgentLinkIdentity(std::move(identity));
}

void uninstallAgentLinkIdentity() {
  // An identity that someone else installed since then is left in place.
  if (g_installed != nullptr && platform::rpc::agentLinkIdentity().get() == g_installed) {
    platform::rpc::setAgentLinkIdentity(nullptr);
  }
  g_installed = nullptr;
}

}  // namespace vg::rpc
