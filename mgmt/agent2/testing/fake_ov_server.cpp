// The fake management server for tests.
#include "mgmt/agent2/testing/fake_ov_server.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "mgmt/agent2/sdk/http_client.h"
#include "testing/poll.h"
#include "testing/run_program.h"

namespace vg::agent2::testing {

// Runs a Python script as a child process that plays the management server, and steers it over
// HTTP. The constructor starts the script on a free port; records, counts, queued commands and
// planned failures then all pass through one control request, which turns any failure into an
// empty string. Separate helpers write an Agent.ini pointing at such a server and pick entities
// out of the records text.
std::filesystem::path fakeServerScript() {
  return std::filesystem::path(VG_AGENT2_SOURCE_DIR) / "testing" / "fake_ov_server.py";
}

FakeOvServer::FakeOvServer(const std::vector<std::string>& options) {
  m_port = vg::testing::freeTcpPort();
  std::vector<std::string> arguments = {fakeServerScript().string(), "--port",
                                        std::to_string(m_port)};
  arguments.insert(arguments.end(), options.begin(), options.end());
  m_program.emplace(vg::testing::kPython, arguments);
  // The port is waited for only if the process started. EXPECT_TRUE does not end the test, so the
  // outcome is also kept for started().
  m_started = m_program->started() && m_program->waitForTcpPort(m_port, 30000);
  EXPECT_TRUE(m_started) << "the fake management server did not listen";
}

std::string FakeOvServer::control(const std::string& path, const std::string* body) const {
  ConnectionSettings settings;
  settings.server = "127.0.0.1";
  settings.port = m_port;
  // The control requests are plain HTTP unless the server speaks TLS: tests of TLS servers read
  // no records.
  HttpClient client(settings);
  auto response = client.request(path, body, 30);
  return response && response->status == 200 ? response->body : std::string();
}

std::string FakeOvServer::records() const {
  return control("/control/records", nullptr);
}

int FakeOvServer::count(const std::string& path) const {
  const std::string text = control("/control/count?path=" + path, nullptr);
  // An empty answer means the control request failed; it counts as 0 because std::stoi would throw
  // on it, and waitFor simply polls again.
  return text.empty() ? 0 : std::stoi(text);
}

bool FakeOvServer::waitFor(const std::string& path, int times) const {
  return vg::testing::becomes([&] { return count(path) >= times; }, std::chrono::seconds(60));
}

// itemsJson goes into the body unescaped, so it must already be valid JSON: command 2001 with "[]"
// sends {"command": 2001, "items": []}.
void FakeOvServer::queueCommand(int command, const std::string& itemsJson) const {
  const std::string body =
      "{\"command\": " + std::to_string(command) + ", \"items\": " + itemsJson + "}";
  (void)control("/control/command", &body);
}

void FakeOvServer::failNext(const std::string& path, int count) const {
  const std::string body = "{\"path\": \"" + path + "\", \"count\": " + std::to_string(count) + "}";
  (void)control("/control/fail", &body);
}

void writeAgentIni(const std::filesystem::path& folder, std::uint16_t port, int registered,
                   const std::string& networkLines) {
  std::filesystem::create_directories(folder);
  // An existing file is replaced. Non-empty networkLines must end with a newline, or
  // "[RegisterInfo]" would land on their last line; if they mention Proxy_Enable, the default line
  // is left out.
  std::ofstream(folder / "Agent.ini")
      << "[Network]\nSSL_Enable=0\nNVOV_Server=127.0.0.1\n"
      << "NVOV_Server_Port=" << port << "\n"
      << (networkLines.find("Proxy_Enable") == std::string::npos ? "Proxy_Enable=0\n" : "")
      << networkLines << "[RegisterInfo]\nRegister=" << registered << "\n";
}

std::vector<RecordedEntity> recordedEntities(const std::string& records) {
  std::vector<RecordedEntity> entities;
  // The GUID, parent and name items must follow each other directly; further items are skipped
  // lazily up to the nearest 2020 of type 4. Each skipped item must end in "], ", so a match
  // cannot run past the end of its list and take a kind from a later record.
  const std::regex entity(
      R"x(\[1001, 2, "([^"]*)"\], \[2022, 2, "([^"]*)"\], \[2009, 2, "([^"]*)"\], )x"
      R"x((?:\[\d+, \d+, [^\]]*\], )*?\[2020, 4, (\d+)\])x");
  for (auto it = std::sregex_iterator(records.begin(), records.end(), entity);
       it != std::sregex_iterator(); ++it)
    entities.push_back({(*it)[1].str(), (*it)[2].str(), (*it)[3].str(), (*it)[4].str()});
  return entities;
}

}  // namespace vg::agent2::testing
