// AgentRpcLink: the client with which a scan server sends requests to the information server
// that manages it (stand-in for the maker's library), endpoint "AgentRPC" on TCP 3628.
//
// Sender identity: every request carries the sending scan server's computer name as UTF-16 in
// its first 32 bytes (filled in when the caller left them zero, the request grown to 32 bytes
// when shorter), and an on-line report (0x1F0017) carries the server's pairing key as block
// text in bytes 32 to 159 (filled in when zero). The information server checks the name against
// the address the request came from.
#pragma once

#include <memory>

#include "platform/core/export.h"
#include "platform/core/types.h"

namespace vg::platform::rpc {
class RpcBinding;
}

// CreateBindingEx flag: bind to the information server's recorded address, not its name.
inline constexpr vg::DWORD BINDING_USE_IP_ADDRESS = 1;

class VG_EXPORT CAgRpcClient {
 public:
  CAgRpcClient();
  virtual ~CAgRpcClient();
  CAgRpcClient(const CAgRpcClient&) = delete;
  CAgRpcClient& operator=(const CAgRpcClient&) = delete;

  // Binds to the information server recorded as managing this server ("AgentAddress", else
  // "AgentName" under the "RPC" home subkey); 1168 when none is recorded. 0 when bound.
  vg::INT CreateBindingAuto();
  // Binds to the named information server and pings it: 0 when it answers, else the error.
  vg::INT CreateBinding(const vg::WCHAR* serverName);
  // Binds to the managing information server by its recorded name ("AgentName", else
  // "AgentAddress"), or with BINDING_USE_IP_ADDRESS by its recorded address only; as
  // CreateBinding otherwise. 1168 when nothing usable is recorded.
  vg::INT CreateBindingEx(vg::DWORD flags);
  // 0 when the bound information server answers; 1702 when unbound.
  vg::DWORD Ping();
  // Drops the binding (requests then fail with 1702 until the next binding).
  void BindingFree();
  // Between the two, requests are packed under this key text (a 128-byte buffer the caller
  // keeps unchanged) instead of the stored "AgentGUID".
  void SetAgentGuid(const char* key);
  void ResetAgentGuid();
  // Sends one request; the buffer (size bytes, may be null for 0) receives the reply. 0, the
  // information server's status or the runtime's error; 1702 when unbound; 0x20120307 when no
  // valid key is known for the information server.
  vg::DWORD IO(vg::DWORD code, vg::BYTE* buffer, vg::DWORD size);

 private:
  std::unique_ptr<vg::platform::rpc::RpcBinding> m_binding;
  const char* m_temporaryKey = nullptr;
};
