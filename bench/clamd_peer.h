// The benchmarks' clamd peer: a clamd of their own on a temporary folder, with the databases
// given, answering on a local socket; and the clamdscan runs against it.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/os/process.h"
#include "platform/os/socket.h"
#include "platform/os/socket_address.h"
#include "testing/run_program.h"

namespace vg::bench {

class ClamdPeer {
 public:
  // Copies every file of `databaseFolders` into `folder`/db and writes `folder`/clamd.conf
  // (threads 0: clamd's default).
  ClamdPeer(const std::filesystem::path& folder,
            const std::vector<std::filesystem::path>& databaseFolders, int threads = 0)
      : m_socket(folder / "clamd.sock"), m_config(folder / "clamd.conf") {
    const auto db = folder / "db";
    std::filesystem::create_directories(db);
    for (const auto& source : databaseFolders) {
      for (const auto& entry : std::filesystem::directory_iterator(source)) {
        std::filesystem::copy_file(entry.path(), db / entry.path().filename(),
                                   std::filesystem::copy_options::skip_existing);
      }
    }
    std::ofstream config(m_config);
    config << "Foreground yes\nLocalSocket " << m_socket.string() << "\nDatabaseDirectory "
           << db.string() << "\nTemporaryDirectory /tmp\nLogFile "
           << (folder / "clamd.log").string() << "\nUser root\n";
    if (threads > 0) config << "MaxThreads " << threads << "\n";
  }
  ~ClamdPeer() { stop(); }
  ClamdPeer(const ClamdPeer&) = delete;
  ClamdPeer& operator=(const ClamdPeer&) = delete;

  // True when the clamd on the socket answers PING.
  bool answers() const {
    auto address = platform::SocketAddress::local(m_socket);
    auto socket =
        platform::Socket::open(platform::AddressFamily::Local, platform::SocketType::Stream);
    if (!address || !socket || !socket->connect(*address, 1000)) return false;
    const char ping[] = "zPING";
    if (!socket->sendAll(ping, sizeof ping)) return false;
    char answer[8] = {};
    auto got = socket->receive(answer, sizeof answer);
    return got && *got >= 4 && std::string_view(answer, 4) == "PONG";
  }
  // Starts clamd and waits (looking every `step`) until it answers: false when it did not within
  // `limit`.
  bool start(std::chrono::milliseconds step, std::chrono::seconds limit) {
    stop();
    auto started = platform::Process::start("clamd", {"--config-file=" + m_config.string()});
    if (!started) return false;
    m_clamd = std::move(*started);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!answers()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(step);
    }
    return true;
  }
  void stop() {
    if (!m_clamd) return;
    (void)m_clamd->terminate(0);
    (void)m_clamd->wait(kInfinite);
    m_clamd.reset();
    std::filesystem::remove(m_socket);
  }
  platform::ProcessId id() const { return m_clamd ? m_clamd->id() : 0; }
  // clamdscan with `options` over `target` against this clamd. It failed when it ended above 1
  // (1: it found something).
  struct ScanRun {
    bool done = false;
    int found = 0;      // files it found something in
    std::string error;  // its output when it failed
  };
  ScanRun scan(std::vector<std::string> options, const std::filesystem::path& target) const {
    options.insert(options.begin(), "--config-file=" + m_config.string());
    options.insert(options.end(), {"--no-summary", "--infected", target.string()});
    const auto run = testing::runProgram("clamdscan", options);
    ScanRun result;
    result.done = run.exitCode == 0 || run.exitCode == 1;
    if (!result.done) result.error = "clamdscan failed: " + run.out + run.err;
    for (std::size_t at = run.out.find(" FOUND"); at != std::string::npos;
         at = run.out.find(" FOUND", at + 1)) {
      ++result.found;
    }
    return result;
  }

 private:
  std::filesystem::path m_socket;
  std::filesystem::path m_config;
  std::optional<platform::Process> m_clamd;
};

}  // namespace vg::bench
