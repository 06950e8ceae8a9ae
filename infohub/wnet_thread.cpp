// The network work thread: browsing and the move of the information server.
#include "infohub/wnet_thread.h"

#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <thread>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "common/crypt_text.h"
#include "infohub/common_exports.h"
#include "infohub/console_send.h"
#include "infohub/data/data_manager.h"
#include "infohub/home_key.h"
#include "infohub/thread_base.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/registry/registry.h"
#include "protocol/console_events.h"
#include "protocol/is_commands.h"

namespace vg::infohub {
namespace {

using nodelink::structCommandHeader;
// Runs a console's network request on a thread of its own and hands back the reply package.
// RunWNetThread stores the request in a CWNetThread, starts Run on a detached thread and waits for
// its end; Run chooses DoBrowse or DoMove by the command's bits. Request and reply share the
// buffer m_data, so a handler must take what it needs before it writes a reply. Share access,
// browsing, remote installation and progress messages come from one process-wide set of services,
// returned by WNetDefaults.
constexpr DWORD kHeaderSize = sizeof(structCommandHeader);
constexpr DWORD kShortRequest = 0x20120401;
constexpr DWORD kUnknownCommand = 0x20120403;
constexpr DWORD kOutOfMemory = 0x20120406;
constexpr DWORD kNoEntries = 0x2012040B;
constexpr DWORD kTargetRegistry = 0x2012040D;

template <typename... Args>
void Trace(DWORD level, std::string_view format, const Args&... args) {
  IsTrace(level, format, args...);
}

// Stops at the first zero or at the field's end, so a field filled to its last character needs no
// terminator.
std::u16string FieldText(const WCHAR* field, std::size_t chars) {
  std::size_t length = 0;
  while (length < chars && field[length] != 0) ++length;
  return std::u16string(field, length);
}

// The plain text of a CryptText field (its last character kept for the terminator).
std::u16string Deciphered(WCHAR* field, std::size_t chars) {
  // The caller's field is changed: it is terminated here and zeroed before the return, so it can
  // be deciphered just once.
  field[chars - 1] = 0;
  // One character more than the plain size, so the terminator set after the call has a place even
  // behind a text of full length.
  WCHAR plain[common::kWidePlainSize + 1] = {};
  (void)common::DecryptStringW(field, plain);
  plain[common::kWidePlainSize] = 0;
  std::u16string text = FieldText(plain, common::kWidePlainSize);
  ::explicit_bzero(plain, sizeof(plain));
  ::explicit_bzero(field, chars * sizeof(WCHAR));
  return text;
}

// Owns the default services and the table that points to them. The table holds addresses of its
// own members, so an object of this class must stay where it was built.
class ProgramDefaults {
 public:
  ProgramDefaults() {
    // The members are already constructed when the constructor's body runs, so their addresses can
    // be stored here.
    m_services.shares = &m_shares;
    m_services.browser = &m_browser;
    // The common library's installer, which reaches the target over its remote administration.
    m_services.remoteSetup = [](const std::filesystem::path& folder, const std::string& target,
                                const std::u16string& targetFolder, const std::u16string& user,
                                const std::u16string& password, DWORD languageId,
                                const RemoteSetupProgress& progress) -> DWORD {
      return common_exports::RemoteSetupAgent(folder, target, targetFolder, user, password,
                                              languageId, progress);
    };
    m_services.progress = [](const ConsoleRecord& console, std::u16string_view text,
                             DWORD percent) {
      protocol::EventRemoteInstallStatusPayload status{};
      platform::copyToField(std::span<char16_t>(status.Text), text);
      // Held to 100 before narrowing: without it a value such as 256 would turn into 0 in the
      // one-byte field.
      status.Percent = static_cast<std::uint8_t>(percent > 100 ? 100 : percent);
      structCommandHeader header{};
      header.CheckID = nodelink::CMD_CHECK_ID;
      header.Command = protocol::CMD_EVENT_BACK_REMOTE_INSTALL_STATUS;
      // Header and status travel as one package, placed one behind the other.
      std::vector<BYTE> package(sizeof(header) + sizeof(status));
      std::memcpy(package.data(), &header, sizeof(header));
      std::memcpy(package.data() + sizeof(header), &status, sizeof(status));
      (void)SendDataToConsole(platform::toUtf8(FieldText(console.Address, 16)),
                              console.CallbackPort, package.data(),
                              static_cast<DWORD>(package.size()));
    };
  }
  WNetServices& services() { return m_services; }

 private:
  SmbShareConnector m_shares;
  SmbNetworkBrowser m_browser;
  WNetServices m_services;
};

}  // namespace

WNetServices& WNetDefaults() {
  // Built at the first call, and by one thread even if several arrive together, as the language
  // guarantees for local statics. The reference is to the shared table, so a change made through
  // it affects later requests as well.
  static ProgramDefaults defaults;
  return defaults.services();
}

DWORD SmbNetworkBrowser::Browse(
    DWORD netType, std::u16string_view remoteName,
    const std::function<void(const platform::shares::NetworkEntry&)>& each) {
  // Only the Windows network is reached from here: the others answer an empty list.
  if (netType != kNetTypeWindows) return err::kSuccess;
  return platform::shares::browseNetwork(remoteName, each);
}

CWNetThread::CWNetThread() = default;
CWNetThread::CWNetThread(const ConsoleRecord& console) : m_console(console) {}

// Must succeed before Run: it copies the request, so the caller's buffer is free afterwards, and
// it records the length that the handlers check their fields against.
bool CWNetThread::SetPerformData(const BYTE* data, DWORD length) {
  if (data == nullptr || length == 0) {
    Trace(platform::kTraceLevelError, "CWNetThread::SetPerformData Failed=%ld",
          DWORD{err::kInvalidParameter});
    return false;
  }
  m_data.assign(data, data + length);
  m_requestLength = length;
  return true;
}

// Meant for the time after Run. Before that m_data still holds the request, and the reply length
// does not describe it.
bool CWNetThread::GetPerformData(std::vector<BYTE>* data, DWORD* length) const {
  *data = m_data;
  data->resize(m_replyLength);
  *length = m_replyLength;
  return true;
}

// Makes a reply of the header alone and thereby discards the request in m_data.
void CWNetThread::ReplyHeader(DWORD command, DWORD result) {
  structCommandHeader header{};
  header.CheckID = nodelink::CMD_CHECK_ID;
  header.Command = command;
  header.Result = result;
  m_data.assign(reinterpret_cast<const BYTE*>(&header),
                reinterpret_cast<const BYTE*>(&header) + kHeaderSize);
  m_replyLength = kHeaderSize;
}

DWORD CWNetThread::Run() {
  Trace(platform::kTraceLevelInfo, "CWNetThread Start");
  m_replyLength = 0;
  // A local copy, so the handlers can go on using the header after m_data has been replaced.
  structCommandHeader header{};
  // Rules out short requests here, which lets the handlers subtract the header size from the
  // length without wrapping below zero.
  if (m_requestLength < kHeaderSize) {
    ReplyHeader(protocol::CMD_UNKNOWN_COMMAND, kShortRequest);
  } else {
    std::memcpy(&header, m_data.data(), kHeaderSize);
    // The order of the tests matters, because the masks share a bit. 0xB001 gives 0x8000 under the
    // first mask and goes on to the browse test, whereas 0xF000 satisfies both and is taken as a
    // move.
    if ((header.Command & 0xC000) == 0xC000) {
      DoMove(header);
    } else if ((header.Command & 0xB000) == 0xB000) {
      DoBrowse(header);
    } else {
      ReplyHeader(header.Command, kUnknownCommand);
    }
  }
  Trace(platform::kTraceLevelInfo, "CWNetThread Stop");
  return 1;
}

// Needs room for maxEntries records and at least one, since the closing trace reads the first.
// Total reports how many entries matched, even beyond that room.
DWORD CWNetThread::Enumerate(DWORD netType, DWORD resourceType, std::u16string_view remoteName,
                             NetBrowseRecord* out, DWORD maxEntries, DWORD* total) {
  NetworkBrowser* browser = WNetDefaults().browser;
  *total = 0;
  DWORD count = 0;
  const auto each = [&](const platform::shares::NetworkEntry& entry) {
    // The type is a filter with a wildcard on either side: an entry is dropped when both types are
    // specific and differ.
    if (resourceType != platform::shares::kResourceTypeAny &&
        entry.resourceType != platform::shares::kResourceTypeAny &&
        entry.resourceType != resourceType) {
      return;
    }
    if (count < maxEntries) {
      NetBrowseRecord& record = out[count];
      record.NetType = netType;
      record.ResourceType = entry.resourceType;
      record.Usage = entry.usage;
      record.DisplayType = entry.displayType;
      platform::copyToField(std::span<char16_t>(record.RemoteName), entry.remoteName);
    }
    // Counts past the limit on purpose. With room for 2 and 5 matches, 2 records are written and
    // the total is 5, from which the caller knows that more exist.
    ++count;
  };
  DWORD result = browser != nullptr ? browser->Browse(netType, remoteName, each)
                                    : DWORD{err::kBadNetPath};
  if (result != err::kSuccess) {
    Trace(platform::kTraceLevelError, "WNetErrorHander, CWNetUtil::OpenEnum Failed [%ld]", result);
    Trace(platform::kTraceLevelError, "CWNetThread::EnumResource OpenEnum Failed [%ld]", result);
    // Once more as the service account.
    if (common_exports::SvcImpersonateUser() == err::kSuccess) {
      // The first attempt may have delivered entries before it failed, so the second starts again
      // at the first record and does not count them twice.
      count = 0;
      result = browser->Browse(netType, remoteName, each);
      (void)common_exports::SvcRevertToSelf();
    }
  }
  *total = count;
  Trace(platform::kTraceLevelInfo,
        "EnumResource NetType=0x%08X ResourceType=0x%08X Usage=0x%08X ResourceName=%s MaxNum=%ld "
        "Total=%ld [%ld]",
        netType, out->ResourceType, out->Usage, remoteName, maxEntries, count, result);
  return result;
}

void CWNetThread::DoBrowse(const structCommandHeader& header) {
  const DWORD command = header.Command;
  // Run tests the bits of the group; the exact codes are settled here.
  if (command != protocol::CMD_WNetEnumResource && command != protocol::CMD_WNetEnumResource2) {
    ReplyHeader(command, kUnknownCommand);
    return;
  }
  const bool withAccount = command == protocol::CMD_WNetEnumResource2;
  const char* name = withAccount ? "[] CMD_WNetEnumResource2" : "[] CMD_WNetEnumResource";
  // A failure is answered with a bare header, without records.
  const auto fail = [&](DWORD result) {
    ReplyHeader(command, result);
    Trace(platform::kTraceLevelError, "%s Return [%ld]", name, result);
  };
  std::size_t position = kHeaderSize;
  NetCredentialBlock account{};
  NetBrowseRecord record{};
  DWORD maxEntries = 0;
  // The account block is in front and belongs to the second command alone, so the required size
  // depends on the command.
  const std::size_t needed =
      (withAccount ? sizeof(account) : 0) + sizeof(record) + sizeof(maxEntries);
  if (m_requestLength - position < needed) return fail(kShortRequest);
  if (withAccount) {
    // The blocks are copied out at a running position, which works for both layouts and avoids
    // reading them from unaligned addresses.
    std::memcpy(&account, m_data.data() + position, sizeof(account));
    position += sizeof(account);
  }
  std::memcpy(&record, m_data.data() + position, sizeof(record));
  position += sizeof(record);
  std::memcpy(&maxEntries, m_data.data() + position, sizeof(maxEntries));
  // Zero would also leave Enumerate without the first record that its trace reads.
  if (maxEntries == 0) return fail(kNoEntries);
  // The reply carries every entry asked for: no more than one package holds.
  if (maxEntries > kMaxBrowseEntries) return fail(kOutOfMemory);
  std::vector<NetBrowseRecord> entries;
  try {
    // The number comes from the request, so a failed allocation is turned into an answer instead
    // of ending the thread with an exception.
    entries.assign(maxEntries, NetBrowseRecord{});
  } catch (const std::bad_alloc&) {
    return fail(kOutOfMemory);
  }
  record.RemoteName[255] = 0;
  const std::u16string remoteName = FieldText(record.RemoteName, 256);

  CWNetUtil net(WNetDefaults().shares);
  std::u16string share;
  bool connected = false;
  if (withAccount) {
    const std::u16string user = FieldText(account.UserName, 128);
    // Not const, so its characters can be overwritten as soon as the log-on has been tried, before
    // its outcome is looked at.
    std::u16string password = Deciphered(account.Password, 128);
    // Kept outside the branch because the connection is cancelled with the same name and share
    // after the enumeration.
    share = record.NetType == kNetTypeWindows ? u"IPC$" : u"";
    DWORD connect = err::kSuccess;
    // The share layer reaches shares of servers only; the other networks have nothing to log on.
    if (record.NetType == kNetTypeWindows) {
      connect = net.AddConnection(remoteName, share, user, password);
      // Remembers whether there is a connection to give back; without an account, or on another
      // network, there is none.
      connected = connect == err::kSuccess;
    }
    ::explicit_bzero(password.data(), password.size() * sizeof(char16_t));
    if (connect != err::kSuccess) {
      Trace(platform::kTraceLevelError, "CMD_WNetEnumResource2 WNetUtil.AddConnection Failed[%ld]",
            connect);
      return fail(connect);
    }
  }
  DWORD total = 0;
  const DWORD result = Enumerate(record.NetType, record.ResourceType, remoteName, entries.data(),
                                 maxEntries, &total);
  // Comes before the check of the result, so a failed enumeration gives the connection back too.
  if (connected) (void)net.CancelConnection(remoteName, share);
  if (result != err::kSuccess) return fail(result);

  structCommandHeader reply = header;
  // More data is reported when the total exceeds the room: 5 found for 2 asked for. Equal numbers
  // are a success.
  reply.Result = total > maxEntries ? DWORD{err::kMoreData} : DWORD{err::kSuccess};
  reply.Count = total;
  // The size follows the number asked for, not the number found: 10 asked for and 3 found still
  // send 10 records, the last 7 blank. The console reads the real number from Count.
  const std::size_t size = kHeaderSize + std::size_t{maxEntries} * sizeof(NetBrowseRecord);
  m_data.assign(size, 0);
  std::memcpy(m_data.data(), &reply, kHeaderSize);
  std::memcpy(m_data.data() + kHeaderSize, entries.data(), size - kHeaderSize);
  m_replyLength = static_cast<DWORD>(size);
  Trace(platform::kTraceLevelInfo, "%s [%ld]", name, reply.Result);
}

// Returns nothing: a failure is traced and the move goes on. The account's connection to the
// target has to be open while this runs, as DoMove arranges.
void CWNetThread::WriteTargetRegistry(const std::u16string& target) const {
  // This server's own values (empty and 0 when its key cannot be read).
  std::u16string agentName;
  DWORD port = 0;
  if (auto home = OpenHomeKey()) {
    if (auto agent = home->openSubkey(std::u16string_view(u"Agent"))) {
      // Cut to 32 characters before it is stored on the target.
      agentName = agent->stringValue(std::u16string_view(u"AgentName")).valueOr(u"").substr(0, 32);
      port = agent->dwordValue(std::u16string_view(u"LC")).valueOr(0);
    }
  }
  WCHAR password[129] = {};
  // Without a data manager the password stays empty, and an empty value is written.
  if (g_DataMan.get() != nullptr) (void)g_DataMan->GetAgentPassword(password, 129);
  password[128] = 0;
  const std::u16string console = FieldText(m_console.Address, 16);

  auto machine = platform::connectRegistry(target, platform::RootKey::LocalMachine);
  const std::u16string path = std::u16string(common::kHomeKeyPath) + u"\\Agent";
  // Stays empty if either the connection to the registry or the creation of the key fails, so one
  // test below covers both.
  std::optional<platform::RegistryKey::Created> created;
  if (machine) {
    if (auto made = machine->createSubkey(std::u16string_view(path))) created = std::move(*made);
  }
  if (!created) {
    ::explicit_bzero(password, sizeof(password));
    Trace(platform::kTraceLevelError, "[] CMD_AGENT_MOVE CreateKey Failed [%ld]",
          DWORD{kTargetRegistry});
    return;
  }
  platform::RegistryKey& key = created->key;
  // The chain stops at the first write that fails; values written before it remain in the target's
  // key.
  const bool written = key.setDword(std::u16string_view(u"Initial"), 1).ok() &&
                       key.setString(std::u16string_view(u"DependAgentName"), agentName).ok() &&
                       key.setDword(std::u16string_view(u"DependAgentPort"), port).ok() &&
                       key.setString(std::u16string_view(u"AgentPassword"),
                                     FieldText(password, 128)).ok() &&
                       key.setString(std::u16string_view(u"Console"), console).ok();
  ::explicit_bzero(password, sizeof(password));
  if (!written) {
    Trace(platform::kTraceLevelError, "[] CMD_AGENT_MOVE WriteKey Failed [%ld]",
          DWORD{kTargetRegistry});
  }
}

void CWNetThread::DoMove(const structCommandHeader& header) {
  const DWORD command = header.Command;
  if (command != protocol::CMD_AGENT_MOVE) {
    ReplyHeader(command, kUnknownCommand);
    return;
  }
  // Run has made sure of the header, so the difference cannot wrap. The fixed-size copy below
  // relies on this check.
  if (m_requestLength - kHeaderSize < kAgentMoveRequestSize) {
    ReplyHeader(command, kShortRequest);
    return;
  }
  std::vector<BYTE> request(m_data.begin() + kHeaderSize,
                            m_data.begin() + kHeaderSize + kAgentMoveRequestSize);
  WCHAR field[kMovePasswordChars] = {};
  std::memcpy(field, request.data() + kMovePassword, sizeof(field));
  // Deciphering zeroes the local field. The plain text is kept in a string that finish can
  // overwrite.
  std::u16string password = Deciphered(field, kMovePasswordChars);
  WCHAR userField[kMoveUserNameChars] = {};
  std::memcpy(userField, request.data() + kMoveUserName, sizeof(userField));
  const std::u16string user = FieldText(userField, kMoveUserNameChars);
  WCHAR drive = 0;
  std::memcpy(&drive, request.data() + kMoveTargetDrive, sizeof(drive));
  DWORD languageId = 0;
  std::memcpy(&languageId, request.data() + kMoveLanguageId, sizeof(languageId));
  structServerName target{};
  std::memcpy(&target, request.data() + kMoveTarget, sizeof(target));
  // Terminated before a string is made from it, as the name may fill its field.
  target.szServerName[sizeof(target.szServerName) - 1] = 0;
  const std::string targetName(target.szServerName);
  const WNetServices& services = WNetDefaults();

  // The exit for the paths that come after the password was deciphered: it overwrites the text and
  // then leaves the result as reply. A new return must go through it.
  const auto finish = [&](DWORD result) {
    ::explicit_bzero(password.data(), password.size() * sizeof(char16_t));
    ReplyHeader(command, result);
  };

  // 2. The stores, written as the set the moved server starts from.
  const std::filesystem::path folder = common_exports::ProgramFolder();
  std::vector<std::string> files;
  DWORD result = g_DataMan.get() != nullptr ? g_DataMan->BackUpInitialSet(folder, &files)
                           : DWORD{err::kCallNotImplemented};
  // Shared by the failure paths and the normal end, so the files written into the program folder
  // do not stay there. A file that is already gone gives no error code and is not traced.
  const auto removeFiles = [&] {
    for (const std::string& file : files) {
      std::error_code error;
      if (!std::filesystem::remove(folder / file, error) && error) {
        Trace(platform::kTraceLevelError, "CMD_AGENT_MOVE %s Remove Failed [%ld]",
              (folder / file).string(), static_cast<DWORD>(error.value()));
      }
    }
  };
  if (result != err::kSuccess) {
    removeFiles();
    return finish(result);
  }
  // 3. The same folder on the target's drive.
  std::u16string targetFolder = platform::toUtf16(folder.string());
  for (char16_t& c : targetFolder) {
    if (c == u'/') c = u'\\';
  }
  // A path without a drive becomes one on the target: /opt/x with drive D gives D:\opt\x, and a
  // drive of 0 is taken as C.
  targetFolder = std::u16string(1, drive != 0 ? drive : u'C') + u":" + targetFolder;

  // 5-7. The target's registry is prepared through its administrative share.
  {
    // The connection serves the registry step and is cancelled before the installation starts,
    // which is given the account itself.
    CWNetUtil net(services.shares);
    const std::u16string server = platform::toUtf16(targetName);
    result = net.AddConnection(server, u"IPC$", user, password);
    if (result != err::kSuccess) {
      removeFiles();
      return finish(result);
    }
    // 6. What the moved server starts with: this server's name, port and log-on password, and
    // the console that asked. A failure is traced only; the installation goes on.
    WriteTargetRegistry(server);
    (void)net.CancelConnection(server, u"IPC$");
  }
  // 8-9. The installation on the target.
  result = services.remoteSetup(folder, targetName, targetFolder, user, password, languageId,
                                [&](std::u16string_view text, DWORD percent) {
                                  if (services.progress) services.progress(m_console, text, percent);
                                });
  // Traced but not returned here, as the files still have to be removed and the result answered.
  if (result != err::kSuccess) {
    Trace(platform::kTraceLevelError, "CMD_AGENT_MOVE DUDU_RemoteSetupVglrAgent Failed [%ld]",
          result);
  }
  // 10. The set is not left behind here.
  removeFiles();
  Trace(platform::kTraceLevelInfo, "[] CMD_AGENT_MOVE Form=%s To=%s\\%s [%ld]", folder.string(),
        targetName, targetFolder, result);
  finish(result);
}

// Returns success when the work has ended, even if the request itself failed: that result is in
// the reply's header. Other values mean that no reply was filled in.
DWORD RunWNetThread(const BYTE* request, DWORD length, const ConsoleRecord* console,
                    std::vector<BYTE>* reply, DWORD timeoutMs) {
  // The work and its end are shared with the thread, which may outlive a bounded wait.
  struct Shared {
    CWNetThread work;
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
  };
  // Held by this function and by the thread. After a timeout the thread's copy keeps the object
  // alive until the work ends.
  auto shared = std::make_shared<Shared>();
  // The console's record is copied, so the caller's may go away while the thread still sends
  // progress.
  if (console != nullptr) shared->work = CWNetThread(*console);
  // A null or empty request is refused before a thread exists.
  if (!shared->work.SetPerformData(request, length)) return err::kInvalidParameter;
  try {
    std::thread([shared] {
      (void)shared->work.Run();
      std::lock_guard lock(shared->lock);
      // Set under the lock, so the waiting side cannot miss it between its test and its sleep, and
      // sees the finished reply once it reads true.
      shared->done = true;
      shared->ended.notify_all();
    }).detach();
  } catch (const std::system_error& error) {
    return static_cast<DWORD>(error.code().value());
  }
  std::unique_lock lock(shared->lock);
  // Zero means waiting without limit. The predicate also covers work that ended before the wait
  // began, and wakeups without cause.
  if (timeoutMs == 0) {
    shared->ended.wait(lock, [&] { return shared->done; });
  } else if (!shared->ended.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                     [&] { return shared->done; })) {
    Trace(platform::kTraceLevelError, "CReqObject::DoWNetThread wait timed out [%ld]", timeoutMs);
    // The work is not stopped, it merely loses its listener: a move may still be completed after
    // the caller has been told of the timeout.
    return err::kTimeout;
  }
  DWORD replyLength = 0;
  (void)shared->work.GetPerformData(reply, &replyLength);
  return err::kSuccess;
}

}  // namespace vg::infohub
