// CGdRpcClient: the information server's client of a scan server (library GdRpcCln): binding
// with protocol selection and dead flags, packed requests, composite file transfers.
#pragma once

#include <memory>

#include "platform/core/export.h"
#include "platform/core/types.h"

namespace vg::rpc {
struct ListExceptPath;
struct ExceptLists;
struct OldVirusLists;
struct OldScanMonitors;
}  // namespace vg::rpc
namespace vg::platform {
class StopEvent;
}

// Binding modes (also printed after "RpcCln" in the trace lines).
inline constexpr vg::DWORD kRpcModeNone = 0;
inline constexpr vg::DWORD kRpcModeOld = 4;
inline constexpr vg::DWORD kRpcModeNew = 5;

// Requests may run on several threads at once through one object; CreateBinding, BindingFree,
// SetServerGuid and ResetServerGuid are for the owner while no request runs.
class VG_EXPORT CGdRpcClient {
 public:
  CGdRpcClient();
  virtual ~CGdRpcClient();
  CGdRpcClient(const CGdRpcClient&) = delete;
  CGdRpcClient& operator=(const CGdRpcClient&) = delete;

  // Binds to a scan server (the local computer when the name is empty): 0 when bound in new- or
  // old-interface mode; else the stored dead flag, a runtime error or the failed ping's result.
  // Names longer than 15 characters give 123.
  vg::INT CreateBinding(const vg::WCHAR* serverName, vg::INT reserved, vg::INT bIgnoreDeadFlag);
  vg::INT CreateBinding(const char* serverName, vg::INT reserved, vg::INT bIgnoreDeadFlag);
  // Releases the binding: its result, or 0xFFFFFFFF when none was held. The mode stays.
  vg::INT BindingFree();
  // Pings the bound server (1702 when unbound) and stores the result as its dead flag.
  vg::DWORD Ping();
  // Writes "DeadFlag" of this object's server: 0 or the registry error.
  vg::INT RegSetServerStatus(vg::INT status);
  // The stored dead flag of a server; 0 when none is stored or the name is empty.
  static vg::INT GetRpcServerStatus(const vg::WCHAR* serverName);
  static vg::INT GetRpcServerStatus(const char* serverName);

  // Sends one request; the buffer holds the request and receives the reply of the same size.
  // 0 or the error; every failure is followed by a ping that refreshes the dead flag.
  vg::DWORD IO(vg::DWORD code, vg::BYTE* buffer, vg::DWORD size);

  // A key text (128-byte buffer kept unchanged by the caller) to pack requests with instead of
  // the stored key; ignored unless it is a valid key.
  void SetServerGuid(vg::BYTE* key);
  void ResetServerGuid();

  // Ends the waits of the requests under way (the old-interface uninstall's watch of the old
  // server's pipe): they return 1818. Requests sent afterwards are not affected.
  void CancelRequests();
  // The requests under way also end (1818) once `stop` is set: the stop of the service this
  // client works for, which must not wait for them.
  void SetServiceStop(std::shared_ptr<const vg::platform::StopEvent> stop);

  // Non-zero when the outbreak-prevention policy is in force on this machine.
  vg::INT IsInLDX();

  vg::DWORD mode() const { return m_mode; }

 private:
  vg::DWORD NewRpcIO(vg::DWORD code, vg::BYTE* buffer, vg::DWORD size);
  vg::DWORD EncryptedRpcIO(vg::DWORD code, vg::BYTE* buffer, vg::DWORD inLen, vg::DWORD outLen);
  // The old interface's emulation of the request groups (mode 4).
  vg::DWORD OldRpcIO(vg::DWORD code, vg::BYTE* buffer, vg::DWORD size);
  vg::DWORD OldRpcEventBackDispatch(vg::DWORD code);
  vg::DWORD OldRpcNTOSDispatch(vg::DWORD code, vg::BYTE* buffer, vg::DWORD size);
  vg::DWORD OldRpcOtherDispatch(vg::DWORD code, vg::BYTE* buffer, vg::DWORD size);
  vg::DWORD OldRpcEngineDispatch(vg::DWORD code, vg::BYTE* buffer, vg::DWORD size);
  vg::DWORD oldUninstall();
  vg::DWORD oldServerInfo(vg::BYTE* buffer, vg::DWORD size);
  vg::DWORD oldAllConfig(vg::BYTE* buffer, vg::DWORD size);
  vg::DWORD oldLegacyRecord(vg::BYTE* buffer, vg::DWORD size);
  // The composite transfers: 0 only when every byte went across and was written; else the first
  // failure. `keepDurable`: the copy is flushed to disk before the transfer counts as done.
  vg::DWORD downloadFile(vg::BYTE* buffer, vg::DWORD size, bool keepDurable);
  vg::DWORD uploadFile(vg::BYTE* buffer, vg::DWORD size);
  vg::DWORD closeRemoteWithRetry(vg::DWORD handle);
  // The all-configuration bundle (rpc/all_config.h) and its exclusion-list chains.
  vg::DWORD getAllConfig(vg::DWORD code, vg::BYTE* buffer, vg::DWORD size);
  vg::DWORD setAllConfig(vg::DWORD code, vg::BYTE* buffer, vg::DWORD size);
  vg::DWORD GetExceptConfig(vg::DWORD code, vg::rpc::ListExceptPath*& head);
  vg::DWORD SetExceptConfig(vg::rpc::ExceptLists& lists);
  // One request through the path of the binding mode.
  vg::DWORD sendByMode(vg::DWORD code, vg::BYTE* buffer, vg::DWORD size);

  void* m_hBinding = nullptr;  // the runtime's binding handle
  vg::WCHAR m_wszServerName[16] = {};
  char m_szServerName[32] = {};
  vg::DWORD m_mode = kRpcModeNone;
  vg::BYTE* m_pTempGuid = nullptr;
  vg::DWORD m_dwMove = 0;
  // The old engine's detectable-virus list of the binding (old-interface mode).
  std::shared_ptr<vg::rpc::OldVirusLists> m_oldVirusLists;
  // The threads that watch manual scans started on an old server; stopped with the binding.
  std::shared_ptr<vg::rpc::OldScanMonitors> m_oldMonitors;
  // Set by CancelRequests: the waits of requests under way end.
  std::shared_ptr<vg::platform::StopEvent> m_cancel;
  std::shared_ptr<const vg::platform::StopEvent> m_serviceStop;
  // Waits `ms` of clock time; true when the requests were cancelled or the service stops.
  bool cancelledWithin(vg::DWORD ms) const;
  void stopOldMonitors();
};
