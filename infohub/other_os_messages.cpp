// The message handling of other-OS server connections.
#include "infohub/other_os_messages.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "infohub/data/data_manager.h"
#include "infohub/data/other_os_records.h"
#include "infohub/other_os_transfer.h"
#include "infohub/rpc_server_thread.h"
#include "nodelink/node_link.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/os/module.h"

namespace vg::infohub {
namespace {

// Turns one package of an other-OS server into alerts, event-backs or a transfer and returns the
// outcome its connection acts on. HandleOtherOsMessage chooses by the header's command. An alert
// goes through AlertMessage, which cuts the payload into blocks, widens their ANSI texts, fetches
// the category's message, lets the alert library build the text and hands it to RaiseAlert for the
// server's channels. Event-backs go through PassOn to the RPC server thread, and update, hot-fix
// and print requests go to the transfer functions. Request threads share the alert library's
// module, which a mutex guards, and g_DataMan.
constexpr DWORD kGetCategoryMessage = 0x3050D;
constexpr DWORD kGetChannel = 0x30511;
constexpr DWORD kSendMessageBox = 0x30517;
constexpr DWORD kSendMail = 0x30518;
constexpr DWORD kSendPrint = 0x30519;
constexpr DWORD kSendSnmp = 0x3051A;
constexpr DWORD kOnLine = 0x1F0014;
constexpr DWORD kIsMember = 0x1F0015;
constexpr DWORD kRemoteSetupStatus = 0x1F0030;
constexpr DWORD kAddServerToDomain = 0x1F0043;
// The package starts with a 98-byte name, and the domain is read from byte 98 on, up to byte 148,
// so both lie inside these 226 bytes.
constexpr std::size_t kAddServerToDomainSize = 226;
constexpr std::size_t kRemoteSetupStatusSize = 688;
// Counted in wide characters, not bytes: the builders are told 2048, while the channels get the
// buffer as 4096 bytes.
constexpr std::size_t kAlertTextCharacters = 2048;
constexpr std::size_t kServiceRecord = 96;
// A 48-character wide field at 0 (96 bytes) and a 260-character one at 96 (520 bytes): 96 + 520 =
// 616.
constexpr std::size_t kDenyWriteRecord = 616;

// The alert library's text builders, found by name in the library.
class TextBuilders {
 public:
  template <typename Function>
  Function Find(const char* name) {
    // Held over the check, the load and the lookup, so two request threads cannot both load the
    // library. A failed load leaves m_module empty, and the next call tries again.
    std::lock_guard lock(m_mutex);
    if (!m_module) {
      auto loaded = platform::loadModule("Notification");
      if (!loaded) return nullptr;
      m_module = *loaded;
    }
    // A missing entry gives null just as a missing library does, so a caller needs a single test
    // before the call.
    auto symbol = platform::moduleSymbol(*m_module, name);
    return symbol ? reinterpret_cast<Function>(*symbol) : nullptr;
  }

 private:
  std::mutex m_mutex;
  std::optional<platform::ModuleHandle> m_module;
};

// A local static is built at its first use, and the language makes that safe between threads, so
// the library is not touched until an alert or a print job needs it.
TextBuilders& Builders() {
  static TextBuilders builders;
  return builders;
}

// The blocks of a payload, taken in order and never past its end.
class BlockReader {
 public:
  // Keeps the pointer without copying, so the payload must outlive the reader.
  BlockReader(const BYTE* payload, DWORD length) : m_payload(payload), m_length(length) {}
  bool Take(void* out, std::size_t size) {
    // Compares with what is left instead of adding to the position, so a huge size cannot wrap
    // around. With a payload of 300 bytes the 224-byte sender block leaves 76, and a 96-byte
    // service record is refused. A refusal moves nothing and leaves the target as it was.
    if (size > m_length - m_position) {
      IsTrace(platform::kTraceLevelError,
              "CUtility::RetrieveDataFromBuffer size error [%ld]+[%ld] > %ld", m_position,
              static_cast<DWORD>(size), m_length);
      return false;
    }
    std::memcpy(out, m_payload + m_position, size);
    m_position += static_cast<DWORD>(size);
    return true;
  }

 private:
  const BYTE* m_payload;
  DWORD m_length;
  DWORD m_position = 0;
};

// Expects the name still in its ANSI form, with at least as many readable bytes as are copied. The
// last byte stays zero from the initialisation and ends a name that fills the field.
structServerName ServerRecord(const BYTE* ansiName, BYTE serverType) {
  structServerName server{};
  std::memcpy(server.szServerName, ansiName, sizeof(server.szServerName) - 1);
  server.ServerType = serverType;
  return server;
}

std::string NameOf(const structServerName& server) {
  return std::string(platform::fieldText(std::span<const char>(server.szServerName)));
}

// Builds an answer that is a bare header: the fields behind the result go out as zero, and
// whatever the reply held before is replaced.
void ReplyHeader(ReplyBuffer* reply, DWORD command, DWORD result) {
  const structCommandHeader header{nodelink::CMD_CHECK_ID, command, result, 0, 0, 0, 0};
  reply->bytes.assign(sizeof(header), 0);
  std::memcpy(reply->bytes.data(), &header, sizeof(header));
  reply->length = sizeof(header);
}

// Raises the alert through each channel of the server's mask; 0, or the mask's read error.
DWORD RaiseAlert(const structServerName& server, std::vector<WCHAR>& text) {
  // The server has just spoken, so its dead flag is cleared first, whether or not the channel mask
  // can be read afterwards.
  CVglwNotifyManage& alerts = g_DataMan->NWNotify();
  (void)g_DataMan->NW().SetDeadFlag(NameOf(server).c_str(), 0);
  DWORD mask = 0;
  if (const DWORD read =
          alerts.CommandDispatcher(server, kGetChannel, reinterpret_cast<BYTE*>(&mask), 4);
      read != err::kSuccess) {
    IsTrace(platform::kTraceLevelError,
            "CVglwReqThread::DoNotify g_DataMan.m_NWNotify.CommandDispatcher Failed [%ld]", read);
    return read;
  }
  // Reads the text up to its first zero, so the caller must hand over a terminated buffer.
  IsTrace(platform::kTraceLevelInfo, "CVglwReqThread::DoNotify Msg=%s dwChannelMask=0x%08X",
          platform::toUtf8(std::u16string(text.data())), mask);
  BYTE* bytes = reinterpret_cast<BYTE*>(text.data());
  // The size of the whole buffer in bytes, zeros behind the text included, not the length of the
  // text.
  const DWORD size = static_cast<DWORD>(text.size() * sizeof(WCHAR));
  // The bits are independent: a mask of 9 (1 + 8) raises a message box and a mail. A channel that
  // fails neither stops the next ones nor changes the result, which tells only whether the mask
  // could be read.
  if (mask & 1) (void)alerts.CommandDispatcher(server, kSendMessageBox, bytes, size);
  if (mask & 2) (void)alerts.CommandDispatcher(server, kSendPrint, bytes, size);
  if (mask & 4) (void)g_DataMan->Profile().DoPager();
  if (mask & 8) (void)alerts.CommandDispatcher(server, kSendMail, bytes, size);
  if (mask & 16) (void)alerts.CommandDispatcher(server, kSendSnmp, bytes, size);
  return err::kSuccess;
}

// Names for the trace. The default stands for the extended infection, the one alert code without a
// case of its own here.
const char* AlertName(DWORD code) {
  switch (code) {
    case kOtherOsInfection:
      return "CMD_NOTIFY_Infection";
    case kOtherOsDenyWrite:
      return "CMD_NOTIFY_DenyWrite";
    case kOtherOsServiceUnload:
      return "CMD_NOTIFY_SvcUnload";
    case kOtherOsConfigChange:
      return "CMD_NOTIFY_CfgChange";
    case kOtherOsPatternOutOfDate:
      return "CMD_NOTIFY_PtnOutOfDate";
    case kOtherOsServiceLoad:
      return "CMD_NOTIFY_SvcLoad";
    default:
      return "CMD_NOTIFY_InfectionEx";
  }
}

// One bit for each kind of alert; both infection codes share 1, and load and unload share 4. The
// default, 16, is reached by the out-of-date pattern.
DWORD Category(DWORD code) {
  switch (code) {
    case kOtherOsInfection:
    case kOtherOsInfectionEx:
      return 1;
    case kOtherOsDenyWrite:
      return 2;
    case kOtherOsServiceUnload:
    case kOtherOsServiceLoad:
      return 4;
    case kOtherOsConfigChange:
      return 8;
    default:
      return 16;
  }
}

// Sizes of the block behind the sender block. The default of 4 serves the configuration change and
// the out-of-date pattern, whose record is a single DWORD.
std::size_t RecordSize(DWORD code) {
  switch (code) {
    case kOtherOsInfection:
      return kOtherOsInfectionRecord;
    case kOtherOsInfectionEx:
      return kOtherOsInfectionExRecord;
    case kOtherOsDenyWrite:
      return kDenyWriteRecord;
    case kOtherOsServiceUnload:
    case kOtherOsServiceLoad:
      return kServiceRecord;
    default:
      return 4;
  }
}

// Handles the alert codes from the raw payload to the raised alert. Nothing is returned: a failed
// step is traced and ends the work, and the server gets no reply either way. The smallest payload
// depends on the code, for a service load 224 + 96 = 320 bytes; bytes beyond the blocks are
// ignored.
void AlertMessage(DWORD code, BYTE serverType, const BYTE* payload, DWORD length) {
  BlockReader reader(payload, length);
  OtherOsSenderBlock sender{};
  std::vector<BYTE> record(RecordSize(code));
  if (!reader.Take(&sender, sizeof(sender)) || !reader.Take(record.data(), record.size())) {
    IsTrace(platform::kTraceLevelError, "CVglwReqThread::DoRequest %s ERR_COMMAND_BAD_FORMAT",
            AlertName(code));
    return;
  }
  // Must come before the conversions below: they widen the name in place, after which each Latin
  // letter is followed by a zero byte and the ANSI copy would end after the first letter.
  const structServerName server = ServerRecord(sender.Name, serverType);
  ConvertAnsiField(sender.Name, 48);
  ConvertAnsiField(sender.Time, 64);
  if (code == kOtherOsInfection || code == kOtherOsInfectionEx) {
    // Pairs of byte offset and width in wide characters. The fields lie back to back: 8 + 520 =
    // 528, 528 + 520 = 1048, 1048 + 520 = 1568, 1568 + 40 = 1608, and 1608 + 96 = 1704, where the
    // extended record's text begins. The first 8 bytes are not text and stay untouched.
    for (const auto& [at, characters] : {std::pair<std::size_t, std::size_t>{8, 260},
                                         {528, 260},
                                         {1048, 260},
                                         {1568, 20},
                                         {1608, 48}})
      ConvertAnsiField(record.data() + at, characters);
    if (code == kOtherOsInfectionEx) ConvertAnsiField(record.data() + 1704, 260);
  } else if (code == kOtherOsDenyWrite) {
    ConvertAnsiField(record.data(), 48);
    ConvertAnsiField(record.data() + 96, 260);
  } else if (code == kOtherOsServiceUnload || code == kOtherOsServiceLoad) {
    ConvertAnsiField(record.data(), 48);
  }

  // The structure works both ways: the category goes in with it, and the message text for that
  // category comes back in it.
  structVglwCategoryMessage message{Category(code), {}};
  if (const DWORD read = g_DataMan->NWNotify().CommandDispatcher(
          server, kGetCategoryMessage, reinterpret_cast<BYTE*>(&message), sizeof(message));
      read != err::kSuccess) {
    IsTrace(platform::kTraceLevelError,
            "CVglwReqThread::DoRequest %s GetCategoryMessage Failed [%ld]", AlertName(code), read);
    return;
  }
  // The builders take the message as a zero-terminated text, so its last character is forced to
  // zero whatever came back.
  message.szMessage[511] = 0;
  notify::NotifyServerStamp stamp{};
  // Copied after the conversion, so the stamp carries the name and the time as wide text.
  std::memcpy(&stamp, &sender, sizeof(stamp));
  std::vector<WCHAR> text(kAlertTextCharacters, 0);
  // Stays 0 when the library or the entry point is missing, so that case ends in the same failure
  // branch as a builder that reports failure.
  BOOL built = 0;
  const auto size = static_cast<DWORD>(text.size());
  switch (code) {
    case kOtherOsInfection:
    case kOtherOsInfectionEx: {
      using Builder = BOOL (*)(const notify::StructNotifyVirusInfectionEvent*, const WCHAR*, WCHAR*,
                               DWORD, const notify::NotifyServerStamp*, const WCHAR*);
      notify::StructNotifyVirusInfectionEvent event{};
      std::memcpy(&event, record.data(), sizeof(event));
      std::u16string extra;
      if (code == kOtherOsInfectionEx) {
        // The extended record carries the alert's extra text where the description would be.
        extra = std::u16string(platform::fieldText(std::span<const char16_t>(
            reinterpret_cast<const char16_t*>(record.data() + 1704), 260)));
        // These characters were just taken as the extra text; left in place they would be given to
        // the builder a second time as the description.
        std::memset(event.sDescription, 0, sizeof(event.sDescription));
      }
      // An empty extra text is passed as null, the same as for the plain infection alert.
      if (auto fn = Builders().Find<Builder>("NTF_GetInfectionString"))
        built = fn(&event, message.szMessage, text.data(), size, &stamp,
                   extra.empty() ? nullptr : extra.c_str());
      break;
    }
    case kOtherOsDenyWrite: {
      using Builder = BOOL (*)(const notify::NotifyDenyWriteRecord*, const WCHAR*, WCHAR*, DWORD,
                               const notify::NotifyServerStamp*);
      notify::NotifyDenyWriteRecord event{};
      std::memcpy(&event, record.data(), sizeof(event));
      if (auto fn = Builders().Find<Builder>("NTF_GetDenyWriteString"))
        built = fn(&event, message.szMessage, text.data(), size, &stamp);
      break;
    }
    case kOtherOsServiceUnload:
    case kOtherOsServiceLoad: {
      using Builder =
          BOOL (*)(const WCHAR*, const WCHAR*, WCHAR*, DWORD, const notify::NotifyServerStamp*);
      // One character more than the 48 copied, so a name that fills its field still ends in a
      // zero.
      WCHAR account[49] = {};
      std::memcpy(account, record.data(), kServiceRecord);
      const char* name =
          code == kOtherOsServiceLoad ? "NTF_GetSvcLoadString" : "NTF_GetSvcUnloadString";
      if (auto fn = Builders().Find<Builder>(name))
        built = fn(account, message.szMessage, text.data(), size, &stamp);
      break;
    }
    // The configuration change and the out-of-date pattern differ only in the builder's name; both
    // hand it the address of one DWORD.
    default: {
      using Builder =
          BOOL (*)(const DWORD*, const WCHAR*, WCHAR*, DWORD, const notify::NotifyServerStamp*);
      DWORD value = 0;
      std::memcpy(&value, record.data(), 4);
      const char* name =
          code == kOtherOsConfigChange ? "NTF_GetCfgChangeString" : "NTF_GetPtnOutOfDateString";
      if (auto fn = Builders().Find<Builder>(name))
        built = fn(&value, message.szMessage, text.data(), size, &stamp);
      break;
    }
  }
  if (!built) {
    IsTrace(platform::kTraceLevelError, "CVglwReqThread::DoRequest %s NTF_Get String Failed [%ld]",
            AlertName(code), lastError());
    return;
  }
  // RaiseAlert reads the buffer as a terminated string, so the end is set here and not left to the
  // builder.
  text.back() = 0;
  const DWORD raised = RaiseAlert(server, text);
  IsTrace(platform::kTraceLevelInfo, "CVglwReqThread::DoRequest %s DoNotify [%ld]", AlertName(code),
          raised);
}

// Takes the report as one block and leaves the alert to PerformOutbreakAlert, without the category
// message and the channels that AlertMessage uses.
void OutbreakMessage(const BYTE* payload, DWORD length) {
  BlockReader reader(payload, length);
  VglwOutbreakReport report{};
  if (!reader.Take(report.Bytes, sizeof(report.Bytes))) {
    IsTrace(platform::kTraceLevelError,
            "CVglwReqThread::DoRequest CMD_SendOutBreakAlertEvent ERR_COMMAND_BAD_FORMAT");
    return;
  }
  ConvertAnsiField(report.Bytes + 8, 48);
  // The name fills bytes 8 to 103. Zeroing the two bytes behind it gives it a wide terminator
  // before the next text, which starts at 106.
  report.Bytes[104] = 0;
  report.Bytes[105] = 0;
  ConvertAnsiField(report.Bytes + 106, 20);
  const DWORD result = g_DataMan->NWNotify().PerformOutbreakAlert(report);
  // The name is already wide here, so it is read as 16-bit text and turned back to UTF-8 for the
  // dead flag.
  const std::u16string server(platform::fieldText(
      std::span<const char16_t>(reinterpret_cast<const char16_t*>(report.Bytes + 8), 48)));
  (void)g_DataMan->NW().SetDeadFlag(platform::toUtf8(server).c_str(), 0);
  IsTrace(platform::kTraceLevelInfo, "CVglwReqThread::DoRequest CMD_SendOutBreakAlertEvent [%ld]",
          result);
}

// The event-back server record of an on-line or add-to-domain event-back.
ServerReportRecord ReportRecord(const BYTE* name, std::size_t nameBytes, const char* domain,
                                BYTE serverType, const std::string& peer) {
  // Starts from zeros, so a short name or domain is terminated and a field not set below goes out
  // as zero. The name copy is bounded by the bytes the caller has and by the field less its
  // terminator.
  ServerReportRecord record{};
  std::memcpy(record.server.szServerName, name,
              std::min(nameBytes, sizeof(record.server.szServerName) - 1));
  record.server.ServerType = serverType;
  std::memcpy(record.domain, domain, std::min(std::strlen(domain), sizeof(record.domain) - 1));
  record.otherOsAddress[0] = 2;  // an IPv4 socket address: family, port, address
  unsigned parts[4] = {};
  // The four parts land in bytes 4 to 7 in the order they are written, which is network order; the
  // port bytes in front stay zero. A peer that does not read as four numbers leaves the address
  // zero.
  if (std::sscanf(peer.c_str(), "%u.%u.%u.%u", &parts[0], &parts[1], &parts[2], &parts[3]) == 4) {
    for (int i = 0; i < 4; ++i) record.otherOsAddress[4 + i] = static_cast<BYTE>(parts[i]);
  }
  return record;
}

// Takes a writable record, so callers pass a copy or a record of their own. Without an RPC server
// thread the event-back is dropped with an error code, which only the membership question sends on
// to the server.
DWORD PassOn(DWORD code, BYTE* record, DWORD length, BYTE serverType) {
  CRpcServerThread* server = RpcServerThread();
  if (server == nullptr) {
    IsTrace(platform::kTraceLevelError,
            "CVglwReqThread::DoRequest Command=0x%08X no event-back dispatch", code);
    return err::kCallNotImplemented;
  }
  return server->CommonDispatch(code, record, length, serverType);
}

}  // namespace

// Gives other code the same lazily loaded module, so that the library is loaded through one place
// under one lock.
void* NotificationSymbol(const char* name) { return Builders().Find<void*>(name); }

void ConvertAnsiField(BYTE* field, std::size_t characters) {
  // The text is copied out first because source and target are the same bytes. The field must
  // really have twice `characters` bytes.
  const std::string ansi(platform::fieldText(
      std::span<const char>(reinterpret_cast<const char*>(field), characters * 2)));
  std::memset(field, 0, characters * 2);
  std::u16string wide = platform::toUtf16(ansi);
  // Leaves room for the terminator: in a 20-character field of 40 bytes, an ANSI text of 30
  // letters becomes 19 wide characters and a zero.
  if (wide.size() >= characters) wide.resize(characters - 1);
  std::memcpy(field, wide.data(), wide.size() * 2);
}

DWORD HandleOtherOsMessage(BYTE serverType, const std::string& peer,
                           const structCommandHeader& header, const BYTE* payload,
                           DWORD payloadLength, ReplyBuffer* reply,
                           OtherOsConnection* connection) {
  const DWORD code = header.Command;
  // The payload is read-only, while passing on and converting need writable bytes; those cases
  // work on this copy.
  std::vector<BYTE> copy(payload, payload + payloadLength);
  switch (code) {
    case kOtherOsInfection:
    case kOtherOsInfectionEx:
    case kOtherOsDenyWrite:
    case kOtherOsServiceUnload:
    case kOtherOsServiceLoad:
    case kOtherOsConfigChange:
    case kOtherOsPatternOutOfDate:
      // The outcome is "no reply, go on" even for a malformed alert, so one bad package does not
      // end the connection.
      AlertMessage(code, serverType, payload, payloadLength);
      return kOutcomeNoReply;
    case kOtherOsOutbreak:
      OutbreakMessage(payload, payloadLength);
      return kOutcomeNoReply;
    case kOtherOsUpdateRequest:
      // The transfer functions choose the outcome themselves, as some of them send their packages
      // directly over the connection.
      return DoOtherOsUpdate(header, payload, payloadLength, connection, reply);
    case kOtherOsHotFixRequest:
      return DoOtherOsHotFix(header, payload, payloadLength, connection, reply);
    case kOtherOsPrintLog:
      return DoOtherOsPrintLog(header, payload, payloadLength, connection, reply);
    case kOtherOsPrintStatistics:
      return DoOtherOsPrintStatistics(header, payload, payloadLength, reply);
    // These codes are passed on with the payload as received; the result of the dispatch is
    // dropped, since the server is sent no answer.
    case 0x1F0010:
    case 0x1F0011:
    case 0x1F0012:
    case 0x1F0013:
    case 0x1F0020:
    case 0x1F0040:
      (void)PassOn(code, copy.data(), payloadLength, serverType);
      return kOutcomeNoReply;
    case kOnLine: {
      if (payloadLength == 0) {
        IsTrace(platform::kTraceLevelError,
                "CRpcServerThread::RpcServerDispatch RPCFN_EVENTBACK_OnLine Receive bad format");
        return kOutcomeNoReply;
      }
      // Whatever the payload holds counts as the name, cut to its field. The package names no
      // domain, so "Default" is entered.
      ServerReportRecord record = ReportRecord(payload, payloadLength, "Default", serverType, peer);
      IsTrace(platform::kTraceLevelInfo,
              "CVglwReqThread::DoRequest RPCFN_EVENTBACK_OnLine %s from %s", NameOf(record.server),
              peer);
      (void)PassOn(code, reinterpret_cast<BYTE*>(&record), sizeof(record), serverType);
      return kOutcomeNoReply;
    }
    case kAddServerToDomain: {
      // The size must match exactly, which also covers the fixed offsets read below.
      if (payloadLength != kAddServerToDomainSize) {
        IsTrace(platform::kTraceLevelError,
                "CVglwReqThread::DoRequest RPCFN_EVENTBACK_AddServer2Domain Receive bad format");
        return kOutcomeNoReply;
      }
      // Copies 51 bytes into 52, so a domain without a terminator is still ended.
      char domain[52] = {};
      std::memcpy(domain, payload + 98, sizeof(domain) - 1);
      ServerReportRecord record = ReportRecord(payload, 98, domain, serverType, peer);
      IsTrace(platform::kTraceLevelInfo,
              "CVglwReqThread::DoRequest RPCFN_EVENTBACK_AddServer2Domain %s to %s from %s",
              NameOf(record.server), std::string(domain), peer);
      (void)PassOn(code, reinterpret_cast<BYTE*>(&record), sizeof(record), serverType);
      return kOutcomeNoReply;
    }
    case kIsMember: {
      // The one event-back whose result goes back to the server; the connection ends after that
      // reply. If there is no RPC server thread, the server receives that error as the result.
      const DWORD result = PassOn(code, copy.data(), payloadLength, serverType);
      IsTrace(platform::kTraceLevelInfo, "CVglwReqThread::DoRequest RPCFN_EVENTBACK_IsMember [%ld]",
              result);
      ReplyHeader(reply, kIsMember, result);
      return kOutcomeReplyAndClose;
    }
    case kRemoteSetupStatus:
      // The fields converted end at byte 512 and at 650 + 32 = 682, so they are touched only when
      // the 688 bytes are there.
      if (payloadLength == kRemoteSetupStatusSize) {
        ConvertAnsiField(copy.data(), 256);
        ConvertAnsiField(copy.data() + 650, 16);
      } else {
        IsTrace(platform::kTraceLevelError, "RPCFN_EVENTBACK_RemoteSetupStatus receive bad size");
      }
      (void)PassOn(code, copy.data(), payloadLength, serverType);
      return kOutcomeNoReply;
    default:
      // An unknown command is traced and otherwise ignored; the connection goes on with the next
      // package.
      IsTrace(platform::kTraceLevelError, "CVglwReqThread::DoRequest Recv Unknowen Command=0x%8X",
              code);
      return kOutcomeNoReply;
  }
}

}  // namespace vg::infohub
