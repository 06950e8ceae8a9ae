// Test support: a NodeLink console in a process of its own.
#include "infohub/tests/console_peer.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace vg::infohub::testing {

// Runs a console in a child process and follows it through the files it writes. The constructor
// starts the program and waits for its result line, and later waits look for package lines in the
// events file. Both go through one polling loop that rereads the whole file every 10 ms. When the
// time limit passes, the loop returns the last text it saw, so callers must check the content
// themselves.
std::string WaitForFileText(const std::filesystem::path& file,
                            const std::function<bool(const std::string&)>& done) {
  using namespace std::chrono_literals;
  const auto limit = std::chrono::steady_clock::now() + 180s;
  std::string text;
  for (;;) {
    if (std::filesystem::exists(file)) {
      std::ifstream in(file, std::ios::binary);
      std::stringstream read;
      read << in.rdbuf();
      text = read.str();
      if (done(text)) return text;
    }
    if (std::chrono::steady_clock::now() >= limit) return text;
    std::this_thread::sleep_for(10ms);
  }
}

ConsolePeer::ConsolePeer(const std::filesystem::path& folder, int serverPort,
                         const std::string& name)
    : m_events(folder / (name + ".events")) {
  const auto result = folder / (name + ".result");
  m_program = std::make_unique<vg::testing::ChildProgram>(
      "infohub_console_peer", std::vector<std::string>{std::to_string(serverPort), "1", "",
                                                       result.string(), m_events.string()});
  // Waiting for the newline keeps a half-written line from being parsed. If nothing came in time,
  // the result stays 1 and the port 0.
  std::istringstream line(WaitForFileText(
      result, [](const std::string& text) { return text.find('\n') != std::string::npos; }));
  line >> m_result >> m_port;
}

bool ConsolePeer::HasEvent(const std::string& events, DWORD command, DWORD bytes) {
  // The newline in the search text keeps a count of 28 from matching a line that ends in 280.
  return events.find(std::to_string(command) + " " + std::to_string(bytes) + "\n") !=
         std::string::npos;
}

std::string ConsolePeer::WaitForEvent(DWORD command, DWORD bytes) {
  return WaitForFileText(m_events,
                         [&](const std::string& text) { return HasEvent(text, command, bytes); });
}

}  // namespace vg::infohub::testing
