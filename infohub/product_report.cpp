// The product-information report thread.
#include "infohub/product_report.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/crypt_text.h"
#include "infohub/common_exports.h"
#include "infohub/home_key.h"
#include "infohub/is_settings.h"
#include "infohub/server_connection.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/os/process.h"
#include "platform/os/system_info.h"
#include "platform/registry/registry.h"
#include "platform/service/service_manager.h"

namespace vg::infohub {
namespace {

// Sent through CConnectClient::IO in GetNSPJXInfo; ServerFactsFromInfo then reads the reply by
// fixed offsets, so this command and those offsets belong together.
constexpr DWORD kGetServerInfoEx = 0xA0036;
constexpr char kInfrastructureService[] = "NorvaleSoft Infrastructure";
// Smallest VglrSourceInfo value accepted. The furthest field read from it, the word at 2328, ends
// at 2332, so a value of this size covers each read.
constexpr std::size_t kProfileBytes = 2344;
// Counted in bytes, not characters: 520 bytes hold 260 two-byte units.
constexpr std::size_t kPasswordMaxBytes = 520;
// The longest test duration whose milliseconds fit the 32-bit wait.
constexpr int kMostTestSeconds = 4294967;

// A field that fills its whole width has no terminating zero, so strnlen stops at `width`. The
// caller must make sure that offset + width lies inside the block.
std::string TextAt(const BYTE* block, std::size_t offset, std::size_t width) {
  const char* text = reinterpret_cast<const char*>(block + offset);
  return std::string(text, ::strnlen(text, width));
}

// Copies the four bytes instead of casting the pointer, since an offset into a byte block need not
// be aligned for a DWORD. The bytes are taken in the machine's own order.
DWORD WordAt(const BYTE* block, std::size_t offset) {
  DWORD value = 0;
  std::memcpy(&value, block + offset, 4);
  return value;
}

std::string BlanksToLineFeeds(std::string text) {
  std::replace(text.begin(), text.end(), ' ', '\n');
  return text;
}

// Appends every subkey name of `key`: 0, or the enumeration's error.
DWORD GetKeyList(const platform::RegistryKey& key, std::vector<std::string>* list) {
  // The loop has no count to go by and ends on the enumeration's own status. Names appended before
  // an error stay in `list`, so a caller must look at the result before using it.
  for (DWORD index = 0;; ++index) {
    char name[200] = {};
    // The length is handed over by address and may come back changed, so each pass sets it to the
    // full buffer size again.
    DWORD length = sizeof(name);
    const Status status = key.enumSubkey(index, name, &length);
    // Running out of subkeys is the normal end, also for a key that has none: the list is then
    // left as it was and the result is success.
    if (status.code() == err::kNoMoreItems) return err::kSuccess;
    if (!status) {
      IsTrace(platform::kTraceLevelError, "RegEnumKeyExA error [%d]", static_cast<LONG>(status.code()));
      return status.code();
    }
    IsTrace(platform::kTraceLevelInfo, "szKeyName: [%s]", name);
    list->emplace_back(name, ::strnlen(name, sizeof(name)));
  }
}

}  // namespace

// English and Japanese are matched on the low byte, so 0x0409 gives "EN" and 0x0411 (low byte 17)
// gives "JP". The two Chinese values share the low byte 4 and must be compared as whole words;
// another word such as 0x0404 gives an empty string.
std::string ProductLanguage(DWORD language) {
  if ((language & 0xFF) == 9) return "EN";
  if ((language & 0xFF) == 17) return "JP";
  if (language == 4) return "SC";
  if (language == 0x7C04) return "TC";
  return {};
}

// The offsets are the layout of the reply block. The last read, the language word at 792, ends at
// 796, so a shorter buffer would be read past its end; GetNSPJXInfo passes kServerInfoExBytes.
PJXServerFacts ServerFactsFromInfo(const BYTE* reply) {
  PJXServerFacts facts;
  const std::string version = TextAt(reply, 24, 20);
  // The version text is split by position, not at its dots: "12.3.0.4567" gives ProductVersion
  // "12.3" and, from index 7 on, BuildNO "4567".
  facts.ProductVersion = version.substr(0, 4);
  // substr throws when its start lies beyond the end of the text, so a version of seven characters
  // or fewer yields an empty build number instead.
  facts.BuildNO = version.size() > 7 ? version.substr(7, 13) : std::string();
  facts.OSVersion = TextAt(reply, 632, 36);
  facts.OSArch = WordAt(reply, 668) != 0 ? "64-bit" : "32-bit";
  facts.ProductLang = ProductLanguage(WordAt(reply, 792));
  facts.EngineVersion = TextAt(reply, 52, 20);
  facts.PatternNumber = TextAt(reply, 4, 20);
  facts.SpywarePatternVersion = TextAt(reply, 712, 20);
  facts.RPEVersion = TextAt(reply, 732, 20);
  facts.RPTVersion = TextAt(reply, 752, 20);
  facts.QENVersion = TextAt(reply, 772, 20);
  return facts;
}

CPJXThread::CPJXThread(std::shared_ptr<const platform::StopEvent> stopEvent,
                       std::filesystem::path home, std::filesystem::path settings)
    : CBaseThread(std::move(stopEvent)), m_home(std::move(home)), m_settings(std::move(settings)) {}

// The result is 1 however doPJX ended; failures of the cycles show up in the trace alone.
DWORD CPJXThread::Run() {
  IsTrace(platform::kTraceLevelInfo, "CPJXThread::Run Start");
  (void)doPJX();
  IsTrace(platform::kTraceLevelInfo, "CPJXThread::Run Stop");
  return 1;
}

// Has to run before the steps that touch the report file or start the sender, because both paths
// are empty until then. It builds paths without checking that anything exists there.
DWORD CPJXThread::ConstructPaths() {
  m_reportFile = m_home / "PJX" / "PJXTMP";
  m_senderPath = m_home / "PJX" / "PJXSender";
  IsTrace(platform::kTraceLevelInfo, "ConstructPaths m_TmpFileFullPath is [%s]", m_reportFile.string());
  IsTrace(platform::kTraceLevelInfo, "ConstructPaths m_SenderFullPath is [%s]", m_senderPath.string());
  return err::kSuccess;
}

// The loop waits first and works afterwards, so a fresh start sends nothing until the first wait
// is over. Each cycle reads the proxy, gathers and sends the facts, then deletes the report file.
// A failing step is traced and the next one still runs; only a stop ends the loop.
DWORD CPJXThread::doPJX() {
  (void)ConstructPaths();
  // A report file left by an earlier run that ended abruptly goes first.
  (void)DeleteReportFile();
  // The fallback of -1 fails the test for at least one second, so a missing setting selects the
  // standard schedule.
  const int test = platform::ini::readInt(m_settings, "PJXConfig", "TestDurationInSecond", -1);
  IsTrace(platform::kTraceLevelInfo, "CPJXThread::doPJX TestDuration is %d", test);
  // A duration below one second would start cycles without pause: the standard schedule then.
  const bool testing = test >= 1;
  // The cap comes before the multiplication: 4294967 * 1000 = 4294967000 still fits 32 bits, while
  // 4294968 would wrap round to a wait of 704 ms. The value is not used unless `testing` is true.
  const DWORD testMs = static_cast<DWORD>(std::min(test, kMostTestSeconds)) * 1000u;
  // The first standard wait is one hour (3600000 ms); later ones, set at the loop's end, are 30
  // days (2592000000 ms). In a test run both have the same length.
  DWORD wait = testing ? testMs : kFirstWaitMs;
  for (;;) {
    // One call serves as both the pause and the stop check, so a stop request ends even the 30-day
    // wait early.
    const bool stopped = IsTerminate(wait) != 0;
    IsTrace(platform::kTraceLevelInfo, "CPJXThread::doPJX WaitForSingleObject return [%d]",
            stopped ? 0 : static_cast<LONG>(err::kWaitTimeout));
    if (stopped) break;
    // Comes before the sending step because RunSenderProcess takes its arguments from m_proxy. An
    // error does not cancel the cycle: if the profile cannot be read, m_proxy stays disabled and
    // the sender starts without proxy arguments.
    if (GetAndRecordProxyInfo() != err::kSuccess)
      IsTrace(platform::kTraceLevelError, "CPJXThread::doPJX GetAndRecordProxyInfo error");
    const DWORD sent = GetAndSendPJXInfo();
    if (sent != err::kSuccess)
      IsTrace(platform::kTraceLevelError, "CPJXThread::GetPJXInfo GetAndSendPJXInfo fail, error code [%d]",
              static_cast<LONG>(sent));
    else
      IsTrace(platform::kTraceLevelInfo, "CPJXThread::GetPJXInfo GetAndSendPJXInfo succes");
    if (const DWORD deleted = DeleteReportFile(); deleted != err::kSuccess)
      IsTrace(platform::kTraceLevelError, "CPJXThread::GetPJXInfo DeleteFile fail, error code [%d]",
              static_cast<LONG>(deleted));
    // Raised after the deletion, so whoever sees the new count can expect the cycle's cleanup to
    // have been tried already. A cycle with failed steps counts too.
    ++m_cycles;
    wait = testing ? testMs : kCycleWaitMs;
  }
  // A stop that came while a cycle ran leaves no report file either.
  (void)DeleteReportFile();
  return err::kSuccess;
}

// Can be called at any time once the paths are set: a report file that does not exist counts as
// success, because remove then returns false without setting an error.
DWORD CPJXThread::DeleteReportFile() {
  std::error_code error;
  // An error on the lock file is dropped; the next remove overwrites `error`, so the result speaks
  // for the report file alone.
  std::filesystem::remove(m_reportFile.string() + ".lock", error);
  if (!std::filesystem::remove(m_reportFile, error) && error) return static_cast<DWORD>(error.value());
  return err::kSuccess;
}

// Deletes whatever stands at the path first, since O_EXCL refuses an existing file. In return, the
// 0600 mode is certain to belong to a file created here and not to one left with wider rights.
DWORD CPJXThread::CreateReportFile() {
  (void)DeleteReportFile();
  std::error_code error;
  // The error is not looked at here: if the folder could not be made, the open below fails and
  // supplies the code.
  std::filesystem::create_directories(m_reportFile.parent_path(), error);
  const int fd = ::open(m_reportFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return err::fromErrno(errno);
  ::close(fd);
  return err::kSuccess;
}

// The switch, address and user come from one fixed record, while protocol, port and password are
// separate values read only for an enabled proxy. The ProxyInfo section is written at the end, so
// an early error return leaves it out of the report.
DWORD CPJXThread::GetAndRecordProxyInfo() {
  // Clears the previous cycle's proxy, so that a failed read cannot leave old settings for the
  // sender.
  m_proxy = PJXProxyInfo{};
  auto home = OpenHomeKey();
  // A failure to open the home key is carried over into `key`, so the single check below handles
  // both cases.
  auto key = home ? home->openSubkey(std::u16string_view(u"Profile\\PatchWave"))
                  : Expected<platform::RegistryKey>(fail(home.code()));
  if (!key) {
    IsTrace(platform::kTraceLevelError, "GetAndRecordProxyInfo open key failed [%ld]",
            static_cast<LONG>(key.code()));
    return key.code();
  }
  auto profile = key->value(std::u16string_view(u"VglrSourceInfo"));
  // The size is checked before any offset is used. A value that is present but too short is
  // reported as invalid data, a missing one with its own read error.
  if (!profile || profile->data.size() < kProfileBytes) {
    const DWORD code = profile ? DWORD{err::kInvalidData} : profile.code();
    IsTrace(platform::kTraceLevelError,
            "GetAndRecordProxyInfo get proxy enable info, proxy server IP and username from the registery failed [%ld]",
            static_cast<LONG>(code));
    return code;
  }
  const BYTE* record = profile->data.data();
  m_proxy.enabled = WordAt(record, 2328);
  m_proxy.address = TextAt(record, 2068, 260);
  m_proxy.user = BlanksToLineFeeds(TextAt(record, 1548, 260));
  // With the proxy off the remaining values are not needed, and their absence is no error. The
  // write call then returns success without creating a file.
  if (m_proxy.enabled == 0) {
    IsTrace(platform::kTraceLevelInfo, "GetAndRecordProxyInfo proxy disabled.");
    return WriteProxyPJXInfoToTmpFile();
  }
  auto protocol = key->dwordValue(std::u16string_view(u"SockOption"));
  if (!protocol) {
    IsTrace(platform::kTraceLevelError, "GetAndRecordProxyInfo get the value of dwProtocol failed [%d]",
            static_cast<LONG>(protocol.code()));
    return protocol.code();
  }
  m_proxy.protocol = *protocol;
  auto port = key->dwordValue(std::u16string_view(u"ProxyPortNumber"));
  if (!port) {
    IsTrace(platform::kTraceLevelError,
            "GetAndRecordProxyInfo get proxy port info from the registery failed [%ld]",
            static_cast<LONG>(port.code()));
    return port.code();
  }
  m_proxy.port = *port;
  auto stored = key->stringValue(std::u16string_view(u"PtwvProxy_Password"));
  if (!stored) {
    IsTrace(platform::kTraceLevelError,
            "GetAndRecordProxyInfo get proxy password from the registery failed [%ld]",
            static_cast<LONG>(stored.code()));
    return stored.code();
  }
  // Cuts the enciphered text to 260 units before it is deciphered; a stored text of 300 units
  // loses its last 40.
  if (stored->size() * 2 > kPasswordMaxBytes) stored->resize(kPasswordMaxBytes / 2);
  // Starts out zeroed and the decipher result is not checked: if nothing is written here, the
  // password simply becomes empty.
  WCHAR plain[common::kWidePlainSize] = {};
  (void)common::DecryptStringW(stored->c_str(), plain);
  char ansi[260] = {};
  (void)platform::copyToField(std::span<char>(ansi, sizeof(ansi)), std::u16string_view(plain));
  // On the sender's input the password keeps its blanks (a line feed ends it there).
  m_proxy.password = std::string(ansi, ::strnlen(ansi, sizeof(ansi)));
  // Both working buffers are cleared once m_proxy holds its copy, which the sender starts of this
  // cycle need.
  std::memset(plain, 0, sizeof(plain));
  std::memset(ansi, 0, sizeof(ansi));
  // The password is never traced.
  IsTrace(platform::kTraceLevelInfo,
          "proxy info: IP is [%s], port is [%d], Enable is [%d], dwProtocol is [%d]", m_proxy.address,
          static_cast<LONG>(m_proxy.port), static_cast<LONG>(m_proxy.enabled),
          static_cast<LONG>(m_proxy.protocol));
  return WriteProxyPJXInfoToTmpFile();
}

// Puts address, port and protocol into the report file, but neither user nor password. A disabled
// proxy is success with nothing written.
DWORD CPJXThread::WriteProxyPJXInfoToTmpFile() {
  if (m_proxy.enabled == 0) return err::kSuccess;
  // The file is created through CreateReportFile before the first ini write, so that write meets a
  // file that already has mode 0600.
  if (!std::filesystem::exists(m_reportFile) && CreateReportFile() != err::kSuccess) {
    IsTrace(platform::kTraceLevelError, "Write proxy_name fails [%d]", -1);
    return static_cast<DWORD>(-1);
  }
  if (auto status = platform::ini::writeString(m_reportFile, "ProxyInfo", "proxy_name", m_proxy.address);
      !status) {
    IsTrace(platform::kTraceLevelError, "Write proxy_name fails [%d]", static_cast<LONG>(status.code()));
    return static_cast<DWORD>(-1);
  }
  // Unlike the address above, a port or protocol that cannot be written is traced and does not
  // change the result.
  for (const auto& [key, value] : {std::pair<const char*, DWORD>{"proxy_port", m_proxy.port},
                                   {"Protocol", m_proxy.protocol}}) {
    if (auto status = platform::ini::writeString(m_reportFile, "ProxyInfo", key, std::to_string(value));
        !status)
      IsTrace(platform::kTraceLevelError, "Write [%s] to file fails, error code [%d]", key,
              static_cast<LONG>(status.code()));
  }
  return err::kSuccess;
}

// The domains are the subkey names directly below the information server's key. GetServerList and
// GetNSPJXGUIDFromIS both walk this list, so it must be filled before them.
DWORD CPJXThread::GetDomainList() {
  m_domains.clear();
  auto key = InformationServerKey();
  if (!key) return key.code();
  return GetKeyList(*key, &m_domains);
}

// Joins the subkeys of each domain into one flat list. The domain a server came from is not kept,
// which is why GetNSPJXGUIDFromIS searches the domains again. The first domain that fails ends the
// walk with its error.
DWORD CPJXThread::GetServerList() {
  m_servers.clear();
  auto key = InformationServerKey();
  if (!key) return key.code();
  for (const std::string& domain : m_domains) {
    IsTrace(platform::kTraceLevelInfo, " Domain name: [%s]", domain);
    auto entry = key->openSubkey(std::string_view(domain));
    if (!entry) return entry.code();
    if (const DWORD listed = GetKeyList(*entry, &m_servers); listed != err::kSuccess) return listed;
  }
  return err::kSuccess;
}

DWORD CPJXThread::GetServiceStatusA(const std::string& host, const std::string& service,
                                    DWORD* state) {
  // A host name is cut to 16 characters and gets two leading backslashes; an empty host stays
  // empty and selects this machine.
  const std::u16string machine =
      host.empty() ? std::u16string() : u"\\\\" + platform::toUtf16(host.substr(0, 16));
  auto manager = platform::ServiceManager::open(machine);
  if (!manager) {
    IsTrace(platform::kTraceLevelError, "CPJXThread::GetServiceStatusA OpenSCManagerA fail, error code [%d]",
            static_cast<LONG>(manager.code()));
    return manager.code();
  }
  auto opened = manager->openService(platform::toUtf16(service));
  if (!opened) {
    IsTrace(platform::kTraceLevelError, "CPJXThread::GetServiceStatusA OpenServiceA fail, error code [%d]",
            static_cast<LONG>(opened.code()));
    return opened.code();
  }
  // `state` is written only when the query succeeds, so on an error the caller's value is
  // unchanged.
  auto status = opened->queryStatus();
  if (!status) return status.code();
  *state = status->currentState;
  return err::kSuccess;
}

// Gathers the three ISInfo values. The service state cannot fail this step, but a missing key or
// computer name ends it, and with it the whole sending cycle.
DWORD CPJXThread::GetISPJXInfo() {
  DWORD state = 0;
  // A service that is stopped, not installed or cannot be queried gives "0" alike. The state is
  // compared only after a successful query.
  m_nvovEnabled = GetServiceStatusA({}, kInfrastructureService, &state) == err::kSuccess &&
                          state == platform::kServiceRunning
                      ? "1"
                      : "0";
  auto key = common_exports::LocalISKey();
  if (!key) return key.code();
  m_agentGuid = *key;
  auto name = platform::computerName();
  if (!name) {
    IsTrace(platform::kTraceLevelError, "CPJXThread::GetISPJXInfo GetComputerNameA fail error code is [%d]",
            static_cast<LONG>(name.code()));
    return static_cast<DWORD>(-1);
  }
  m_agentName = name->substr(0, 15);
  // The key itself is kept out of the trace; a fixed "(set)" takes its place.
  IsTrace(platform::kTraceLevelInfo,
          "CPJXThread::GetISPJXInfo success, NVOVEnabled is [%s], IS GUID is [%s], IS Name is [%s]",
          m_nvovEnabled, std::string("(set)"), m_agentName);
  return err::kSuccess;
}

// `firstTrace` is used as a format string with one number, the error code, for a failed creation
// as well as a failed write.
DWORD CPJXThread::WriteReportKeys(const char* section,
                                  const std::vector<std::pair<std::string, std::string>>& keys,
                                  const char* firstTrace) {
  std::vector<platform::ini::Entry> entries;
  for (const auto& [key, value] : keys) entries.push_back({key, value});
  // The existence test protects earlier sections: CreateReportFile deletes first, so calling it
  // each time would lose ProxyInfo and the keys already written.
  if (!std::filesystem::exists(m_reportFile)) {
    if (const DWORD created = CreateReportFile(); created != err::kSuccess) {
      IsTrace(platform::kTraceLevelError, firstTrace, static_cast<LONG>(created));
      return created;
    }
  }
  if (auto status = platform::ini::writeKeys(m_reportFile, section, entries); !status) {
    IsTrace(platform::kTraceLevelError, firstTrace, static_cast<LONG>(status.code()));
    return status.code();
  }
  return err::kSuccess;
}

// Looks for the server below each domain and stops at the first one that has it. A server without
// a stored GUID gets a new one, saved in its key so that later cycles report the same value.
DWORD CPJXThread::GetNSPJXGUIDFromIS(const std::string& server, std::string* guid) {
  DWORD result = err::kSuccess;
  auto key = InformationServerKey();
  if (!key) {
    IsTrace(platform::kTraceLevelError, "GetNSPJXGUIDFromIS failed to open [%s]! Server[%s]! dwRet[%d]",
            std::string("InformationServer"), server, static_cast<LONG>(key.code()));
    return key.code();
  }
  // This result stands when the domain list is empty. Otherwise each domain without the server
  // replaces it, and the last such error is returned.
  result = err::kFileNotFound;
  for (const std::string& domain : m_domains) {
    // For domain "DOM" and server "SRV01" this opens "DOM\SRV01-0", putting back the suffix that
    // GetNSPJXInfo took off.
    auto entry = key->openSubkey(std::string_view(domain + "\\" + server + "-0"));
    if (!entry) {
      result = entry.code();
      continue;
    }
    auto value = entry->stringValue(std::string_view("PJX_GUID"));
    // A missing, unreadable or empty value is treated the same way: a new GUID is generated.
    if (value && !value->empty()) {
      *guid = value->substr(0, 127);
      result = err::kSuccess;
    } else {
      IsTrace(platform::kTraceLevelInfo, "PJX GUID does not exist, try to generate");
      auto made = common_exports::GenerateKey();
      if (!made) {
        IsTrace(platform::kTraceLevelError, "Generate PJX GUID failed!!!");
        return static_cast<DWORD>(-1);
      }
      const Status written = entry->setString(std::string_view("PJX_GUID"), *made);
      result = written.code();
      // The caller gets the new GUID only if it was stored; one that could not be saved would
      // differ in the next cycle.
      if (written) *guid = *made;
    }
    break;
  }
  IsTrace(platform::kTraceLevelInfo, "GetNSPJXGUIDFromIS end, Server[%s], dwRet[%ld]", server,
          static_cast<LONG>(result));
  return result;
}

// Fills m_server for one entry of the server list. The GUID is fetched first, so a server without
// one is never connected to.
DWORD CPJXThread::GetNSPJXInfo(const std::string& serverKey) {
  m_server = PJXServerFacts{};
  if (serverKey.size() < 2 || !serverKey.ends_with("-0")) return err::kInvalidParameter;
  // Takes off the "-0" and keeps at most 15 characters: "SRV01-0" has 7, so 5 are kept and the
  // name is "SRV01". The length check above keeps the subtraction from going below zero.
  const std::string name = serverKey.substr(0, std::min<std::size_t>(serverKey.size() - 2, 15));
  std::string guid;
  if (const DWORD found = GetNSPJXGUIDFromIS(name, &guid); found != err::kSuccess) return found;
  CConnectClient connection;
  DWORD result = connection.InitConnection(name.c_str(), kServerTypeWindows, true);
  if (result == err::kSuccess) {
    // Zero-filled at full size, so parts the server leaves untouched read as empty texts and zero
    // words.
    std::vector<BYTE> reply(kServerInfoExBytes, 0);
    result = connection.IO(kGetServerInfoEx, reply.data(), static_cast<DWORD>(reply.size()));
    if (result != err::kSuccess) {
      IsTrace(platform::kTraceLevelError, "Get pServerInfoEx fails [%d]", static_cast<LONG>(result));
    } else {
      m_server = ServerFactsFromInfo(reply.data());
      // Must follow the assignment above, which replaces the whole structure and leaves NSGuid
      // empty.
      m_server.NSGuid = guid;
    }
  }
  IsTrace(platform::kTraceLevelInfo, "GetNSPJXInfo succuess");
  return result;
}

// Starts the sender, waits up to 24 seconds and returns its exit code as the result, so a sender
// ending with a non-zero code counts as a failure. A timeout keeps kWaitTimeout as the result even
// after the process has been ended.
DWORD CPJXThread::RunSenderProcess() {
  std::vector<std::string> arguments;
  platform::StartOptions options;
  // Without a proxy the sender gets no arguments, and the optional input stays unset, which the
  // clearing below tests for.
  if (m_proxy.enabled != 0) {
    arguments = {std::to_string(m_proxy.enabled), m_proxy.user};
    options.input = m_proxy.password + "\n";
  }
  // The proxy password goes on the sender's input: the traced command line holds no secret.
  IsTrace(platform::kTraceLevelInfo, "RunSenderProcess start, CreateProcess(%s%s)", m_senderPath.string(),
          m_proxy.enabled != 0 ? std::string(" ") + std::to_string(m_proxy.enabled) + " <user> <password on input>"
                               : std::string());
  auto process = platform::Process::start(m_senderPath.string(), arguments, options);
  // Done after the start has used the input and before its result is checked, so the text is
  // cleared on a failed start too. m_proxy keeps its copy for the next server's sender.
  if (options.input) std::fill(options.input->begin(), options.input->end(), '\0');
  if (!process) {
    IsTrace(platform::kTraceLevelError, "!!! CreateProcess error [%d]", static_cast<LONG>(process.code()));
    return process.code();
  }
  ++m_senders;
  DWORD result = process->wait(kSenderWaitMs);
  if (result == err::kSuccess) {
    auto code = process->exitCode();
    if (code) {
      result = *code;
      IsTrace(platform::kTraceLevelInfo, "Sender process ExitCode is [%d]", static_cast<LONG>(result));
    } else {
      result = code.code();
      IsTrace(platform::kTraceLevelError, "!!! GetExitCodeProcess() error [%d]", static_cast<LONG>(result));
    }
  } else if (result == err::kWaitTimeout) {
    // A sender that hangs is ended, not left behind; its process is reaped.
    (void)process->terminate(err::kWaitTimeout);
    (void)process->wait(kInfinite);
  }
  IsTrace(platform::kTraceLevelInfo, "RunSenderProcess stop!");
  return result;
}

// The lists come first, domains before servers, since each later step builds on them. An error in
// the lists or in this server's own facts ends the cycle; a failing scan server is skipped, and
// the result is still success.
DWORD CPJXThread::GetAndSendPJXInfo() {
  if (const DWORD listed = GetDomainList(); listed != err::kSuccess) return listed;
  if (const DWORD listed = GetServerList(); listed != err::kSuccess) return listed;
  if (const DWORD own = GetISPJXInfo(); own != err::kSuccess) return own;
  const std::pair<const char*, const std::string*> own[] = {
      {"NVOVEnabled", &m_nvovEnabled}, {"AgentGuid", &m_agentGuid}, {"AgentName", &m_agentName}};
  const char* ownTraces[] = {"Write NVOVEnabled fails [%d]", "Write szAgentGuid fails [%d]",
                             "Write szAgentName fails [%d]"};
  // Writes one key per call so that the trace names the one that failed; `own` and `ownTraces`
  // must keep the same order.
  for (std::size_t i = 0; i < 3; ++i) {
    if (const DWORD written = WriteReportKeys("ISInfo", {{own[i].first, *own[i].second}}, ownTraces[i]);
        written != err::kSuccess)
      return written;
  }
  for (const std::string& serverKey : m_servers) {
    if (GetNSPJXInfo(serverKey) != err::kSuccess) continue;
    const PJXServerFacts& f = m_server;
    // Each server goes into the same NSInfo section, so its sender has to finish before the next
    // server's facts are written.
    if (WriteReportKeys("NSInfo",
                        {{"NSGuid", f.NSGuid},
                         {"ProductVersion", f.ProductVersion},
                         {"BuildNO", f.BuildNO},
                         {"OSVersion", f.OSVersion},
                         {"OSArch", f.OSArch},
                         {"ProductLang", f.ProductLang},
                         {"EngineVersion", f.EngineVersion},
                         {"PatternNumber", f.PatternNumber},
                         {"SpywarePatternVersion", f.SpywarePatternVersion},
                         {"RPEVersion", f.RPEVersion},
                         {"RPTVersion", f.RPTVersion},
                         {"QENVersion", f.QENVersion}},
                        "Write szNSGuid fails [%d]") != err::kSuccess)
      continue;
    if (RunSenderProcess() != err::kSuccess) continue;
    // The one-minute pause follows a successful send only; after a failure the next server is
    // tried at once. A stop during the pause leaves the loop, and doPJX meets it again at its next
    // wait.
    if (IsTerminate(kServerPauseMs) != 0) break;
  }
  return err::kSuccess;
}

}  // namespace vg::infohub
