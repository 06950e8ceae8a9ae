// The central-management agent helpers: installation test, service control and the registration
// record against the agent's two settings files.
#include "infohub/ov_agent.h"

#include <array>
#include <cstring>
#include <span>
#include <vector>

#include "common/crypt_text.h"
#include "infohub/common_exports.h"
#include "infohub/home_key.h"
#include "infohub/thread_base.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/os/ini.h"
#include "platform/os/system_info.h"
#include "platform/registry/registry.h"
#include "platform/service/service_manager.h"

namespace vg::infohub {
namespace {

namespace ini = platform::ini;
using protocol::OVRegisterInfo;

// Counted in UTF-16 units: an "AgentDir" of 245 is accepted, while one of 246 makes
// IsOVAgentInstalled pass over the older agent and go on to the Product.ini test.
constexpr std::size_t kMaxAgentDirChars = 245;
// Compared with the size the registry reports before the value is read: 128 bytes pass, 129 count
// as no name at all, not as a name to be cut.
constexpr DWORD kMaxAgentNameBytes = 128;

// This section belongs to Product.ini; the next two belong to Agent.ini. GetOVRegisterInfo repeats
// this name as a UTF-16 literal for the wide reads, so both spellings must change together.
constexpr char kProductSection[] = "Product_Info";
constexpr char kNetworkSection[] = "Network";
constexpr char kRegisterSection[] = "RegisterInfo";

void traceError(const std::string& text) {
  platform::trace(kTraceInfoHub, platform::kTraceLevelError, text);
}

// Opens a service through a manager handle that lives only for this call. A failure is traced here
// under the caller's name and returned with its code, so callers pass the code on without tracing
// the open again.
Expected<platform::Service> openAgentService(std::u16string_view name, const char* caller) {
  auto manager = platform::ServiceManager::open();
  if (!manager) {
    traceError(std::string("[Error] ") + caller + ",Open SCManager failed,ErrorCode=[" +
               std::to_string(manager.code()) + "]!");
    return fail(manager.code());
  }
  auto service = manager->openService(name);
  if (!service) {
    traceError(std::string("[Error] ") + caller + ",Open Service failed,ErrorCode=[" +
               std::to_string(service.code()) + "]!");
  }
  return service;
}

// A narrow field from an INI key, cut to `maxChars` bytes (at a character boundary).
template <std::size_t N>
void readField(const std::filesystem::path& file, const char* section, const char* key,
               char (&field)[N], std::size_t maxChars = N - 1) {
  // The whole field is cleared first because the copy below may be given a shorter span: with N =
  // 16 and maxChars = 9 it gets 10 bytes, and the other 6 must not keep old content. With the
  // default maxChars the span is the full field.
  std::memset(field, 0, N);
  const std::string value = ini::readString(file, section, key, "");
  (void)platform::copyToField(std::span<char>(field, std::min(N, maxChars + 1)), value);
}

// N is deduced from the array, so the reading bound cannot drift from the field's declared size.
template <std::size_t N>
std::string text(const char (&field)[N]) {
  return std::string(platform::fieldText(std::span<const char>(field, N)));
}

// The stored form of a password the console sent: the masked text keeps what is stored, a
// CryptText is stored as it stands, anything else is enciphered. Nothing when it cannot be.
std::optional<std::string> storedPassword(const std::string& sent,
                                          const std::filesystem::path& agentIni, const char* key) {
  // The mask stands for "unchanged", so the value now in Agent.ini is returned for writing back.
  // The lookup must therefore happen before the Network section is rewritten.
  if (sent == protocol::kOVMaskedPassword)
    return ini::readString(agentIni, kNetworkSection, key, "");
  // An empty password stays empty instead of becoming the cipher text of an empty string;
  // maskPassword relies on that to show "no password" as an empty field.
  if (sent.empty() || common::IsCryptString(sent.c_str())) return sent;
  std::vector<char> out(common::kSaltedTextSize, 0);
  // Only a return of 1 counts as success. The buffer starts zeroed, and the result is taken up to
  // its first zero byte.
  if (common::EncryptSaltedString(sent.c_str(), out.data()) != 1) return std::nullopt;
  return std::string(out.data());
}

// What a console sees of a stored password: nothing, or the mask.
template <std::size_t N>
void maskPassword(char (&field)[N]) {
  // An empty field is left empty, so a console can tell a password that is not set from one that
  // is hidden.
  if (field[0] == '\0') return;
  // Clearing comes before the copy because the stored text can be longer than the mask, and its
  // tail would otherwise go out with the record.
  std::memset(field, 0, N);
  // Copies the constant at its full size, so a field passed here must be at least that large.
  std::memcpy(field, protocol::kOVMaskedPassword, sizeof(protocol::kOVMaskedPassword));
}

// Reads "AgentName" from the "Agent" subkey of the home key. A missing key, a missing value and an
// oversized value all give nothing, and GetOVRegisterInfo then keeps the name from Product.ini.
std::optional<std::string> agentNameValue() {
  auto home = OpenHomeKey();
  if (!home) return std::nullopt;
  auto agent = home->openSubkey(std::u16string_view(u"Agent"));
  if (!agent) return std::nullopt;
  DWORD size = 0;
  // This first query passes no buffer and asks for the size alone, so the limit is applied before
  // the text is fetched.
  if (!agent->queryValue(std::u16string_view(u"AgentName"), nullptr, nullptr, &size) ||
      size > kMaxAgentNameBytes) {
    return std::nullopt;
  }
  auto name = agent->stringValue(std::string_view("AgentName"));
  if (!name) return std::nullopt;
  return *name;
}

}  // namespace

// Only composes paths and does not look at the disk: a home of "/opt/x" gives
// "/opt/x/OVAgent/Product.ini" whether or not it exists.
std::optional<OVAgentFiles> OVAgentFilesIn(const std::string& home) {
  if (home.empty()) return std::nullopt;
  const std::filesystem::path folder = std::filesystem::path(home) / "OVAgent";
  return OVAgentFiles{folder / "Product.ini", folder / "Agent.ini", folder / "OVAgent"};
}

bool IsOVAgentProductInstalled() {
  const std::string home = common_exports::HomeDirectory();
  if (home.empty()) {
    traceError("[Error]IsOVAgentInstalled,DUDU_GetHomeDirectoryA failed,ErrorCode=[" +
               std::to_string(err::kFileNotFound) + "]");
    return false;
  }
  std::error_code ignored;
  // The optional can be dereferenced because an empty home has already returned. The error_code
  // overload keeps a file system error from throwing; it simply counts as "not installed".
  if (!std::filesystem::is_regular_file(OVAgentFilesIn(home)->productIni, ignored)) return false;
  // Only whether the key opens matters; no value in it is read.
  return platform::RegistryKey::open(platform::RootKey::LocalMachine, kOVAgentKeyPath).ok();
}

// Tries the older agent first. A missing key, an empty or overlong folder or a missing program
// does not end the test but falls through to the second-generation check.
int IsOVAgentInstalled() {
  if (auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, kOVAgentKeyPath)) {
    auto folder = key->stringValue(std::string_view("AgentDir"));
    // The length is measured after conversion to UTF-16: 200 two-byte UTF-8 letters are 400 bytes
    // but 200 units, and pass.
    if (folder && !folder->empty() && platform::toUtf16(*folder).size() <= kMaxAgentDirChars) {
      std::error_code ignored;
      if (std::filesystem::is_regular_file(std::filesystem::path(*folder) / "EntMain.EXE",
                                           ignored)) {
        return 1;
      }
    }
  }
  return IsOVAgentProductInstalled() ? 1 : 0;
}

// `error` must point to a DWORD. It is reset first, so after a return of 1 it holds success and
// not a value from an earlier call.
int StartupOVAgentService(DWORD* error) {
  *error = err::kSuccess;
  auto service = openAgentService(kOVAgentServiceName, "StartupOVAgentService");
  if (!service) {
    *error = service.code();
    return 0;
  }
  const Status started = service->start();
  if (!started) {
    *error = started.code();
    traceError("[Error] StartupOVAgentService,Start Service failed,ErrorCode=[" +
               std::to_string(started.code()) + "]!");
    return 0;
  }
  return 1;
}

// The range is checked before the service is opened, so a bad value never reaches the service
// manager.
DWORD ChangeOVAgentSvStartType(DWORD startType) {
  if (startType > platform::kServiceDisabledStart) return err::kInvalidParameter;
  auto service = openAgentService(kOVAgentServiceName, "ChangeOVAgentSvStartType");
  if (!service) return service.code();
  platform::ServiceConfigChange change;
  change.startType = startType;
  const Status changed = service->changeConfig(change);
  if (!changed) {
    traceError("[Error] ChangeOVAgentSvStartType,ChangeServiceConfig failed,ErrorCode=[" +
               std::to_string(changed.code()) + "]!");
  }
  return changed.code();
}

// Service states begin at 1, so 0 is free to mean "could not be read". stopAgentAndWait depends on
// *error staying at success whenever a state was read.
DWORD QueryOVAgentServiceStatus(DWORD* error) {
  *error = err::kSuccess;
  auto service = openAgentService(kOVAgentServiceName, "QueryOVAgentServiceStatus");
  if (!service) {
    *error = service.code();
    return 0;
  }
  auto status = service->queryStatus();
  if (!status) {
    *error = status.code();
    return 0;
  }
  return status->currentState;
}

// The stop is requested, not awaited; a caller that needs the service to have ended must poll its
// state, as stopAgentAndWait does. If the stop request fails, the start type is left as it was.
int StopNamedService(std::u16string_view serviceName) {
  if (serviceName.empty()) {
    traceError("[Error]StopService, Invalid parameter.");
    return 0;
  }
  auto service = openAgentService(serviceName, "StopNamedService");
  if (!service) return 0;
  auto stopped = service->control(platform::kServiceControlStop);
  if (!stopped) {
    traceError("[Error] StopNamedService,ControlService failed,ErrorCode=[" +
               std::to_string(stopped.code()) + "]!");
    return 0;
  }
  // Start on demand keeps the stopped service from coming back at the next boot; it reverses the
  // automatic start that a successful registration sets.
  platform::ServiceConfigChange change;
  change.startType = platform::kServiceDemandStart;
  return service->changeConfig(change) ? 1 : 0;
}

DWORD SaveOVRegisterInfo(const OVRegisterInfo& info, const std::filesystem::path& productIni,
                         const std::filesystem::path& agentIni) {
  if (productIni.empty() || agentIni.empty()) {
    traceError("SaveOVRegisterInfo input a invalid parameter!");
    return err::kInvalidParameter;
  }
  const bool proxy = info.iProxyOrNot != 0;
  // Both passwords are worked out before either file is written: a masked one is read from the
  // same Agent.ini that is about to change, and a failure must leave both files untouched.
  const auto password = storedPassword(text(info.strPassWord), agentIni, "NVOV_Password");
  // Without a proxy this is an engaged but empty string, so the check below does not mistake "no
  // proxy" for a failed encipherment.
  const auto proxyPassword =
      proxy ? storedPassword(text(info.strProxyPassWord), agentIni, "Proxy_Password")
            : std::optional<std::string>("");
  if (!password || !proxyPassword) {
    traceError("SaveOVRegisterInfo, a password cannot be enciphered.");
    return err::kInvalidParameter;
  }

  const std::string entity =
      platform::toUtf8(platform::fieldText(std::span<const char16_t>(info.wstrEntityName)));
  const std::string group =
      platform::toUtf8(platform::fieldText(std::span<const char16_t>(info.wstrGroupName)));
  const ini::Entry product[] = {{"DisplayName", entity},
                                {"FolderPath", group},
                                {"ComputerName", text(info.strVGServerAndIP)}};
  // A vector, because the five proxy keys are appended only when the proxy is switched on;
  // otherwise they are not part of this write.
  std::vector<ini::Entry> network = {{"NVOV_Server", text(info.strOVServerName)},
                                     {"NVOV_Server_Port", text(info.strOVServerPort)},
                                     {"SSL_Enable", std::to_string(info.iSSLEnable)},
                                     {"NVOV_Username", text(info.strUserName)},
                                     {"NVOV_Password", *password},
                                     {"Proxy_Enable", std::to_string(info.iProxyOrNot)}};
  if (proxy) {
    network.push_back({"Proxy_Type", text(info.strProxyType)});
    network.push_back({"Proxy_Server", text(info.strProxyServer)});
    network.push_back({"Proxy_Port", text(info.strProxyPort)});
    network.push_back({"Proxy_Username", text(info.strProxyUserName)});
    network.push_back({"Proxy_Password", *proxyPassword});
  }
  // The agent reads the files while it runs: each is rewritten whole, under the INI lock.
  const Status productWritten = ini::writeKeys(productIni, kProductSection, product);
  // Attempted even when the Product.ini write failed. If both fail, the trace shows the
  // Product.ini code.
  const Status networkWritten = ini::writeKeys(agentIni, kNetworkSection, network);
  if (!productWritten || !networkWritten) {
    traceError("SaveOVRegisterInfo, writing the agent's settings failed, ErrorCode=[" +
               std::to_string(productWritten ? networkWritten.code() : productWritten.code()) +
               "]");
  }
  return err::kSuccess;
}

void GetOVRegisterInfo(OVRegisterInfo* info, const std::filesystem::path& productIni,
                       const std::filesystem::path& agentIni) {
  // Every field starts as zero bytes. The proxy fields rely on this, since they are not touched
  // again when the proxy is off.
  std::memset(info, 0, sizeof(*info));
  // An absent "Register" key reads as 1 and so as registered; only a value of 0 gives the
  // unregistered state.
  info->eRegister = ini::readInt(agentIni, kRegisterSection, "Register", 1) != 0
                        ? protocol::kOVRegistered
                        : protocol::kOVNotRegistered;

  const std::u16string entity = ini::readString(productIni, u"Product_Info", u"DisplayName", u"");
  const std::u16string group = ini::readString(productIni, u"Product_Info", u"FolderPath", u"");
  (void)platform::copyToField(std::span<char16_t>(info->wstrEntityName, 64), entity);
  (void)platform::copyToField(std::span<char16_t>(info->wstrGroupName, 20), group);
  readField(productIni, kProductSection, "ComputerName", info->strVGServerAndIP);

  // The registry name wins over Product.ini. The text written back is taken from the record's
  // field after the copy, so file and record agree even if the name was cut to fit.
  if (const auto agentName = agentNameValue()) {
    if (*agentName != text(info->strVGServerAndIP)) {
      (void)platform::copyToField(std::span<char>(info->strVGServerAndIP), *agentName);
      (void)ini::writeString(productIni, std::string_view(kProductSection),
                             std::string_view("ComputerName"),
                             std::string_view(text(info->strVGServerAndIP)));
    }
  }
  // Last resort when neither source gave a name: this computer's own name, put in the record only
  // and not saved to Product.ini.
  if (info->strVGServerAndIP[0] == '\0') {
    if (auto name = platform::computerName()) {
      (void)platform::copyToField(std::span<char>(info->strVGServerAndIP), *name);
    }
  }

  readField(agentIni, kNetworkSection, "NVOV_Server", info->strOVServerName);
  readField(agentIni, kNetworkSection, "NVOV_Server_Port", info->strOVServerPort);
  info->iSSLEnable = static_cast<DWORD>(ini::readInt(agentIni, kNetworkSection, "SSL_Enable", 0));
  readField(agentIni, kNetworkSection, "NVOV_Username", info->strUserName);
  readField(agentIni, kNetworkSection, "NVOV_Password", info->strPassWord);
  // The stored text passes through the record only until here. A console that returns the mask
  // unchanged makes storedPassword keep the stored value.
  maskPassword(info->strPassWord);
  info->iProxyOrNot =
      static_cast<DWORD>(ini::readInt(agentIni, kNetworkSection, "Proxy_Enable", 0));
  if (info->iProxyOrNot != 0) {
    readField(agentIni, kNetworkSection, "Proxy_Type", info->strProxyType);
    readField(agentIni, kNetworkSection, "Proxy_Server", info->strProxyServer);
    readField(agentIni, kNetworkSection, "Proxy_Port", info->strProxyPort);
    readField(agentIni, kNetworkSection, "Proxy_Username", info->strProxyUserName);
    readField(agentIni, kNetworkSection, "Proxy_Password", info->strProxyPassWord);
    maskPassword(info->strProxyPassWord);
  }
}

}  // namespace vg::infohub
