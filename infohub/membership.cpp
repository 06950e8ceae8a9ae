// Scan-server membership: agent connect, the membership checks, the passes over all servers and
// the automatic hot-fix selection.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>

#include "common/crypt_text.h"
#include "infohub/common_exports.h"
#include "infohub/data/information_server_store.h"
#include "infohub/data/reg_util.h"
#include "infohub/data/server_names.h"
#include "infohub/event_push.h"
#include "infohub/home_key.h"
#include "infohub/rpc_server_thread.h"
#include "infohub/server_connection.h"
#include "nodelink/node_link.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/os/system_info.h"
#include "protocol/console_events.h"
#include "rpc/client/gd_rpc_client.h"

namespace vg::infohub {
namespace {

// Keeps the information server and its registered servers in step by sending agent connects and
// acting on the answers. RpcAgentConnect walks the stored servers, picks by status which to test
// and passes them to TestNormalServer; the Ex form tests one record that brings a pairing key.
// Both apply the same-address rename first, then call SendAgentConnect, and drop a server that
// answers with one of two refusal codes. The membership checks use the same store and answer -1
// while s_agentMoving is set. Some passes also write the names of servers with an older build to
// HotFix.ini.
constexpr DWORD kAgentConnect = 0x1F0001;
constexpr DWORD kSetComputerName = 0xA0030;
constexpr DWORD kGetServerInfo = 0xA0006;
// Answered in a block of 840 bytes, against 668 for kGetServerInfo; ServerVersion chooses between
// them.
constexpr DWORD kGetServerInfoEx = 0xA0036;
// Bytes sent when no key goes along; with a key the whole AgentConnectRequest is sent.
constexpr DWORD kAgentConnectShort = 130;

std::string NameOf(const structServerName& server) {
  return std::string(platform::fieldText(std::span<const char>(server.szServerName)));
}

std::string ComputerName() {
  auto name = platform::computerName();
  return name ? *name : std::string();
}

// Takes the first 16 bytes of the address list as one text, bounded in case no zero ends it. A
// failed lookup and an empty list both give an empty text, which callers must not take for an
// address.
std::string FirstAddress(const std::string& host) {
  char addresses[80] = {};
  DWORD count = 0;
  if (DUDU_GetComputerIP(host.c_str(), addresses, &count) != 0 || count == 0) return {};
  return std::string(addresses, ::strnlen(addresses, 16));
}

// Best effort: a home or RPC key that cannot be opened means nothing is deleted, and no caller is
// told.
void DeleteRpcSubkey(const std::string& server) {
  auto home = OpenHomeKey();
  if (!home) return;
  auto rpc = home->createSubkey(std::u16string_view(u"RPC"));
  if (rpc) (void)rpc->key.deleteTree(std::string_view(server));
}

// Server SRV of type 2 in domain D gives InformationServer\D\SRV-2, so equal names of different
// types have separate keys.
std::string ServerKeyPath(std::string_view domain, const structServerName& server) {
  return "InformationServer\\" + std::string(domain) + "\\" + NameOf(server) + "-" +
         std::to_string(server.ServerType);
}

// The server id made for a server that reported none: the time, then the name's first bytes.
void MakeServerId(BYTE id[16], const structServerName& server) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           platform::clock().now().time_since_epoch())
                           .count();
  const DWORD time = static_cast<DWORD>(seconds);
  std::memcpy(id, &time, 4);
  std::memcpy(id + 4, server.szServerName, 12);
  // The first byte of the time can be zero; forcing it to 1 also guarantees that the id is not all
  // zeros, which IsMemberNS takes as no id reported.
  if (id[0] == 0) id[0] = 1;
}

// The hot-fix lock: the description file is written only by whoever takes it at once.
std::mutex g_hotFixLock;

// The number after the last "." of a version text (0 when none).
DWORD BuildOf(std::string_view version) {
  // "5.58.1060" gives 1060, a text without a dot is read from its start, and reading stops at the
  // first character that is not a digit, so "12b" gives 12.
  const auto dot = version.rfind('.');
  const std::string_view tail = dot == std::string_view::npos ? version : version.substr(dot + 1);
  DWORD build = 0;
  for (char c : tail) {
    if (c < '0' || c > '9') break;
    build = build * 10 + static_cast<DWORD>(c - '0');
  }
  return build;
}

// The hot fix's build: the version text in the sidecar "<file>.ver" of the hot fix's RPC server
// library (the first line, "major.minor.build"); empty when there is none.
std::string HotFixVersion() {
  const std::string home = common_exports::HomeDirectory();
  if (home.empty()) return {};
  std::ifstream file(home + "/Hotfix/32bit/GdRpcSrv.dll.ver");
  std::string line;
  // An empty result turns the hot-fix selection off in RpcAgentConnect.
  if (!file || !std::getline(file, line)) return {};
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

// Asks the server itself and takes the text at offset 24 of its answer, at most 64 characters. A
// server for which NSKeyFromIS finds a key gets the longer request. A failed connection or call
// gives an empty text, which BuildOf turns into 0, so that server is not selected for a hot fix.
std::string ServerVersion(const structServerName& server) {
  const bool newer = common_exports::NSKeyFromIS(NameOf(server)).ok();
  std::vector<BYTE> block(newer ? 840 : 668, 0);
  CConnectClient connection;
  if (connection.InitConnection(NameOf(server).c_str(), server.ServerType, true) != err::kSuccess)
    return {};
  if (connection.IO(newer ? kGetServerInfoEx : kGetServerInfo, block.data(),
                    static_cast<DWORD>(block.size())) != err::kSuccess)
    return {};
  return std::string(reinterpret_cast<const char*>(block.data()) + 24,
                     ::strnlen(reinterpret_cast<const char*>(block.data()) + 24, 64));
}

}  // namespace

// Zero means the server was found in a domain. The -1 during a move is no lookup result, so
// callers must not read it as "not registered".
DWORD CRpcServerThread::IsMember(const structServerName& server) {
  if (s_agentMoving) {
    IsTrace(platform::kTraceLevelInfo, "CRpcServerThread::IsMember Agent moving");
    return static_cast<DWORD>(-1);
  }
  return g_DataMan->IS().FindServerDomain(server, nullptr);
}

// Checks a report that carries an address by id and name, then sends the id to a Windows server
// and records it. Once CheckNSServerName has succeeded, a later failure is only traced and the
// check's own result is returned, so membership does not depend on reaching the server.
DWORD CRpcServerThread::IsMemberNS(ServerReportRecord& record, DWORD* renamed) {
  *renamed = 0;
  if (record.addressText[0] == 0) {
    IsTrace(platform::kTraceLevelInfo, "CRpcServerThread::IsMemberNS(): normal status");
    return IsMember(record.server);
  }
  if (s_agentMoving) {
    IsTrace(platform::kTraceLevelInfo, "CRpcServerThread::IsMemberNS Agent moving");
    return static_cast<DWORD>(-1);
  }
  BYTE id[16];
  std::memcpy(id, record.serverId, sizeof(id));
  // A server that reported no id gets a made one, and the same 16 bytes are used below for the
  // check, the server and the registry.
  if (std::all_of(id, id + 16, [](BYTE b) { return b == 0; })) MakeServerId(id, record.server);
  const std::string reported = NameOf(record.server);
  char domain[52] = {};
  const DWORD result = g_DataMan->IS().CheckNSServerName(&record.server, id, reported.c_str(),
                                                         domain, renamed, nullptr, nullptr,
                                                         nullptr);
  if (result != err::kSuccess) return result;
  std::memset(record.domain, 0, sizeof(record.domain));
  std::memcpy(record.domain, domain, ::strnlen(domain, 51));
  if (record.server.ServerType != kServerTypeWindows) return result;

  // CheckNSServerName was given record.server by address, so the name is read afresh instead of
  // reusing reported.
  const std::string name = NameOf(record.server);
  CConnectClient connection;
  const DWORD opened = connection.InitConnection(name.c_str(), kServerTypeWindows, false);
  if (opened != err::kSuccess) {
    IsTrace(platform::kTraceLevelError,
          "CRpcServerThread::IsMemberNS(%s): RPCFN_SetComputerName InitConnection= %u", name,
          opened);
    return result;
  }
  // Laid out as a 4-byte renamed flag, the 16-byte id and a 52-byte name: 4 + 16 + 52 = 72. At
  // most 51 name bytes are copied, which leaves a terminating zero.
  BYTE block[72] = {};
  const DWORD flag = *renamed != 0 ? 1 : 0;
  std::memcpy(block, &flag, 4);
  std::memcpy(block + 4, id, 16);
  std::memcpy(block + 20, record.server.szServerName, ::strnlen(record.server.szServerName, 51));
  const DWORD sent = connection.IO(kSetComputerName, block, sizeof(block));
  if (sent != err::kSuccess) {
    IsTrace(platform::kTraceLevelError,
          "CRpcServerThread::IsMemberNS(%s): RPCFN_SetComputerName IO= %u", name, sent);
    return result;
  }
  // Reached only after the server has accepted the id. The preset error is what gets traced if a
  // key cannot be opened.
  DWORD written = err::kPathNotFound;
  if (auto home = OpenHomeKey()) {
    if (auto key = home->createSubkey(ServerKeyPath(record.domain, record.server))) {
      written = key->key.setValue(std::u16string_view(u"NS_ID"), platform::kRegBinary, id, 16).code();
    }
  }
  IsTrace(platform::kTraceLevelInfo, "CRpcServerThread::IsMemberNS(%s): write NS_ID registry key =%d",
        name, written);
  return result;
}

// Opens a connection, fills the request in the shape the server type needs and returns the result
// of the connect call. Windows servers get wide name and address texts and, with withKey, this
// server's own key; other types get a raw socket address at the start and the address text at 98.
// packKey is separate: it is set on the connection for this one call.
DWORD CRpcServerThread::SendAgentConnect(const structServerName& server, const char* packKey,
                                         bool withKey) {
  const std::string name = NameOf(server);
  CConnectClient connection;
  DWORD result = connection.InitConnection(name.c_str(), server.ServerType, false);
  if (result != err::kSuccess) return result;
  AgentConnectRequest request{};
  DWORD length = kAgentConnectShort;
  const std::string own = g_DataMan->OwnAddressText();
  if (server.ServerType == kServerTypeWindows) {
    (void)platform::copyToField(std::span<char16_t>(request.agentName, 48),
                                platform::toUtf16(ComputerName()));
    (void)platform::copyToField(std::span<char16_t>(request.agentAddress, 15),
                                platform::toUtf16(own));
    if (withKey) {
      auto key = common_exports::LocalISKey();
      if (!key) {
        IsTrace(platform::kTraceLevelError,
              "CRpcServerThread::TestNormalServer, Failed to Get IS GUID");
        // Without its own key the connect is not sent at all, rather than sent in the short form.
        return key.code();
      }
      // The scan server deciphers the key on arrival: it travels in the cipher's block form (a
      // plain key would only pass as long as its text did not begin like a block).
      char block[common::kBareCryptTextSize] = {};
      (void)common::EncryptStringA(key->c_str(), block);
      std::memcpy(request.keyText, block, ::strnlen(block, sizeof(request.keyText) - 1));
      ::explicit_bzero(block, sizeof(block));
      length = sizeof(request);
    }
  } else {
    auto* bytes = reinterpret_cast<BYTE*>(&request);
    if (server.ServerType == kServerTypeOtherOsSpx) {
      const IpxAddress ipx = g_DataMan->OwnIpxAddress();
      std::memcpy(bytes, ipx.Bytes, sizeof(ipx.Bytes));
    } else {
      const SocketAddressIn tcp = g_DataMan->OwnTcpAddress();
      std::memcpy(bytes, &tcp, sizeof(tcp));
    }
    // At most 15 bytes, ending at 113, so the zeroed request keeps a terminator within the 130
    // bytes sent.
    std::memcpy(bytes + 98, own.data(), std::min<std::size_t>(own.size(), 15));
  }
  BYTE keyCopy[128] = {};
  if (packKey != nullptr) {
    // The copy stops at 127 bytes, so the zeroed 128-byte buffer stays terminated.
    std::memcpy(keyCopy, packKey, ::strnlen(packKey, 127));
    connection.SetServerGuid(keyCopy);
  }
  result = connection.IO(kAgentConnect, reinterpret_cast<BYTE*>(&request), length);
  // The key is taken off the connection before keyCopy is wiped, so the connection is not left set
  // to a cleared buffer.
  if (packKey != nullptr) connection.ResetServerGuid();
  std::memset(keyCopy, 0, sizeof(keyCopy));
  std::memset(request.keyText, 0, sizeof(request.keyText));
  IsTrace(platform::kTraceLevelInfo,
        "CRpcServerThread::TestNormalServer. AgentConnect Name[%s] Address[%s], dwRet[%ld]", name,
        own, result);
  return result;
}

// Removes the server from the store and tells the consoles which server left which domain. The
// broadcast goes out even if the removal failed, whose code is only traced.
void CRpcServerThread::DropServer(const structServerName& server) {
  char domain[52] = {};
  // The domain must be looked up before the removal, since afterwards the store could no longer
  // name it.
  const bool found = g_DataMan->IS().FindServerDomain(server, domain) == err::kSuccess;
  const DWORD removed = g_DataMan->IS().RemoveServer(server);
  IsTrace(platform::kTraceLevelInfo, "CRpcServerThread::TestNormalServer DelServerFromDomain [%ld]",
        removed);
  if (!found) return;
  nodelink::structCommandHeader header{};
  header.CheckID = nodelink::CMD_CHECK_ID;
  header.Command = protocol::CMD_EVENT_BACK_DELETE_SERVER;
  // The domain name travels in a second server record, using its name field, so the package is the
  // header and two records of equal size.
  structServerName domainBlock{};
  std::memcpy(domainBlock.szServerName, domain, ::strnlen(domain, 51));
  std::vector<BYTE> package(sizeof(header) + 2 * sizeof(structServerName));
  std::memcpy(package.data(), &header, sizeof(header));
  std::memcpy(package.data() + sizeof(header), &server, sizeof(server));
  std::memcpy(package.data() + sizeof(header) + sizeof(server), &domainBlock, sizeof(domainBlock));
  const DWORD sent = BroadcastData(package.data(), static_cast<DWORD>(package.size()));
  IsTrace(platform::kTraceLevelInfo,
        "CRpcServerThread::TestNormalServer BroadcastData(CMD_EVENT_BACK_DELETE_SERVER)=[%d]. "
        "Server=[%s][%s]",
        sent, NameOf(server), domain);
}

namespace {

// A server registered under another name of this computer is renamed to the computer's name.
void ApplyIdenticalAddressRule(structServerName& server) {
  const std::string computer = ComputerName();
  const std::string name = NameOf(server);
  if (computer.empty() || platform::equalsNoCase(computer, name)) return;
  const std::string own = FirstAddress(computer);
  // The check for an empty address matters: two failed lookups would compare equal and rename a
  // server that is not this computer.
  if (own.empty() || own != FirstAddress(name)) return;
  IsTrace(platform::kTraceLevelInfo,
        "CRpcServerThread::TestNormalServer IS and NS have identical address");
  if (auto home = OpenHomeKey()) {
    if (auto rpc = home->createSubkey(std::u16string_view(u"RPC"))) {
      (void)rpc->key.deleteTree(std::string_view(name));
      (void)rpc->key.createSubkey(std::string_view(computer));
      IsTrace(platform::kTraceLevelInfo, "CRpcServerThread::TestNormalServer update key [RPC]");
    }
  }
  char domain[52] = {};
  if (g_DataMan->IS().FindServerDomain(server, domain) == err::kSuccess) {
    // Only the name is replaced. The field is cleared first, so no tail of a longer old name
    // remains, and at most 32 bytes are copied.
    structServerName renamed = server;
    std::memset(renamed.szServerName, 0, sizeof(renamed.szServerName));
    std::memcpy(renamed.szServerName, computer.data(), std::min<std::size_t>(computer.size(), 32));
    // The server keeps what the store holds for it under its new name: its pairing key above all,
    // without which it could no longer be reached.
    const std::string domainPath = InformationServerKeyPath() + "\\" + domain;
    (void)CRegUtil::CopyKey(domainPath, ServerKeyName(server), domainPath, ServerKeyName(renamed));
    (void)g_DataMan->IS().RemoveServer(server);
    // Makes sure the key under the new name exists even if the copy above produced nothing.
    if (auto home = OpenHomeKey()) (void)home->createSubkey(ServerKeyPath(domain, renamed));
    IsTrace(platform::kTraceLevelInfo,
          "CRpcServerThread::TestNormalServer update key [InformationServer]");
  }
  // The caller's record takes the new name even when the store did not know the server, so the
  // connect that follows uses it.
  std::memset(server.szServerName, 0, sizeof(server.szServerName));
  std::memcpy(server.szServerName, computer.data(), std::min<std::size_t>(computer.size(), 32));
}

}  // namespace

DWORD CRpcServerThread::TestNormalServer(structServerName& server) {
  // Terminates the name before any code below reads it as text.
  server.szServerName[51] = 0;
  ApplyIdenticalAddressRule(server);
  const std::string name = NameOf(server);
  const bool windows = server.ServerType == kServerTypeWindows;
  // The key goes along only to a Windows server for which a key is found; others get the short
  // request.
  const bool withKey = windows && common_exports::NSKeyFromIS(name).ok();
  const DWORD result = SendAgentConnect(server, nullptr, withKey);
  if (windows && result != err::kSuccess) DeleteRpcSubkey(name);
  IsTrace(platform::kTraceLevelInfo, "CRpcServerThread::TestNormalServer Server Name[%s], dwRet[%ld]",
        name, result);
  // The two refusal codes remove the server. For other results a non-Windows server has the code
  // stored as its dead flag, success included, which RpcAgentConnect reads back on a later pass.
  if (result == kServerClaimedByAnother || result == kServerRefusedAgent) {
    DropServer(server);
  } else if (!windows) {
    (void)g_DataMan->NW().SetDeadFlag(name.c_str(), result);
  }
  return result;
}

// Tests a server with the pairing key from its own report. Non-Windows servers are sent neither
// that key nor this server's own.
DWORD CRpcServerThread::TestNormalServerEx(ServerReportRecordEx& record) {
  structServerName server{};
  std::memcpy(server.szServerName, record.serverName, 51);
  server.ServerType = record.serverType;
  ApplyIdenticalAddressRule(server);
  // Writes the name back, so the caller sees a rename made by the address rule.
  std::memcpy(record.serverName, server.szServerName, 52);
  const std::string name = NameOf(server);
  const bool windows = server.ServerType == kServerTypeWindows;
  char key[129] = {};
  std::memcpy(key, record.guid, 128);
  DWORD result = SendAgentConnect(server, windows ? key : nullptr, windows);
  std::memset(key, 0, sizeof(key));
  // A Windows or other server's kInvalidParameter is handed on as a pairing-key error. The change
  // comes before the branches below, which treat it like any other failure.
  if (result == err::kInvalidParameter) {
    IsTrace(platform::kTraceLevelError, "CRpcServerThread::TestNormalServerEx failed, dwRet=%d.",
          result);
    result = err::kProductBadPairingKey;
  }
  IsTrace(platform::kTraceLevelInfo, "CRpcServerThread::TestNormalServer Server Name[%s], dwRet[%ld]",
        name, result);
  if (result == kServerClaimedByAnother || result == kServerRefusedAgent) {
    DropServer(server);
  } else if (result != err::kSuccess) {
    if (windows) DeleteRpcSubkey(name);
    else (void)g_DataMan->NW().SetDeadFlag(name.c_str(), result);
  }
  return result;
}

DWORD CRpcServerThread::TestNormalServer(const structServerName& server) {
  // Works on a copy, so a rename by the address rule does not reach this caller's record.
  structServerName copy = server;
  return TestNormalServer(copy);
}

DWORD CRpcServerThread::TestNormalServerEx(const structServerNameKey& server) {
  ServerReportRecordEx record{};
  std::memcpy(record.serverName, server.szServerName, 52);
  std::memcpy(record.guid, server.szNSKey, 128);
  record.serverType = server.ServerType;
  const DWORD result = TestNormalServerEx(record);
  // The record held a copy of the pairing key and is wiped before it goes out of scope.
  std::memset(record.guid, 0, sizeof(record.guid));
  return result;
}

// Makes one pass over the stored servers. Mode 0 tests each of them; any other mode first asks for
// a status and skips the test when it is 0. Only mode 1 can select servers for the hot fix.
void CRpcServerThread::RpcAgentConnect(DWORD deadFlagMode) {
  // A value missing from the registry is written there with its default, so later passes find it.
  DWORD period = 30;
  DWORD autoUpdate = 0;
  if (auto home = OpenHomeKey()) {
    if (auto value = home->dwordValue(std::u16string_view(u"AutoUpdateNSTime"))) {
      period = *value;
    } else {
      (void)home->setDword(std::u16string_view(u"AutoUpdateNSTime"), 30);
    }
    if (auto value = home->dwordValue(std::u16string_view(u"AutoUpdateNS"))) {
      autoUpdate = *value;
    } else {
      (void)home->setDword(std::u16string_view(u"AutoUpdateNS"), 0);
    }
  }
  // The lower bound also keeps the remainder below from dividing by zero.
  period = std::max<DWORD>(period, 2);
  // With a period of 30 the counter returns to 0 on each 30th call, and only such a pass selects
  // servers.
  m_passCounter = (m_passCounter + 1) % period;
  const std::string hotFixVersion = autoUpdate == 1 ? HotFixVersion() : std::string();
  const bool selecting = !hotFixVersion.empty() && m_passCounter == 0;

  DWORD count = 0;
  // The first call, without a buffer, only asks for the number of servers; the second fills the
  // list.
  if (g_DataMan->IS().GetAllServer(nullptr, &count) != err::kSuccess) count = 0;
  std::vector<structServerName> servers;
  try {
    servers.resize(count);
  } catch (const std::bad_alloc&) {
    IsTrace(platform::kTraceLevelError, "CRpcServerThread::RpcAgentConnect GetAllServer Out-of_Memory");
    return;
  }
  if (count != 0 && g_DataMan->IS().GetAllServer(servers.data(), &count) != err::kSuccess) return;
  // The store may hold fewer servers by the second call, so the unused records at the end are cut
  // off.
  servers.resize(std::min<std::size_t>(servers.size(), count));

  std::string selected;
  for (structServerName& server : servers) {
    // The stop request is checked between servers, because each test may wait on the network.
    if (IsTerminate(0)) break;
    const std::string name = NameOf(server);
    // Starts as "test it", which also covers server types that neither branch below handles and a
    // dead flag that cannot be read.
    DWORD status = 1;
    if (deadFlagMode == 0) {
      status = 1;
    } else if (server.ServerType == kServerTypeWindows) {
      status = static_cast<DWORD>(CGdRpcClient::GetRpcServerStatus(name.c_str()));
    } else if (server.ServerType == kServerTypeOtherOsSpx ||
               server.ServerType == kServerTypeOtherOsTcp) {
      if (g_DataMan->NW().GetDeadFlag(name.c_str(), server.ServerType, &status) != err::kSuccess)
        status = 1;
    }
    DWORD tested = status;
    if (status != 0) {
      tested = TestNormalServer(server);
      // A server that failed but was not dropped is handed to AddServer; if that returns false,
      // the rest of the pass is given up.
      if (tested != err::kSuccess && tested != kServerClaimedByAnother &&
          tested != kServerRefusedAgent && !AddServer(server))
        break;
    }
    if (deadFlagMode == 1 && (status == 0 || tested == 0) && selecting) {
      const DWORD own = BuildOf(ServerVersion(server));
      const DWORD fix = BuildOf(hotFixVersion);
      // Build 0 means the version is unknown, and 1000 is left out explicitly. With own 1050 and
      // fix 1060 the server is added as its name and a comma, so the finished list ends with a
      // comma.
      if (own != 0 && fix != 0 && own != 1000 && own < fix) selected += name + ",";
    }
  }
  if (!selected.empty()) {
    // Does not wait: if another thread holds the lock, this pass drops its list.
    std::unique_lock lock(g_hotFixLock, std::try_to_lock);
    if (lock.owns_lock()) {
      const auto file = common_exports::ProgramFolder() / "HotFix" / "HotFix.ini";
      (void)platform::ini::writeString(file, "COMMON", "Server", selected);
      (void)platform::ini::writeString(file, "COMMON", "Read", "0");
    }
  }
  IsTrace(platform::kTraceLevelInfo, "CRpcServerThread::RpcAgentConnect Stop");
}

// Returns 0 without changing anything when the old RPC is already disabled or still in use; only
// otherwise does it disable it and return that call's result.
DWORD CRpcServerThread::CheckOldRpc() {
  if (common_exports::IsOldRpcDisabled() || common_exports::IsOldRpcUsed()) {
    IsTrace(platform::kTraceLevelInfo, "CRpcServerThread::CheckOldRpc old RPC %s",
          common_exports::IsOldRpcDisabled() ? "disabled" : "in use");
    return 0;
  }
  return common_exports::DisableOldRpc();
}

DWORD SendFile(const std::string& server, const std::u16string& destination,
               const std::string& localPath) {
  CGdRpcClient client;
  // A failed binding's code is returned unchanged, so the caller sees it in the same value as an
  // error of the call itself.
  if (const INT bound = client.CreateBinding(server.c_str(), 0, 0); bound != 0)
    return static_cast<DWORD>(bound);
  // Two path fields of 520 bytes each, 260 UTF-16 units, of which at most 259 are filled so that
  // the last stays zero. The block carries only the two paths, not the file's contents.
  std::vector<BYTE> block(1040, 0);
  (void)platform::copyToField(std::span<char16_t>(reinterpret_cast<char16_t*>(block.data()), 259),
                              destination);
  (void)platform::copyToField(
      std::span<char16_t>(reinterpret_cast<char16_t*>(block.data() + 520), 259),
      platform::toUtf16(localPath));
  return client.IO(0x20012, block.data(), static_cast<DWORD>(block.size()));
}

}  // namespace vg::infohub
