// The other-OS servers' alert settings, their alerts, address books and mails.
#include "infohub/data/vglw_notify_manage.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <vector>

#include "infohub/data/server_names.h"
#include "infohub/home_key.h"
#include "infohub/server_connection.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/os/ini.h"
#include "platform/os/module.h"

namespace vg::infohub {
namespace {

// Carries out alert requests for other-OS servers, identified by codes 0x30500 to 0x30520.
// CommandDispatcher checks code, buffer, name and size, then relays the request to the server,
// works on the server's registry keys, handles its address book file or sends a notification.
// Ordinary settings live under NW\<server>\Notify and outbreak settings under NW\<server>\Alert.
// An outbreak report is turned into a message from the stored template and sent through DoNotify,
// and mail requests fetch their body file from the server first. The object's lock guards the
// registry and address book work, but is not held while a channel sends.
constexpr DWORD kFirstCode = 0x30500;
constexpr DWORD kLastCode = 0x30520;
constexpr DWORD kSetOutbreakOnServer = 0x3028B;
constexpr DWORD kOpenRemoteFile = 0x30292;
constexpr DWORD kReadRemoteFile = 0x20003;
constexpr DWORD kMailRequestBadSize = 0x2012040B;
// Replaces whatever result SendEMail had so far when the channel reports that the mail was not
// sent.
constexpr DWORD kMailNotSent = 0xFFFFFFFF;
constexpr std::size_t kOpenBlock = 264;
// A read block is 4 bytes of handle, 4096 of data and 4 of length: 4 + 4096 = 4100 is where the
// length starts, and 4104 the whole.
constexpr std::size_t kReadBlock = 4104;
constexpr std::size_t kReadData = 4096;
constexpr std::size_t kReadLengthAt = 4100;
// Bits of one mask, so channels can be combined: 9 selects the message box and mail.
constexpr DWORD kChannelMessageBox = 1, kChannelPrinter = 2, kChannelPager = 4, kChannelMail = 8,
                kChannelSnmp = 16;

// The size each request must have (0: any).
DWORD RequiredSize(DWORD code) {
  // Later code copies whole records out of the buffer without checking again, so a code that does
  // this needs its exact size here. Codes 0x30515 to 0x30520 take the default: they carry address
  // book content or message text of varying length, or only ask for the pager.
  switch (code) {
    case 0x30500:
    case 0x30509:
      return 1390;
    case 0x30501:
    case 0x30502:
      return sizeof(structVglwNotifyConfig);
    case 0x30503:
    case 0x30504:
      return 8194;
    case 0x30505:
    case 0x30506:
      return 784;
    case 0x30507:
    case 0x30508:
      return 668;
    case 0x3050A:
    case 0x3050B:
      return 8396;
    case 0x3050C:
    case 0x3050D:
      return sizeof(structVglwCategoryMessage);
    case 0x3050E:
    case 0x3050F:
    case 0x30510:
    case 0x30511:
    case 0x30514:
      return 4;
    case 0x30512:
    case 0x30513:
      return sizeof(structVglwOutbreakAlert);
    default:
      return 0;
  }
}

// For "SRV1" this gives NW\SRV1\Alert when outbreak is set, otherwise NW\SRV1\Notify.
std::u16string AlertKey(std::string_view name, bool outbreak) {
  return u"NW\\" + platform::toUtf16(name) + (outbreak ? u"\\Alert" : u"\\Notify");
}

// Creates the alert key; its path below the home key, or nothing.
std::optional<std::u16string> GetAlertKeyPath(std::string_view name, bool outbreak) {
  // The path is returned and not the open key, because the accessors below open the key again for
  // each value. Creating it here is what lets those opens succeed for a server seen for the first
  // time.
  auto home = OpenHomeKey();
  if (!home) return std::nullopt;
  std::u16string path = AlertKey(name, outbreak);
  if (!home->createSubkey(path)) return std::nullopt;
  return path;
}

// Opens without creating, so a path that has not gone through GetAlertKeyPath may fail here.
Expected<platform::RegistryKey> OpenKey(const std::u16string& path) {
  auto home = OpenHomeKey();
  if (!home) return fail(home.code());
  return home->openSubkey(path);
}

// The accessors of an alert key: 0, 1011 key not opened, 1012 value not read, 1013 not written.
DWORD ReadBinary(const std::u16string& path, std::u16string_view value, BYTE* out,
                 std::size_t size) {
  auto key = OpenKey(path);
  if (!key) return err::kCantOpen;
  auto stored = key->value(value);
  // A stored value of another length counts as unreadable, and out is left untouched. Changing the
  // size of a settings structure therefore makes values stored with the old size fail with 1012.
  if (!stored || stored->data.size() != size) return err::kCantRead;
  std::memcpy(out, stored->data.data(), size);
  return err::kSuccess;
}

// Data must point to at least size bytes; the dispatcher's size check ensures this for values
// taken straight from a request.
DWORD WriteBinary(const std::u16string& path, std::u16string_view value, const BYTE* data,
                  std::size_t size) {
  auto key = OpenKey(path);
  if (!key) return err::kCantOpen;
  return key->setBinary(value, std::span<const BYTE>(data, size)) ? DWORD{err::kSuccess}
                                                                  : DWORD{err::kCantWrite};
}

// Category messages are stored under the decimal number as value name, so category 16 is the value
// "16".
std::u16string CategoryValue(DWORD category) {
  return platform::toUtf16(std::to_string(category));
}

// Makes an own string from a fixed-size field; characters is the field's capacity and not the
// length of its text.
std::u16string WideField(const WCHAR* field, std::size_t characters) {
  return std::u16string(platform::fieldText(std::span<const char16_t>(field, characters)));
}

// Sends alerts through functions exported by the "Notification" module. The module is loaded on
// the first call that needs it and kept until this object is destroyed, so no call may still be
// running then. Each method only supplies the export's name and signature to Call.
class NotificationChannels final : public OtherOsAlertChannels {
 public:
  ~NotificationChannels() override {
    if (m_module) (void)platform::freeModule(*m_module);
  }
  BOOL MessageBox(const notify::NotifyServerList& settings, const WCHAR* text) override {
    return Call<BOOL (*)(const notify::NotifyServerList*, const WCHAR*)>("NTF_DoMessageBoxNotify",
                                                                         &settings, text);
  }
  BOOL Printer(const notify::NotifyPrinterConfig& settings, const WCHAR* text) override {
    return Call<BOOL (*)(const notify::NotifyPrinterConfig*, const WCHAR*)>("NTF_DoPrinterNotify",
                                                                            &settings, text);
  }
  BOOL Mail(const notify::NotifyMailConfig& settings, const WCHAR* text) override {
    return Call<BOOL (*)(const notify::NotifyMailConfig*, const WCHAR*)>("NTF_DoInternetMailNotify",
                                                                         &settings, text);
  }
  BOOL Snmp(const notify::NotifySnmpConfig& settings, const WCHAR* text) override {
    return Call<BOOL (*)(const notify::NotifySnmpConfig*, const WCHAR*)>("NTF_DoSNMPNotify",
                                                                         &settings, text);
  }
  BOOL SendEMail(const notify::MailRequest& request) override {
    return Call<BOOL (*)(const notify::MailRequest*)>("NTF_SendEMail", &request);
  }

 private:
  // Function must match the real signature of the export, because the cast below cannot check it.
  // A load or lookup failure returns 0 with the last error set, which callers see in the same way
  // as a failed send.
  template <typename Function, typename... Args>
  BOOL Call(const char* name, Args... args) {
    Function function = nullptr;
    {
      std::lock_guard lock(m_mutex);
      // Only a successful load is remembered, so a failed one is tried again on the next call.
      if (!m_module) {
        auto loaded = platform::loadModule("Notification");
        if (!loaded) {
          setLastError(loaded.code());
          return 0;
        }
        m_module = *loaded;
      }
      auto symbol = platform::moduleSymbol(*m_module, name);
      if (!symbol) {
        setLastError(symbol.code());
        return 0;
      }
      function = reinterpret_cast<Function>(*symbol);
    }
    // Called after the mutex is released, so a slow channel does not hold up calls to the others.
    return function(args...);
  }

  std::mutex m_mutex;
  std::optional<platform::ModuleHandle> m_module;
};

// The category serves both as the record's number and as its registry value name, key is the entry
// looked up in NotifMsg.ini, and text is used when the ini gives nothing.
struct DefaultMessage {
  DWORD category;
  const char* key;
  const char16_t* text;
};
// The doubled backslashes put a backslash and an n into the text as two characters, not a line
// break. The % marks are stored unexpanded as well.
constexpr DefaultMessage kDefaultMessages[] = {
    {1, "Virus_Infection",
     u"Scan: %L \\nVirus:   %V\\nFile:   %P\\nComputer:   %S\\nUser:   %N\\n\\nAction:   %A"},
    {2, "Deny_Write",
     u"Attempt to change write-protected file!!!\\nServer: %S\\nUser: %N\\nPath: %P\\nDate / "
     u"Time: %D"},
    {4, "Service_Unload",
     u"Service or NLM is unloaded.\\nServer: %S\\nUser Name: %N\\nDate / Time: %D"},
    {8, "Config_Change",
     u"Real-time Configuration Change!!!\\nServer: %S\\nMethod Change: %M\\nDate & Time: %D\\n"},
    {16, "Pattern_Out_Of_Date", u"Virus pattern on server %S is out-of-date"},
};
constexpr std::size_t kIniTextMax = 259;

}  // namespace

// Cheap to call: the module itself is not loaded until a channel is first used.
std::unique_ptr<OtherOsAlertChannels> MakeNotificationAlertChannels() {
  return std::make_unique<NotificationChannels>();
}

// Expands the outbreak template into output, which must have room for 512 characters. %H becomes
// the hours, %N the number of viruses, %S the server and %V the virus name, in either letter case,
// and a backslash followed by n becomes a line break. With 15 viruses on SRV1, "%n on %S" gives
// "15 on SRV1".
void ConvertOutbreakAlertMessage(std::u16string_view templateText, DWORD hours, DWORD viruses,
                                 std::u16string_view server, std::u16string_view virus,
                                 WCHAR* output) {
  constexpr std::size_t kCapacity = 512;
  // The zeros are needed beyond the final terminator: a position that is skipped later stays zero
  // and so ends the text there.
  std::fill(output, output + kCapacity, u'\0');
  const std::size_t last = kCapacity - 1;  // the terminator's place
  std::size_t at = 0;
  auto insert = [&](std::u16string_view text) {
    // The loop runs only while at is below last, so the subtraction cannot wrap. At position 505
    // there are 511 - 505 = 6 places left: a six-character name fits, a seven-character one is
    // dropped whole.
    if (text.size() <= last - at) {
      std::copy(text.begin(), text.end(), output + at);
      at += text.size();
    } else {
      ++at;  // dropped: the zero left here ends the text
    }
  };
  // Stops at the template's end, at an embedded zero or when only the terminator's place is left.
  for (std::size_t i = 0; i < templateText.size() && templateText[i] != u'\0' && at < last; ++i) {
    const char16_t c = templateText[i];
    const char16_t next = i + 1 < templateText.size() ? templateText[i + 1] : u'\0';
    // A % that no letter follows is ordinary text, so "50% done" keeps its sign.
    const bool letter = (next >= u'A' && next <= u'Z') || (next >= u'a' && next <= u'z');
    if (c == u'%' && letter) {
      ++i;
      // Setting bit 0x20 turns an upper-case ASCII letter into its lower-case form; the letter
      // test above makes sure that nothing else gets here.
      switch (next | 0x20) {
        case u'h':
          insert(platform::toUtf16(std::to_string(hours)));
          break;
        case u'n':
          insert(platform::toUtf16(std::to_string(viruses)));
          break;
        case u's':
          insert(server);
          break;
        case u'v':
          insert(virus);
          break;
        default:
          // An unknown letter leaves a zero in place, so a reader that stops at the first zero
          // sees the text end here.
          ++at;
          break;
      }
    } else if (c == u'\\' && (next == u'n' || next == u'N')) {
      ++i;
      // Takes two places; if only one is left the break is dropped whole and not split.
      insert(u"\r\n");
    } else {
      output[at++] = c;
    }
  }
  output[last] = u'\0';
}

// The program folder holds the address books and the ISLog folder, the home folder holds
// NotifMsg.ini. The default channels are made here, so Channels() has something to return before
// SetAlertChannels is called.
VglwNotifyManage::VglwNotifyManage(CDatabaseManage& dataMan, std::filesystem::path programFolder,
                                   std::filesystem::path homeFolder)
    : m_dataMan(dataMan),
      m_programFolder(std::move(programFolder)),
      m_homeFolder(std::move(homeFolder)),
      m_defaultChannels(MakeNotificationAlertChannels()) {}

VglwNotifyManage::~VglwNotifyManage() = default;

// Null switches back to the default channels. The pointer is stored as it is, so the object must
// outlive its use here, including sends already under way.
void VglwNotifyManage::SetAlertChannels(OtherOsAlertChannels* channels) {
  std::lock_guard lock(*this);
  m_channels = channels;
}

// The lock covers only the choice; the reference is used after it is released.
OtherOsAlertChannels& VglwNotifyManage::Channels() {
  std::lock_guard lock(*this);
  return m_channels != nullptr ? *m_channels : *m_defaultChannels;
}

// Opens a connection for this one request and passes back only the result code. The server's reply
// stays in the local copy.
DWORD VglwNotifyManage::Relay(const structServerName& server, DWORD code, const BYTE* buffer,
                              DWORD size) {
  const std::string name(platform::fieldText(std::span<const char>(server.szServerName)));
  // The reply overwrites what is sent; the caller's record is what gets stored.
  std::vector<BYTE> sent(buffer, buffer + size);
  CConnectClient client;
  DWORD result = client.InitConnection(name.c_str(), server.ServerType, false);
  if (result == err::kSuccess) result = client.IO(code, sent.data(), size);
  IsTrace(platform::kTraceLevelInfo,
          "CVglwNotifyManage::CommandDispatcher Relay %s Command=0x%08X [%ld]", name, code, result);
  return result;
}

// Splits one record into five registry values, which LocalRequest can then read or replace one at
// a time. The buffer must hold a full structVglwNotifyConfig. Writing stops at the first failure,
// and values written before it keep their new content.
DWORD VglwNotifyManage::WriteNotifyConfig(const std::u16string& key, const BYTE* buffer) {
  structVglwNotifyConfig config;
  std::memcpy(&config, buffer, sizeof(config));
  // Channel is stored as four raw bytes, because its readers use ReadBinary and not a DWORD read.
  const std::pair<std::u16string_view, std::span<const BYTE>> parts[] = {
      {u"Channel", std::span<const BYTE>(reinterpret_cast<const BYTE*>(&config.Channel), 4)},
      {u"MessageBox", std::span<const BYTE>(config.MessageBox)},
      {u"Print", std::span<const BYTE>(config.Print)},
      {u"InternetMail", std::span<const BYTE>(config.InternetMail)},
      {u"SNMP", std::span<const BYTE>(config.SNMP)},
  };
  for (const auto& [value, data] : parts) {
    if (const DWORD written = WriteBinary(key, value, data.data(), data.size());
        written != err::kSuccess)
      return written;
  }
  return err::kSuccess;
}

// Stores numbers and message as plain registry values and the channel blocks as binary, all
// through one open key. The path must already exist, since OpenKey does not create it.
DWORD VglwNotifyManage::WriteOutbreakAlert(const std::u16string& path, const BYTE* buffer) {
  structVglwOutbreakAlert alert;
  std::memcpy(&alert, buffer, sizeof(alert));
  auto key = OpenKey(path);
  if (!key) return err::kCantOpen;
  const std::u16string message = WideField(alert.Message, std::size(alert.Message));
  // The chain stops at the first write that fails, so later values keep their old content.
  if (!key->setDword(u"InHours", alert.InHours) ||
      !key->setDword(u"NumberOfViruses", alert.NumberOfViruses) ||
      !key->setDword(u"WriteToNT_EventLog", alert.WriteToNT_EventLog) ||
      !key->setString(u"Message", message))
    return err::kCantWrite;
  const std::pair<std::u16string_view, std::span<const BYTE>> parts[] = {
      {u"Channel", std::span<const BYTE>(reinterpret_cast<const BYTE*>(&alert.Channel), 4)},
      {u"MessageBox", std::span<const BYTE>(alert.MessageBox)},
      {u"InternetMail", std::span<const BYTE>(alert.InternetMail)},
      {u"Print", std::span<const BYTE>(alert.Print)},
      {u"SNMP", std::span<const BYTE>(alert.SNMP)},
  };
  for (const auto& [value, data] : parts) {
    if (!key->setBinary(value, data)) return err::kCantWrite;
  }
  return err::kSuccess;
}

// Fills a local record and copies it to the caller only once everything has been read, so a
// failure leaves the caller's buffer as it was.
DWORD VglwNotifyManage::ReadOutbreakAlert(const std::u16string& path, BYTE* buffer) {
  auto key = OpenKey(path);
  if (!key) return err::kCantOpen;
  structVglwOutbreakAlert alert;
  std::memcpy(&alert, buffer, sizeof(alert));  // the pager area stays as the caller had it
  auto hours = key->dwordValue(u"InHours");
  auto viruses = key->dwordValue(u"NumberOfViruses");
  auto eventLog = key->dwordValue(u"WriteToNT_EventLog");
  auto message = key->stringValue(u"Message");
  // All four are required: a single missing value fails the whole read with 1012.
  if (!hours || !viruses || !eventLog || !message) return err::kCantRead;
  alert.InHours = *hours;
  alert.NumberOfViruses = *viruses;
  alert.WriteToNT_EventLog = *eventLog;
  std::fill(std::begin(alert.Message), std::end(alert.Message), u'\0');
  (void)platform::copyToField(std::span<char16_t>(alert.Message), *message);
  const std::pair<std::u16string_view, std::span<BYTE>> parts[] = {
      {u"Channel", std::span<BYTE>(reinterpret_cast<BYTE*>(&alert.Channel), 4)},
      {u"MessageBox", std::span<BYTE>(alert.MessageBox)},
      {u"InternetMail", std::span<BYTE>(alert.InternetMail)},
      {u"Print", std::span<BYTE>(alert.Print)},
      {u"SNMP", std::span<BYTE>(alert.SNMP)},
  };
  for (const auto& [value, data] : parts) {
    if (const DWORD read = ReadBinary(path, value, data.data(), data.size()); read != err::kSuccess)
      return read;
  }
  std::memcpy(buffer, &alert, sizeof(alert));
  return err::kSuccess;
}

// The checks run from cheap to specific, and routing relies on them: after them the code is in
// range, the name can be part of a key or file name, and fixed-size records have their full
// length.
DWORD VglwNotifyManage::CommandDispatcher(const structServerName& server, DWORD code, BYTE* buffer,
                                          DWORD size) {
  if (code < kFirstCode || code > kLastCode) {
    IsTrace(platform::kTraceLevelError,
            "CVglwNotifyManage::CommandDispatcher Command=0x%08X ERR_UNKNOWN_COMMAND", code);
    return err::kProductUnrecognisedCommand;
  }
  // A null buffer is accepted only together with size 0. A notification sent that way has an empty
  // text.
  if (buffer == nullptr && size != 0) {
    IsTrace(platform::kTraceLevelError,
            "CVglwNotifyManage::CommandDispatcher BadReadPtr pBuffer [%ld]",
            err::kInvalidParameter);
    return err::kInvalidParameter;
  }
  const std::string name(platform::fieldText(std::span<const char>(server.szServerName)));
  if (!IsSafeStoreName(name)) return err::kProductBadRequestFormat;
  if (const DWORD required = RequiredSize(code); required != 0 && size != required)
    return err::kProductBadRequestFormat;

  switch (code) {
    // The server is told first and the local copy written only after it agreed, so a failed relay
    // leaves the store unchanged. The lock is taken after the relay, which keeps network time out
    // of it.
    case 0x30502:
    case 0x3050B:
    case 0x30512: {
      // The server knows the outbreak request under another code: 0x30512 goes out as 0x3028B,
      // while the other two keep theirs.
      const DWORD relayed =
          Relay(server, code == 0x30512 ? kSetOutbreakOnServer : code, buffer, size);
      if (relayed != err::kSuccess) return relayed;
      std::lock_guard lock(*this);
      const auto key = GetAlertKeyPath(name, code == 0x30512);
      if (!key) return err::kCantOpen;
      if (code == 0x30502) return WriteNotifyConfig(*key, buffer);
      if (code == 0x3050B) return WriteBinary(*key, u"SNMP", buffer, size);
      return WriteOutbreakAlert(*key, buffer);
    }
    case 0x3050E:
    case 0x3050F:
      return Relay(server, code, buffer, size);
    case 0x30514:
    case 0x30515:
    case 0x30516:
      return PagerABTableFile(name, code, buffer, size);
    default:
      break;
  }
  // Codes 0x30517 to 0x3051A use the Notify key and 0x3051B to 0x3051E the Alert key. The two
  // pager codes follow, 0x3051F for Notify and 0x30520 for Alert.
  if (code >= 0x30517) {
    const bool outbreak = code >= 0x3051B && code != 0x3051F;
    const auto key = GetAlertKeyPath(name, outbreak);
    if (!key) return err::kCantOpen;
    // In the order of the request codes, which differs from the order of the bit values: mail
    // comes before the printer.
    static constexpr DWORD kBits[] = {kChannelMessageBox, kChannelMail, kChannelPrinter,
                                      kChannelSnmp};
    // Has to come before the table lookup: 0x3051F is 8 past 0x30517, and 8 % 4 = 0 would pick the
    // message box.
    if (code == 0x3051F || code == 0x30520) return DoNotify(*key, kChannelPager, nullptr);
    // Size is in bytes, so it is halved for the character count; an odd last byte is ignored.
    const std::u16string text =
        WideField(reinterpret_cast<const WCHAR*>(buffer), size / sizeof(WCHAR));
    // For 0x3051C the offset is 5 and 5 % 4 = 1, which selects mail, with the settings of the
    // Alert key.
    return DoNotify(*key, kBits[(code - 0x30517) % 4], text.c_str());
  }
  return LocalRequest(name, code, buffer, size);
}

// Serves requests that need only the registry, under one lock from start to end. The dispatcher
// has already matched size to the code, so the buffer can be used directly as the value's data.
DWORD VglwNotifyManage::LocalRequest(const std::string& name, DWORD code, BYTE* buffer,
                                     DWORD size) {
  std::lock_guard lock(*this);
  // Only 0x30513 reads outbreak settings; the other codes here work on the Notify key.
  const auto key = GetAlertKeyPath(name, code == 0x30513);
  if (!key) return err::kCantOpen;
  switch (code) {
    case 0x30500:
      return WriteBinary(*key, u"Print", buffer, size);
    case 0x30501: {
      structVglwNotifyConfig config;
      std::memcpy(&config, buffer, size);  // the pager part stays as the caller had it
      const std::pair<std::u16string_view, std::span<BYTE>> parts[] = {
          {u"Channel", std::span<BYTE>(reinterpret_cast<BYTE*>(&config.Channel), 4)},
          {u"MessageBox", std::span<BYTE>(config.MessageBox)},
          {u"Print", std::span<BYTE>(config.Print)},
          {u"InternetMail", std::span<BYTE>(config.InternetMail)},
          {u"SNMP", std::span<BYTE>(config.SNMP)},
      };
      // Read into the local copy, so an error part way through does not leave the caller with
      // half-replaced settings.
      for (const auto& [value, data] : parts) {
        if (const DWORD read = ReadBinary(*key, value, data.data(), data.size());
            read != err::kSuccess)
          return read;
      }
      std::memcpy(buffer, &config, size);
      return err::kSuccess;
    }
    case 0x30503:
      return ReadBinary(*key, u"MessageBox", buffer, size);
    case 0x30504:
      return WriteBinary(*key, u"MessageBox", buffer, size);
    case 0x30505:
      return ReadBinary(*key, u"InternetMail", buffer, size);
    case 0x30506:
      return WriteBinary(*key, u"InternetMail", buffer, size);
    case 0x30507:
    case 0x30508:
      return err::kSuccess;  // the pager settings are the information server's own
    case 0x30509:
      return ReadBinary(*key, u"Print", buffer, size);
    case 0x3050A:
      return ReadBinary(*key, u"SNMP", buffer, size);
    case 0x3050C:
    case 0x3050D: {
      // The category number is the first field of the record, also when reading: the caller fills
      // it in to say which message it wants. With 4 there, the value "4" is read or written.
      DWORD category = 0;
      std::memcpy(&category, buffer, 4);
      const std::u16string value = CategoryValue(category);
      return code == 0x3050C ? WriteBinary(*key, value, buffer, size)
                             : ReadBinary(*key, value, buffer, size);
    }
    case 0x30510:
      return WriteBinary(*key, u"Channel", buffer, size);
    case 0x30511:
      return ReadBinary(*key, u"Channel", buffer, size);
    case 0x30513:
      return ReadOutbreakAlert(*key, buffer);
    default:
      return err::kSuccess;
  }
}

// Keeps a server's address book as <server>.abt in the program folder. Code 0x30514 returns its
// length, 0x30515 reads it and 0x30516 replaces it. A caller can ask for the length first to
// choose its read buffer.
DWORD VglwNotifyManage::PagerABTableFile(const std::string& name, DWORD code, BYTE* buffer,
                                         DWORD size) {
  const std::filesystem::path file = m_programFolder / (name + ".abt");
  std::lock_guard lock(*this);
  std::error_code error;
  // Opening a stream for both reading and writing does not create a file, so a missing book is
  // made here and then has length 0. Append mode leaves the content alone should the file have
  // appeared in the meantime.
  if (!std::filesystem::exists(file, error)) std::ofstream(file, std::ios::binary | std::ios::app);
  std::fstream stream(file, std::ios::binary | std::ios::in | std::ios::out);
  if (!stream) {
    IsTrace(platform::kTraceLevelError,
            "CVglwNotifyManage::GetPagerABTableLength File %s Failed [%ld]", file.string(),
            err::kCantOpen);
    return err::kCantOpen;
  }
  const auto length = std::filesystem::file_size(file, error);
  if (error) return err::kCantRead;
  switch (code) {
    case 0x30514: {
      // The reply has room for 32 bits, so a larger length is capped instead of wrapping round.
      const DWORD bytes = static_cast<DWORD>(std::min<std::uintmax_t>(length, 0xFFFFFFFF));
      std::memcpy(buffer, &bytes, 4);
      return err::kSuccess;
    }
    case 0x30515: {
      // Zeroed first so that the part beyond a short book is defined: 100 bytes read into a buffer
      // of 256 leave 156 zeros.
      std::fill(buffer, buffer + size, BYTE{0});
      stream.read(reinterpret_cast<char*>(buffer), size);
      // Reaching the end early sets the stream's eof and fail bits but not bad, so a book shorter
      // than the buffer is still a success.
      return stream.bad() ? DWORD{err::kCantRead} : DWORD{err::kSuccess};
    }
    default: {
      stream.write(reinterpret_cast<const char*>(buffer), size);
      // Closing flushes the data, so a late write error shows in the check below, and it has to
      // happen before the file is resized.
      stream.close();
      if (!stream) return err::kCantWrite;
      // A shorter book must not keep the old one's tail.
      std::filesystem::resize_file(file, size, error);
      return error ? DWORD{err::kCantWrite} : DWORD{err::kSuccess};
    }
  }
}

// Sends one text through each channel whose bit is set, using the settings stored under alertKey.
// The result belongs to the last selected channel other than the pager, because each one
// overwrites it. Message box, mail and SNMP report only whether their settings could be read, with
// send failures just traced; the printer also returns a failed send.
DWORD VglwNotifyManage::DoNotify(const std::u16string& alertKey, DWORD channels,
                                 const WCHAR* text) {
  const std::u16string message = text != nullptr ? std::u16string(text) : std::u16string();
  IsTrace(platform::kTraceLevelInfo, "CVglwNotifyManage::DoNotify Start Msg=%s",
          platform::toUtf8(message));
  DWORD result = err::kSuccess;
  if (channels & kChannelMessageBox) {
    notify::NotifyServerList settings{};
    {
      // The inner scope releases the lock before the send, as Channels() takes it again and
      // sending may take long. The blocks below do the same.
      std::lock_guard lock(*this);
      result =
          ReadBinary(alertKey, u"MessageBox", reinterpret_cast<BYTE*>(&settings), sizeof(settings));
    }
    if (result == err::kSuccess) {
      IsTrace(platform::kTraceLevelInfo, "CVglwNotifyManage::NTF_DoMessageBoxNotify Start");
      if (Channels().MessageBox(settings, message.c_str()))
        IsTrace(platform::kTraceLevelInfo,
                "CVglwNotifyManage::DoNotify NTF_DoMessageBoxNotify Success");
      else
        IsTrace(platform::kTraceLevelError,
                "CVglwNotifyManage::DoNotify NTF_DoMessageBoxNotify failed [%ld]", lastError());
    }
  }
  if (channels & kChannelPrinter) {
    notify::NotifyPrinterConfig settings{};
    {
      std::lock_guard lock(*this);
      result = ReadBinary(alertKey, u"Print", reinterpret_cast<BYTE*>(&settings), sizeof(settings));
    }
    if (result == err::kSuccess && !Channels().Printer(settings, message.c_str())) {
      // The last error can be 0 even after a failed send; 1013 then keeps the failure from looking
      // like success.
      result = lastError() != err::kSuccess ? lastError() : DWORD{err::kCantWrite};
      IsTrace(platform::kTraceLevelError,
              "CVglwNotifyManage::DoNotify NTF_DoPrinterNotify failed [%ld]", result);
    }
  }
  // Uses the profile's own pager, so neither the alert key nor the text plays a part, and its
  // outcome does not affect the result.
  if (channels & kChannelPager) (void)m_dataMan.Profile().DoPager();
  if (channels & kChannelMail) {
    notify::NotifyMailConfig settings{};
    {
      std::lock_guard lock(*this);
      result = ReadBinary(alertKey, u"InternetMail", reinterpret_cast<BYTE*>(&settings),
                          sizeof(settings));
    }
    if (result == err::kSuccess && !Channels().Mail(settings, message.c_str()))
      IsTrace(platform::kTraceLevelError,
              "CVglwNotifyManage::DoNotify NTF_DoInternetMailNotify failed [%ld]", lastError());
  }
  if (channels & kChannelSnmp) {
    notify::NotifySnmpConfig settings{};
    {
      std::lock_guard lock(*this);
      result = ReadBinary(alertKey, u"SNMP", reinterpret_cast<BYTE*>(&settings), sizeof(settings));
    }
    if (result == err::kSuccess && !Channels().Snmp(settings, message.c_str()))
      IsTrace(platform::kTraceLevelError,
              "CVglwNotifyManage::DoNotify NTF_DoSNMPNotify failed [%ld]", lastError());
  }
  return result;
}

// Handles an outbreak reported by a server: takes the counts and names out of the raw report,
// loads that server's Alert settings, expands the message template and notifies the channels
// chosen there.
DWORD VglwNotifyManage::PerformOutbreakAlert(const VglwOutbreakReport& report) {
  DWORD hours = 0;
  DWORD viruses = 0;
  std::memcpy(&hours, report.Bytes + kOutbreakHoursAt, 4);
  std::memcpy(&viruses, report.Bytes + kOutbreakVirusesAt, 4);
  WCHAR serverField[49];
  // The virus name takes up the rest of the report, so its capacity follows from the report's
  // size.
  WCHAR virusField[(sizeof(report.Bytes) - kOutbreakVirusAt) / 2];
  // Copied into real character arrays first, because the offsets in the byte block need not be
  // aligned for WCHAR.
  std::memcpy(serverField, report.Bytes + kOutbreakServerAt, sizeof(serverField));
  std::memcpy(virusField, report.Bytes + kOutbreakVirusAt, sizeof(virusField));
  const std::u16string server = WideField(serverField, std::size(serverField));
  const std::u16string virus = WideField(virusField, std::size(virusField));
  const std::string name = platform::toUtf8(server);
  if (!IsSafeStoreName(name)) return err::kProductBadRequestFormat;
  structVglwOutbreakAlert alert{};
  std::optional<std::u16string> key;
  // Starts as 1011, so a key that could not be created is reported through the same check as a
  // failed read.
  DWORD read = err::kCantOpen;
  {
    std::lock_guard lock(*this);
    key = GetAlertKeyPath(name, true);
    if (key) read = ReadOutbreakAlert(*key, reinterpret_cast<BYTE*>(&alert));
  }
  if (read != err::kSuccess) {
    IsTrace(platform::kTraceLevelError,
            "CVglwNotifyManage::PerformOutbreakAlert GetOutbreakAlertInfo Failed [%ld]", read);
    return read;
  }
  // Must have the 512 places that ConvertOutbreakAlertMessage clears and fills.
  WCHAR message[512];
  ConvertOutbreakAlertMessage(WideField(alert.Message, std::size(alert.Message)), hours, viruses,
                              server, virus, message);
  // Runs after the lock's scope has ended, since DoNotify takes the lock itself. A stored channel
  // mask of 0 sends nothing and gives success.
  const DWORD result = DoNotify(*key, alert.Channel, message);
  IsTrace(platform::kTraceLevelInfo,
          "CVglwNotifyManage::PerformOutbreakAlert Server=%s Virus=%s sMessage=%s [%ld]", name,
          platform::toUtf8(virus), platform::toUtf8(std::u16string(message)), result);
  return result;
}

// Gives a new server its default messages. Each key is filled only if it does not exist yet, so
// stored settings survive repeated calls. It has to run before other requests for the server,
// because GetAlertKeyPath creates the key and the defaults would then be left out. Apart from a
// refused name it reports success, and failed writes are only traced.
DWORD VglwNotifyManage::SetInitValue(const char* serverName) {
  const std::string name = serverName != nullptr ? serverName : "";
  if (!IsSafeStoreName(name)) return err::kProductBadRequestFormat;
  const std::filesystem::path ini = m_homeFolder / "NotifMsg.ini";
  auto iniText = [&ini](const char* key) {
    std::string text = platform::ini::readString(ini, "Default Message", key, "");
    std::u16string wide = platform::toUtf16(text);
    // Longer ini texts are cut to 259 characters.
    if (wide.size() > kIniTextMax) wide.resize(kIniTextMax);
    return wide;
  };
  std::lock_guard lock(*this);
  auto home = OpenHomeKey();
  if (!home) return err::kSuccess;
  // Has to be tested before GetAlertKeyPath, which would create the key and so hide that it was
  // missing.
  if (!home->openSubkey(AlertKey(name, false))) {
    if (const auto key = GetAlertKeyPath(name, false)) {
      for (const DefaultMessage& entry : kDefaultMessages) {
        structVglwCategoryMessage record{};
        record.dwCategory = entry.category;
        std::u16string text = iniText(entry.key);
        // An absent and an empty ini entry both come back as an empty text, and both select the
        // built-in message.
        if (text.empty()) text = entry.text;
        (void)platform::copyToField(std::span<char16_t>(record.szMessage), text);
        const DWORD written = WriteBinary(*key, CategoryValue(entry.category),
                                          reinterpret_cast<const BYTE*>(&record), sizeof(record));
        if (written != err::kSuccess)
          IsTrace(platform::kTraceLevelError, "CVglwNotifyManage::SetInitValue %s Failed [%ld]",
                  entry.key, written);
      }
    }
  }
  if (!home->openSubkey(AlertKey(name, true))) {
    if (const auto key = GetAlertKeyPath(name, true)) {
      auto alert = std::make_unique<structVglwOutbreakAlert>();
      // The zeros are what gets stored for all but the message. Channel 0 means that an outbreak
      // notifies nobody until real settings arrive.
      std::memset(alert.get(), 0, sizeof(*alert));
      std::u16string text = iniText("Outbreak_Alert");
      if (text.empty()) text = u"Found virus(es).";
      (void)platform::copyToField(std::span<char16_t>(alert->Message), text);
      const DWORD written = WriteOutbreakAlert(*key, reinterpret_cast<const BYTE*>(alert.get()));
      if (written != err::kSuccess)
        IsTrace(platform::kTraceLevelError, "CVglwNotifyManage::SetInitValue %s Failed [%ld]",
                "Outbreak_Alert", written);
    }
  }
  return err::kSuccess;
}

// Copies the server's file to local: it opens it there, then asks for block after block until one
// comes back empty. An error is returned only if the local file, the connection or the remote open
// fails.
DWORD VglwNotifyManage::FetchMailBody(const structServerName& server, const std::string& remotePath,
                                      const std::filesystem::path& local) {
  // Created before connecting, so a failed connection leaves an empty file behind, which SendEMail
  // removes.
  std::ofstream out(local, std::ios::binary | std::ios::trunc);
  if (!out) {
    IsTrace(platform::kTraceLevelError, "CVglwNotifyManage::SendEMail Create Failed [%ld]",
            err::kCantWrite);
    return err::kCantWrite;
  }
  const std::string name(platform::fieldText(std::span<const char>(server.szServerName)));
  CConnectClient client;
  DWORD result = client.InitConnection(name.c_str(), server.ServerType, false);
  if (result != err::kSuccess) return result;
  BYTE open[kOpenBlock] = {};
  (void)platform::copyToField(std::span<char>(reinterpret_cast<char*>(open + 4), 260), remotePath);
  result = client.IO(kOpenRemoteFile, open, sizeof(open));
  if (result != err::kSuccess) return result;
  DWORD handle = 0;
  std::memcpy(&handle, open, 4);
  std::vector<BYTE> block(kReadBlock);
  std::size_t total = 0;
  for (;;) {
    // Each reply overwrites the block, so the request is built anew with the handle at its start.
    std::fill(block.begin(), block.end(), BYTE{0});
    std::memcpy(block.data(), &handle, 4);
    // A failed read ends the loop just as the file's end does, and the blocks already written are
    // kept.
    if (client.IO(kReadRemoteFile, block.data(), kReadBlock) != err::kSuccess) break;
    DWORD length = 0;
    std::memcpy(&length, block.data() + kReadLengthAt, 4);
    // The length comes from the server; a value such as 5000 is cut to 4096 so that the write
    // stays inside the data area.
    const std::size_t bytes = std::min<std::size_t>(length, kReadData);
    if (bytes == 0) break;  // the end of the file
    // Tested before writing, so the local file never exceeds the limit; the block that would cross
    // it is left out whole.
    if (total + bytes > kMaxMailBodyBytes) {
      IsTrace(platform::kTraceLevelError, "CVglwNotifyManage::SendEMail body larger than %ld bytes",
              static_cast<DWORD>(kMaxMailBodyBytes));
      break;
    }
    out.write(reinterpret_cast<const char*>(block.data() + 4), static_cast<std::streamsize>(bytes));
    if (!out) {
      IsTrace(platform::kTraceLevelError, "CVglwNotifyManage::SendEMail Write File Exception [%ld]",
              err::kCantWrite);
      break;
    }
    total += bytes;
    IsTrace(platform::kTraceLevelInfo, "CVglwNotifyManage::SendEMail Recv Size=%ld",
            static_cast<DWORD>(bytes));
  }
  // Also reached after a read error, a write error or the size limit, so success here can mean a
  // shortened body.
  return err::kSuccess;
}

// Sends a mail on behalf of a server, with an optional file from that server as attachment. A
// failed fetch does not stop the mail: it goes out without the attachment, and the fetch error is
// returned unless sending fails too.
DWORD VglwNotifyManage::SendEMail(const structServerName& server, BYTE* request, DWORD size) {
  if (request == nullptr || size != sizeof(structVglwMailRequest)) return kMailRequestBadSize;
  const std::string name(platform::fieldText(std::span<const char>(server.szServerName)));
  if (!IsSafeStoreName(name)) return err::kProductBadRequestFormat;
  auto mail = std::make_unique<structVglwMailRequest>();
  std::memcpy(mail.get(), request, sizeof(*mail));

  DWORD result = err::kSuccess;
  std::filesystem::path local;
  const bool hasBody = mail->dwHasBodyFile != 0;
  if (hasBody) {
    const std::string remote =
        platform::toUtf8(WideField(mail->szBodyPath, std::size(mail->szBodyPath)));
    const std::size_t slash = remote.find_last_of("\\/");
    const std::string leaf = slash == std::string::npos ? remote : remote.substr(slash + 1);
    // A leaf of "." would name the ISLog folder itself and not a file in it.
    if (!IsSafeStoreName(leaf) || leaf == ".") return err::kProductBadRequestFormat;
    std::error_code error;
    std::filesystem::create_directories(m_programFolder / "ISLog", error);
    local = m_programFolder / "ISLog" / leaf;
    result = FetchMailBody(server, remote, local);
  }

  auto out = std::make_unique<notify::MailRequest>();
  std::memset(out.get(), 0, sizeof(*out));
  // Cuts the text to most characters before copying: a subject of 40 characters keeps its first
  // 32. The available argument is the capacity of the source field.
  auto put = [](std::span<char16_t> field, std::size_t most, const WCHAR* from,
                std::size_t available) {
    std::u16string text = WideField(from, available);
    if (text.size() > most) text.resize(most);
    (void)platform::copyToField(field, text);
  };
  put(out->szServer, 48, mail->szServer, std::size(mail->szServer));
  // The standard SMTP port; the request does not supply one.
  out->wPort = 25;
  put(out->szSubject, 32, mail->szSubject, std::size(mail->szSubject));
  put(out->szFrom, 48, mail->szFrom, std::size(mail->szFrom));
  put(out->szTo, 48, mail->szTo, std::size(mail->szTo));
  put(out->szBody, 512, mail->szBody, std::size(mail->szBody));
  // The attachment is named only after a successful fetch; otherwise the zeroed field stays empty.
  if (hasBody && result == err::kSuccess) {
    (void)platform::copyToField(std::span<char16_t>(out->szAttachment),
                                platform::toUtf16(local.string()));
  }
  if (Channels().SendEMail(*out)) {
    IsTrace(platform::kTraceLevelInfo, "CVglwNotifyManage::SendEMail Success");
  } else {
    IsTrace(platform::kTraceLevelError, "CVglwNotifyManage::SendEMail Failed");
    result = kMailNotSent;
  }
  // Removed only after the send, because the channel is given the file by its path. This also
  // clears up after a failed fetch.
  if (hasBody) {
    std::error_code error;
    // A file that is not there makes remove return false without an error, so only a real failure
    // is traced, and the mail's result stays as it is.
    if (!std::filesystem::remove(local, error) && error)
      IsTrace(platform::kTraceLevelError, "CVglwNotifyManage::SendEMail Remove File Error [%ld]",
              static_cast<DWORD>(error.value()));
  }
  return result;
}

}  // namespace vg::infohub
