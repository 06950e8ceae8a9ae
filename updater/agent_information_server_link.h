// The updater's link to its information server over the agent link: the server recorded as
// managing this scan server, by name or by address, with this server's keys.
#pragma once

#include <memory>

#include "updater/information_server_link.h"

class CAgRpcClient;

namespace vg::updater {

class AgentInformationServerLink final : public InformationServerLink {
 public:
  // Installs this scan server's identity for the agent link of the process.
  AgentInformationServerLink();
  ~AgentInformationServerLink() override;

  DWORD createBinding() override;
  DWORD createBindingByAddress() override;
  DWORD ping() override;
  void bindingFree() override;
  DWORD io(DWORD code, BYTE* buffer, DWORD size) override;

 private:
  std::unique_ptr<CAgRpcClient> m_client;
};

}  // namespace vg::updater
