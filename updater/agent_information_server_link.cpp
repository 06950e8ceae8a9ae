// The information-server link over CAgRpcClient.
#include "updater/agent_information_server_link.h"

#include "platform/rpc/agent_link/ag_rpc_client.h"
#include "rpc/agent_link_identity.h"

namespace vg::updater {

AgentInformationServerLink::AgentInformationServerLink()
    : m_client(std::make_unique<CAgRpcClient>()) {
  // The identity belongs to the process, not to this client, so the destructor has to take it
  // back.
  rpc::installAgentLinkIdentity();
}

AgentInformationServerLink::~AgentInformationServerLink() {
  // Reset by hand because members are destroyed after the destructor's body: otherwise the client
  // would outlive the identity it works with.
  m_client.reset();
  rpc::uninstallAgentLinkIdentity();
}

DWORD AgentInformationServerLink::createBinding() {
  return static_cast<DWORD>(m_client->CreateBindingEx(0));
}

// Differs from createBinding only in the flag; both bind the same client.
DWORD AgentInformationServerLink::createBindingByAddress() {
  return static_cast<DWORD>(m_client->CreateBindingEx(BINDING_USE_IP_ADDRESS));
}

DWORD AgentInformationServerLink::ping() {
  return m_client->Ping();
}

void AgentInformationServerLink::bindingFree() {
  m_client->BindingFree();
}

DWORD AgentInformationServerLink::io(DWORD code, BYTE* buffer, DWORD size) {
  return m_client->IO(code, buffer, size);
}

}  // namespace vg::updater
