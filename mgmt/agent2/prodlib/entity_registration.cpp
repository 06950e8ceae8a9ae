// The registration data of the product, domain and scan-server entities, the registration walk,
// log-on, log-off and status updates of entities.
#include "mgmt/agent2/prodlib/entity_registration.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <new>
#include <span>

#include "common/home_key_path.h"
#include "mgmt/agent/entproduct/domain_server.h"
#include "mgmt/agent/entproduct/entity_registration.h"
#include "mgmt/agent/entproduct/info_server.h"
#include "mgmt/agent/entproduct/normal_server.h"
#include "mgmt/agent/entproduct/product_state.h"
#include "mgmt/agent/entproduct/tree_guard.h"
#include "mgmt/agent2/log/ovagent_log.h"
#include "mgmt/agent2/prodlib/info_server.h"
#include "mgmt/agent2/prodlib/prodlib_frame.h"
#include "mgmt/agent2/prodlib/product_files.h"
#include "mgmt/agent2/prodlib/scan_server.h"
#include "mgmt/agent2/prodlib/task_progress_notifier.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/registry/registry.h"

namespace vg::prodlib {
namespace {

using agent2::EnHandle;
using entproduct::DomainServer;
using entproduct::InfoServer;
using entproduct::NormalServer;

// Describes the product, its domains and its scan servers to the management SDK as messages of
// numbered items. The same three VG_Prepare builders serve two routes. On the first,
// VG_OnRegisterRequest asks RegistrationWalk::next for one entity per request, and the walk
// remembers its place between requests by domain and server name. On the second, the Pro_Register
// functions build one entity's message and log it on through entityAction, which waits for a
// notifier. The walk and its tree share one lock, and log-on states are kept by GUID so that an
// outcome arriving after the wait is still recorded.
constexpr const char* kSection = "Product_Info";
// Counted in bytes of the ini text, before it is enciphered or widened to UTF-16. Longer values
// are cut, not refused.
constexpr std::size_t kIniTextMax = 260;
constexpr std::int16_t kProductId = 53;
constexpr const char16_t* kProductName = u"SLF_PRODUCT_VIGILOR_NETAPP";
constexpr const char16_t* kProductIcon = u"SLF_PRODUCT_VIGILOR_NETAPP_p.gif";
constexpr const char16_t* kDomainIcon = u"SLF_PRODUCT_VIGILOR_NETAPP_d.gif";
constexpr const char16_t* kAccountIcon = u"SLF_PRODUCT_VIGILOR_NETAPP_a.gif";
constexpr std::uint32_t kLogonLease = 3600;
constexpr std::uint32_t kLogonInterval = 60;
constexpr int kActionLogon = 201;

void traceLine(const char* line) {
  // The line goes in as an argument and not as the format, so a percent sign inside an entity's
  // text is printed as it stands.
  TraceMsgA("%s", line);
}

const agent2::SdkApi* api() {
  return sdk();
}

bool isHex(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Accepts the bare 8-4-4-4-12 form, whose dashes stand at indexes 8, 13, 18 and 23. A GUID in
// braces has 38 characters and fails on length. Digits may be in either case. A narrow byte above
// 0x7F does not match a hex digit after the cast, so non-ASCII text is refused too.
template <typename Char>
bool guidShape(std::basic_string_view<Char> text) {
  if (text.size() != 36) return false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const bool dash = at == 8 || at == 13 || at == 18 || at == 23;
    if (dash ? text[at] != Char('-') : !isHex(static_cast<char16_t>(text[at]))) return false;
  }
  return true;
}

std::string iniText(const std::filesystem::path& file, const char* key) {
  std::string value = platform::ini::readString(file, kSection, key, "");
  if (value.size() > kIniTextMax) value.resize(kIniTextMax);
  return value;
}

int iniInt(const std::filesystem::path& file, const char* key) {
  return platform::ini::readInt(file, std::string_view(kSection), std::string_view(key), 0);
}

std::u16string wideField(std::span<const char16_t> field) {
  return std::u16string(platform::fieldText(field));
}

// The pushes of one builder: every item is pushed in order; the first failure is kept.
class Pusher {
 public:
  Pusher(EnHandle message, const RegistrationFiles& files) : m_message(message), m_files(files) {}

  void wide(std::uint32_t item, const std::u16string& text) {
    keep(api()->msgPushWString(m_message, item, text.c_str()));
  }
  void int16(std::uint32_t item, std::int16_t value) {
    keep(api()->msgPushInt16(m_message, item, value));
  }
  void uint16(std::uint32_t item, std::uint16_t value) {
    keep(api()->msgPushUInt16(m_message, item, value));
  }
  void uint32(std::uint32_t item, std::uint32_t value) {
    keep(api()->msgPushUInt32(m_message, item, value));
  }
  // With `encipher` set, the value read from the ini file is encrypted before it is pushed; the
  // error for a failed encryption is kept like that of a failed push.
  void iniWide(std::uint32_t item, const char* key, bool encipher = false) {
    keep(Pro_PushWStringData(m_message, item, kSection, key, m_files.productIni.c_str(), encipher));
  }
  void iniInt16(std::uint32_t item, const char* key) {
    keep(Pro_PushInt16Data(m_message, item, kSection, key, m_files.productIni.c_str()));
  }
  void iniUInt16(std::uint32_t item, const char* key) {
    keep(Pro_PushUInt16Data(m_message, item, kSection, key, m_files.productIni.c_str()));
  }
  void iniUInt32(std::uint32_t item, const char* key) {
    keep(Pro_PushUInt32Data(m_message, item, kSection, key, m_files.productIni.c_str()));
  }
  // The one item taken from the agent's own ini file and its "Common" section; the other ini
  // helpers here read the product's file.
  void agentVersion() {
    keep(Pro_PushWStringData(m_message, 2046, "Common", "Agent_Version", m_files.agentIni.c_str(),
                             false));
  }
  void component(std::uint32_t type, const std::u16string& version, const std::u16string& time) {
    // PushComponentInfo gives the time "1970-01-01 00:00:00" when it is empty.
    const int closed = PushComponentInfo(m_message, type, version.c_str(), time.c_str(), false, 0);
    keep(closed);
  }
  // Opens or closes a group item. What is pushed between the two calls belongs to the group, so
  // each open needs its close before the builder goes on to plain items.
  void group(std::uint32_t item, bool open) { keep(api()->msgPushGroup(m_message, item, open)); }
  int result() const { return m_result; }

 private:
  // Zero means both success and "no failure yet", so results 0, -5, 0, -7 leave -5. Pushing goes
  // on after a failure, and the message then holds the items that did succeed.
  void keep(int result) {
    if (result != 0 && m_result == 0) m_result = result;
  }
  EnHandle m_message;
  // Held by reference: the RegistrationFiles given to the constructor must outlive the Pusher, as
  // the builders' own parameter does.
  const RegistrationFiles& m_files;
  int m_result = 0;
};

// The language code of a record's Windows language, falling back as the registration does.
std::uint32_t languageOr(std::uint32_t languageId, std::uint32_t fallback) {
  // An ID of 0 goes straight to the fallback without a lookup. Otherwise the low 16 bits are
  // looked up, so 0x00010409 is treated as 0x0409, and a lookup that yields 0 falls back as well.
  const std::uint32_t code = languageId == 0 ? 0 : languageCodeOf(static_cast<WORD>(languageId));
  return code != 0 ? code : fallback;
}

std::u16string numberText(long long value) {
  return platform::toUtf16(std::to_string(value));
}

// Log-on states by GUID, and the notifier that writes a late result into them.
struct LogonMarks {
  std::mutex lock;
  std::map<std::string, std::shared_ptr<std::atomic<int>>> states;
};
LogonMarks& logonMarks() {
  static LogonMarks marks;
  return marks;
}
std::shared_ptr<std::atomic<int>> logonMark(const std::string& guid) {
  auto& marks = logonMarks();
  std::lock_guard guard(marks.lock);
  // The first question about a GUID creates its entry as Unknown, even when it is a mere query
  // from logonStateOf. The key is the exact text, so the same GUID in another letter case is a
  // separate entry.
  auto& mark = marks.states[guid];
  if (!mark) mark = std::make_shared<std::atomic<int>>(static_cast<int>(LogonState::Unknown));
  return mark;
}

// The notifier of one log-on: when it goes (after the waiter and the SDK both let go), a final
// result that came writes the entity's state, so a failure reported after the wait ended still
// counts.
class LogonNotifier : public CTaskProgressNotifier {
 public:
  explicit LogonNotifier(std::shared_ptr<std::atomic<int>> mark)
      : CTaskProgressNotifier(kActionLogon), m_mark(std::move(mark)) {}
  ~LogonNotifier() override {
    // Without a final result the mark is left alone, so the Unconfirmed written by entityAction
    // stands.
    if (!finished()) return;
    *m_mark = static_cast<int>(GetResult() == 0 ? LogonState::Confirmed : LogonState::Failed);
  }

 private:
  std::shared_ptr<std::atomic<int>> m_mark;
};

// One log-on or unregistration of a single message: the SDK's error, or the notifier's result
// after the wait (0 when nothing came in time).
int entityAction(EnHandle message, bool logon, const std::string& guid, unsigned waitMs) {
  const auto* sdkApi = api();
  // Taken before the notifier is made, so that the notifier and this function write to the same
  // state for the GUID.
  std::shared_ptr<std::atomic<int>> mark = logonMark(guid);
  CTaskProgressNotifier* notifier = logon ? new (std::nothrow) LogonNotifier(mark)
                                          : new (std::nothrow)
                                                CTaskProgressNotifier(agent2::kActionUnregister);
  if (notifier == nullptr) return agent2::kEnAllocation;
  // Starts at 0 so that the clean-up below can tell whether a multi-message was created, whichever
  // step failed.
  EnHandle multi = 0;
  int result = sdkApi->multiMsgCreate(&multi);
  if (result != 0) {
    TraceMsgA("[Error] En_MultiMsg_Create failed, nRet=[%d]", result);
  } else {
    result = sdkApi->multiMsgAdd(multi, message);
    if (result == 0) {
      result = logon ? sdkApi->logonEntity(agentHandle(), multi,
                                           &CTaskProgressNotifier::NotifyProgress, notifier)
                     : sdkApi->unregEntity(agentHandle(), multi,
                                           &CTaskProgressNotifier::NotifyProgress, notifier);
    }
    if (result != 0)
      TraceMsgA("[Error] %s failed, nRet=[%d]", logon ? "En_Logon_Entity" : "En_Unreg_Entity",
                result);
  }
  // Freed as soon as the SDK call returns, before the wait. The inner message stays with the
  // caller, who frees it after this function is done.
  if (multi != 0) (void)sdkApi->msgFree(multi);
  if (result != 0) {
    // The SDK took nothing: both holds go here.
    notifier->release();
    notifier->release();
    return result;
  }
  // The wait is bounded. When it runs out the result is 0, the same as success, for an
  // unregistration as well as for a log-on. A caller who must tell the two apart for a log-on asks
  // logonStateOf.
  notifier->wait(waitMs);
  const bool finished = notifier->finished();
  result = finished ? notifier->GetResult() : 0;
  if (logon) {
    if (!finished) {
      // Counted as done (the result the caller expects), but marked: the SDK retries it, and
      // the notifier writes a late outcome.
      *mark = static_cast<int>(LogonState::Unconfirmed);
      TraceMsgA("Pro_Register: log-on of [%s] not confirmed within %u ms", guid.c_str(), waitMs);
    } else {
      *mark = static_cast<int>(result == 0 ? LogonState::Confirmed : LogonState::Failed);
    }
  }
  // This release has to come after the mark is written. While this hold lasts the notifier cannot
  // be destroyed, so its destructor runs later than the write above: a result that arrives just
  // after the finished() test replaces Unconfirmed instead of being overwritten by it.
  notifier->release();
  return result;
}

std::string infoServerKeyPath() {
  return platform::toUtf8(common::kHomeKeyPath) + "\\InformationServer";
}

}  // namespace

bool isGuidText(std::string_view text) {
  return guidShape(text);
}

bool isGuidText(std::u16string_view text) {
  return guidShape(text);
}

// A name ends up in a registry key path and in a line of a file, where a NUL would cut it short
// and a CR or LF would split it. The set is built with its length of 3 because it starts with a
// NUL; without the length it would be read as empty and refuse nothing. An empty name is refused
// too.
bool isSafeEntityName(std::string_view name) {
  return !name.empty() &&
         name.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

entproduct::TreeRules prodLibTreeRules() {
  return entproduct::TreeRules{false, entproduct::EntityAnswers{false, &traceLine},
                               &prodLibServers()};
}

ServerProbe informationServerProbe() {
  return [](NormalServer& server) {
    ServerFacts facts;
    protocol::ServerStatusRecord record{};
    DWORD checksum = 0;
    // The record is kept only when the query succeeds. Otherwise `status` stays empty and
    // VG_Prepare_Account_Entity_Data takes its branch without a record. Whether the server is on
    // line is asked separately, so a server can be on line and still have no record.
    if (server.GetStatusLogInfo(record, false, checksum) == 0) facts.status = record;
    facts.online = server.IsNSOnLine(false);
    return facts;
  };
}

RegistrationFiles libraryRegistrationFiles() {
  return RegistrationFiles{productIniPath(), agentIniPath(), defaultComponentFiles()};
}

// ---- Push functions ---------------------------------------------------------------------------

int Pro_PushWStringData(EnHandle message, std::uint32_t item, const char* section, const char* key,
                        const char* file, bool encipher) {
  // The null test on api() covers a process in which the SDK's function table is not there; in
  // that case the item is not pushed and the caller gets an error code.
  if (message == 0 || section == nullptr || key == nullptr || file == nullptr || api() == nullptr) {
    TraceMsgA("[Error]Pro_PushWStringData , invalid parameters.");
    return agent2::kEnInvalidParameter;
  }
  std::string text = platform::ini::readString(file, section, key, "");
  if (text.size() > kIniTextMax) text.resize(kIniTextMax);
  // Empty text skips encryption and is pushed as empty, so an unset ID or password is no error.
  if (encipher && !text.empty()) {
    char enciphered[261] = {};
    const int written = api()->encryptString(text.c_str(), enciphered, sizeof enciphered);
    if (written <= 0) {
      TraceMsgA("[Error] failed to encrypt string, nRet=[%d], err=[%d]", written, 0);
      // A written length of 0 is a failure here, but returning it would read as success to the
      // callers, so it is turned into an error code. Negative codes pass through. On either path
      // the item is left out of the message.
      return written == 0 ? agent2::kEnInvalidParameter : written;
    }
    // The length is found within the buffer's own size, so a result that fills the buffer without
    // a closing NUL is still read within bounds.
    text.assign(enciphered, ::strnlen(enciphered, sizeof enciphered));
  }
  return api()->msgPushWString(message, item, platform::toUtf16(text).c_str());
}

namespace {

// A number of Product.ini (or Agent.ini) pushed as the item's type; a missing key pushes 0.
template <typename Number, typename Push>
int pushIniNumber(const char* function, EnHandle message, std::uint32_t item, const char* section,
                  const char* key, const char* file, Push push) {
  if (message == 0 || section == nullptr || key == nullptr || file == nullptr || api() == nullptr) {
    TraceMsgA("[Error]%s , invalid parameters.", function);
    return agent2::kEnInvalidParameter;
  }
  const int value =
      platform::ini::readInt(file, std::string_view(section), std::string_view(key), 0);
  // The cast keeps the low bits without a range check. For a 16-bit item an ini value of 70000 is
  // pushed as 4464 (70000 - 65536), and 50000 pushed through the signed form becomes -15536.
  return push(message, item, static_cast<Number>(value));
}

}  // namespace

int Pro_PushInt16Data(EnHandle message, std::uint32_t item, const char* section, const char* key,
                      const char* file) {
  return pushIniNumber<std::int16_t>("Pro_PushInt16Data", message, item, section, key, file,
                                     [](EnHandle m, std::uint32_t i, std::int16_t v) {
                                       return api()->msgPushInt16(m, i, v);
                                     });
}

int Pro_PushUInt16Data(EnHandle message, std::uint32_t item, const char* section, const char* key,
                       const char* file) {
  return pushIniNumber<std::uint16_t>("Pro_PushUInt16Data", message, item, section, key, file,
                                      [](EnHandle m, std::uint32_t i, std::uint16_t v) {
                                        return api()->msgPushUInt16(m, i, v);
                                      });
}

int Pro_PushUInt32Data(EnHandle message, std::uint32_t item, const char* section, const char* key,
                       const char* file) {
  return pushIniNumber<std::uint32_t>("Pro_PushUInt32Data", message, item, section, key, file,
                                      [](EnHandle m, std::uint32_t i, std::uint32_t v) {
                                        return api()->msgPushUInt32(m, i, v);
                                      });
}

// ---- Builders ----------------------------------------------------------------------------------

int VG_Prepare_Product_Entity_Data(EnHandle message, const RegistrationFiles& files,
                                   const char16_t* agentGuid) {
  // These are the failures that leave the message untouched. Later ones do not stop the building,
  // so a non-zero result can come with a message that is filled in part.
  if (message == 0 || agentGuid == nullptr || api() == nullptr) {
    TraceMsgA("[Error] VG_Prepare_Product_Entity_Data,invalid parameters !");
    return agent2::kEnInvalidParameter;
  }
  Pusher push(message, files);
  // The agent's GUID serves as the product entity's own GUID. The walk later passes the same text
  // as the parent of each domain, and this is what ties the domains to the product.
  push.wide(1001, agentGuid);
  push.wide(2022, kProductParentGuid);
  push.iniWide(2009, "DisplayName");
  push.iniWide(2023, "FolderPath");
  push.iniInt16(2036, "Status");
  push.int16(2020, kEntityKindProduct);
  push.int16(2021, kProductId);
  push.wide(2013, kProductName);
  push.wide(2019, kProductIcon);
  push.iniWide(2014, "ProductVersion");
  push.iniWide(2018, "MenuVersion");
  push.iniUInt32(2057, "ProductLanguageCode");
  push.iniWide(2015, "ProductBuildNumber");
  push.iniWide(2016, "ServicePack");
  push.iniWide(2017, "Hotfix");
  // The product pushes the protocol, port, virtual path, configuration URL and URL credentials as
  // empty or 0, where the domain and server builders read them from Product.ini. The items are
  // still present in the message.
  push.wide(2086, u"");
  push.int16(2025, 0);
  push.wide(2024, u"");
  push.iniWide(2146, "FQDN");
  push.iniWide(2012, "DomainName");
  push.iniWide(2008, "ComputerName");
  push.iniInt16(2040, "TimeZone");
  push.iniInt16(2041, "TimeSaving");
  push.wide(2159, u"");
  push.iniWide(2003, "OSName");
  push.iniWide(2004, "OSVersion");
  push.iniWide(2005, "OSServicePackVersion");
  push.iniUInt32(2006, "OSLanguage");
  push.iniInt16(2007, "OSCountryCode");
  push.iniInt16(2042, "CpuType");
  push.agentVersion();
  push.wide(2176, u"");
  push.wide(2177, u"");
  (void)Pro_GetAndPushComponentInfo(message, false, false, files.components);
  // The result covers the items pushed through `push`. The outcome of the component step is
  // dropped, so component data that cannot be read do not make the product's registration fail.
  return push.result();
}

int VG_Prepare_Domain_Entity_Data(EnHandle message, const RegistrationFiles& files,
                                  const char16_t* parentGuid, const char16_t* domainGuid,
                                  const char16_t* domainName) {
  if (message == 0 || parentGuid == nullptr || domainGuid == nullptr || domainName == nullptr ||
      api() == nullptr) {
    TraceMsgA("[Error] VG_Prepare_Domain_Entity_Data,invalid parameters !");
    return agent2::kEnInvalidParameter;
  }
  Pusher push(message, files);
  // The domain is its own GUID under the parent given by the caller. Most of the remaining items
  // come from Product.ini and so are the same for each domain; the GUID, the parent and the name
  // tell domains apart.
  push.wide(1001, domainGuid);
  push.wide(2022, parentGuid);
  push.wide(2009, domainName);
  push.wide(2023, u"");
  push.iniInt16(2036, "Status");
  push.wide(2019, kDomainIcon);
  push.int16(2020, kEntityKindDomain);
  push.iniInt16(2021, "ProductID");
  push.iniWide(2013, "SLFProductName");
  push.wide(2019, kDomainIcon);
  push.iniWide(2014, "ProductVersion");
  push.iniWide(2018, "MenuVersion");
  push.iniUInt32(2057, "ProductLanguageCode");
  push.iniWide(2015, "ProductBuildNumber");
  push.iniWide(2016, "ServicePack");
  push.iniWide(2017, "Hotfix");
  push.iniWide(2086, "ProtocolName");
  push.iniUInt16(2025, "Port");
  push.iniWide(2024, "VirtualPath");
  push.iniWide(2146, "FQDN");
  push.iniWide(2012, "DomainName");
  push.iniWide(2008, "ComputerName");
  push.iniInt16(2040, "TimeZone");
  push.iniInt16(2041, "TimeSaving");
  push.iniWide(2003, "OSName");
  push.iniWide(2004, "OSVersion");
  push.iniWide(2005, "OSServicePackVersion");
  push.iniUInt32(2006, "OSLanguage");
  push.iniInt16(2007, "OSCountryCode");
  push.iniInt16(2042, "CpuType");
  push.iniWide(2159, "ConfigURL");
  // The two URL credentials are enciphered before they enter the message; the other ini texts go
  // as they are.
  push.iniWide(2176, "UrlAuthID", true);
  push.iniWide(2177, "UrlAuthPasswd", true);
  return push.result();
}

// Turns a time in seconds into UTC text by taking the bias off. A value of 86400 with a bias of
// 3600 gives 82800, "1970-01-01 23:00:00"; a bias of -3600 gives "1970-01-02 01:00:00". A value of
// 0 means no time and yields the epoch text with no bias applied.
std::u16string componentTimeText(std::uint32_t value, std::int32_t biasSeconds) {
  if (value == 0) return u"1970-01-01 00:00:00";
  // The cast comes before the subtraction so that the sum is done in time_t. In 32-bit unsigned
  // arithmetic a bias larger than the value would wrap to a date far ahead.
  const std::time_t when = static_cast<std::time_t>(value) - biasSeconds;
  std::tm utc{};
  ::gmtime_r(&when, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
  return platform::toUtf16(text);
}

// The top byte is the major number, the next byte is padded to three digits and the low 16 bits to
// at least four. 0x070204D2 gives 7, 2 and 1234, written "7.0021234". Zero gives empty text, which
// lets the caller choose what an absent version looks like.
std::u16string packedComponentVersion(std::uint32_t packed) {
  if (packed == 0) return {};
  char text[32];
  std::snprintf(text, sizeof text, "%1u.%03u%04u", packed >> 24, (packed >> 16) & 0xFFu,
                packed & 0xFFFFu);
  return platform::toUtf16(text);
}

ServerComponents RetrieveEngineAndPatternInfo(const protocol::ServerStatusRecord& record,
                                              std::uint8_t serverType) {
  TraceMsgA("RetrieveEngineAndPatternInfo, begin of function");
  ServerComponents out;
  const entproduct::EngineInfo engine = entproduct::engineInfoOf(record, serverType);
  // In seconds, as componentTimeText takes it; the account builder divides the same field by 60
  // for its time-zone item.
  const std::int32_t bias = record.lTimeZone;
  // Decides which engine components the account builder reports: the 64-bit cleanup engine goes
  // with kind 10, the 32-bit one and the service version with other kinds. Both sets are filled in
  // here regardless.
  out.engineKind10 = engine.kind == 10;
  out.patternVersion = wideField(record.wszPatternVersion);
  out.patternTime = componentTimeText(record.ComponentDates[0], bias);
  // The cleanup pattern and spyware versions are plain numbers written in decimal, so a missing
  // one reads "0". The cleanup engines and the service use the packed form, where a missing one
  // reads as empty.
  out.cleanupPatternVersion = numberText(record.ComponentVersions[3]);
  out.cleanupPatternTime = componentTimeText(record.ComponentDates[3], bias);
  out.spywareVersion = numberText(record.ComponentVersions[4]);
  out.spywareTime = componentTimeText(record.ComponentDates[4], bias);
  out.scanEngineVersion = wideField(record.wszEngineVersion);
  if (!out.scanEngineVersion.empty()) {
    // MakeVersion rewrites the text in place, so it gets a copy. At most 63 characters are copied
    // into 64 zeroed ones, which leaves the closing NUL. When it does not return a positive number
    // the version stays as the record gave it.
    char16_t text[64] = {};
    const std::size_t count = std::min<std::size_t>(out.scanEngineVersion.size(), 63);
    std::copy_n(out.scanEngineVersion.begin(), count, text);
    if (MakeVersion(text, 64) > 0) out.scanEngineVersion = text;
  }
  out.scanEngineTime = componentTimeText(record.ComponentVersions[0], bias);
  out.cleanup32Version = packedComponentVersion(record.ComponentVersions[1]);
  out.cleanup32Time = componentTimeText(record.ComponentDates[1], bias);
  out.cleanup64Version = packedComponentVersion(record.ComponentVersions[2]);
  out.cleanup64Time = componentTimeText(record.ComponentDates[2], bias);
  out.serviceVersion = packedComponentVersion(record.ComponentVersions[5]);
  // An absent service version is shown as "n/a", while an absent cleanup engine version stays
  // empty.
  if (out.serviceVersion.empty()) out.serviceVersion = u"n/a";
  out.serviceTime = componentTimeText(record.ComponentDates[5], bias);
  return out;
}

int VG_Prepare_Account_Entity_Data(EnHandle message, NormalServer* server,
                                   const RegistrationFiles& files, const char16_t* parentGuid,
                                   const ServerFacts& facts) {
  if (message == 0 || server == nullptr || parentGuid == nullptr || api() == nullptr) {
    TraceMsgA("[Error] VG_Prepare_Account_Entity_Data,invalid parameters !");
    return agent2::kEnInvalidParameter;
  }
  Pusher push(message, files);
  // Read from the server as it stands, so a GUID must have been set beforehand. The walk does this
  // with takeOrCreateEntityGuid, and Pro_Register_Account_Entity refuses a server whose GUID has
  // the wrong shape.
  push.wide(1001, platform::toUtf16(server->EntityGuid()));
  push.wide(2022, parentGuid);
  // The first 52 bytes of the server record hold the name.
  std::string name = server->ServerName();
  if (name.size() > 52) name.resize(52);
  push.wide(2009, platform::toUtf16(name));
  push.iniWide(2023, "FolderPath");
  push.agentVersion();
  push.int16(2020, kEntityKindAccount);
  // The status comes from the probe's answer, unlike the product and domain builders, which push
  // the "Status" key of Product.ini.
  push.int16(2036, facts.online ? kStatusScanServerOnline : kStatusScanServerOffline);
  push.wide(2019, kAccountIcon);
  push.int16(2021, kProductId);
  push.wide(2013, kProductName);

  const std::uint32_t iniLanguage =
      static_cast<std::uint32_t>(iniInt(files.productIni, "ProductLanguageCode"));
  if (facts.status) {
    const protocol::ServerStatusRecord& record = *facts.status;
    const std::u16string version = wideField(record.wszProductVersion);
    // An empty version in the record is replaced by the product's own from the ini file, so the
    // item is not blanked by a record that lacks it.
    push.wide(2014, version.empty() ? platform::toUtf16(iniText(files.productIni, "ProductVersion"))
                                    : version);
    // Three steps of choice: the record's language when it has a known code, then the ini file's
    // code when it is not 0, then the fixed fallback. The system language further down skips the
    // middle step, because the ini value describes the product and not the server's system.
    push.uint32(2057, languageOr(record.dwLanguage,
                                 iniLanguage != 0 ? iniLanguage : kFallbackLanguageCode));
    push.wide(2015, numberText(static_cast<std::int32_t>(record.dwBuild)));
    push.wide(2012, wideField(record.wszWorkgroup));
    push.wide(2008, wideField(record.wszComputerName));
    // Seconds become minutes, and the division must come before the narrowing: 43200 does not fit
    // a signed 16-bit number, but 43200 / 60 = 720 does.
    push.int16(2040, static_cast<std::int16_t>(record.lTimeZone / 60));
    push.int16(2041, static_cast<std::int16_t>(record.dwDaylight));
    // Both buffers start zeroed because the result of GetOSInfo is ignored; if it writes nothing,
    // empty texts are pushed.
    char osName[261] = {};
    char osVersion[261] = {};
    (void)GetOSInfo(record.OsVersionInfo, osVersionMap(), osName, sizeof osName, osVersion,
                    sizeof osVersion);
    push.wide(2003, platform::toUtf16(osName));
    push.wide(2004, platform::toUtf16(osVersion));
    // The service-pack text of the OS version record (at its byte 20, 128 characters).
    char16_t servicePack[128];
    // Reads 256 bytes from offset 20, so the record's field must hold at least 276 bytes. Copying
    // avoids reading the raw bytes through a char16_t pointer of unsuited alignment.
    std::memcpy(servicePack, record.OsVersionInfo + 20, sizeof servicePack);
    push.wide(2005, wideField(servicePack));
    push.uint32(2006, languageOr(record.dwSystemLanguage, kFallbackLanguageCode));
    push.int16(2007, static_cast<std::int16_t>(record.dwFixed86));
    push.wide(2010, wideField(record.wszIpAddresses));
    push.wide(2011, wideField(record.wszAdapterAddresses));
    const ServerComponents components = RetrieveEngineAndPatternInfo(record, server->ServerType());
    // What is registered is kept, whichever way the registration goes (the server's walk or the
    // library's own): the status rounds compare the server's record with it, and a server whose
    // data seem changed is registered again.
    server->InitRegDataFromStatusLog(record);
    // Patterns go in group 3002 and engines in group 3003. The first group is closed before the
    // second is opened, so they stand side by side and are not nested.
    push.group(3002, true);
    push.component(4, components.patternVersion, components.patternTime);
    push.component(0x20000400, components.cleanupPatternVersion, components.cleanupPatternTime);
    push.component(2048, components.spywareVersion, components.spywareTime);
    push.group(3002, false);
    push.group(3003, true);
    // One engine family is reported per server. Kind 10 sends two components, the scan engine as
    // type 4096 and the 64-bit cleanup engine; other kinds send the scan engine as type 16, the
    // 32-bit cleanup engine and the service.
    if (components.engineKind10) {
      push.component(4096, components.scanEngineVersion, components.scanEngineTime);
      push.component(0x21100000, components.cleanup64Version, components.cleanup64Time);
    } else {
      push.component(16, components.scanEngineVersion, components.scanEngineTime);
      push.component(0x21080000, components.cleanup32Version, components.cleanup32Time);
      push.component(0x21000080, components.serviceVersion, components.serviceTime);
    }
    push.group(3003, false);
  } else {
    // Without a status record the same plain items are still pushed, with neutral values where the
    // ini file has nothing to say about a server. The pattern group carries empty versions and the
    // engine group is left out. InitRegDataFromStatusLog is not called either, so the server's
    // kept registration data do not change.
    push.wide(2014, platform::toUtf16(iniText(files.productIni, "ProductVersion")));
    push.uint32(2057, iniLanguage);
    push.wide(2015, u"");
    push.wide(2012, u"");
    push.wide(2008, u"");
    push.int16(2040, 0);
    push.int16(2041, 0);
    push.wide(2003, u"");
    push.wide(2004, u"");
    push.wide(2005, u"");
    push.uint32(2006, kFallbackLanguageCode);
    push.int16(2007, 0);
    push.wide(2010, u"");
    push.wide(2011, u"");
    push.group(3002, true);
    for (const std::uint32_t type : {4u, 0x20000400u, 2048u})
      push.component(type, u"", kUnknownComponentTime);
    push.group(3002, false);
  }
  // From here on the items come from Product.ini whether or not there was a status record.
  push.iniWide(2018, "MenuVersion");
  push.iniWide(2016, "ServicePack");
  push.iniWide(2017, "Hotfix");
  push.iniWide(2086, "ProtocolName");
  push.iniUInt16(2025, "Port");
  push.iniWide(2024, "VirtualPath");
  push.iniWide(2146, "FQDN");
  push.iniInt16(2042, "CpuType");
  push.iniWide(2159, "ConfigURL");
  push.iniWide(2176, "UrlAuthID", true);
  push.iniWide(2177, "UrlAuthPasswd", true);
  return push.result();
}

// ---- GUIDs ------------------------------------------------------------------------------------

std::string storedEntityGuid(const std::string& keyPath) {
  // A missing key and a missing value both give empty text. The shape is not checked here;
  // takeOrCreateEntityGuid does that before it accepts a GUID.
  const auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, keyPath);
  if (!key) return {};
  const auto value = key->stringValue(std::string_view(kNvOvGuidValue));
  return value ? *value : std::string();
}

std::string takeOrCreateEntityGuid(entproduct::OVEntity& entity, const std::string& keyPath) {
  // The key is opened before the held GUID is looked at, so an entity whose registry key is gone
  // yields empty text, the sign of failure, even if it holds a good GUID in memory.
  const auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, keyPath);
  if (!key) {
    TraceMsgA("[Error]VG_OnRegisterRequest, Failed to Query domain GUID,exception=[%d].",
              static_cast<int>(key.code()));
    return {};
  }
  const std::string held = entity.EntityGuid();
  // A GUID of the right shape is kept, so an entity has the same identity from one registration to
  // the next. Empty or misshapen text is replaced by a new GUID.
  if (isGuidText(held)) return held;
  char created[37] = {};
  const int made = api() != nullptr ? api()->guidCreate(created) : agent2::kEnInvalidParameter;
  if (made != 0 || !isGuidText(std::string_view(created))) {
    TraceMsgA("[Error]VG_OnRegisterRequest, En_Guid_Create failed, nRet=[%d].", made);
    return {};
  }
  // The registry is written before the entity. If the write fails the entity keeps its old text
  // and the next request tries again; the other order would let it register under a GUID that is
  // lost at the next start.
  if (!key->setString(std::string_view(kNvOvGuidValue), std::string_view(created))) {
    TraceMsgA("[Error]VG_OnRegisterRequest, Failed to Query domain GUID,exception=[%d].", 0);
    return {};
  }
  entity.SetEntityGuid(created);
  return created;
}

// ---- The walk ---------------------------------------------------------------------------------

AgentGuidSource sdkAgentGuid() {
  return []() -> std::optional<std::u16string> {
    if (api() == nullptr) return std::nullopt;
    char16_t guid[37] = {};
    // The size is given in bytes: 37 UTF-16 units make 74.
    std::uint32_t size = sizeof guid;
    const int result = api()->agentGetInfo(agentHandle(), agent2::kInfoAgentGuid, guid, &size);
    if (result != 0) {
      TraceMsgA("[Error] VG_OnRegisterRequest, En_Agent_GetInfo(agent GUID) failed, nRet=[%d]",
                result);
      return std::nullopt;
    }
    // Closes the text after 36 characters whatever was written to the buffer, so the string built
    // from it cannot run past the array.
    guid[36] = 0;
    return std::u16string(guid);
  };
}

namespace {

constexpr int kWalkGuardSeconds = 10;

// Runs `look` under the reader side of the entity tree's guard: false, with nothing looked at,
// when the guard was not had within 10 s or the library is stopping. Without a guard the library
// is not attached and no other thread changes the tree: `look` runs as it is.
template <typename Look>
bool lookAtTree(Look&& look) {
  // A false return means `look` never ran, so what it was to fill in still holds its starting
  // values; callers must test the return before using them. Callers copy names and paths inside
  // `look`, since the tree may change as soon as the guard is released.
  entproduct::EntityTreeGuard& guard = entproduct::entityTreeGuard();
  if (!guard.valid()) {
    look();
    return true;
  }
  if (!guard.WaitToRead(kWalkGuardSeconds)) {
    TraceMsgA("[Error] VG_OnRegisterRequest, the entity tree's guard was not had");
    return false;
  }
  look();
  guard.Release();
  return true;
}

// The first domain after `after` whose name can be a key and a file line; others are passed
// over. Under the guard.
DomainServer* safeDomainAfter(const InfoServer& tree, std::optional<std::string> after) {
  // Going on from a name and not from a pointer lets the walk resume after the last domain was
  // removed. Each refused name becomes the new starting point, so the loop moves forward: after
  // "a", with "b\n" and "c" following, it returns "c". No start name means the first domain, and
  // null means that none is left.
  DomainServer* found = tree.FindDomainAfterName(after);
  while (found != nullptr && !isSafeEntityName(found->DomainName())) {
    TraceMsgA("[Error]VG_OnRegisterRequest, domain name refused (NUL, CR or LF)");
    after = found->DomainName();
    found = tree.FindDomainAfterName(after);
  }
  return found;
}

// The same for the servers of a domain.
NormalServer* safeServerAfter(const DomainServer& domain, std::optional<std::string> after) {
  NormalServer* found = domain.FindNSAfterName(after);
  while (found != nullptr && !isSafeEntityName(found->ServerName())) {
    TraceMsgA("[Error]VG_OnRegisterRequest, server name refused (NUL, CR or LF)");
    after = found->ServerName();
    found = domain.FindNSAfterName(after);
  }
  return found;
}

// Whether `domain` is still in the tree (under its present name). Under the guard.
bool inTree(const InfoServer& tree, const DomainServer* domain) {
  // Compares pointers and not just names, because a domain removed and added again under the same
  // name is another object. Reading the name of a removed domain is possible because entities are
  // not freed while the process runs.
  return domain != nullptr && tree.LookupDomainByName(domain->DomainName()) == domain;
}

}  // namespace

int RegistrationWalk::next(EnHandle message, InfoServer& tree, const RegistrationContext& context) {
  // Puts one entity into the message per call and returns kCommandMore while more are to come.
  // With domain A holding servers s1 and s2, and domain B holding none, five calls give the
  // product, A, s1, s2 and B, and the fifth returns kCommandCompleted.
  if (message == 0) {
    TraceMsgA("[Error] VG_OnRegisterRequest, invalid parameter");
    return agent2::kCommandFailed;
  }
  // -1 marks a walk that has not begun. An absent "EntityType" counts as the product, while a
  // present one must equal it. On a refusal the kind stays -1, so the next request reads the ini
  // file again.
  if (m_kind == -1) {
    int type = kEntityKindProduct;
    if (platform::ini::readString(context.files.productIni, kSection, "EntityType", "").size() > 0)
      type = iniInt(context.files.productIni, "EntityType");
    if (type != kEntityKindProduct) {
      TraceMsgA("[Error] VG_OnRegisterRequest, EntityType [%d] is not a product entity", type);
      return agent2::kCommandFailed;
    }
    m_kind = kEntityKindProduct;
  }
  switch (m_kind) {
    case kEntityKindProduct:
      return product(message, tree, context);
    case kEntityKindDomain:
      return domain(message, tree, context);
    case kEntityKindAccount:
      return server(message, tree, context);
    default:
      return startOver(agent2::kCommandFailed);
  }
}

int RegistrationWalk::product(EnHandle message, InfoServer& tree,
                              const RegistrationContext& context) {
  const auto key =
      platform::RegistryKey::open(platform::RootKey::LocalMachine, infoServerKeyPath());
  // Returning here without startOver leaves the walk's place as it was, so the next request tries
  // the product again.
  if (!key) {
    TraceMsgA("[Error]VG_OnRegisterRequest, Failed to Query domain GUID,exception=[%d].",
              static_cast<int>(key.code()));
    return agent2::kCommandFailed;
  }
  const std::optional<std::u16string> agentGuid =
      context.agentGuid ? context.agentGuid() : std::nullopt;
  if (!agentGuid || !isGuidText(*agentGuid)) {
    TraceMsgA("[Error] VG_OnRegisterRequest, the agent GUID could not be had");
    return startOver(agent2::kCommandFailed);
  }
  m_agentGuid = *agentGuid;
  // The product entity's GUID is under the entity's own lock: no guard for it.
  const std::string narrow = platform::toUtf8(m_agentGuid);
  // The product takes the agent's GUID as its own. When the two differ the registry is updated
  // first and the entity after it, so a failed write leaves them different and the next request
  // repeats the step.
  if (tree.EntityGuid() != narrow) {
    TraceMsgA("Update guid of IS.");
    if (!key->setString(std::string_view(kNvOvGuidValue), std::string_view(narrow))) {
      TraceMsgA("[Error]VG_OnRegisterRequest, Failed to Query domain GUID,exception=[%d].", 0);
      return agent2::kCommandFailed;
    }
    tree.SetEntityGuid(narrow.c_str());
  }
  // Looked up before the message is filled, so that a guard which is not had fails the request
  // with nothing pushed.
  bool domains = false;
  if (!lookAtTree([&] { domains = tree.FindDomainAfterName(std::nullopt) != nullptr; }))
    return agent2::kCommandFailed;
  (void)VG_Prepare_Product_Entity_Data(message, context.files, m_agentGuid.c_str());
  // With no domains the product's message is also the last one. Otherwise the remembered name is
  // cleared, which makes the next request start from the first domain.
  if (!domains) return startOver(agent2::kCommandCompleted);
  m_kind = kEntityKindDomain;
  m_lastDomainKey.reset();
  return agent2::kCommandMore;
}

int RegistrationWalk::domain(EnHandle message, InfoServer& tree,
                             const RegistrationContext& context) {
  // One look at the tree: the domain and what the step needs of it, copied.
  DomainServer* found = nullptr;
  std::string name;
  std::string keyPath;
  bool servers = false;
  bool more = false;
  const bool looked = lookAtTree([&] {
    found = safeDomainAfter(tree, m_lastDomainKey);
    if (found == nullptr) return;
    name = found->DomainName();
    keyPath = found->RegistryKeyPath();
    // Counts servers whatever their names. If each of them is then refused by name, server() finds
    // none and passes on to the next domain.
    servers = found->ServerCount() > 0;
    // Asks for any following domain, also one with a refused name. In that case this request
    // promises more, and the next one finds nothing usable and ends the walk below with no data
    // pushed.
    more = tree.FindDomainAfterName(name) != nullptr;
  });
  if (!looked) return agent2::kCommandFailed;
  if (found == nullptr) {
    TraceMsgA("VG_OnRegisterRequest, no domain is left in the tree");
    return startOver(agent2::kCommandCompleted);
  }
  // The entity is never freed while the process runs; its GUID is under its own lock.
  const std::string guid = takeOrCreateEntityGuid(*found, keyPath);
  // Fails before the remembered name moves on, so the next request comes back to the same domain
  // and does not skip it.
  if (guid.empty()) return agent2::kCommandFailed;
  // Kept beyond this request: it is the domain's own GUID here and the parent GUID of the servers
  // described in the following requests.
  m_parentGuid = platform::toUtf16(guid);
  const std::u16string wideName = platform::toUtf16(name);
  (void)VG_Prepare_Domain_Entity_Data(message, context.files, m_agentGuid.c_str(),
                                      m_parentGuid.c_str(), wideName.c_str());
  m_lastDomainKey = name;
  if (servers) {
    m_kind = kEntityKindAccount;
    // The pointer is held between requests, during which the domain may leave the tree. server()
    // therefore checks with inTree before it uses it.
    m_currentDomain = found;
    m_lastServerKey.reset();
    return agent2::kCommandMore;
  }
  return more ? agent2::kCommandMore : startOver(agent2::kCommandCompleted);
}

int RegistrationWalk::server(EnHandle message, InfoServer& tree,
                             const RegistrationContext& context) {
  NormalServer* found = nullptr;
  std::string name;
  std::string keyPath;
  bool more = false;
  const bool looked = lookAtTree([&] {
    // A domain that left the tree (removed) has no servers left to describe.
    if (!inTree(tree, m_currentDomain)) return;
    found = safeServerAfter(*m_currentDomain, m_lastServerKey);
    if (found == nullptr) return;
    name = found->ServerName();
    keyPath = found->RegistryKeyPath();
    // More is to come if this domain has another server or the tree has another domain. The last
    // server of the last domain thus returns kCommandCompleted itself, without an extra request.
    more = m_currentDomain->FindNSAfterName(name) != nullptr ||
           tree.FindDomainAfterName(m_lastDomainKey) != nullptr;
  });
  if (!looked) return agent2::kCommandFailed;
  if (found == nullptr) {
    // The domain's servers are done (or went away): the next domain, in this same request.
    m_kind = kEntityKindDomain;
    m_currentDomain = nullptr;
    m_lastServerKey.reset();
    // Nothing has been pushed yet at this point, so the same message can carry the next domain.
    // Returning here instead would answer the request with an empty message.
    return domain(message, tree, context);
  }
  NormalServer& current = *found;
  const std::string guid = takeOrCreateEntityGuid(current, keyPath);
  if (guid.empty()) return agent2::kCommandFailed;
  current.MarkRegistered(true);
  const auto isCurrent = [&current](const std::string& text) {
    return current.EntityGuid() == text;
  };
  // A caller can supply its own way to unregister a stale GUID. VG_OnRegisterRequest leaves it
  // empty, so the library's walk goes through Pro_Unregister_Account_Entity, which waits for the
  // SDK for up to kUnregisterWaitMs.
  const auto unregister =
      context.unregister ? context.unregister
                         : std::function<int(const std::string&)>([](const std::string& stale) {
                             return Pro_Unregister_Account_Entity(stale.c_str());
                           });
  entproduct::checkRegisterEntity(entproduct::kRegEntityServers, name, guid, isCurrent, unregister);
  // The probe runs after the tree's guard was released, so the time a server takes to answer does
  // not hold up threads that change the tree. Without a probe there is no status record and the
  // data come from the ini file.
  const ServerFacts facts = context.probe ? context.probe(current) : ServerFacts{};
  (void)VG_Prepare_Account_Entity_Data(message, &current, context.files, m_parentGuid.c_str(),
                                       facts);
  m_lastServerKey = name;
  return more ? agent2::kCommandMore : startOver(agent2::kCommandCompleted);
}

namespace {

// One lock for both members: the walk's remembered place makes sense only for the tree it was
// taken from.
struct LibraryWalk {
  std::mutex lock;
  RegistrationWalk walk;
  std::unique_ptr<InfoServer> tree;
};
LibraryWalk& libraryWalk() {
  static LibraryWalk state;
  return state;
}

}  // namespace

std::unique_ptr<InfoServer> readEntityTree() {
  // The information server and its domains take their stored GUIDs as they are built (the
  // product's when it is 36 characters long, a domain's whatever its shape); every server starts
  // with its stored GUID too, and the walk decides whether a GUID is taken.
  std::unique_ptr<InfoServer> tree = std::make_unique<ProdLibInfoServer>("127.0.0.1", 5005);
  // No guard is needed here, as the tree belongs to this function alone until it is returned.
  for (DomainServer* domain = tree->FindNextDomain(nullptr); domain != nullptr;
       domain = tree->FindNextDomain(domain)) {
    for (NormalServer* server = domain->FindNextNS(nullptr); server != nullptr;
         server = domain->FindNextNS(server)) {
      const std::string serverGuid = storedEntityGuid(server->RegistryKeyPath());
      // Set as stored, even when misshapen. Empty text is passed over so that a server with
      // nothing stored keeps what it was built with.
      if (!serverGuid.empty()) server->SetEntityGuid(serverGuid.c_str());
    }
  }
  return tree;
}

InfoServer* libraryEntityTree() {
  auto& state = libraryWalk();
  // Built at the first call and kept by the static state, which owns it; callers must not free it.
  // This function takes no lock. VG_OnRegisterRequest calls it with the lock already held, and
  // locking the same std::mutex again here would hang.
  if (!state.tree) state.tree = readEntityTree();
  return state.tree.get();
}

int VG_OnRegisterRequest(EnHandle message) {
  auto& state = libraryWalk();
  // Held for the whole step, so requests that arrive together are answered one after the other and
  // each gets its own entity.
  std::lock_guard guard(state.lock);
  InfoServer* tree = libraryEntityTree();
  RegistrationContext context{
      libraryRegistrationFiles(), sdkAgentGuid(), informationServerProbe(), {}};
  return state.walk.next(message, *tree, context);
}

// ---- Log-on, log-off, status ------------------------------------------------------------------

LogonState logonStateOf(const std::string& guid) {
  return static_cast<LogonState>(logonMark(guid)->load());
}

bool logonRegistered(const std::string& guid) {
  const LogonState state = logonStateOf(guid);
  // Unconfirmed counts as registered because the SDK goes on trying after the wait has run out. If
  // a failure comes in later the notifier changes the state, and the answer turns to false.
  // Unknown and Failed do not count.
  return state == LogonState::Confirmed || state == LogonState::Unconfirmed;
}

namespace {

// A message holding the data `build` appends, then the log-on items; logged on and waited for.
template <typename Build>
int logOn(const std::string& guid, Build build) {
  if (api() == nullptr) return agent2::kEnInvalidParameter;
  EnHandle message = 0;
  int result = api()->msgCreate(&message);
  if (result != 0) {
    TraceMsgA("[Error] En_Msg_Create failed, nRet=[%d]", result);
    return result;
  }
  (void)build(message);
  (void)api()->msgPushUInt32(message, 2037, kLogonLease);
  (void)api()->msgPushUInt32(message, 2038, kLogonInterval);
  // The results of the pushes before this are dropped, so the log-on is tried even with an
  // incomplete message. What the caller gets back is the outcome of the log-on, with 0 also
  // standing for one not confirmed in time.
  result = entityAction(message, true, guid, kLogonWaitMs);
  (void)api()->msgFree(message);
  return result;
}

}  // namespace

int Pro_Register_Domain_EntityW(const char16_t* parentGuid, const char16_t* domainGuid,
                                const char16_t* domainName, const RegistrationFiles& files) {
  if (parentGuid == nullptr || domainGuid == nullptr || domainName == nullptr)
    return agent2::kEnInvalidParameter;
  // The domain's GUID and name are checked for their form; the parent GUID is checked only for
  // null. A refused form returns kEnNullBuffer and a null pointer kEnInvalidParameter, so a caller
  // can tell them apart.
  if (!isGuidText(std::u16string_view(domainGuid)) ||
      !isSafeEntityName(platform::toUtf8(domainName))) {
    TraceMsgA("[Error]Pro_Register_Domain_EntityW, GUID or name refused");
    return agent2::kEnNullBuffer;
  }
  return logOn(platform::toUtf8(domainGuid), [&](EnHandle message) {
    return VG_Prepare_Domain_Entity_Data(message, files, parentGuid, domainGuid, domainName);
  });
}

int Pro_Register_Domain_Entity(const char* parentGuid, const char* domainGuid,
                               const char* domainName, const RegistrationFiles& files) {
  if (parentGuid == nullptr || domainGuid == nullptr || domainName == nullptr)
    return agent2::kEnInvalidParameter;
  // Cuts are made in UTF-16 units after the conversion. A GUID text with something after its 36th
  // character is cut to 36 and can then pass the shape check of the wide function, while a shorter
  // one still fails there. Names are cut to 255.
  const auto widen = [](const char* text, std::size_t most) {
    std::u16string wide = platform::toUtf16(text);
    if (wide.size() > most) wide.resize(most);
    return wide;
  };
  const std::u16string parent = widen(parentGuid, 36);
  const std::u16string guid = widen(domainGuid, 36);
  const std::u16string name = widen(domainName, 255);
  return Pro_Register_Domain_EntityW(parent.c_str(), guid.c_str(), name.c_str(), files);
}

int Pro_Register_Account_Entity(const char16_t* parentGuid, NormalServer* server,
                                const RegistrationFiles& files, const ServerFacts& facts) {
  if (parentGuid == nullptr || server == nullptr) return agent2::kEnInvalidParameter;
  const std::string guid = server->EntityGuid();
  if (!isGuidText(guid) || !isSafeEntityName(server->ServerName())) {
    TraceMsgA("[Error]Pro_Register_Account_Entity, GUID or name refused");
    return agent2::kEnNullBuffer;
  }
  // The lambda may capture the arguments by reference because logOn runs it before returning and
  // does not keep it.
  return logOn(guid, [&](EnHandle message) {
    return VG_Prepare_Account_Entity_Data(message, server, files, parentGuid, facts);
  });
}

int Pro_Unregister_Account_Entity(const char* guid) {
  if (guid == nullptr || api() == nullptr) return agent2::kEnNullBuffer;
  EnHandle message = 0;
  int result = api()->msgCreate(&message);
  if (result != 0) return result;
  std::u16string wide = platform::toUtf16(guid);
  // Cut to 36 characters but not checked for shape, so a stale GUID of odd form can still be sent
  // for removal.
  if (wide.size() > 36) wide.resize(36);
  result = api()->msgPushWString(message, 1001, wide.c_str());
  // The SDK is called only if the GUID went into the message. A result of 0 covers both a
  // confirmed removal and one not answered in time.
  if (result == 0) result = entityAction(message, false, guid, kUnregisterWaitMs);
  (void)api()->msgFree(message);
  return result;
}

int Pro_UpdateEntityStatus(const char* guid, std::int16_t status) {
  if (guid == nullptr || !isGuidText(std::string_view(guid)) || api() == nullptr) {
    TraceMsgA("[Error]Pro_UpdateEntityStatus, invalid GUID");
    return agent2::kEnNullBuffer;
  }
  EnHandle message = 0;
  if (api()->msgCreate(&message) != 0) return agent2::kEnNullBuffer;
  const std::u16string wide = platform::toUtf16(guid);
  // Each step runs only if those before it succeeded, so an incomplete update is not sent. This
  // differs from the builders, which push on after a failure. The message is freed on each path,
  // and no notifier is involved: the result is that of the send itself.
  int result = api()->msgPushWString(message, 1001, wide.c_str());
  if (result == 0) result = api()->msgPushUInt32(message, 11, 8001);
  if (result == 0) result = api()->msgPushWString(message, 12, u"ALL");
  if (result == 0) result = api()->msgPushInt16(message, 2036, status);
  if (result == 0) result = api()->msgSend(agentHandle(), message, 2, 16);
  (void)api()->msgFree(message);
  return result;
}

}  // namespace vg::prodlib
