// The product-information report: on its schedule the information server collects facts about
// itself and each Windows scan server of its domains, writes them to the report file "PJXTMP" in
// the "PJX" folder of the home folder and starts the product-information sender ("PJXSender" in
// the same folder) once for each scan server. The report file is deleted after every cycle.
//
// The sender gets the proxy switch and the proxy user (blanks turned into line feeds) as its
// arguments; the proxy password comes on its standard input as it is, followed by a line feed,
// never on its command line. The report file holds this information server's key: it is created 0600 and
// deleted on every path out of a cycle.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "infohub/thread_base.h"

namespace vg::infohub {

// The facts of one scan server, from its extended server information (0xA0036, 840 bytes), in
// the order of the report's NSInfo keys.
struct PJXServerFacts {
  std::string NSGuid;
  std::string ProductVersion;
  std::string BuildNO;
  std::string OSVersion;
  std::string OSArch;
  std::string ProductLang;
  std::string EngineVersion;
  std::string PatternNumber;
  std::string SpywarePatternVersion;
  std::string RPEVersion;
  std::string RPTVersion;
  std::string QENVersion;
};
inline constexpr std::size_t kServerInfoExBytes = 840;
// The facts of a reply of kServerInfoExBytes bytes (NSGuid left empty).
PJXServerFacts ServerFactsFromInfo(const BYTE* reply);
// "EN", "JP", "SC", "TC" or empty for a language word.
std::string ProductLanguage(DWORD language);

// The proxy the information server downloads through (the update source's profile).
struct PJXProxyInfo {
  std::string address;
  std::string user;      // blanks turned into line feeds
  std::string password;  // deciphered
  DWORD enabled = 0;
  DWORD port = 0;
  DWORD protocol = 0;
};

class CPJXThread : public CBaseThread {
 public:
  static constexpr DWORD kFirstWaitMs = 3600000;
  static constexpr DWORD kCycleWaitMs = 2592000000u;
  static constexpr DWORD kServerPauseMs = 60000;
  static constexpr DWORD kSenderWaitMs = 24000;

  // `home`: the home folder; `settings`: its "PJX\PJX.ini".
  CPJXThread(std::shared_ptr<const platform::StopEvent> stopEvent, std::filesystem::path home,
             std::filesystem::path settings);

  // The steps, each 0 or an error code (public for the tests).
  DWORD ConstructPaths();
  DWORD GetAndRecordProxyInfo();
  DWORD WriteProxyPJXInfoToTmpFile();
  // One cycle over the domains and their servers (the report file is left for the caller to
  // delete).
  DWORD GetAndSendPJXInfo();
  DWORD GetDomainList();
  DWORD GetServerList();
  DWORD GetISPJXInfo();
  DWORD GetNSPJXInfo(const std::string& serverKey);
  DWORD GetNSPJXGUIDFromIS(const std::string& server, std::string* guid);
  DWORD RunSenderProcess();
  // The state of a service of this machine (empty host) or of another: 0 or the error.
  static DWORD GetServiceStatusA(const std::string& host, const std::string& service,
                                 DWORD* state);
  // Deletes the report file (and its lock file): 0 or the error.
  DWORD DeleteReportFile();

  const std::filesystem::path& ReportFile() const { return m_reportFile; }
  const std::filesystem::path& SenderPath() const { return m_senderPath; }
  const std::vector<std::string>& Domains() const { return m_domains; }
  const std::vector<std::string>& Servers() const { return m_servers; }
  const PJXProxyInfo& Proxy() const { return m_proxy; }
  const PJXServerFacts& ServerFacts() const { return m_server; }
  // Cycles ended (their report file deleted) and senders started (tests watch them).
  DWORD Cycles() const { return m_cycles.load(); }
  DWORD SendersStarted() const { return m_senders.load(); }

 protected:
  DWORD Run() override;

 private:
  DWORD doPJX();
  // Creates the empty report file, readable by the service alone.
  DWORD CreateReportFile();
  DWORD WriteReportKeys(const char* section, const std::vector<std::pair<std::string, std::string>>& keys,
                        const char* firstTrace);

  std::filesystem::path m_home;
  std::filesystem::path m_settings;
  std::filesystem::path m_reportFile;
  std::filesystem::path m_senderPath;
  std::vector<std::string> m_domains;
  std::vector<std::string> m_servers;
  std::string m_nvovEnabled;
  std::string m_agentGuid;
  std::string m_agentName;
  PJXServerFacts m_server;
  PJXProxyInfo m_proxy;
  std::atomic<DWORD> m_cycles{0};
  std::atomic<DWORD> m_senders{0};
};

}  // namespace vg::infohub
