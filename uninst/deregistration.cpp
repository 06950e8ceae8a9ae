// The scan server taken out of its information server over the node link, as a console would.
#include <arpa/inet.h>

#include <cstring>
#include <optional>
#include <string>

#include "nodelink/node_link.h"
#include "nodelink/records.h"
#include "platform/core/text.h"
#include "platform/os/system_info.h"
#include "platform/registry/registry.h"
#include "uninst/debug_output.h"
#include "uninst/product_steps.h"
#include "uninst/removal_sequence.h"
#include "uninst/removal_ui.h"
#include "uninst/uninstall_state.h"

namespace vg::uninst {
namespace {

constexpr std::size_t kMaxAddress = 79;
constexpr DWORD kSearchTimeoutMs = 5000;
constexpr DWORD kRegisterTimeoutMs = 90000;
constexpr DWORD kRequestTimeoutMs = 60000;

// `GetISAddress`: 0, -1 when the key cannot be opened, -2 when the value cannot be read.
int GetISAddress(std::string* address) {
  auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine,
                                         std::string(kHomeKey) + "\\RPC");
  if (!key) return -1;
  auto value = key->stringValue(std::string_view("AgentAddress"));
  if (!value) return -2;
  *address = value->substr(0, kMaxAddress);
  return 0;
}

// True when `address` is this computer: loopback, one of its interfaces' addresses or its name.
bool isThisComputer(const std::string& address) {
  if (address == "localhost") return true;
  if (auto name = platform::computerName(); name && platform::equalsNoCase(address, *name))
    return true;
  in_addr parsed{};
  if (::inet_pton(AF_INET, address.c_str(), &parsed) != 1) return false;
  const auto* bytes = reinterpret_cast<const BYTE*>(&parsed.s_addr);
  if (bytes[0] == 127) return true;
  if (auto own = platform::localIpv4Addresses()) {
    for (const auto& mine : *own)
      if (std::memcmp(mine.data(), bytes, 4) == 0) return true;
  }
  return false;
}

}  // namespace

int ProductRemovalSteps::RemoveNSFromIS(RemovalSequence& dialog) {
  const auto& state = dialog.state();
  debugOutput("RemoveNSFromIS begin\n");
  std::string address;
  if (GetISAddress(&address) != 0) {
    debugOutput("GetISAddress fail\n");
    address.clear();
  }
  debugOutput("Get IS address %s\n", address);
  if (address.empty()) return -2;

  DWORD port = 0;
  if (!DUDU_SearchForAgentByName(address.c_str(), &port, kSearchTimeoutMs)) {
    debugError("VGUninst:DUDU_SearchForAgentByName fail\n");
    return -1;
  }
  // The information server decides by who asks whether a program registers without a password:
  // it takes one from its own computer and from one where a console is logged on to it, which
  // this side cannot tell from a name. A user here is asked for the administrator's password
  // when the server is elsewhere; a silent removal asks without one, and a refusal ends as -2.
  std::optional<std::string> password;
  if (!state.silent && !isThisComputer(address)) {
    password = dialog.ui().askPassword(address);
    if (!password) return -2;
  }
  const std::u16string widePassword = password ? platform::toUtf16(*password) : std::u16string();
  const DWORD registered =
      DUDU_RegisterConsole(address.c_str(), static_cast<int>(port), nodelink::kConsoleTypeProgram,
                           password ? widePassword.c_str() : nullptr, 0, nullptr, 0,
                           kRegisterTimeoutMs);
  if (registered != 0) {
    debugError("VGUninst:DUDU_RegisterConsole fail (%u)\n", registered);
    return -2;
  }

  nodelink::structServerName server{};
  std::strncpy(server.szServerName, state.computerName.c_str(), sizeof(server.szServerName) - 1);
  server.ServerType = 0;
  debugOutput("VGUninst:Delete server name %s\n", state.computerName);
  DWORD result = DUDU_DelServer(address.c_str(), static_cast<int>(port), server, kRequestTimeoutMs);
  debugOutput("DUDU_DelServer(%s) return %d\n", state.computerName, static_cast<int>(result));
  if (result != 0) {
    result = DUDU_DelServer(address.c_str(), static_cast<int>(port), server, kRequestTimeoutMs);
    debugOutput("DUDU_DelServer(%s) return %d\n", state.computerName, static_cast<int>(result));
  }
  (void)DUDU_UnRegisterConsole(address.c_str(), static_cast<int>(port), kRequestTimeoutMs);
  return static_cast<int>(result);
}

}  // namespace vg::uninst
