// The request object: serves one package of a console connection. It checks the header, hands
// the request to the handler of the command's group, and builds the reply with the reply writers
// and request helpers that every handler shares.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "infohub/data/records.h"
#include "nodelink/node_link.h"
#include "nodelink/records.h"
#include "platform/core/types.h"

namespace vg::infohub {

class CConsoleInfo;
struct OVAgentFiles;

using nodelink::structCommandHeader;

// The largest package either way, header included.
inline constexpr DWORD kMaxPackageSize = 0x800000;

// The connection thread's reply array: only the first `length` bytes are sent.
struct ReplyBuffer {
  std::vector<BYTE> bytes;
  DWORD length = 0;
  void Clear() {
    bytes.clear();
    length = 0;
  }
};

// How a relayed setting command is answered: get from the first target (G), set on every target
// (F), the server's value whatever its result (V), the record only on success (R).
enum class RelayForm { Get, Set, Value, Record };

// Made for one package on the connection thread and destroyed after the reply was sent. The
// request bytes and the reply belong to the connection thread; the object owns only its list of
// target servers.
class CReqObject {
 public:
  explicit CReqObject(nodelink::SocketHandle socket);
  virtual ~CReqObject();
  CReqObject(const CReqObject&) = delete;
  CReqObject& operator=(const CReqObject&) = delete;

  // Serves one package: 1 when the reply buffer holds a reply to send, 0 to send nothing (the
  // connection then waits for the next package).
  DWORD DoRequest(const BYTE* request, DWORD length, ReplyBuffer* reply);

  // ---- Reply writers
  // Appends to the reply: 1, or 0 without writing when the reply would pass 8 MB or memory runs
  // out.
  int AddReplyData(const void* data, DWORD length);
  // Restarts the reply as a bare header {CMD_CHECK_ID, command, result, Count 0} and traces
  // "Command=%08X Return=[%ld (%08X)]".
  void SetReplyResult(DWORD command, DWORD result);
  // With a console name, first writes an event-log record; then SetReplyResult. Returns 1.
  int ReplyError(DWORD command, DWORD result, const WCHAR* consoleName);
  // Overwrites the reply's first 28 bytes (the reply must already hold them).
  void AddReplyHeader(const structCommandHeader& header);
  // Copies the next `length` request bytes from *position and advances it: 1, or 0 after
  // answering 0x20120401 (and logging it when a console name is given) when fewer remain.
  int RetrieveData(DWORD command, void* destination, DWORD length, DWORD* position,
                   const WCHAR* consoleName);
  // The peer's dotted IPv4 address: 1, or 0 when it cannot be read.
  int GetPeerAddress(std::string* address);
  // One progress trace line with the command's name and fields.
  void TraceCommandResult(const char* serverName, DWORD command, const void* data, DWORD dataLength,
                          LONG result);

  // ---- Request helpers
  // Reads header.Count server records from *position into the target list: 1, or 0 after the
  // 0x20120401 reply.
  int ParseTargetServer(const structCommandHeader& header, DWORD* position);
  // Copies target `index`: 1, or 0 after the 0x20120401 reply.
  int GetTargetServer(DWORD command, DWORD index, structServerName* record);
  DWORD TargetServerCount() const { return static_cast<DWORD>(m_TargetServers.size()); }
  // Fills the target list with a task's apply servers: 0, 0x2012040B for an empty name,
  // 0x20120406 out of memory or too many, 234 after five retries, or the store's error.
  DWORD ParseTargetServerByTask(const WCHAR* taskName, DWORD* count);
  // Copies the package bytes [from, to) into `out`: 1, or 0 when the range is empty or past the
  // package.
  int CopyRequestRange(std::vector<BYTE>* out, DWORD from, DWORD to) const;
  // A bounds-checked copy out of any buffer, without a reply: 1 or 0.
  static int RetrieveFrom(const BYTE* buffer, DWORD length, void* destination, DWORD size,
                          DWORD* position);
  // The 28-byte header: 1, or 0 after ReplyError(0, 0x20120401).
  int RetrieveHeader(structCommandHeader* header);
  // Pushes the package to every registered console but the one at (address, port), on a thread
  // of its own; the package's header is rewritten for the event. 1 when started, 0 otherwise.
  virtual int BroadcastInfo(DWORD eventCode, std::string_view address, DWORD port, BYTE* package,
                            DWORD length);
  // Scan now on the target servers at once (only for CMD_PERFORM_SCAN_NOW; 0 without a reply
  // for other commands): the scan request goes to every target through the console's context,
  // a bounded pool of threads sending, and the reply is the header (Count = the targets) and one
  // 64-byte block per target in target order. 0; 1 when a target record cannot be read (the
  // request's error reply is then set).
  DWORD RunOnServers(structCommandHeader header, CConsoleInfo& console);
  // Runs after the reply of a request whose handler set m_bStopService: removes the stores' keys
  // and starts the uninstaller.
  void StopService();

  // True when a reply of `extra` bytes plus `count` records of `recordSize` bytes (header
  // included) stays within 8 MB; counts from requests are checked with it before they size
  // anything. 64-bit arithmetic.
  static bool ReplyFits(DWORD count, DWORD recordSize, DWORD extra = 0);
  // The requesting console's entry (peer address and the header's CallbackPort), or null.
  virtual CConsoleInfo* FindSession(const structCommandHeader& header);

  // Set by a handler that wants the uninstaller started after the reply.
  DWORD m_bStopService = 0;
  // Set by a handler whose reply is the last package of its connection: the connection closes
  // once the reply was sent.
  bool m_bCloseAfterReply = false;

  // ---- Group handlers: each takes the header by value and returns as DoRequest does.
  DWORD DoAgent(structCommandHeader header);
  DWORD DoDomain(structCommandHeader header);
  DWORD DoScanConfig(structCommandHeader header);
  DWORD DoNotify(structCommandHeader header);
  DWORD DoGroup4000(structCommandHeader header);
  DWORD DoScanStatus(structCommandHeader header);
  DWORD DoLog(structCommandHeader header);
  DWORD DoTask(structCommandHeader header);
  DWORD DoProfile(structCommandHeader header);
  DWORD DoAgentMove(structCommandHeader header);
  DWORD DoRemoteFile(structCommandHeader header);
  DWORD DoUpdate(structCommandHeader header);
  DWORD DoDeploy(structCommandHeader header);
  DWORD DoException(structCommandHeader header);
  DWORD DoExtended(structCommandHeader header);
  DWORD Do4VGLR(structCommandHeader header);
  DWORD DoUserInfo(structCommandHeader header);

 protected:
  // Answers a code its group's handler does not know: 0x20120403, traced as unknown.
  DWORD ReplyUnknownCommand(const structCommandHeader& header);
  // Appends the request header with Result (and Count) replaced: the echo form of a reply.
  int AddEchoHeader(structCommandHeader header, DWORD result);

  // Group 0x0000's central-management agent codes 0x20 to 0x25 (ov_agent_commands.cpp).
  DWORD DoOVAgent(structCommandHeader header);
  void RegisterOVAgent(const structCommandHeader& header, const OVAgentFiles* files);
  void UnregisterOVAgent(const structCommandHeader& header, const OVAgentFiles* files);
  void TestOVConnection(const structCommandHeader& header, const OVAgentFiles* files);
  // True after refusing (5) a request of a program registration (type 1) that came from another
  // computer: such registrations need no password from trusted addresses, so they may not reach
  // the agent and account commands from elsewhere.
  bool RefusedProgramConsole(const structCommandHeader& header);

  // Group 0x0000's commands about scan servers, the log-on password, the information server's
  // own log and its component versions (agent_server_commands.cpp).
  DWORD DoAgentServers(structCommandHeader header);
  // Updates or rollbacks of the targets of 0xE007 and 0xE002 (update_commands.cpp).
  DWORD UpdateServers(const structCommandHeader& header, CConsoleInfo& console);

  // ---- Extended operations (extended_commands.cpp); each returns as DoRequest does and reads
  // its blocks from *position.
  DWORD RemoteInstall(const structCommandHeader& header, CConsoleInfo& console, DWORD* position);
  DWORD UpgradeServer(const structCommandHeader& header, CConsoleInfo& console, DWORD* position);
  DWORD RemoteInstallOtherOs(const structCommandHeader& header, CConsoleInfo& console,
                             DWORD* position);
  DWORD ApplyOutbreakPolicy(const structCommandHeader& header, CConsoleInfo& console,
                            DWORD* position);
  // A server's whole configuration (its exception count asked first) into *bundle: the read's
  // result. The client's exclusion lists hang from the bundle (freed by the caller).
  DWORD ReadConfiguration(CConsoleInfo& console, const structServerName& server,
                          std::vector<BYTE>* bundle);
  // The installing server's configuration copied to a new server, its default virus folders
  // moved to `drive`: the copy's result.
  DWORD CopyConfiguration(CConsoleInfo& console, const structServerName& from,
                          const structServerName& to, char drive);
  // Pings a scan server through the console's context: 0 while it answers.
  virtual DWORD PingTarget(CConsoleInfo& console, const structServerName& server);
  // The name of the registered console at the socket's peer address: 0, or 0x20120407.
  virtual DWORD ConsoleNameBySocket(std::u16string* name);
  // Pings the watchdog of a Windows scan server: its result.
  virtual DWORD PingWatchdog(const std::string& serverName);

  // ---- Relay of setting commands to scan servers (relay_forms.cpp)
  // One request to one server through the console's context: the server's result.
  virtual DWORD RelayCommand(CConsoleInfo& console, const structServerName& server, DWORD code,
                             BYTE* buffer, DWORD size);
  // True for a Windows scan server whose pairing key this information server holds.
  virtual bool IsCurrentGeneration(const structServerName& server);
  // RelayCommand plus the command-result trace line of `command` for the server.
  DWORD RelayTraced(CConsoleInfo& console, const structServerName& server, DWORD command,
                    DWORD code, BYTE* buffer, DWORD size);
  // Reply forms: G = header {Result 0, Count 1} and the record, or the error reply on failure;
  // V = echo header with the result and the record whatever the result; R = the same, the
  // record only on success unless `always`.
  void ReplyFormG(const structCommandHeader& header, DWORD result, const void* record,
                  DWORD length);
  void ReplyFormV(const structCommandHeader& header, DWORD result, const void* record,
                  DWORD length);
  void ReplyFormR(const structCommandHeader& header, DWORD result, const void* record, DWORD length,
                  bool always);
  // Form F: `send` runs for every target in order and returns its result, or kSkipTarget for
  // a target left out; the reply lists the failures (Count, Result = the last failure).
  static constexpr DWORD kSkipTarget = 0xFFFFFFFF;
  void ReplyFormF(const structCommandHeader& header,
                  const std::function<DWORD(const structServerName&)>& send);
  void AddFailureItem(const structServerName& server, DWORD result);
  // The first steps of the groups that aim at several targets: the target records, then the
  // console's session; null after the error reply. *position ends after the targets.
  CConsoleInfo* ParseTargetsAndSession(const structCommandHeader& header, DWORD* position);
  // A command relayed as one request of `size` bytes: `payload` request bytes fill the block's
  // start; a Set goes to every target (form F), the others to the first, answered in their form
  // with `value` bytes of the block. Returns as DoRequest does.
  DWORD ServeFixedCommand(const structCommandHeader& header, CConsoleInfo& console, DWORD* position,
                          DWORD code, DWORD size, DWORD payload, RelayForm form, DWORD value);

  const BYTE* m_pRequest = nullptr;
  DWORD m_dwRequestLength = 0;
  ReplyBuffer* m_pReply = nullptr;
  std::vector<structServerName> m_TargetServers;
  nodelink::SocketHandle m_Socket;

 private:
  std::string m_strPeerAddress;  // read once
  bool m_bPeerRead = false;
};

// A server record's name as text (up to its terminator, at most 52 bytes).
std::string ServerNameText(const structServerName& server);
// True when a server record names this computer (compared without regard to case).
bool IsThisComputerName(const structServerName& server);

// Writes an event-log record for the commands that are logged (2, 3, 9, 0x9006, 0x9007, 0xC001,
// 0xC004, 0xC005, 0xE006, 0x11007 to 0x11009, 0x1100D): the log's result; 0 for other commands.
DWORD WriteAgentLog(const WCHAR* consoleName, const structServerName* server1,
                    const structServerName* server2, DWORD command, DWORD result, const WCHAR* text,
                    DWORD textLength);

}  // namespace vg::infohub
