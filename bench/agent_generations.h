// What the benchmarks that run the product library's entity tree beside the first-generation
// plug-in's in one process share:
// - the information server's store under a temporary host root: domains of scan servers, the
//   product's home folder and its Product.ini;
// - an information server that answers every request at once (status records, the default
//   language, pings, and each server's log records up to a count, then the end of the log) on the
//   first console port, where both generations' request channels find it: the benchmark runs in a
//   network of its own (needs root), so no other information server or console meets it;
// - the first generation's agent utility library against the router and entity stand-ins, which
//   answer every registration, status and log at once;
// - the agent SDK loaded for the product library, its sends read to their end and answered 0 at
//   once (the agent itself is not running here).
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/home_key_path.h"
#include "mgmt/agent/entproduct/normal_server.h"
#include "mgmt/agent/entproduct/product_facts.h"
#include "mgmt/agent/entutil/entutil.h"
#include "mgmt/agent2/prodlib/entity_registration.h"
#include "mgmt/agent2/prodlib/prodlib_frame.h"
#include "mgmt/agent2/sdk/sdk_binding.h"
#include "mgmt/cfgapi/khv_cfg_api.h"
#include "mgmt/sdk/ent_conf.h"
#include "nodelink/node_link.h"
#include "nodelink/records.h"
#include "platform/core/text.h"
#include "platform/os/module.h"
#include "platform/registry/registry.h"
#include "protocol/is_commands.h"
#include "protocol/management_log_records.h"
#include "protocol/server_info_records.h"
#include "testing/host_root.h"
#include "testing/private_network.h"

namespace vg::bench {

// ---- The store ----------------------------------------------------------------------------------

inline std::string informationServerStoreKey() {
  return platform::toUtf8(common::kHomeKeyPath) + "\\InformationServer";
}

// The host root's folder as the product's home folder, with a Product.ini of the product's
// values. False when the store could not be written.
inline bool makeProductHome(const std::filesystem::path& home) {
  auto key = platform::RegistryKey::create(platform::RootKey::LocalMachine, common::kHomeKeyPath);
  if (!key ||
      !key->key.setString(std::string_view("HomeDirectory"), std::string_view(home.string())))
    return false;
  std::ofstream(home / "Product.ini")
      << "[Product_Info]\nDisplayName=Vigilor IS\nProductVersion=5.8\nMenuVersion=2.0\n"
      << "ProductLanguageCode=1701707776\nPort=8080\nSLFProductName=SLF_X\nProductID=53\n"
      << "Status=100\n";
  std::ofstream(home / "Agent.ini") << "[Common]\nAgent_Version=3.1\n";
  return static_cast<bool>(platform::RegistryKey::create(platform::RootKey::LocalMachine,
                                                         informationServerStoreKey()));
}

inline std::string benchDomainName(int domain) {
  return "Domain" + std::to_string(domain);
}
inline std::string benchServerName(int domain, int server) {
  char name[32];
  std::snprintf(name, sizeof name, "NS%02d-%04d", domain, server);
  return name;
}

// `domains` domains of `perDomain` Windows scan servers each. False when a key could not be made.
inline bool storeScanServers(int domains, int perDomain) {
  for (int d = 0; d < domains; ++d) {
    const std::string domainKey = entproduct::domainKeyPath(benchDomainName(d));
    if (!platform::RegistryKey::create(platform::RootKey::LocalMachine, domainKey)) return false;
    for (int s = 0; s < perDomain; ++s)
      if (!platform::RegistryKey::create(platform::RootKey::LocalMachine,
                                         domainKey + "\\" + benchServerName(d, s) + "-0"))
        return false;
  }
  return true;
}

// Every GUID and certificate of the stored domains and servers (both generations' values) and
// every server's log index deleted, and RegEntity.dat removed: the next registration makes new
// GUIDs, the next log round starts at each log's first record.
inline void resetStoredEntities(const std::filesystem::path& home, int domains, int perDomain) {
  const auto forget = [](const std::string& keyPath) {
    if (auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, keyPath))
      for (const char* value : {prodlib::kNvOvGuidValue, entproduct::kEntityGuidValue,
                                entproduct::kEntityCertValue, "LogIndex"})
        (void)key->deleteValue(std::string_view(value));
  };
  for (int d = 0; d < domains; ++d) {
    const std::string domainKey = entproduct::domainKeyPath(benchDomainName(d));
    forget(domainKey);
    for (int s = 0; s < perDomain; ++s) forget(domainKey + "\\" + benchServerName(d, s) + "-0");
  }
  forget(informationServerStoreKey());
  std::error_code ignored;
  std::filesystem::remove(home / "RegEntity.dat", ignored);
}

// ---- The information server ---------------------------------------------------------------------

// Listens on the first console port (5005) and answers each request package at once on one
// thread: CMD_GET_SERVER_STATUS_INFO with an on-line
// server's record, CMD_GET_SYSTEMDEFAULTLANGID with 1033, CMD_GET_NEXT_OV2_LOG with a virus record
// of the server (index + 1 as the next index) while the index is below the log's length, then
// Result 38; anything else with Result 0 and no payload.
class InstantInformationServer {
 public:
  explicit InstantInformationServer(std::uint64_t logLength) : m_logLength(logLength) {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(nodelink::kFirstConsolePort));
    const int reuse = 1;
    if (m_listener < 0 ||
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0 ||
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 64) != 0)
      return;
    m_port = nodelink::kFirstConsolePort;
    m_thread = std::thread([this] { run(); });
  }
  ~InstantInformationServer() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    for (const pollfd& entry : m_polled)
      if (entry.fd != m_listener) ::close(entry.fd);
    if (m_listener >= 0) ::close(m_listener);
  }
  InstantInformationServer(const InstantInformationServer&) = delete;
  InstantInformationServer& operator=(const InstantInformationServer&) = delete;

  // 0 when the server could not listen.
  int port() const { return m_port; }
  // Requests answered, the request channels' port searches (pings) not counted.
  std::uint64_t requests() const { return m_requests.load(); }
  std::uint64_t logRecords() const { return m_logRecords.load(); }

 private:
  static constexpr std::size_t kHeader = sizeof(nodelink::structCommandHeader);

  void run() {
    m_polled.push_back({m_listener, POLLIN, 0});
    while (!m_stop) {
      if (::poll(m_polled.data(), m_polled.size(), 20) <= 0) continue;
      std::vector<pollfd> next;
      for (const pollfd& entry : m_polled) {
        if (entry.revents == 0) {
          next.push_back(entry);
        } else if (entry.fd == m_listener) {
          next.push_back(entry);
          const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
          if (connection >= 0) next.push_back({connection, POLLIN, 0});
        } else if (serve(entry.fd)) {
          next.push_back({entry.fd, POLLIN, 0});
        } else {
          ::close(entry.fd);
        }
      }
      m_polled.swap(next);
    }
  }

  static bool readAll(int descriptor, char* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
      const ssize_t got = ::recv(descriptor, buffer + done, size - done, 0);
      if (got <= 0) return false;
      done += static_cast<std::size_t>(got);
    }
    return true;
  }

  // One request read and answered: false when the peer closed or sent no package.
  bool serve(int connection) {
    nodelink::structCommandHeader header{};
    if (!readAll(connection, reinterpret_cast<char*>(&header), kHeader)) return false;
    if (header.CheckID != nodelink::CMD_CHECK_ID || header.TotalSize < kHeader ||
        header.TotalSize > (1u << 20))
      return false;
    std::string body(header.TotalSize - kHeader, '\0');
    if (!readAll(connection, body.data(), body.size())) return false;
    if (header.Command != nodelink::CMD_PING) ++m_requests;
    nodelink::structServerName server{};
    std::memcpy(&server, body.data(), std::min(body.size(), sizeof server));
    server.szServerName[sizeof server.szServerName - 1] = 0;

    std::string payload;
    DWORD result = 0;
    DWORD count = 0;
    if (header.Command == protocol::CMD_GET_SERVER_STATUS_INFO) {
      protocol::ServerStatusRecord record{};
      const std::u16string name = platform::toUtf16(server.szServerName);
      name.copy(record.wszComputerName, std::size(record.wszComputerName) - 1);
      std::u16string(u"5.80").copy(record.wszProductVersion, 7);
      record.dwLanguage = 1033;
      payload.assign(reinterpret_cast<const char*>(&record), sizeof record);
    } else if (header.Command == protocol::CMD_GET_SYSTEMDEFAULTLANGID) {
      count = 1033;
    } else if (header.Command == protocol::CMD_GET_NEXT_OV2_LOG) {
      std::uint64_t index = 0;
      if (body.size() >= sizeof server + sizeof index)
        std::memcpy(&index, body.data() + sizeof server, sizeof index);
      if (index >= m_logLength) {
        result = 38;
      } else {
        payload = virusRecord(server.szServerName, index + 1);
        ++m_logRecords;
      }
    }
    const nodelink::structCommandHeader reply{nodelink::CMD_CHECK_ID, header.Command, result, count,
                                              static_cast<DWORD>(kHeader + payload.size()), 0, 0};
    std::string package(reinterpret_cast<const char*>(&reply), kHeader);
    package += payload;
    return ::send(connection, package.data(), package.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(package.size());
  }

  static std::string virusRecord(const char* server, std::uint64_t next) {
    protocol::ManagementLogEntry record{};
    record.nextIndex = next;
    std::u16string(u"2026-12-17 09:30:05").copy(record.generationTime, 31);
    platform::toUtf16(server).copy(record.computerName, 31);
    std::u16string(u"5.80").copy(record.productVersion, 7);
    record.language = 1033;
    record.bias = -3600;
    record.severity = 300;
    record.logType = 1;
    record.functionOrEvent = 102;
    record.actions = {2, 1, 3, 0};
    std::u16string(u"Vigilor.Test.Detection").copy(record.virusName, 23);
    std::u16string(u"9.500").copy(record.engineVersion, 15);
    std::u16string(u"123456").copy(record.patternNumber, 7);
    std::u16string(u"\\\\CLIENT7\\share").copy(record.infectionSource, 31);
    std::u16string(u"D:\\Shares\\Incoming\\").copy(record.filePath, 255);
    std::u16string(u"report-" + platform::toUtf16(std::to_string(next)) + u".doc")
        .copy(record.fileName, 255);
    return std::string(reinterpret_cast<const char*>(&record), sizeof record);
  }

  std::uint64_t m_logLength;
  int m_listener = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<std::uint64_t> m_requests{0};
  std::atomic<std::uint64_t> m_logRecords{0};
  std::vector<pollfd> m_polled;
  std::thread m_thread;
};

// ---- The first generation's agent ---------------------------------------------------------------

inline constexpr const char* kFirstGenerationAgentGuid = "0A0B0C0D0E0F-11223344-5566-7788-99AA";

// The agent utility library in this process against the router and entity stand-ins
// (libFakeBqxCommon.so, libFakeBqxEntity.so): registrations succeed with a certificate, status
// updates succeed, and every log request is answered at once with a reply of its kind around a
// document of ReturnCode 0.
// Empty when ready; otherwise what failed.
inline std::string startFirstGenerationAgent(const std::filesystem::path& root) {
  const std::filesystem::path bin = vg::testing::buildBinDir();
  ::setenv("VG_BQX_COMMON_PATH", (bin / "libFakeBqxCommon.so").c_str(), 1);
  ::setenv("VG_BQX_ENTITY_PATH", (bin / "libFakeBqxEntity.so").c_str(), 1);
  ::unsetenv("VG_STUB_RECORD");
  ::setenv("VG_FAKE_TOKEN", "ms-token-1", 1);
  ::setenv("VG_FAKE_ANSWER_IN_KIND", "1", 1);
  ::setenv("VG_FAKE_REPLY_SECURITY", "3", 1);
  ::setenv("VG_FAKE_REPLY_DOCUMENT",
           "<?xml version=\"1.0\"?><Document><MSG Type=\"MU_LOG_VIRUS_REPLY\"><P "
           "Name=\"ReturnCode\" Value=\"0\"/></MSG></Document>",
           1);
  const std::filesystem::path khv = root / "KHV";
  std::filesystem::create_directories(khv);
  if (mgmt::KHV_setCfgDir(khv.c_str()) != 0 ||
      mgmt::KHV_setCfgData("HostID", "127.0.0.1:8080") != 0)
    return "no KHV.cfg";
  std::ofstream(root / "Entity.cfg") << "DM_Activate=x\nENTITY_guid=" << kFirstGenerationAgentGuid
                                     << "\nENTITY_version=3.0\nENTITY_build=1000\n";
  if (mgmt::EN_openConfigFile((root / "Entity.cfg").c_str()) != 0) return "no Entity.cfg";
  if (agent::EN_Internal_Initial() != 0) return "the agent's utility library did not start";
  if (agent::EntUtil_queryNVOV() != 0) return "no management server token";
  agent::EntUtil_setMaxSecurity(5);
  return "";
}

// ---- The product library's SDK ------------------------------------------------------------------

inline const agent2::SdkApi*& realProductLibrarySdk() {
  static const agent2::SdkApi* api = nullptr;
  return api;
}
inline std::atomic<std::uint64_t>& answeredSends() {
  static std::atomic<std::uint64_t> count{0};
  return count;
}
// A management server that answers at once: the message's items are read to the end, 0.
inline int answerSendAtOnce(agent2::EnHandle, agent2::EnHandle message, int, int) {
  std::uint32_t id = 0, type = 0, size = 0;
  const void* value = nullptr;
  while (realProductLibrarySdk()->msgPop(message, &id, &type, &value, &size) == 0) {
  }
  ++answeredSends();
  return 0;
}

// The agent SDK (libOVAgentSDK.so) bound once and handed to the product library; with
// `answerSends` its sends go to answerSendAtOnce. Null when it could not be loaded.
inline const agent2::SdkApi* productLibrarySdk(bool answerSends = false) {
  static agent2::SdkApi api;
  static agent2::SdkApi answering;
  static bool bound = false;
  if (!bound) {
    auto module = platform::loadModule((vg::testing::buildBinDir() / "libOVAgentSDK.so").string());
    if (!module) return nullptr;
    auto binding = agent2::bindSdk(*module);
    if (!binding) return nullptr;
    api = *binding;
    answering = api;
    answering.msgSend = &answerSendAtOnce;
    realProductLibrarySdk() = &api;
    bound = true;
  }
  prodlib::useSdk(answerSends ? answering : api, 0);
  return &api;
}

// Both generations' agents over one store of `domains` × `perDomain` scan servers, beside the
// information-server stand-in (answering up to `records` log records a server), in a network of
// the run's own; `problem` is empty when all started.
struct GenerationsSite {
  GenerationsSite(int domains, int perDomain, int records)
      : infoServer(records), problem(start(domains, perDomain)) {}

  // This thread, the information server's and every thread started later use a network of their
  // own.
  vg::testing::PrivateNetwork network;
  vg::testing::TempHostRoot root;
  InstantInformationServer infoServer;
  std::string problem;

 private:
  std::string start(int domains, int perDomain) {
    if (!network.error().empty()) return "no network of its own (run as root): " + network.error();
    if (infoServer.port() == 0) return "the information server stand-in did not listen";
    if (!makeProductHome(root.path()) || !storeScanServers(domains, perDomain))
      return "the store could not be written";
    if (productLibrarySdk(true) == nullptr) return "no agent SDK";
    return startFirstGenerationAgent(root.path());
  }
};

}  // namespace vg::bench
