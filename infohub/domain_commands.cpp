// Group 0x1000: the tree of domains and scan servers, and what one scan server knows about itself
// and its filers. Tree changes go to the domain and server store and are pushed to the other
// consoles; questions about one server are relayed to it through the requesting console's context.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <functional>
#include <vector>

#include "common/crypt_text.h"
#include "infohub/common_exports.h"
#include "infohub/console_registry.h"
#include "infohub/data/data_manager.h"
#include "infohub/data/record_converters.h"
#include "infohub/request_object.h"
#include "infohub/server_connection.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "protocol/console_events.h"
#include "protocol/is_commands.h"
#include "protocol/server_info_records.h"

namespace vg::infohub {
namespace {

using nodelink::kHeaderSize;
namespace cmd = protocol;

// Code and block size go together: this question is relayed with 668 bytes, kServerInfoExCode with
// 840. CMD_GET_SERVER_INFO_EX picks one of the two pairs by server type and generation.
constexpr DWORD kServerInfoCode = 0xA0006;
constexpr DWORD kServerInfoExCode = 0xA0036;
constexpr DWORD kServerInfoBytes = 668;
constexpr DWORD kServerInfoExBytes = 840;
constexpr DWORD kDomainPairBytes = 180;
// The account block of the extended add commands: user as 128 wide characters at 0, encrypted
// password as 128 wide characters at 256, key text in 128 bytes at 512, which gives 512 + 128 =
// 640.
constexpr DWORD kExtendedServerBytes = 640;
constexpr DWORD kKeyTextOffset = 512;
constexpr DWORD kKeyTextBytes = 128;
constexpr DWORD kFilerInfoBytes = 1136;
constexpr DWORD kFilerStatusBytes = 520;
constexpr DWORD kHostIpListBytes = 880;
// Put over whatever port the console sent with CMD_ADD_SERVER_BY_ADDRESS_PROTO.
constexpr DWORD kDefaultOtherOsPort = 9921;
// The one relay error that CMD_GET_C_MODE_FILER_STATUS turns into success.
constexpr DWORD kBufferTooSmall = 111;

// structFilerInfo: filer name (257 wide), logon domain (53), user (129), password (129).
constexpr std::size_t kFilerDomainOffset = 514;
// The offsets count bytes, two per character: the name takes 257 * 2 = 514, the domain 53 * 2 =
// 106, so the user starts at 620. The user's 258 bytes lead to the password at 878, and the
// password's 258 end at 1136, which is kFilerInfoBytes.
constexpr std::size_t kFilerUserOffset = 620;
constexpr std::size_t kFilerPasswordOffset = 878;
// HostIPList: address count at 516, then up to ten 36-byte slots from 524 (the tenth cut at 880).
constexpr std::size_t kHostIpCountOffset = 516;
constexpr std::size_t kHostIpSlotsOffset = 524;
// Nine whole slots end at 524 + 9 * 36 = 848, which leaves 32 bytes of the 880 for the tenth.
constexpr std::size_t kHostIpSlotBytes = 36;

// The domain-pair record: source (or old name) in 52 bytes, destination (or new name) in 128.
struct DomainPair {
  char szFirst[52];
  // Wider than a domain name can be in a server record: DomainRecord takes at most 51 bytes of it.
  char szSecond[128];
};
// RetrieveData fills the struct as raw bytes, so its size has to equal the wire record: 52 + 128 =
// 180.
static_assert(sizeof(DomainPair) == kDomainPairBytes);

// A field filled to its last byte has no terminator, so the search for the end stops at `size` and
// the whole field becomes the text.
std::string Name(const char* field, std::size_t size) {
  return std::string(field, ::strnlen(field, size));
}
std::string ServerText(const structServerName& record) {
  return Name(record.szServerName, sizeof(record.szServerName));
}

// Turns a bare domain name into the record the store takes. The rest of the record stays zero, and
// a name of 60 bytes is cut to 51.
structServerName DomainRecord(const char* name, std::size_t size) {
  structServerName record{};
  std::memcpy(record.szServerName, name, std::min(::strnlen(name, size), std::size_t{51}));
  return record;
}

// Copies through memcpy, since a byte block need not be aligned for char16_t. Without a zero
// character, find gives npos and all `chars` characters are kept. The caller must make sure that
// offset + 2 * chars stays within the block.
std::u16string WideField(const BYTE* block, std::size_t offset, std::size_t chars) {
  std::u16string text(chars, u'\0');
  std::memcpy(text.data(), block + offset, chars * sizeof(char16_t));
  return text.substr(0, text.find(u'\0'));
}

std::string TextField(const BYTE* block, std::size_t offset, std::size_t size) {
  return Name(reinterpret_cast<const char*>(block + offset), size);
}

}  // namespace

// Runs one command of the group. A case reads its records from the request, asks the store or
// relays the question to the server, traces the result and builds the reply. A handled command
// returns 1 even when the store or the server refused it, because the error travels in the reply.
DWORD CReqObject::DoDomain(structCommandHeader header) {
  const DWORD command = header.Command;
  // Every command of the group belongs to a console session.
  CConsoleInfo* console = FindSession(header);
  // The relays below dereference `console`, so this return has to come before them.
  if (console == nullptr) {
    return static_cast<DWORD>(
        ReplyError(command, err::kProductConsoleNotRegistered, nullptr));
  }
  // Shared by the RetrieveData calls of a case, which take the records one after another from
  // behind the header. The order of those calls is therefore the order of records in the request
  // and must not be changed.
  DWORD position = kHeaderSize;
  // Handed to BroadcastInfo together with the request's callback port whenever an event is pushed.
  // A failed lookup does not stop the command.
  std::string peer;
  (void)GetPeerAddress(&peer);
  // The event the other consoles receive: the request as received, its header rewritten.
  auto pushRequest = [&](DWORD eventCode, const std::function<void(std::vector<BYTE>&)>& scrub) {
    // Works on a copy, so that `scrub` can blank parts of the event while m_pRequest keeps the
    // bytes as received.
    std::vector<BYTE> package(m_pRequest, m_pRequest + m_dwRequestLength);
    if (scrub) scrub(package);
    (void)BroadcastInfo(eventCode, peer, header.CallbackPort, package.data(),
                        static_cast<DWORD>(package.size()));
  };
  // Without `data`, the trace gets just the server, the command and the result. Cases whose block
  // holds logon texts can use that form after calling RelayCommand themselves.
  auto traced = [&](const char* server, DWORD result, const void* data = nullptr,
                    DWORD dataLength = 0) {
    TraceCommandResult(server, command, data, dataLength, static_cast<LONG>(result));
  };
  CInformationServer& store = g_DataMan->IS();

  // Relays the server record's question with a block of `size` bytes.
  auto relay = [&](const structServerName& server, DWORD code, BYTE* buffer, DWORD size) {
    // `buffer` is both question and answer: the server's reply is read from the same block. The
    // trace follows the call and so is given the block as the relay left it.
    const DWORD result = RelayCommand(*console, server, code, buffer, size);
    traced(ServerText(server).c_str(), result, buffer, size);
    return result;
  };
  // The server information answers: the pattern text at 4 formatted, padded to `size`.
  auto replyServerInfo = [&](DWORD result, std::vector<BYTE>& info, DWORD size) {
    if (result == err::kSuccess) {
      // Done on success only, as a failed relay leaves no version text to format; the console then
      // gets the error without a block.
      FormatBuildVersion(reinterpret_cast<char*>(info.data() + 4), 16);
      info.resize(size, 0);
      ReplyFormR(header, result, info.data(), size, false);
    } else {
      ReplyFormR(header, result, nullptr, 0, false);
    }
  };

  // Shared by the cases that address one server; they fill it from the request before using it.
  structServerName server{};
  switch (command) {
    case cmd::CMD_GET_ALL_DOMAINNAME: {
      DWORD count = 0;
      // A null list asks the store for the number of domains alone. The second call below then
      // fills a list of that size.
      DWORD result = store.GetAllDomainName(nullptr, &count);
      if (result != err::kSuccess) {
        SetReplyResult(command, result);
        traced(nullptr, result);
        return 1;
      }
      // A tree without domains is a success with a count of zero, unlike CMD_GET_ALL_SERVERNAME,
      // which answers a requested count of zero with an error.
      if (count == 0) {
        header.Count = 0;
        (void)AddEchoHeader(header, err::kSuccess);
        traced(nullptr, err::kSuccess);
        return 1;
      }
      // Has to come before the vector is sized and before the DWORD multiplication for the reply
      // data.
      if (!ReplyFits(count, sizeof(structServerName))) {
        SetReplyResult(command, err::kProductOutOfMemory);
        return 1;
      }
      std::vector<structServerName> domains(count);
      // Goes in as the room in the list and comes back as the number the store reports, which may
      // differ from `count` if the tree changed between the two calls.
      DWORD listed = count;
      result = store.GetAllDomainName(domains.data(), &listed);
      // Never announces more records than the list holds. With room for 5 and 3 reported, Count is
      // 3 although the data still spans 5 records; with 7 reported it is 5.
      header.Count = std::min(listed, count);
      (void)AddEchoHeader(header, result);
      (void)AddReplyData(domains.data(), count * static_cast<DWORD>(sizeof(structServerName)));
      traced(nullptr, result);
      return 1;
    }

    case cmd::CMD_GET_ALL_SERVERNAME: {
      structServerName domain{};
      if (!RetrieveData(command, &domain, sizeof(domain), &position, nullptr)) return 1;
      // The console states in the domain record how many servers it has room for, usually learnt
      // through CMD_GET_SERVER_NUMBER. This number sizes both the list and the reply data.
      const DWORD wanted = domain.dwServerCount;
      if (wanted == 0) {
        SetReplyResult(command, err::kProductEmptyList);
        return 1;
      }
      if (!ReplyFits(wanted, sizeof(structServerName))) {
        SetReplyResult(command, err::kProductOutOfMemory);
        return 1;
      }
      std::vector<structServerName> servers;
      // The size comes from the request, so a failed allocation is answered as an error instead of
      // leaving the handler as an exception.
      try {
        servers.resize(wanted);
      } catch (const std::bad_alloc&) {
        SetReplyResult(command, err::kProductOutOfMemory);
        return 1;
      }
      DWORD listed = wanted;
      const DWORD result = store.GetAllServerInDomain(domain, servers.data(), &listed);
      // Count tells how many records are valid; the data that follows keeps the size the console
      // asked for.
      header.Count = std::min(listed, wanted);
      (void)AddEchoHeader(header, result);
      (void)AddReplyData(servers.data(), wanted * static_cast<DWORD>(sizeof(structServerName)));
      traced(nullptr, result, &domain, sizeof(domain));
      return 1;
    }

    case cmd::CMD_GET_SERVER_INFO:
    case cmd::CMD_GET_SERVER_INFO_BY_TEST: {
      if (!RetrieveData(command, &server, sizeof(server), &position, nullptr)) return 1;
      std::vector<BYTE> info(kServerInfoBytes, 0);
      DWORD result = err::kSuccess;
      // The test variant first has the data manager test the server, and a failed test becomes the
      // answer without the question being relayed.
      if (command == cmd::CMD_GET_SERVER_INFO_BY_TEST) {
        result = g_DataMan->TestNormalServer(server);
      }
      if (result == err::kSuccess) result = relay(server, kServerInfoCode, info.data(), kServerInfoBytes);
      replyServerInfo(result, info, kServerInfoBytes);
      return 1;
    }

    case cmd::CMD_GET_DOMAIN_NUMBER: {
      DWORD count = 0;
      const DWORD result = store.GetAllDomainName(nullptr, &count);
      // A failed store call must not pass on a count, so the console sees zero next to the error.
      // The number travels in the header and no data follows.
      header.Count = result == err::kSuccess ? count : 0;
      (void)AddEchoHeader(header, result);
      traced(nullptr, result);
      return 1;
    }

    case cmd::CMD_GET_SERVER_NUMBER: {
      structServerName domain{};
      if (!RetrieveData(command, &domain, sizeof(domain), &position, nullptr)) return 1;
      DWORD count = 0;
      // As with the domains, a null list makes the store count without copying records.
      const DWORD result = store.GetAllServerInDomain(domain, nullptr, &count);
      header.Count = result == err::kSuccess ? count : 0;
      (void)AddEchoHeader(header, result);
      traced(nullptr, result, &domain, sizeof(domain));
      return 1;
    }

    case cmd::CMD_MOVE_SERVER: {
      DomainPair pair{};
      if (!RetrieveData(command, &server, sizeof(server), &position, nullptr) ||
          !RetrieveData(command, &pair, sizeof(pair), &position, nullptr)) {
        return 1;
      }
      const DWORD result =
          store.MoveServer(server, DomainRecord(pair.szFirst, sizeof(pair.szFirst)),
                           DomainRecord(pair.szSecond, sizeof(pair.szSecond)));
      traced(ServerText(server).c_str(), result);
      (void)AddEchoHeader(header, result);
      // Pushed after success only: the other consoles apply the event to their trees, and a
      // refused move has changed nothing.
      if (result == err::kSuccess) pushRequest(cmd::CMD_EVENT_BACK_MOVE_SERVER, nullptr);
      return 1;
    }

    case cmd::CMD_CREATE_DOMAIN:
    case cmd::CMD_DELETE_DOMAIN: {
      structServerName domain{};
      if (!RetrieveData(command, &domain, sizeof(domain), &position, nullptr)) return 1;
      // Create and delete share the request layout and differ in the store call and in the event,
      // so both choices hang on this flag.
      const bool create = command == cmd::CMD_CREATE_DOMAIN;
      const DWORD result = create ? store.CreateDomain(domain) : store.DeleteDomain(domain);
      traced(nullptr, result, &domain, sizeof(domain));
      (void)AddEchoHeader(header, result);
      if (result == err::kSuccess) {
        pushRequest(create ? cmd::CMD_EVENT_BACK_CREATE_DOMAIN : cmd::CMD_EVENT_BACK_DELETE_DOMAIN,
                    nullptr);
      }
      return 1;
    }

    case cmd::CMD_RENAME_DOMAIN: {
      DomainPair pair{};
      if (!RetrieveData(command, &pair, sizeof(pair), &position, nullptr)) return 1;
      const DWORD result =
          store.RenameDomain(DomainRecord(pair.szFirst, sizeof(pair.szFirst)),
                             DomainRecord(pair.szSecond, sizeof(pair.szSecond)));
      traced(nullptr, result, &pair, sizeof(pair));
      (void)AddEchoHeader(header, result);
      if (result == err::kSuccess) pushRequest(cmd::CMD_EVENT_BACK_RENAME_DOMAIN, nullptr);
      return 1;
    }

    case cmd::CMD_ADD_SERVER:
    case cmd::CMD_DELETE_SERVER: {
      structServerName domain{};
      if (!RetrieveData(command, &server, sizeof(server), &position, nullptr) ||
          !RetrieveData(command, &domain, sizeof(domain), &position, nullptr)) {
        return 1;
      }
      const bool add = command == cmd::CMD_ADD_SERVER;
      // The request carries the server first, but the store takes the domain first. Both are
      // structServerName, so swapped arguments would still compile.
      const DWORD result = add ? store.AddServerToDomain(domain, server, true, false, nullptr)
                               : store.DeleteServer(domain, server);
      traced(ServerText(server).c_str(), result, &domain, sizeof(domain));
      (void)AddEchoHeader(header, result);
      if (result == err::kSuccess) {
        pushRequest(add ? cmd::CMD_EVENT_BACK_ADD_SERVER : cmd::CMD_EVENT_BACK_DELETE_SERVER,
                    nullptr);
      }
      return 1;
    }

    case cmd::CMD_REMOVE_SERVER: {
      if (!RetrieveData(command, &server, sizeof(server), &position, nullptr)) return 1;
      char domainName[52] = {};
      // This request names no domain, so the store is asked for it. The name is needed twice, for
      // the deletion and for the event.
      DWORD result = store.FindServerDomain(server, domainName);
      const structServerName domain = DomainRecord(domainName, sizeof(domainName));
      // Skipped when no domain was found, so the lookup's error is what the console receives.
      if (result == err::kSuccess) result = store.DeleteServer(domain, server);
      traced(ServerText(server).c_str(), result);
      (void)AddEchoHeader(header, result);
      if (result == err::kSuccess) {
        // The other consoles get the payload of a delete: the server and its domain.
        std::vector<BYTE> package(kHeaderSize + 2 * sizeof(structServerName));
        // The request cannot be pushed as it is, because it holds the server record alone while
        // the delete event needs two records. The event is built from the original header, the
        // server and the domain found.
        std::memcpy(package.data(), m_pRequest, kHeaderSize);
        std::memcpy(package.data() + kHeaderSize, &server, sizeof(server));
        std::memcpy(package.data() + kHeaderSize + sizeof(server), &domain, sizeof(domain));
        structCommandHeader event{};
        std::memcpy(&event, package.data(), kHeaderSize);
        // The copied header still gives the length of the shorter request, so TotalSize has to be
        // raised to the new package size. The header is changed in a local struct and copied back,
        // which avoids casting the byte buffer.
        event.TotalSize = static_cast<DWORD>(package.size());
        std::memcpy(package.data(), &event, kHeaderSize);
        (void)BroadcastInfo(cmd::CMD_EVENT_BACK_DELETE_SERVER, peer, header.CallbackPort,
                            package.data(), static_cast<DWORD>(package.size()));
      }
      return 1;
    }

    case cmd::CMD_ADD_SERVER_BY_ADDRESS_PROTO: {
      structServerName domain{};
      structVglwAddress address{};
      if (!RetrieveData(command, &server, sizeof(server), &position, nullptr) ||
          !RetrieveData(command, &domain, sizeof(domain), &position, nullptr) ||
          !RetrieveData(command, &address, sizeof(address), &position, nullptr)) {
        return 1;
      }
      // Set after the address record has been read, since RetrieveData would overwrite it.
      address.dwPort = kDefaultOtherOsPort;
      const DWORD result = store.AddServerToDomain(domain, server, true, true, &address);
      traced(ServerText(server).c_str(), result);
      (void)AddEchoHeader(header, result);
      if (result == err::kSuccess) pushRequest(cmd::CMD_EVENT_BACK_ADD_SERVER, nullptr);
      return 1;
    }

    case cmd::CMD_SET_SERVER_ADDRESS_PROTO:
    case cmd::CMD_GET_SERVER_ADDRESS_PROTO: {
      structVglwAddress address{};
      if (!RetrieveData(command, &server, sizeof(server), &position, nullptr)) return 1;
      const std::string name = ServerText(server);
      DWORD result = err::kSuccess;
      // Both commands start with the server record, but the address follows it in the set request
      // only. The get command must not try to read one.
      if (command == cmd::CMD_SET_SERVER_ADDRESS_PROTO) {
        if (!RetrieveData(command, &address, sizeof(address), &position, nullptr)) return 1;
        result = g_DataMan->NW().SetServerAddrTCP(name.c_str(), &address);
        traced(name.c_str(), result);
        (void)AddEchoHeader(header, result);
        return 1;
      }
      // Answered from the local settings of the other-OS servers; the server itself is not asked.
      result = g_DataMan->NW().GetServerAddrTCP(name.c_str(), &address);
      traced(name.c_str(), result);
      ReplyFormV(header, result, &address, sizeof(address));
      return 1;
    }

    case cmd::CMD_SET_SERVER_IPX_ADDRESS:
    case cmd::CMD_GET_SERVER_IPX_ADDRESS: {
      IpxAddress address{};
      if (!RetrieveData(command, &server, sizeof(server), &position, nullptr)) return 1;
      const std::string name = ServerText(server);
      // Same course as the TCP address commands above, with the IPX record and its own store
      // calls.
      if (command == cmd::CMD_SET_SERVER_IPX_ADDRESS) {
        if (!RetrieveData(command, &address, sizeof(address), &position, nullptr)) return 1;
        const DWORD result = g_DataMan->NW().SetServerAddrIPX(name.c_str(), &address);
        traced(name.c_str(), result);
        (void)AddEchoHeader(header, result);
        return 1;
      }
      const DWORD result = g_DataMan->NW().GetServerAddrIPX(name.c_str(), &address);
      traced(name.c_str(), result);
      ReplyFormV(header, result, &address, sizeof(address));
      return 1;
    }

    case cmd::CMD_GET_FILER_INFO: {
      if (!RetrieveData(command, &server, sizeof(server), &position, nullptr)) return 1;
      // Zeroed, so that bytes the server does not fill reach the console as zero.
      std::vector<BYTE> filer(kFilerInfoBytes, 0);
      const DWORD result = relay(server, 0xA0018, filer.data(), kFilerInfoBytes);
      ReplyFormV(header, result, filer.data(), kFilerInfoBytes);
      return 1;
    }

    case cmd::CMD_SET_FILER_INFO:
    case cmd::CMD_CHANGE_FILER_LOGON_INFO:
    case cmd::CMD_ADD_FILER:
    case cmd::CMD_REMOVE_FILER: {
      std::vector<BYTE> filer(kFilerInfoBytes, 0);
      if (!RetrieveData(command, &server, sizeof(server), &position, nullptr) ||
          !RetrieveData(command, filer.data(), kFilerInfoBytes, &position, nullptr)) {
        return 1;
      }
      // The four commands send the same filer record and differ only in the code relayed. This
      // value stands for CMD_SET_FILER_INFO, which has no branch below.
      DWORD code = 0xA0019;
      if (command == cmd::CMD_CHANGE_FILER_LOGON_INFO) {
        code = 0xA0026;
        // The password is never written to the trace.
        const bool hasPassword = filer[kFilerPasswordOffset] != 0 || filer[kFilerPasswordOffset + 1] != 0;
        platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                              "CMD_CHANGE_FILER_LOGON_INFO: [%s] [%s] [%s] [%s]",
                              WideField(filer.data(), 0, 257),
                              WideField(filer.data(), kFilerDomainOffset, 53),
                              WideField(filer.data(), kFilerUserOffset, 129),
                              hasPassword ? "********" : "");
      } else if (command == cmd::CMD_ADD_FILER) {
        code = 0xA0027;
      } else if (command == cmd::CMD_REMOVE_FILER) {
        code = 0xA0028;
      }
      // Calls RelayCommand directly because the `relay` helper would hand the whole record,
      // password included, to the trace.
      const DWORD result = RelayCommand(*console, server, code, filer.data(), kFilerInfoBytes);
      // The command-result trace sees no logon texts either.
      traced(ServerText(server).c_str(), result);
      // Wipes the logon texts before the vector gives its memory back.
      std::fill(filer.begin(), filer.end(), BYTE{0});
      (void)AddEchoHeader(header, result);
      return 1;
    }

    case cmd::CMD_GET_OEM_TYPE:
    case cmd::CMD_GET_FILER_CFG: {
      if (!RetrieveData(command, &server, sizeof(server), &position, nullptr)) return 1;
      DWORD value = 0;
      const DWORD code = command == cmd::CMD_GET_OEM_TYPE ? 0xA0021 : 0xA002B;
      // The DWORD itself serves as the four-byte answer block, so its address and size are relayed
      // and no separate buffer is needed.
      const DWORD result = relay(server, code, reinterpret_cast<BYTE*>(&value), sizeof(value));
      ReplyFormV(header, result, &value, sizeof(value));
      return 1;
    }

    case cmd::CMD_GET_FILER_COUNT:
    case cmd::CMD_GET_FQDN_SUPPORT: {
      if (!RetrieveData(command, &server, sizeof(server), &position, nullptr)) return 1;
      DWORD value = 0;
      const DWORD code = command == cmd::CMD_GET_FILER_COUNT ? 0xA0024 : 0xA002D;
      const DWORD result = relay(server, code, reinterpret_cast<BYTE*>(&value), sizeof(value));
      // The answer goes out in the header's Count with no data behind it, unlike CMD_GET_OEM_TYPE
      // and CMD_GET_FILER_CFG, which send the value as data.
      header.Count = value;
      (void)AddEchoHeader(header, result);
      return 1;
    }

    case cmd::CMD_GET_FILER_STATUS: {
      std::vector<BYTE> status(kFilerStatusBytes, 0);
      if (!RetrieveData(command, &server, sizeof(server), &position, nullptr) ||
          !RetrieveData(command, status.data(), kFilerStatusBytes, &position, nullptr)) {
        return 1;
      }
      // The 520 bytes received from the console go out as the question and are then replaced by
      // the answer, which is sent back from the same block.
      const DWORD result = relay(server, 0xA0025, status.data(), kFilerStatusBytes);
      ReplyFormV(header, result, status.data(), kFilerStatusBytes);
      return 1;
    }

    case cmd::CMD_GET_ALL_FILER_INFO:
    case cmd::CMD_SET_ALL_FILER_INFO: {
      DWORD count = 0;
      if (!RetrieveData(command, &server, sizeof(server), &position, nullptr) ||
          !RetrieveData(command, &count, sizeof(count), &position, nullptr)) {
        return 1;
      }
      if (count == 0) {
        SetReplyResult(command, err::kProductEmptyList);
        return 1;
      }
      // Applies to the set command too, although its reply carries no records: the count comes
      // from the console and sizes the allocation in both directions.
      if (!ReplyFits(count, kFilerInfoBytes)) {
        SetReplyResult(command, err::kProductOutOfMemory);
        return 1;
      }
      // The product is a DWORD: 3 filers make 3408 bytes, but 3780782 would wrap around to 1056.
      // The count must therefore have passed ReplyFits first.
      const DWORD bytes = count * kFilerInfoBytes;
      std::vector<BYTE> filers;
      try {
        filers.assign(bytes, 0);
      } catch (const std::bad_alloc&) {
        SetReplyResult(command, err::kProductOutOfMemory);
        return 1;
      }
      if (command == cmd::CMD_SET_ALL_FILER_INFO) {
        // The count must match the records sent.
        if (!RetrieveData(command, filers.data(), bytes, &position, nullptr)) return 1;
        const DWORD result = RelayCommand(*console, server, 0xA002A, filers.data(), bytes);
        traced(ServerText(server).c_str(), result);
        // The records hold logon texts, so they are wiped once the server has them.
        std::fill(filers.begin(), filers.end(), BYTE{0});
        (void)AddEchoHeader(header, result);
        return 1;
      }
      // Relayed without the helper for the same reason as the set command: the trace gets the
      // result but not the records.
      const DWORD result = RelayCommand(*console, server, 0xA0029, filers.data(), bytes);
      traced(ServerText(server).c_str(), result);
      ReplyFormV(header, result, filers.data(), bytes);
      return 1;
    }

    case cmd::CMD_GET_SERVER_INFO_EX: {
      if (!RetrieveData(command, &server, sizeof(server), &position, nullptr)) return 1;
      std::vector<BYTE> info(kServerInfoExBytes, 0);
      // Stays the answer for a server type that no case below handles. Nothing is relayed then, so
      // the default branch has to write the trace itself.
      DWORD result = err::kProductServerTypeNotServed;
      switch (server.ServerType) {
        case kServerTypeWindows:
          // Older Windows servers get the basic question. Its answer fills 668 bytes of the
          // 840-byte block, and the remaining 172 stay zero.
          result = IsCurrentGeneration(server)
                       ? relay(server, kServerInfoExCode, info.data(), kServerInfoExBytes)
                       : relay(server, kServerInfoCode, info.data(), kServerInfoBytes);
          break;
        case kServerTypeOtherOsSpx:
        case kServerTypeOtherOsTcp:
          result = relay(server, kServerInfoCode, info.data(), kServerInfoBytes);
          break;
        default:
          traced(ServerText(server).c_str(), result);
          break;
      }
      if (result == err::kSuccess) {
        protocol::ServerInfoRecordEx record{};
        // The memcpy below reads a full record out of `info`, so the struct must match the 840
        // bytes of the block exactly.
        static_assert(sizeof(record) == kServerInfoExBytes);
        std::memcpy(&record, info.data(), sizeof(record));
        // Limits the search for the terminator to 20 bytes, as the texts come from the server and
        // may fill their fields.
        auto text = [](const char* field) { return Name(field, 20); };
        platform::tracePrintf(
            kTraceInfoHub, platform::kTraceLevelInfo,
            "CMD_GET_SERVER_INFO_EX, ServerName[%s] WinPlatform[%d] SpywareEngine[%s] "
            "SpywarePatternNumber[%s] SpywareActiveMonitorPattern[%s] RPE[%s] RPT[%s] QEN[%s] "
            "LanguageID[%d]",
            ServerText(server), static_cast<int>(record.WinPlatform), text(record.SpywareEngine),
            text(record.SpywarePatternNumber), text(record.SpywareActiveMonitorPattern),
            text(record.RPE), text(record.RPT), text(record.QEN),
            static_cast<int>(record.LanguageID));
      }
      // The console gets 840 bytes whichever question was asked, so it can read one layout for all
      // server types.
      replyServerInfo(result, info, kServerInfoExBytes);
      return 1;
    }

    case cmd::CMD_ADD_SERVER_EX:
    case cmd::CMD_ADD_SERVER_EXX: {
      structServerName domain{};
      std::vector<BYTE> extended(kExtendedServerBytes, 0);
      if (!RetrieveData(command, &server, sizeof(server), &position, nullptr) ||
          !RetrieveData(command, &domain, sizeof(domain), &position, nullptr) ||
          !RetrieveData(command, extended.data(), kExtendedServerBytes, &position, nullptr)) {
        return 1;
      }
      // EX and EXX read the same request and check the key in the same way; they part at the store
      // call and in the trace texts.
      const bool exx = command == cmd::CMD_ADD_SERVER_EXX;
      const char* label = exx ? "CMD_ADD_SERVER_EXX" : "CMD_ADD_SERVER_EX";
      const std::string name = ServerText(server);
      // Decides where the key comes from: an encrypted text sent by the console is decrypted, and
      // an empty one makes the server be asked with the account in the same block.
      std::string keyText = TextField(extended.data(), kKeyTextOffset, kKeyTextBytes);
      std::string key;
      if (keyText.empty()) {
        // No key given: read the server's own key from the server with the account.
        const std::u16string user = WideField(extended.data(), 0, 128);
        // The password arrives encrypted and is decrypted into a local buffer just before its one
        // use.
        std::u16string cipher = WideField(extended.data(), 256, 128);
        WCHAR password[common::kWidePlainSize] = {};
        (void)common::DecryptStringW(cipher.c_str(), password);
        auto remote = common_exports::RemoteNSKey(name, user, password);
        // Comes before the result is checked, so the plain password is gone on the failure path as
        // well.
        std::memset(password, 0, sizeof(password));
        if (!remote) {
          platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                                "CRpcServerThread::%s failed, since retrieve remote NS[%s] GUID "
                                "error[%d]",
                                label, name, static_cast<int>(remote.code()));
          SetReplyResult(command, remote.code());
          return 1;
        }
        key = *remote;
      } else {
        // DecryptStringA is given no buffer size, so the room is made here: at least 65 bytes for
        // short texts, and 129 for a key text that fills its 128-byte field.
        std::vector<char> plain(std::max<std::size_t>(keyText.size(), 64) + 1, 0);
        common::DecryptStringA(keyText.c_str(), plain.data());
        key = plain.data();
        std::fill(plain.begin(), plain.end(), '\0');
      }
      // Covers both sources, the key read from the server and the one decrypted from the request,
      // before anything is stored.
      if (!common_exports::IsValidKey(key)) {
        // The key is traced as asterisks, one per character, together with its length.
        platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                              "CRpcServerThread::%s failed, since NS[%s] GUID[%s] is invalid[%d]",
                              label, name, std::string(key.size(), '*'),
                              static_cast<int>(key.size()));
        SetReplyResult(command, err::kProductBadPairingKey);
        return 1;
      }
      structServerNameKey keyed{};
      std::memcpy(keyed.szServerName, server.szServerName, 51);
      // At most one byte less than the field is copied into the zeroed record, so the key stays
      // terminated even when it is cut.
      std::memcpy(keyed.szNSKey, key.data(), std::min(key.size(), sizeof(keyed.szNSKey) - 1));
      std::memcpy(&keyed.ServerType, &server.ServerType, 4);
      // From here on the key lives in `keyed` alone, which is wiped after the store call.
      std::fill(key.begin(), key.end(), '\0');
      platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                            exx ? "ReqObject::CMD_ADD_SERVER_EXX...AddServerToDomainExx Server[%s]"
                                : "ReqObject::CMD_ADD_SERVER_EX...AddServerToDomainEx Server[%s]",
                            name);
      const DWORD result = exx ? store.SaveServerToDomainEx(domain, keyed, true)
                               : store.AddServerToDomainEx(domain, keyed, true);
      std::memset(keyed.szNSKey, 0, sizeof(keyed.szNSKey));
      traced(name.c_str(), result);
      (void)AddEchoHeader(header, result);
      if (result == err::kSuccess) {
        // The consoles read only the server and domain records: the account and the key stay
        // here.
        pushRequest(cmd::CMD_EVENT_BACK_ADD_SERVER, [](std::vector<BYTE>& package) {
          // The request is laid out as header, server, domain and account block, so the account
          // block begins after two server records.
          const std::size_t from = kHeaderSize + 2 * sizeof(structServerName);
          // A package that ends before the account block has nothing to blank. The min below keeps
          // the fill within a package that ends inside it.
          if (package.size() > from) {
            std::fill(package.begin() + static_cast<std::ptrdiff_t>(from),
                      package.begin() +
                          static_cast<std::ptrdiff_t>(std::min(package.size(),
                                                               from + kExtendedServerBytes)),
                      BYTE{0});
          }
        });
      }
      // The user, the encrypted password and the key text are wiped at the end of the command,
      // whether or not the server was added.
      std::fill(extended.begin(), extended.end(), BYTE{0});
      return 1;
    }

    case cmd::CMD_SET_FILER_CFG: {
      DWORD value = 0;
      if (!RetrieveData(command, &server, sizeof(server), &position, nullptr) ||
          !RetrieveData(command, &value, sizeof(value), &position, nullptr)) {
        return 1;
      }
      const DWORD result = relay(server, 0xA002C, reinterpret_cast<BYTE*>(&value), sizeof(value));
      (void)AddEchoHeader(header, result);
      return 1;
    }

    case cmd::CMD_GET_HOST_IP_LIST: {
      std::vector<BYTE> list(kHostIpListBytes, 0);
      if (!RetrieveData(command, &server, sizeof(server), &position, nullptr) ||
          !RetrieveData(command, list.data(), kHostIpListBytes, &position, nullptr)) {
        return 1;
      }
      // The block received from the console is the question and is overwritten by the list.
      const DWORD result = relay(server, 0xA002E, list.data(), kHostIpListBytes);
      DWORD count = 0;
      std::memcpy(&count, list.data() + kHostIpCountOffset, sizeof(count));
      platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                            "Call RPC return [%d]. ipList.dwIPCount is [%d]",
                            static_cast<int>(result), static_cast<int>(count));
      // The count comes from the server, so the loop is capped at the ten slots the record has.
      for (DWORD slot = 0; slot < std::min<DWORD>(count, 10); ++slot) {
        const std::size_t offset = kHostIpSlotsOffset + slot * kHostIpSlotBytes;
        // A full slot is 18 wide characters. The last one starts at 524 + 9 * 36 = 848, where (880
        // - 848) / 2 = 16 characters remain; reading 18 would run past the block.
        const std::size_t chars = std::min<std::size_t>(18, (kHostIpListBytes - offset) / 2);
        platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo, "Find ip address [%s]",
                              WideField(list.data(), offset, chars));
      }
      // Empties the reply buffer first, so that the header added next stands at its start.
      m_pReply->length = 0;
      // The list is sent along with the result even when the relay failed. If either part cannot
      // be added, the failure is traced and the command still returns 1.
      if (!AddEchoHeader(header, result) || !AddReplyData(list.data(), kHostIpListBytes)) {
        platform::trace(kTraceInfoHub, platform::kTraceLevelError, "AddDataToBuffer fail!");
      }
      return 1;
    }

    case cmd::CMD_GET_C_MODE_FILER_STATUS: {
      // The console chooses how large the answer may be, and this size is used for the allocation,
      // the relay and the reply.
      DWORD size = 0;
      if (!RetrieveData(command, &server, sizeof(server), &position, nullptr) ||
          !RetrieveData(command, &size, sizeof(size), &position, nullptr)) {
        return 1;
      }
      std::vector<BYTE> status;
      // The size is tested before allocating. A refusal here and a failed allocation share one
      // error path.
      bool allocated = ReplyFits(1, size);
      if (allocated) {
        try {
          status.assign(size, 0);
        } catch (const std::bad_alloc&) {
          allocated = false;
        }
      }
      if (!allocated) {
        platform::trace(kTraceInfoHub, platform::kTraceLevelError,
                        "PRPCPARAM_ENG_GetCMODEFilerInfo malloc fails");
        SetReplyResult(command, err::kProductOutOfMemory);
        return 1;
      }
      // A size of zero is allowed and relays a null block.
      DWORD result = relay(server, 0xA002F, status.empty() ? nullptr : status.data(), size);
      // A block too small for the full answer is no failure for the console: it gets the bytes of
      // the size it asked for, with a success code.
      if (result == kBufferTooSmall) result = err::kSuccess;
      platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                            "CMD_GET_C_MODE_FILER_STATUS result is %d, CModeFilerinfo return Size "
                            "is %d",
                            static_cast<int>(result), static_cast<int>(size));
      ReplyFormV(header, result, status.data(), size);
      return 1;
    }

    default:
      return ReplyUnknownCommand(header);
  }
}

}  // namespace vg::infohub
