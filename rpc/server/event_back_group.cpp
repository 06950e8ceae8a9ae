// The event-back group: an information server claims this scan server (agent connect) or moves
// it to another information server.
#include <cstring>

#include "common/crypt_text.h"
#include "common/gdcommon/gdcommon.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/rpc/agent_link/ag_rpc_client.h"
#include "rpc/detail/pairing_keys.h"
#include "rpc/detail/rpc_trace.h"
#include "rpc/event_back_records.h"
#include "rpc/server/groups.h"
#include "rpc/server/information_server_link.h"

namespace vg::rpc {
namespace {

// Returned in two cases: a live manager keeps this server in agentConnect, or
// connectAnotherInformationServer cannot bind to the new one.
constexpr DWORD kClaimedByAnother = 0x20120424;

struct Claim {
  std::u16string name;
  std::u16string address;
  std::string key;  // deciphered
};

// Reads the claim and deciphers its key in place in the request copy.
Claim readClaim(RequestFrame& frame) {
  Claim claim;
  // Offsets are in bytes and text lengths in UTF-16 units: 49 units fill bytes 0 to 97, 16 more
  // fill 98 to 129, and the 128-byte key field starts at 130.
  claim.name = frame.wideText(0, 49);
  claim.address = frame.wideText(98, 16);
  std::string block;
  // Stops at the first null or after 127 bytes, so an unterminated field cannot run past its end.
  for (std::size_t i = 0; i < 127; ++i) {
    const char c = frame.read<char>(130 + i);
    if (c == 0) break;
    block.push_back(c);
  }
  claim.key = detail::decipherKeyText(block);
  // The enciphered text must already be copied into block, because this overwrites its field.
  // Clearing all 128 bytes and copying at most 127 keeps a terminator and leaves no enciphered
  // tail behind a shorter key.
  BYTE* field = frame.reply(130 + 128) + 130;
  std::memset(field, 0, 128);
  std::memcpy(field, claim.key.data(), std::min<std::size_t>(claim.key.size(), 127));
  return claim;
}

// An empty result also covers a failed lookup, which agentConnect treats as having no current
// manager.
std::u16string agentName() {
  WCHAR buffer[256] = {};
  DWORD size = sizeof buffer;
  if (DUDU_GetAgentName(buffer, &size) != 0) return {};
  buffer[255] = 0;
  return buffer;
}

// Records the information server as this server's manager: the first failing write's error.
DWORD recordAgent(const Claim& claim) {
  // Each write runs only if the one before succeeded. The key goes last, so it is stored only once
  // address and name are in place.
  DWORD result = DUDU_SetAgentAddress(claim.address.c_str());
  if (result == err::kSuccess) result = DUDU_SetAgentName(claim.name.c_str());
  if (result == err::kSuccess) result = DUDU_SetAgentGUID(claim.key.c_str());
  srvTrace(result == 0 ? kTraceInfo : kTraceError,
           "RPCFN_EVENTBACK_AgentConnect Set agent guid, dwRet[%d]", result);
  return result;
}

DWORD agentConnect(RequestFrame& frame) {
  Claim claim = readClaim(frame);
  srvTrace(kTraceInfo, "RPCFN_EVENTBACK_AgentConnect command, AgentAddress[%s] AgentName[%s]",
           claim.address, claim.name);
  // Checked before the ownership probe and the writes, so a malformed key changes no stored
  // setting.
  if (!detail::isValidKeyText(claim.key)) {
    // The key itself never goes to a trace.
    srvTrace(kTraceError,
             "RPCFN_EVENTBACK_AgentConnect failed: Invalid IS GUID[length %u], dwRet=[%d]",
             static_cast<DWORD>(claim.key.size()), err::kProductBadPairingKeyLength);
    return err::kProductBadPairingKeyLength;
  }
  // Another information server that still answers for this server keeps it.
  if (const std::u16string current = agentName();
      !current.empty() && platform::compareNoCase(current, claim.name) != 0) {
    // Reached only when a different name is recorded; a repeat claim by the same server, in
    // whatever letter case, skips the probe. If the binding or the membership call fails, the
    // claim goes ahead.
    CAgRpcClient client;
    if (client.CreateBindingAuto() == 0 && client.IO(RPCFN_EVENTBACK_IsMember, nullptr, 0) == 0) {
      srvTrace(kTraceError, "DUDU_GetAgentName[%s], AgentName[%s]", current, claim.name);
      return kClaimedByAnother;
    }
  }
  return recordAgent(claim);
}

DWORD connectAnotherInformationServer(RequestFrame& frame) {
  Claim claim = readClaim(frame);
  srvTrace(kTraceInfo, "RPCFN_EVENTBACK_ConnectAnotherIS [%s %s]", claim.name, claim.address);
  if (!detail::isValidKeyText(claim.key)) return err::kProductBadPairingKeyLength;
  CAgRpcClient client;
  // The address is tried only when binding by name fails.
  if (client.CreateBinding(claim.name.c_str()) != 0 &&
      client.CreateBinding(claim.address.c_str()) != 0) {
    srvTrace(kTraceError, "Can not connect to new IS [%d]!", kClaimedByAnother);
    return kClaimedByAnother;
  }
  char key[128] = {};
  std::memcpy(key, claim.key.data(), std::min<std::size_t>(claim.key.size(), 127));
  // The claimed key is set on the client just for the test call and reset before the result is
  // examined, so no return path leaves it set.
  client.SetAgentGuid(key);
  const DWORD tested = client.IO(RPCFN_EVENTBACK_TestRPC, nullptr, 0);
  client.ResetAgentGuid();
  // Every failure of the test call is reported as a bad key, whatever its own code was.
  if (tested != err::kSuccess) return err::kProductBadPairingKeyLength;
  // The new manager is recorded before this server registers with it, so a later registration
  // error is returned with the new settings already stored.
  if (const DWORD recorded = recordAgent(claim); recorded != err::kSuccess) return recorded;

  const std::string computer = detail::localComputerName();
  // Without a computer name there is nothing to put in the record, so a call with no payload is
  // sent instead.
  if (computer.empty()) return client.IO(RPCFN_EVENTBACK_OnLineEx, nullptr, 0);
  AddServerRecord record{};
  const auto fill = [&](const std::string& name) {
    // The retry reuses the record: without clearing, an 8-character address written over a
    // 10-character name would keep the name's last two characters.
    std::memset(record.serverName, 0, sizeof record.serverName);
    const std::u16string wide = platform::toUtf16(name);
    std::memcpy(record.serverName, wide.data(), std::min<std::size_t>(wide.size(), 48) * 2);
  };
  fill(computer);
  const std::u16string domain = u"Default";
  std::memcpy(record.domainName, domain.data(), domain.size() * 2);
  char stored[128] = {};
  // If the lookup fails, the key field stays zeroed and registration still proceeds.
  if (DUDU_GetLocalNSKey(stored, kFalse) == 0) std::memcpy(record.storedKey, stored, 127);
  DWORD result = client.IO(RPCFN_EVENTBACK_AddServer2DomainEx, reinterpret_cast<BYTE*>(&record),
                           sizeof record);
  if (result == err::kRpcServerUnavailable) {
    // The new server cannot reach this one by name: its address instead.
    char address[64] = {};
    // If this lookup fails, the record keeps the computer name and the call is simply repeated.
    if (DUDU_GetComputerIP(computer.c_str(), address) == 0) fill(address);
    result = client.IO(RPCFN_EVENTBACK_AddServer2DomainEx, reinterpret_cast<BYTE*>(&record),
                       sizeof record);
  }
  srvTrace(result == 0 ? kTraceInfo : kTraceError,
           "RPCFN_EVENTBACK_ConnectAnotherIS: RPCFN_EVENTBACK_AddServer2DomainEx[%s]=%d", computer,
           result);
  return result;
}

}  // namespace

// The handler's result is passed back unchanged; codes other than these two are refused without
// reading the request body.
DWORD eventBackOperations(RequestFrame& frame) {
  switch (frame.code()) {
    case RPCFN_EVENTBACK_AgentConnect:
      return agentConnect(frame);
    case RPCFN_EVENTBACK_ConnectAnotherIS:
      return connectAnotherInformationServer(frame);
    default:
      return err::kRpcCannotSupport;
  }
}

}  // namespace vg::rpc
