// The network work thread: one thread per request of the browse and move groups. It lists the
// network for the console (its levels, through the share layer), connecting first with the
// administrator's account when asked, and moves the information server to another computer.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "infohub/data/wnet_util.h"
#include "nodelink/records.h"
#include "platform/core/types.h"
#include "platform/smb/share_browse.h"
#include "protocol/browse_records.h"
#include "protocol/remote_operation_records.h"

namespace vg::infohub {

using protocol::NetBrowseRecord;
using protocol::NetCredentialBlock;

// The parts of the 828-byte move request the information server reads.
inline constexpr DWORD kAgentMoveRequestSize = 828;
inline constexpr std::size_t kMoveTargetDrive = 160;
inline constexpr std::size_t kMoveUserName = 162;
inline constexpr std::size_t kMoveUserNameChars = 37;
inline constexpr std::size_t kMovePassword = 236;
inline constexpr std::size_t kMovePasswordChars = 128;
inline constexpr std::size_t kMoveLanguageId = 492;
inline constexpr std::size_t kMoveTarget = 660;
static_assert(kAgentMoveRequestSize == sizeof(protocol::AgentMoveRequest));
static_assert(kMoveTargetDrive == offsetof(protocol::AgentMoveRequest, Drive));
static_assert(kMoveUserName == offsetof(protocol::AgentMoveRequest, Account));
static_assert(kMovePassword == offsetof(protocol::AgentMoveRequest, Password));
static_assert(kMoveLanguageId == offsetof(protocol::AgentMoveRequest, LanguageId));
static_assert(kMoveTarget == offsetof(protocol::AgentMoveRequest, Target));

// Where the progress events of a move go: the console's address and callback port.
struct ConsoleRecord {
  WCHAR Address[16];
  DWORD Zero1;
  DWORD CallbackPort;
  DWORD Zero2;
};
static_assert(sizeof(ConsoleRecord) == 44);

inline constexpr DWORD kNetTypeWindows = protocol::kNetTypeWindows;
inline constexpr DWORD kNetTypeNetWare = protocol::kNetTypeNetWare;
// The information server answers at most this many entries in one reply (8 MB).
inline constexpr DWORD kMaxBrowseEntries = protocol::kMaxBrowseEntries;

// Lists one level of a network: 0 or the error.
class NetworkBrowser {
 public:
  virtual ~NetworkBrowser() = default;
  virtual DWORD Browse(DWORD netType, std::u16string_view remoteName,
                       const std::function<void(const platform::shares::NetworkEntry&)>& each) = 0;
};

// The Windows network through the share layer; every other network is empty here.
class SmbNetworkBrowser final : public NetworkBrowser {
 public:
  DWORD Browse(DWORD netType, std::u16string_view remoteName,
               const std::function<void(const platform::shares::NetworkEntry&)>& each) override;
};

// The installer of the information server on another computer: program folder, target, target
// folder, user, plain password, language, and a progress callback (text, percent). 0 or the
// error.
using RemoteSetupProgress = std::function<void(std::u16string_view text, DWORD percent)>;
using RemoteSetup = std::function<DWORD(
    const std::filesystem::path& programFolder, const std::string& target,
    const std::u16string& targetFolder, const std::u16string& user, const std::u16string& password,
    DWORD languageId, const RemoteSetupProgress& progress)>;

// What the work threads use; the program's defaults unless a test replaces them.
struct WNetServices {
  ShareConnector* shares = nullptr;
  NetworkBrowser* browser = nullptr;
  RemoteSetup remoteSetup;
  // Sends one progress event of a move (0x8006) to the console: text and percent.
  std::function<void(const ConsoleRecord&, std::u16string_view, DWORD)> progress;
};
WNetServices& WNetDefaults();

class CWNetThread {
 public:
  CWNetThread();
  explicit CWNetThread(const ConsoleRecord& console);

  // Copies the request package: false for an empty one.
  bool SetPerformData(const BYTE* data, DWORD length);
  // The reply package.
  bool GetPerformData(std::vector<BYTE>* data, DWORD* length) const;
  // Serves the request on the calling thread (the work thread's body): exit code 1.
  DWORD Run();

 private:
  void ReplyHeader(DWORD command, DWORD result);
  void DoBrowse(const nodelink::structCommandHeader& header);
  void DoMove(const nodelink::structCommandHeader& header);
  // Step 6 of the move: the target's information-server key and the values the moved server
  // starts with, written over the target's remote administration (failures only traced).
  void WriteTargetRegistry(const std::u16string& target) const;
  // Lists one level into `out` (at most `maxEntries`; `total` counts them all). An entry of a
  // resource type other than `resourceType` (unless either is "any") is left out, as the
  // Windows network lists a server's shares or its printers only when asked for one kind.
  DWORD Enumerate(DWORD netType, DWORD resourceType, std::u16string_view remoteName,
                  NetBrowseRecord* out, DWORD maxEntries, DWORD* total);

  std::vector<BYTE> m_data;
  DWORD m_requestLength = 0;
  DWORD m_replyLength = 0;
  ConsoleRecord m_console{};
};

// Runs one request on a work thread of its own and waits for its end: 0 and the reply, or the
// error of starting the thread. With a bound (ms, 0: none) the wait may end first with 1460; the
// work then goes on to its end on its own.
DWORD RunWNetThread(const BYTE* request, DWORD length, const ConsoleRecord* console,
                    std::vector<BYTE>* reply, DWORD timeoutMs = 0);

}  // namespace vg::infohub
