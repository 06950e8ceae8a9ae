// A chain of router processes for the tests and benchmarks that send through several hosts:
// router i is the child of router i - 1 in the host id tree (A > B > C …), each under a host root
// of its own on loopback with free ports, a certificate of one shared CA and an end-to-end key
// pair made by openssl; every router knows the others' public keys.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "mgmt/cfgapi/khv_cfg_api.h"
#include "mgmt/cfgapi/khv_records_api.h"
#include "testing/child_program.h"
#include "testing/run_program.h"
#include "testing/test_pki.h"

namespace vg::testing {

struct ChainRouter {
  std::string name;
  std::filesystem::path root;
  std::uint16_t innerPort = freeTcpPort();
  std::uint16_t outerPort = freeTcpPort();
  std::string hostId;
  std::string guid;
  std::unique_ptr<ChildProgram> process;

  std::filesystem::path khv() const { return root / "khv"; }
  std::vector<std::pair<std::string, std::string>> environment() const { return {{"VIGILOR_ROOT", root.string()}}; }
  std::string file(const std::filesystem::path& path) const {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string log(const char* name) const { return file(root / "debug" / name); }
  // The router's resident memory (VmRSS) in KiB; 0 when it does not run.
  long rssKiB() const {
    if (!process || !process->started()) return 0;
    std::ifstream status("/proc/" + std::to_string(process->process().id()) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
  }
  // The processor time (user and system) the router has used so far, in microseconds; 0 when it
  // does not run.
  double cpuMicros() const {
    if (!process || !process->started()) return 0;
    std::ifstream stat("/proc/" + std::to_string(process->process().id()) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The fields after the command name (which may hold spaces) from its closing parenthesis on.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; fields >> field && i <= 15; ++i)
      if (i == 14 || i == 15) ticks += std::stod(field);  // utime, stime
    return ticks * 1e6 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
  // How often the router's threads have gone to sleep waiting so far (their voluntary context
  // switches added up): each hand-over of a message between two of its threads costs one.
  long wakeUps() const {
    if (!process || !process->started()) return 0;
    long total = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(
             "/proc/" + std::to_string(process->process().id()) + "/task", error)) {
      std::ifstream status(task.path() / "status");
      for (std::string line; std::getline(status, line);)
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stol(line.substr(24));
    }
    return total;
  }
};

class RouterChain {
 public:
  // Writes the KHV.cfg of `count` routers named a, b, c … (or `names`, one a router: its host
  // root's folder) in `folder` with `settings` added to each; `failure` says what went wrong when
  // a step failed. The keys, certificates and their CA are made in `keys` (`folder` when empty).
  RouterChain(const std::filesystem::path& folder, int count,
              const std::map<std::string, std::string>& settings = {},
              const std::vector<std::string>& names = {}, const std::filesystem::path& keys = {})
      : m_folder(keys.empty() ? folder : keys), m_pki(m_folder / "pki") {
    routers.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      ChainRouter& router = routers[static_cast<std::size_t>(i)];
      router.name = static_cast<std::size_t>(i) < names.size()
                        ? names[static_cast<std::size_t>(i)]
                        : std::string(1, static_cast<char>('a' + i));
      router.root = folder / router.name;
      router.hostId = (i ? routers[static_cast<std::size_t>(i) - 1].hostId + ">" : "") + "127.0.0.1:" +
                      std::to_string(router.outerPort);
      char guid[48];
      std::snprintf(guid, sizeof guid, "0123456789AB-CDEF0123-4567-89AB-CD%02X", static_cast<unsigned>(i + 1) & 0xFFu);
      router.guid = guid;
      const std::string privatePem = (m_folder / (router.name + ".pem")).string();
      if (runProgram("/usr/bin/openssl", {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
                                          "-aes-128-cbc", "-pass", "pass:secret", "-out", privatePem})
                  .exitCode != 0 ||
          runProgram("/usr/bin/openssl", {"pkey", "-in", privatePem, "-passin", "pass:secret", "-pubout", "-out",
                                          (m_folder / (router.name + ".pub.pem")).string()})
                  .exitCode != 0)
        failure = "openssl could not make the key pair of " + router.name;
    }
    for (ChainRouter& router : routers)
      if (failure.empty()) configure(router, settings);
  }

  // Starts every router and waits until each published its process id and listens on its
  // InnerPort; false (and `failure`) otherwise.
  bool start() {
    if (!failure.empty()) return false;
    for (ChainRouter& router : routers) {
      router.process = std::make_unique<ChildProgram>("bqx", std::vector<std::string>{}, router.environment());
      const std::string published = "BQX_Process_ID=" + std::to_string(router.process->process().id());
      if (!router.process->waitFor(
              [&] { return router.file(router.khv() / "KHV.cfg").find(published) != std::string::npos; }, 60000) ||
          !router.process->waitForTcpPort(router.innerPort)) {
        failure = "router " + router.name + " did not start";
        return false;
      }
    }
    return true;
  }

  // Rewrites router `index`'s list of the others' public keys with router `first`'s key at its
  // head (a program at that router that takes its management host from the list's first entry
  // then finds router `first`). Call before start(); false (and `failure`) when it failed.
  bool listKeyFirst(std::size_t index, std::size_t first) {
    ChainRouter& router = routers[index];
    const ScopedRoot scoped(router.root);
    bool made = mgmt::KHV_setCfgDir(router.khv().c_str()) == 0;
    const std::optional<std::string> publicKeys = publicKeyList(router, &routers[first]);
    made = made && publicKeys && mgmt::KHV_setCfgData("E2EPublicKey", publicKeys->c_str()) == 0;
    if (!made) failure = "the key list of router " + router.name + " could not be written";
    return made;
  }

  // The CA of the routers' certificates.
  const TestPki& pki() const { return m_pki; }

  std::vector<ChainRouter> routers;
  std::string failure;

 private:
  // KHV.cfg is found through the settings store of the host root in use: the router's, while
  // this lives.
  struct ScopedRoot {
    explicit ScopedRoot(const std::filesystem::path& root)
        : previous(std::getenv("VIGILOR_ROOT") ? std::getenv("VIGILOR_ROOT") : "") {
      ::setenv("VIGILOR_ROOT", root.c_str(), 1);
    }
    ~ScopedRoot() { ::setenv("VIGILOR_ROOT", previous.c_str(), 1); }
    std::string previous;
  };

  // The others' public keys as a KHV.cfg list, `first`'s (when given) at its head; nullopt when
  // one could not be added.
  std::optional<std::string> publicKeyList(const ChainRouter& router, const ChainRouter* first) {
    std::string publicKeys(8192, '\0');
    std::vector<const ChainRouter*> order;
    if (first) order.push_back(first);
    for (const ChainRouter& other : routers)
      if (&other != &router && &other != first) order.push_back(&other);
    for (const ChainRouter* other : order)
      if (mgmt::KHV_addE2EPublicKey(other->guid.c_str(), other->hostId.c_str(),
                                    (m_folder / (other->name + ".pub.pem")).c_str(), publicKeys.data()) != 0)
        return std::nullopt;
    return std::string(publicKeys.c_str());
  }

  void configure(ChainRouter& router, const std::map<std::string, std::string>& extra) {
    const ScopedRoot scoped(router.root);
    std::filesystem::create_directories(router.khv());
    for (const char* folder : {"home", "dat", "debug"}) std::filesystem::create_directories(router.root / folder);
    const auto leaf = m_pki.issue(router.name, {"DNS:" + router.name, "IP:127.0.0.1"}, "router-pass");
    std::string sslKey(8192, '\0'), e2eKey(8192, '\0');
    bool made = mgmt::KHV_setCfgDir(router.khv().c_str()) == 0;
    const std::optional<std::string> publicKeys = publicKeyList(router, nullptr);
    made = made && publicKeys &&
           mgmt::KHV_makeSSLPrivateKey(leaf.key.c_str(), leaf.passPhrase.c_str(), sslKey.data()) == 0 &&
           mgmt::KHV_makeE2EPrivateKey((m_folder / (router.name + ".pem")).c_str(), "secret", e2eKey.data()) == 0;
    std::map<std::string, std::string> settings{
        {"InnerPort", std::to_string(router.innerPort)},
        {"OuterPort", std::to_string(router.outerPort)},
        {"HostID", router.hostId},
        {"GUID", router.guid},
        {"HomeDirectory", (router.root / "home").string()},
        {"BQX_DAT_PATH", (router.root / "dat").string()},
        {"DebugLogPath", (router.root / "debug").string()},
        {"BQX_LogInfo", "1"},
        {"BQX_LogWarning", "1"},
        {"BQX_LogError", "1"},
        {"SSLCertificate", leaf.certificate.string()},
        {"SSLPrivateKey", sslKey.c_str()},
        {"SSLCAFile", m_pki.caFile().string()},
        {"E2EPrivateKey", e2eKey.c_str()},
        {"E2EPublicKey", publicKeys.value_or("")}};
    for (const auto& [key, value] : extra) settings[key] = value;
    for (const auto& [key, value] : settings) made = made && mgmt::KHV_setCfgData(key.c_str(), value.c_str()) == 0;
    if (!made) failure = "the settings of router " + router.name + " could not be written";
  }

  std::filesystem::path m_folder;
  TestPki m_pki;
};

}  // namespace vg::testing
