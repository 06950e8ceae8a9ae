// The event-back RPC server: scan servers' reports on "AgentRPC" (group 0x1F), turned into
// console events, and the thread that proves the scan servers' membership.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "infohub/data/data_manager.h"
#include "infohub/thread_base.h"
#include "nodelink/records.h"
#include "platform/core/types.h"

namespace vg::infohub {

using nodelink::structServerName;

inline constexpr DWORD kEventBackGroupKey = 0x1F0000;
// The drop results: the scan server belongs to another information server.
inline constexpr DWORD kServerClaimedByAnother = 0x20120424;
inline constexpr DWORD kServerRefusedAgent = 0x20120425;
// Request kinds of CommonDispatch: from the RPC dispatcher (wide names) or from other-OS servers
// of type 1 or 3 (ANSI names).
inline constexpr DWORD kReportFromRpc = 0;

#pragma pack(push, 1)
// A server's report as the membership checks take it.
struct ServerReportRecord {
  structServerName server;  // ANSI name, type byte at 52
  char domain[52];
  BYTE otherOsAddress[16];  // IPX address (type 1) or IPv4 in bytes 4 to 7 (type 3)
  char addressText[16];
  BYTE serverId[16];        // all zero when none was sent
};
static_assert(sizeof(ServerReportRecord) == 156);
static_assert(offsetof(ServerReportRecord, domain) == 56);
static_assert(offsetof(ServerReportRecord, otherOsAddress) == 108);
static_assert(offsetof(ServerReportRecord, addressText) == 124);
static_assert(offsetof(ServerReportRecord, serverId) == 140);

// The same with the server's pairing key (block text deciphered to the key text).
struct ServerReportRecordEx {
  char serverName[52];
  char guid[128];
  BYTE serverType;
  BYTE reserved[3];
  char domain[52];
  BYTE otherOsAddress[16];
  char addressText[16];
  BYTE serverId[16];
};
static_assert(sizeof(ServerReportRecordEx) == 284);
static_assert(offsetof(ServerReportRecordEx, serverType) == 180);
static_assert(offsetof(ServerReportRecordEx, domain) == 184);
static_assert(offsetof(ServerReportRecordEx, otherOsAddress) == 236);
static_assert(offsetof(ServerReportRecordEx, addressText) == 252);
static_assert(offsetof(ServerReportRecordEx, serverId) == 268);

// Agent connect (0x1F0001) to a Windows scan server: this computer's name, its address text and
// this information server's key; 130 bytes without the key.
struct AgentConnectRequest {
  WCHAR agentName[49];
  WCHAR agentAddress[16];
  char keyText[128];
};
static_assert(sizeof(AgentConnectRequest) == 258);
static_assert(offsetof(AgentConnectRequest, keyText) == 130);

// One server's result of a scheduled update.
struct ScheduleUpdateResult {
  WCHAR taskName[48];
  WCHAR startTime[16];  // yyyymmddhhmm
  DWORD result;
  WCHAR serverName[50];
};
static_assert(sizeof(ScheduleUpdateResult) == 232);
static_assert(offsetof(ScheduleUpdateResult, startTime) == 96);
static_assert(offsetof(ScheduleUpdateResult, result) == 128);
static_assert(offsetof(ScheduleUpdateResult, serverName) == 132);
#pragma pack(pop)

// What the dispatcher knows of the request besides its bytes.
struct EventBackCaller {
  std::string address;  // the caller's IP address text
  bool packed = false;  // the request came packed under this server's key (set on unpacking)
};

// One instance per process (made at service start, or by a test). The dispatcher and the tests
// it serves are called on the RPC runtime's threads and on this thread at once: each works on
// the stores through their own locks and on connections of its own.
class CRpcServerThread : public CBaseThread, public ServerPairing {
 public:
  explicit CRpcServerThread(std::shared_ptr<const platform::StopEvent> stopEvent);
  ~CRpcServerThread() override;

  // Registers the dispatcher for group 0x1F0000 and starts serving "AgentRPC" (TCP 3628): 0 or
  // the error. Once per process.
  static DWORD RpcServerStart();
  // The RPC runtime's entry: finds the caller, then Dispatch.
  static DWORD RpcServerDispatch(DWORD code, BYTE* in, DWORD inSize, BYTE* out, DWORD outSize);
  // The request as the runtime hands it, with what is known of its caller.
  DWORD Dispatch(DWORD code, BYTE* in, DWORD inSize, BYTE* out, DWORD outSize,
                 EventBackCaller caller);
  // Unpacks the input in place under this server's key: 0 (packed tells whether it was), 87,
  // 0x20120307 (no valid local key) or the cipher's error.
  DWORD GdRpcAgentCryptProcess(BYTE* in, DWORD* inSize, bool* packed);
  // Converts one report into console events (kind: kReportFromRpc, or the other-OS server's
  // type 1 or 3). Events for one console go only to a console registered at the address and
  // callback port the report names (else 0x20120407). The end of this computer's own update
  // releases the agent lock only for a report that `caller` sent packed from this computer, and
  // only the lock of the console the report names.
  DWORD CommonDispatch(DWORD code, BYTE* record, DWORD length, DWORD kind,
                       const EventBackCaller* caller = nullptr);

  // Membership. 0 when the store knows the server; -1 while the information server moves.
  DWORD IsMember(const structServerName& server);
  DWORD IsMemberNS(ServerReportRecord& record, DWORD* renamed);
  // Tests a server of the store (agent connect); the record's name may change (this computer
  // under another name). Drops a server that answers 0x20120424 or 0x20120425.
  DWORD TestNormalServer(structServerName& server);
  DWORD TestNormalServerEx(ServerReportRecordEx& record);
  // ServerPairing, for the stores.
  DWORD TestNormalServer(const structServerName& server) override;
  DWORD TestNormalServerEx(const structServerNameKey& server) override;
  // Queues a server for the next retest; false when memory runs out.
  bool AddServer(const structServerName& server);
  // One pass over the store's servers (mode 0 tests all, 1 those marked dead).
  void RpcAgentConnect(DWORD deadFlagMode);
  DWORD CheckOldRpc();

  // Makes a new local key unless "GUIDSwitch" is 1, then loads the key the dispatcher unpacks
  // with. 0 or the error of storing a new key.
  static DWORD ExchangeLocalISKey();
  // Loads the stored local key into the dispatcher's copy (tests; also the exchange's last step).
  static void LoadLocalKey();

  // Set while the information server moves to another computer.
  static std::atomic<bool> s_agentMoving;

 protected:
  DWORD Run() override;

 private:
  DWORD SendAgentConnect(const structServerName& server, const char* packKey, bool withKey);
  void DropServer(const structServerName& server);
  DWORD ServerEvent(DWORD eventCode, const BYTE* record, DWORD length, DWORD kind,
                    std::size_t nameLimit, const BYTE* extra, std::size_t extraSize);
  DWORD MembershipReport(DWORD code, BYTE* record, DWORD length);
  DWORD CopyXWSrc(const BYTE* block, DWORD size);
  DWORD DoHotFix(BYTE* block, DWORD size);

  std::mutex m_retestLock;
  std::vector<structServerName> m_retest;
  DWORD m_passCounter = 0;
};

// The process's event-back server (null when none was made).
CRpcServerThread* RpcServerThread();

// True when `serverName` resolves to `callerAddress`, or the caller is this host and the name
// resolves to one of this host's addresses.
bool SenderMatches(std::string_view serverName, std::string_view callerAddress);

// Pushes `source` (relative to the home folder's "VglrShare") to `destination` on the server;
// relative paths that leave the share are refused with 5.
DWORD SendFile(const std::string& server, const std::u16string& destination,
               const std::string& localPath);

// Hands the hot-fix files of `source` (its files, not its sub-folders) to a server's
// "<folder>\\VglrHotFix" folder, or copies them there directly on this machine: 0 or the first
// error (2 when there were none).
DWORD CopyHotFixFiles(const std::string& server, bool own, const std::u16string& folder,
                      const std::filesystem::path& source);

// Records one server's result of a scheduled update (report file, counter, end event). 0, or
// 0x20120401 for a task or time that cannot name a key, file or object.
DWORD DoScheduleUpdateResult(const ScheduleUpdateResult& record);

}  // namespace vg::infohub
