// The deploy tool's log "Deployer.log": one line per call, the file opened for appending and
// closed again each time, so that a run cut short keeps every line written before.
#pragma once

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace vg::deployer {

// A log line's text composed printf-style, as the log's messages are written.
template <typename... Args>
std::string logText(const char* pattern, Args... args) {
  const int size = std::snprintf(nullptr, 0, pattern, args...);
  std::string text(static_cast<std::size_t>(std::max(size, 0)), '\0');
  std::snprintf(text.data(), text.size() + 1, pattern, args...);
  return text;
}

class DeployLog {
 public:
  // Lines go to `file` (normally "Deployer.log" beside the program: defaultFile()).
  explicit DeployLog(std::filesystem::path file) : m_file(std::move(file)) {}

  static std::filesystem::path defaultFile();
  const std::filesystem::path& file() const { return m_file; }

  // "<asctime> :: text" and, for a server, "<asctime> [server] :: text"; every line feed of the
  // composed line becomes a blank and one "\n" ends it. Thread-safe.
  void line(std::string_view text) const;
  void serverLine(std::string_view server, std::string_view text) const;
  // The step brackets: "<step> >>>…>." and "<step> <<<…<." (47 marks each); with a server name
  // for the server steps.
  void enter(std::string_view step, std::string_view server = {}) const;
  void leave(std::string_view step, std::string_view server = {}) const;

  // The line as written, without the time (for tests and readers of the file).
  static std::string compose(std::string_view time, std::string_view server,
                             std::string_view text);

 private:
  void write(std::string_view server, std::string_view text) const;
  std::filesystem::path m_file;
  mutable std::mutex m_mutex;
};

std::string enterLine(std::string_view step);
std::string leaveLine(std::string_view step);

}  // namespace vg::deployer
