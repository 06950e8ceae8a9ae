// The deploy tool's log file.
#include "tools/deployer/deploy_log.h"

#include <time.h>

#include <algorithm>
#include <cstdio>

#include "platform/os/paths.h"

namespace vg::deployer {

std::filesystem::path DeployLog::defaultFile() { return platform::executableDir() / "Deployer.log"; }

// The line feeds are replaced before the closing one is added, so text with several lines still
// takes one line in the file. The time from asctime_r ends in a line feed of its own, which
// becomes a blank here and leaves two blanks before "[server]" or "::".
std::string DeployLog::compose(std::string_view time, std::string_view server,
                               std::string_view text) {
  std::string composed(time);
  if (!server.empty()) {
    composed += " [";
    composed += server;
    composed += ']';
  }
  composed += " :: ";
  composed += text;
  std::replace(composed.begin(), composed.end(), '\n', ' ');
  composed += '\n';
  return composed;
}

// The line is composed before the lock is taken; the lock covers only opening, appending and
// closing, so lines from several threads do not mix. When the file cannot be opened the line is
// dropped and the caller is not told.
void DeployLog::write(std::string_view server, std::string_view text) const {
  const time_t now = ::time(nullptr);
  struct tm local {};
  ::localtime_r(&now, &local);
  char time[64] = {};
  ::asctime_r(&local, time);
  const std::string composed = compose(time, server, text);
  std::lock_guard lock(m_mutex);
  if (FILE* out = std::fopen(m_file.c_str(), "a")) {
    std::fwrite(composed.data(), 1, composed.size(), out);
    std::fclose(out);
  }
}

void DeployLog::line(std::string_view text) const { write({}, text); }
void DeployLog::serverLine(std::string_view server, std::string_view text) const {
  write(server, text);
}

std::string enterLine(std::string_view step) {
  return std::string(step) + ' ' + std::string(47, '>') + '.';
}
std::string leaveLine(std::string_view step) {
  return std::string(step) + ' ' + std::string(47, '<') + '.';
}

void DeployLog::enter(std::string_view step, std::string_view server) const {
  write(server, enterLine(step));
}
void DeployLog::leave(std::string_view step, std::string_view server) const {
  write(server, leaveLine(step));
}

}  // namespace vg::deployer
