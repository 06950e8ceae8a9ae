// console_fake_is: the fake information server with scan servers as a program of its own, for
// tests that drive the console against a separate process.
//   console_fake_is --address A [--password P] [--server NAME[:TYPE]]... [--fault NAME:CODE:RESULT]...
//                   [--total N] [--files-per-second N] [--viruses N] [--port-file PATH]
//                   [--task NAME:SERVER+SERVER...[:KIND+KIND...]]... [--running NAME:SERVER]...
//                   [--download-result R]... [--target-fault NAME:RESULT]...
//                   [--disk NAME:FOLDER]... [--infection NAME:TIME:KIND:PATH[:RESULT[:SECOND]]]...
//                   [--domain NAME:SERVER+SERVER...]...
// With --download-result the fake holds downloaded components, gives every server the same
// product and rollback information, and ends its downloads with the given results in order
// (a download without one waits for a cancel); --target-fault is the result of one server's
// deploy and rollback relay. --disk makes a folder a server's "/"; --infection writes an infection
// to its log found by a scan of that kind, with the scan's result and the file's second path.
// --domain lists a domain and its servers (the domain requests 0x1004, 0x1001 and 0x1002).
// Prints "listening <address> <port>" once it listens; runs until SIGTERM or SIGINT.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "console/testing/fake_alert_servers.h"
#include "console/testing/fake_log_servers.h"
#include "console/testing/fake_scan_servers.h"
#include "console/testing/fake_tasks.h"
#include "console/testing/fake_updates.h"
#include "platform/core/text.h"

namespace {

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t stop = text.find(separator, start);
    pieces.push_back(text.substr(start, stop - start));
    if (stop == std::string::npos) return pieces;
    start = stop + 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vg::console::testing;
  std::string address;
  std::string portFile;
  std::string password = "secret";
  std::vector<std::string> servers;
  std::vector<std::string> faults;
  std::vector<std::string> tasks;
  std::vector<std::string> running;
  std::vector<std::string> downloadResults;
  std::vector<std::string> targetFaults;
  std::vector<std::string> disks;
  std::vector<std::string> infections;
  std::vector<std::string> domains;
  FakeScanScript script;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const std::string value = argv[i + 1];
    if (option == "--address") address = value;
    else if (option == "--port-file") portFile = value;
    else if (option == "--password") password = value;
    else if (option == "--server") servers.push_back(value);
    else if (option == "--fault") faults.push_back(value);
    else if (option == "--task") tasks.push_back(value);
    else if (option == "--running") running.push_back(value);
    else if (option == "--download-result") downloadResults.push_back(value);
    else if (option == "--target-fault") targetFaults.push_back(value);
    else if (option == "--disk") disks.push_back(value);
    else if (option == "--infection") infections.push_back(value);
    else if (option == "--domain") domains.push_back(value);
    else if (option == "--total") script.totalFiles = static_cast<vg::DWORD>(std::stoul(value));
    else if (option == "--files-per-second") script.filesPerSecond = static_cast<vg::DWORD>(std::stoul(value));
    else if (option == "--viruses") script.viruses = static_cast<vg::DWORD>(std::stoul(value));
    else {
      std::fprintf(stderr, "console_fake_is: unknown option %s\n", option.c_str());
      return 2;
    }
  }
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  FakeInfoServer server(password, 5005, address);
  if (!server.listening()) {
    std::fprintf(stderr, "console_fake_is: cannot listen on %s\n", address.c_str());
    return 1;
  }
  if (!domains.empty()) {
    std::map<std::string, std::vector<std::string>> listed;
    for (const auto& spec : domains) {
      const std::size_t cut = spec.find(':');
      auto& servers = listed[spec.substr(0, cut)];
      if (cut != std::string::npos && cut + 1 < spec.size()) servers = split(spec.substr(cut + 1), '+');
    }
    server.setDomains(std::move(listed));
  }
  FakeScanServers scanServers(server);
  FakeAlertServers alertServers(server);
  for (const auto& spec : servers) {
    const auto parts = split(spec, ':');
    const auto type = static_cast<vg::BYTE>(parts.size() > 1 ? std::stoi(parts[1]) : 0);
    scanServers.add(parts[0], type);
    alertServers.add(parts[0]);
    scanServers.change(parts[0], [&](FakeScanServer& s) { s.script = script; });
  }
  for (const auto& spec : faults) {
    const auto parts = split(spec, ':');
    if (parts.size() != 3) continue;
    const auto code = static_cast<vg::DWORD>(std::stoul(parts[1], nullptr, 0));
    const auto result = static_cast<vg::DWORD>(std::stoul(parts[2], nullptr, 0));
    scanServers.change(parts[0], [&](FakeScanServer& s) { s.faults[code] = result; });
    alertServers.change(parts[0], [&](FakeAlertServer& s) { s.faults[code] = result; });
  }
  FakeLogServers logServers(server);
  for (const auto& spec : disks) {
    const std::size_t cut = spec.find(':');
    if (cut == std::string::npos) continue;
    scanServers.change(spec.substr(0, cut), [&](FakeScanServer& s) { s.files = spec.substr(cut + 1); });
  }
  for (const auto& spec : infections) {
    const auto parts = split(spec, ':');
    if (parts.size() < 4) continue;
    logServers.addInfection(parts[0], static_cast<vg::DWORD>(std::stoul(parts[1])), 101,
                            static_cast<vg::WORD>(std::stoul(parts[2], nullptr, 0)), 300, "user",
                            "Eicar_test_file", parts[3]);
    if (parts.size() > 4) {
      const auto sequence = static_cast<vg::DWORD>(logServers.snapshot(parts[0]).infections.size());
      logServers.setInfectionOutcome(parts[0], sequence, static_cast<vg::WORD>(std::stoul(parts[4])),
                                     parts.size() > 5 ? parts[5] : std::string());
    }
  }
  FakeTaskStore taskStore(server);
  for (const auto& spec : tasks) {
    const auto parts = split(spec, ':');
    std::vector<vg::DWORD> kinds{2};
    if (parts.size() > 2) {
      kinds.clear();
      for (const auto& kind : split(parts[2], '+')) kinds.push_back(static_cast<vg::DWORD>(std::stoul(kind)));
    }
    std::vector<std::string> targets;
    if (parts.size() > 1 && !parts[1].empty()) targets = split(parts[1], '+');
    taskStore.add(vg::platform::toUtf16(parts[0]), targets, kinds);
  }
  for (const auto& spec : running) {
    const auto parts = split(spec, ':');
    if (parts.size() == 2) taskStore.setRunning(vg::platform::toUtf16(parts[0]), parts[1], true);
  }
  FakeUpdates updates(server);
  if (!downloadResults.empty()) {
    vg::protocol::ISComponentInfo info{};
    vg::protocol::setFieldText(info.szPatternVersion, "2.100.00");
    vg::protocol::setFieldText(info.szProgramVersion, "5.80.1200");
    updates.setComponents(info);
    updates.setDefaultProduct({"2.099.00", "5.80", "8.910", "6.1", "1.6", "1.2", "0.9",
                               std::array<std::string, 3>{"2.098.00", "5.58", "8.900"}});
    for (const auto& result : downloadResults)
      updates.finishDownload(static_cast<vg::DWORD>(std::stoul(result, nullptr, 0)));
  }
  for (const auto& spec : targetFaults) {
    const auto parts = split(spec, ':');
    if (parts.size() == 2) updates.setTargetResult(parts[0], std::stol(parts[1], nullptr, 0));
  }
  if (!portFile.empty()) {
    // Written whole under another name first: a reader sees no file or the whole port.
    const std::string partial = portFile + ".partial";
    std::FILE* file = std::fopen(partial.c_str(), "w");
    const bool written = file != nullptr && std::fprintf(file, "%u\n", server.port()) > 0;
    if (file == nullptr || std::fclose(file) != 0 || !written ||
        std::rename(partial.c_str(), portFile.c_str()) != 0) {
      std::fprintf(stderr, "console_fake_is: cannot write %s\n", portFile.c_str());
      return 1;
    }
  }
  std::printf("listening %s %u\n", server.address().c_str(), server.port());
  std::fflush(stdout);
  int received = 0;
  sigwait(&stopSignals, &received);
  // What the handlers use was made after the server and goes before it as main returns: no
  // request may reach a handler then.
  server.stop();
  return 0;
}
