// The deploy tool's run: a 60 MB scan engine (60 files of 1 MB in its archive) deployed to 10
// host roots, each behind its own sshd, beside OpenSSH's scp copying the same files to the same
// hosts. The targets have none of the halted services (each stop and start answers "not
// installed" at once), so the service waits are not in the figure.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/home_key_path.h"
#include "platform/core/text.h"
#include "platform/nvupdate/set_verification.h"
#include "platform/os/paths.h"
#include "platform/registry/registry.h"
#include "platform/remote/remote_connections.h"
#include "testing/far_host.h"
#include "testing/logon_accounts.h"
#include "testing/run_program.h"
#include "tools/deployer/deploy_engine.h"

namespace {

namespace fs = std::filesystem;

constexpr int kHosts = 10;
constexpr int kFiles = 60;
// Decimal megabytes: 60 files make 60,000,000 bytes for each host, and ten hosts make 600,000,000
// bytes per iteration.
constexpr std::size_t kFileBytes = 1000 * 1000;

std::string hexSha(const fs::path& file) {
  auto digest = vg::nvupdate::fileSha256(file);
  std::string text;
  // Room for two hex digits and the terminating NUL. A byte of 10 becomes "0a", so the width is
  // the same for every value.
  char byte[3];
  for (auto value : *digest) {
    std::snprintf(byte, sizeof byte, "%02x", value);
    text += byte;
  }
  return text;
}

// Prepares the near root and the ten hosts once, in the constructor. Any failed step returns early
// and leaves ready false, which both benchmarks check before they use the rest. near must stay
// declared before engineFiles, whose initialiser reads it.
struct Targets {
  fs::path near = vg::platform::hostRoot();
  std::vector<std::unique_ptr<vg::testing::FarHost>> hosts;
  std::vector<std::string> names;
  fs::path engineFiles = near / "engine";
  std::string account;
  bool ready = false;

  Targets() {
    vg::testing::SharedLogonSetup::join();
    vg::platform::remote::installRemoteConnectors();
    const fs::path home = near / "home";
    const fs::path share = home / "VglrShare";
    fs::create_directories(share);
    fs::create_directories(engineFiles);
    // The fixed seed gives the same file contents in every run. Random bytes hardly compress, so
    // no transfer gains from compression.
    std::mt19937 random(11);
    std::string bytes(kFileBytes, '\0');
    for (int i = 0; i < kFiles; ++i) {
      for (auto& byte : bytes) byte = static_cast<char>(random());
      std::ofstream(engineFiles / ("engine" + std::to_string(i) + ".so"), std::ios::binary) << bytes;
    }
    vg::testing::RunOptions options;
    options.workingDirectory = engineFiles;
    // The shell is needed to expand the *, and running it in the engine folder keeps the names in
    // the archive free of directories. With -0 the files are stored uncompressed, so the archive
    // is about as large as the files themselves.
    if (vg::testing::runProgram("/bin/sh", {"-c", "zip -q -0 '" + (share / "engine.zip").string() + "' *"},
                                options).exitCode != 0)
      return;
    // The scan engine's three items (the 32-bit targets take type 16's files).
    const std::string digest = hexSha(share / "engine.zip");
    // All three items name the same archive, so one digest, taken after the archive is finished,
    // serves them all. Changing engine.zip later would make these lines stale.
    std::ofstream(share / "server.ini") << "[COMPONENTS]\nC1=2,16,1,0,0,engine.zip," << digest
                                        << "\nC2=2,4096,1,0,0,engine.zip," << digest
                                        << "\nC3=2,32,1,0,0,engine.zip," << digest << "\n";
    auto key = vg::platform::RegistryKey::create(vg::platform::RootKey::LocalMachine,
                                                 vg::common::kHomeKeyPath);
    // The home folder stored for the near root is the one that holds the VglrShare folder filled
    // above.
    if (!key || !key->key.setString(std::string_view("HomeDirectory"), home.string())) return;
    for (int i = 0; i < kHosts; ++i) {
      const std::string name = "DEPLOY" + std::to_string(i);
      auto host = std::make_unique<vg::testing::FarHost>(near / name, name);
      if (!host->started() || !host->trust()) return;
      host->server().authorise(vg::testing::makeClientKey());
      // The account is made once, through the first host's server, and used for all ten. The
      // process id in its name keeps runs at the same time from colliding.
      if (account.empty()) account = host->server().makeAccount("vgbench" + std::to_string(::getpid()));
      const fs::path target = host->root() / "home";
      fs::create_directories(target);
      const std::string homeKey = "HKLM\\" + vg::platform::toUtf8(vg::common::kHomeKeyPath);
      // These values are set by a program run on the host, so they go to that host's registry and
      // not to the one this process wrote above.
      if (host->run("vgreg", {"set", homeKey, "HomeDirectory", "REG_SZ", target.string()}).exitCode != 0 ||
          host->run("vgreg", {"set", "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment",
                              "PROCESSOR_ARCHITECTURE", "REG_SZ", "x86"}).exitCode != 0)
        return;
      names.push_back(name);
      hosts.push_back(std::move(host));
    }
    // The far ends act as the account.
    std::vector<std::string> open{"-R", "a+rwX"};
    // The capital X adds execute permission only to directories and to files that already have it
    // for someone. All the host roots go into one chmod call.
    for (const auto& host : hosts) open.push_back(host->root().string());
    if (vg::testing::runProgram("/bin/chmod", open).exitCode != 0) return;
    // The recursive chmod starts at each host's own root. The folders above it also need search
    // permission, or the account could not reach the opened files.
    fs::permissions(near, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
    for (const auto& name : names)
      fs::permissions(near / name, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
    // Set last, so that true means every step above succeeded for all ten hosts.
    ready = true;
  }
  ~Targets() {
    // The hosts are destroyed explicitly here, because members would otherwise go only after this
    // body, when the shared logon setup had already been left.
    hosts.clear();
    vg::testing::SharedLogonSetup::leave();
  }
};

// Built on the first call and shared by both benchmarks, so they copy the same files to the same
// hosts and the preparation stays outside their timed loops.
Targets& targets() {
  static Targets made;
  return made;
}

void BM_DeployEngineToTenHosts(benchmark::State& state) {
  Targets& all = targets();
  if (!all.ready) {
    state.SkipWithError("the targets could not be prepared");
    return;
  }
  vg::deployer::DeployLog log(all.near / "Deployer.log");
  std::string failure;
  for (auto _ : state) {
    vg::deployer::DeployEngine::Callbacks callbacks;
    // Only the first failure is kept, with the server it came from. It is reported after the loop,
    // so a failed server does not cut the iteration short.
    callbacks.result = [&](const vg::deployer::ServerResult& result) {
      if (!result.success && failure.empty()) failure = result.server + ": " + result.text;
    };
    vg::deployer::DeployEngine engine(log, std::move(callbacks));
    // Never set to true here, so each deployment runs to its end. The ten names go to the engine
    // in one call, whereas the scp peer takes the hosts one after another.
    std::atomic<bool> cancel{false};
    (void)engine.deployNow(vg::deployer::kMaskScanEngine, all.account, vg::testing::kTestAccountPassword,
                           all.names, cancel);
  }
  if (!failure.empty()) state.SkipWithError(failure.c_str());
  // Counts the files' own bytes, not the archive's, so the rate compares directly with that of the
  // scp peer.
  state.SetBytesProcessed(state.iterations() * kHosts * kFiles * static_cast<std::int64_t>(kFileBytes));
}
// Real time is reported because much of the work happens in other processes, which this thread's
// CPU time would miss.
BENCHMARK(BM_DeployEngineToTenHosts)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: scp of the same files to each of the same sshds (as root with this root's key).
void BM_ScpToTenHostsPeer(benchmark::State& state) {
  Targets& all = targets();
  if (!all.ready) {
    state.SkipWithError("the targets could not be prepared");
    return;
  }
  const auto ssh = vg::platform::configDir() / "ssh";
  for (auto _ : state) {
    for (const auto& host : all.hosts) {
      // BatchMode makes scp fail instead of waiting for a password. The two known-hosts options
      // keep host keys to this root's own file, whatever the machine has stored.
      std::vector<std::string> arguments{"-q", "-P", std::to_string(host->server().port()), "-i",
                                         (ssh / "id_ed25519").string(), "-o", "BatchMode=yes", "-o",
                                         "UserKnownHostsFile=" + (ssh / "known_hosts").string(), "-o",
                                         "GlobalKnownHostsFile=/dev/null"};
      for (const auto& entry : fs::directory_iterator(all.engineFiles)) arguments.push_back(entry.path().string());
      // All hosts share the loopback address and differ only by port. The trailing slash marks the
      // target as a directory.
      arguments.push_back("root@127.0.0.1:" + (host->root() / "home").string() + "/");
      const auto run = vg::testing::runProgram("/usr/bin/scp", arguments);
      if (run.exitCode != 0) {
        state.SkipWithError(("scp failed: " + run.err).c_str());
        return;
      }
    }
  }
  state.SetBytesProcessed(state.iterations() * kHosts * kFiles * static_cast<std::int64_t>(kFileBytes));
}
BENCHMARK(BM_ScpToTenHostsPeer)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
