// Test support: the fake management server (fake_ov_server.py, Debian's python3) on a free
// loopback port, its records, its scripted commands and failures; and the agent's files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testing/child_program.h"

namespace vg::agent2::testing {

class FakeOvServer {
 public:
  // Starts the server; `options` are added to its command line ("--tls", cert, key, "--user", …).
  // Fails the calling test when it does not listen.
  explicit FakeOvServer(const std::vector<std::string>& options = {});
  std::uint16_t port() const { return m_port; }
  bool started() const { return m_started; }

  // The records as JSON text (json.dumps), and how many have `"path": "<path>"`.
  std::string records() const;
  int count(const std::string& path) const;
  // Waits (bounded, real time) until `path` was received at least `times` times.
  bool waitFor(const std::string& path, int times = 1) const;
  // Queues a command for the agent's long poll; itemsJson is a JSON list of [id, type, value].
  void queueCommand(int command, const std::string& itemsJson = "[]") const;
  // The next `count` requests of `path` are answered 503.
  void failNext(const std::string& path, int count) const;

 private:
  std::string control(const std::string& path, const std::string* body) const;
  std::uint16_t m_port = 0;
  bool m_started = false;
  std::optional<vg::testing::ChildProgram> m_program;
};

// Writes <folder>/Agent.ini: [Network] for 127.0.0.1:`port` (HTTP) plus `networkLines`, and
// [RegisterInfo] Register=`registered`.
void writeAgentIni(const std::filesystem::path& folder, std::uint16_t port, int registered = 0,
                   const std::string& networkLines = "");

// The fake server's script.
std::filesystem::path fakeServerScript();

// One entity's data as the server received it, from a registration walk or a log-on.
struct RecordedEntity {
  std::string guid;
  std::string parent;
  std::string name;
  std::string kind;
};

// Every entity's data in the server's records, in order: each begins with its GUID, its parent's
// GUID and its name, and carries its kind (2020) further on.
std::vector<RecordedEntity> recordedEntities(const std::string& records);

}  // namespace vg::agent2::testing
