// Test support for the second-generation agent's integration tests: the built agent SDK running
// the built product library on a thread of this process with the process clock under the test's
// hand, and what the fake management server received back from it (tracking-ID logs, command
// results).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mgmt/agent2/sdk/sdk_binding.h"
#include "mgmt/agent2/testing/fake_ov_server.h"
#include "platform/core/clock.h"
#include "platform/os/ini.h"
#include "platform/sync/named_objects.h"
#include "testing/file_text.h"
#include "testing/host_root.h"
#include "testing/poll.h"

namespace vg::integration {

// The agent (the SDK and the library it loads) in this process, its work folder `folder`. The
// library's threads wait on clock(), which stands still until the test advances it; it is the
// process clock from start() until the agent stopped.
class InProcessAgent {
 public:
  explicit InProcessAgent(std::filesystem::path folder) : m_folder(std::move(folder)) {}
  ~InProcessAgent() {
    stop();
    if (m_module != nullptr) (void)platform::freeModule(m_module);
  }
  InProcessAgent(const InProcessAgent&) = delete;
  InProcessAgent& operator=(const InProcessAgent&) = delete;

  // Loads the SDK and makes the service's stop event (ASSERTs).
  void Prepare() {
    auto module = platform::loadModule((vg::testing::buildBinDir() / "libOVAgentSDK.so").string());
    ASSERT_TRUE(module);
    m_module = *module;
    auto api = agent2::bindSdk(m_module);
    ASSERT_TRUE(api);
    m_api = *api;
    auto stop = platform::NamedEvent::create("Norvale_OVAgent_Service_Stop_Event",
                                             platform::ResetMode::Manual);
    ASSERT_TRUE(stop);
    m_stop = std::move(*stop);
    std::filesystem::create_directories(m_folder);
  }
  // Writes the agent's files for the fake server on `port` and starts the agent's thread.
  void start(std::uint16_t port) {
    agent2::testing::writeAgentIni(m_folder, port);
    std::ofstream(m_folder / "Product.ini")
        << "[Product_Info]\nProductVersion=5.80\nComputerName=ISHOST\nProductID=53\n"
        << "[Debug]\nFile_Name=" << log().string() << "\n";
    // Every line of the library's debug log, as the service host opens it at its top level.
    std::filesystem::create_directories(log().parent_path());
    (void)m_api.debugLogOpen(log().c_str(), 0, 0);
    (void)m_api.debugLogSetLevel(1, 3);
    m_scoped.emplace(m_clock);
    m_agent = std::thread([this] {
      agent2::EnHandle handle = 0;
      m_initResult = m_api.agentInit(m_folder.c_str(), &handle);
      m_uninitResult = m_api.agentUninit(handle);
    });
  }
  // The service's stop: the agent's stop waits are on the clock, which moves a second each time
  // a waiter has looked at it until the agent's thread ended.
  void stop() {
    if (!m_agent.joinable()) return;
    (void)m_stop.set();
    std::atomic<bool> ended{false};
    std::thread ticking([&] {
      while (!ended) {
        (void)m_clock.waitForLooks(m_clock.looks() + 1, std::chrono::milliseconds(50));
        m_clock.advance(std::chrono::seconds(1));
      }
    });
    m_agent.join();
    ended = true;
    ticking.join();
    m_scoped.reset();
  }
  bool running() const { return m_agent.joinable(); }
  // The SDK's start and end results, once stop() returned.
  int initResult() const { return m_initResult; }
  int uninitResult() const { return m_uninitResult; }

  std::string agentGuid() const {
    return platform::ini::readString(m_folder / "Agent.ini", "Common", "Agent_Guid", "");
  }
  const std::filesystem::path& folder() const { return m_folder; }
  // The library's debug log.
  std::filesystem::path log() const { return m_folder / "DebugLog" / "ProdLib.log"; }
  // Shows the library's debug log (after a failure).
  void printLog() const {
    std::printf("--- agent log ---\n%s\n", vg::testing::fileText(log()).c_str());
  }
  platform::ManualClock& clock() { return m_clock; }

 private:
  std::filesystem::path m_folder;
  platform::ModuleHandle m_module = nullptr;
  agent2::SdkApi m_api;
  platform::NamedEvent m_stop;
  platform::ManualClock m_clock;
  std::optional<platform::ScopedClock> m_scoped;
  std::thread m_agent;
  std::atomic<int> m_initResult{-1};
  std::atomic<int> m_uninitResult{-1};
};

// The result (2058) and outcome text (2064) of the tracking-ID log whose tracking ID is `id`,
// once the fake server has it (the two follow the tracking ID in the log's items); "<none>" when
// none came within two minutes.
inline std::pair<std::string, std::string> trackingLog(
    const agent2::testing::FakeOvServer& server, const std::string& id) {
  std::pair<std::string, std::string> found{"<none>", ""};
  (void)vg::testing::becomes(
      [&] {
        const std::string records = server.records();
        const auto at = records.find("[2055, 2, \"" + id + "\"]");
        if (at == std::string::npos) return false;
        const std::string result = "[2058, 4, ";
        const std::string text = "[2064, 2, \"";
        const auto resultAt = records.find(result, at);
        const auto textAt = records.find(text, at);
        if (resultAt == std::string::npos || textAt == std::string::npos) return false;
        const auto resultStart = resultAt + result.size();
        const auto textStart = textAt + text.size();
        found = {records.substr(resultStart, records.find(']', resultStart) - resultStart),
                 records.substr(textStart, records.find('"', textStart) - textStart)};
        return true;
      },
      std::chrono::seconds(120));
  return found;
}

// The result the agent posted for `command`, once it did ("<none>" after a minute).
inline std::string resultOf(const agent2::testing::FakeOvServer& server, int command) {
  const std::regex posted("\"command\": \"" + std::to_string(command) +
                          "\", \"result\": \"(-?\\d+)\"");
  std::smatch match;
  std::string records;
  if (!vg::testing::becomes(
          [&] {
            records = server.records();
            return std::regex_search(records, match, posted);
          },
          std::chrono::seconds(60)))
    return "<none>";
  return match[1].str();
}

// The GUIDs the server was asked to unregister, in order.
inline std::vector<std::string> unregisteredIn(const std::string& records) {
  std::vector<std::string> guids;
  const std::regex unregister(
      R"x("path": "/entity/unregister", "query": \{[^}]*\}, "messages": \[\[\[1001, 2, "([^"]*)"\])x");
  for (auto it = std::sregex_iterator(records.begin(), records.end(), unregister);
       it != std::sregex_iterator(); ++it)
    guids.push_back((*it)[1].str());
  return guids;
}

}  // namespace vg::integration
