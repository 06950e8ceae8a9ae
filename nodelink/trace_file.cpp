// The callback listener's trace file: settings from the registry store, path rule, line format.
// May contain: stdio, localtime_r, gettid.
#include "nodelink/trace_file.h"

#include <ctime>

#include <sys/syscall.h>
#include <unistd.h>

#include "common/home_key_path.h"
#include "platform/core/clock.h"
#include "platform/os/paths.h"
#include "platform/registry/registry.h"

namespace vg::nodelink {
namespace {

// Turns registry settings into an optional append-only log and writes stamped lines to it. Opening
// reads the settings, lets traceFilePath choose a path, creates the parent folder and opens the
// file. Each write formats the message, then writeLine cuts it, has traceLine add the stamp and
// flushes the result. The object owns its FILE pointer; null means tracing is off, and write then
// returns before formatting.
constexpr std::size_t kMaxTracePath = 259;
constexpr std::size_t kMaxMessage = 255;
constexpr const char* kTraceFileName = "NodeLink.log";

}  // namespace

TraceFileSettings readTraceFileSettings() {
  TraceFileSettings settings;
  // The switch and the log path live in the Default subkey, while HomeDirectory is read from the
  // home key itself.
  const std::u16string defaultKey = std::u16string(common::kHomeKeyPath) + u"\\Default";
  auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, defaultKey);
  if (!key) return settings;
  auto on = key->dwordValue(std::string_view("DebugForNodeLinkOn"));
  // Only the exact value 1 switches tracing on; 2 leaves it off, and the paths are then not read.
  settings.on = on.ok() && *on == 1;
  if (!settings.on) return settings;
  if (auto path = key->stringValue(std::string_view("LogPathForNodeLink"));
      path.ok() && !path->empty())
    settings.logPath = *path;
  if (auto home = platform::RegistryKey::open(platform::RootKey::LocalMachine, common::kHomeKeyPath)) {
    if (auto folder = home->stringValue(std::string_view("HomeDirectory"));
        folder.ok() && !folder->empty())
      settings.homeFolder = *folder;
  }
  return settings;
}

std::filesystem::path traceFilePath(const TraceFileSettings& settings) {
  std::string path;
  if (settings.logPath)
    path = *settings.logPath;
  else if (settings.homeFolder)
    path = platform::joinPath(*settings.homeFolder, kTraceFileName);
  else
    path = (platform::logDir() / kTraceFileName).string();
  // A path of 259 bytes passes; 260 gives an empty path, which open() takes as no trace file.
  if (path.size() > kMaxTracePath) return {};
  return path;
}

std::string traceLine(const std::tm& time, long processId, long threadId,
                      std::string_view message) {
  // tm counts years from 1900 and months from 0, so tm_mon 0 prints as 01. The hour is padded with
  // a space, not a zero: 9 becomes " 9".
  const std::string stamp =
      platform::formatNarrow("%04d/%02d/%02d, %2d:%02d:%02d", time.tm_year + 1900, time.tm_mon + 1,
                             time.tm_mday, time.tm_hour, time.tm_min, time.tm_sec);
  return platform::formatNarrow("%s, %ld:%ld,%s\n", stamp, processId, threadId, message);
}

TraceFile TraceFile::open(const TraceFileSettings& settings) {
  if (!settings.on) return {};
  const std::filesystem::path path = traceFilePath(settings);
  if (path.empty()) return {};
  if (path.has_parent_path()) platform::ensureDirectory(path.parent_path());
  // Mode "a" keeps earlier lines and "e" closes the descriptor on exec. If the open fails, the
  // null pointer makes an object that drops its writes.
  std::FILE* file = std::fopen(path.c_str(), "ae");
  return TraceFile(file);
}

TraceFile& TraceFile::operator=(TraceFile&& other) noexcept {
  // Without this test a self-move would close the file and lose it.
  if (this != &other) {
    if (m_file) std::fclose(m_file);
    m_file = other.m_file;
    other.m_file = nullptr;
  }
  return *this;
}

TraceFile::~TraceFile() {
  if (m_file) std::fclose(m_file);
}

void TraceFile::writeLine(std::string message) {
  // The limit covers the message alone; the stamp, ids and newline come on top.
  if (message.size() > kMaxMessage) message.resize(kMaxMessage);
  const std::time_t seconds = std::chrono::system_clock::to_time_t(platform::clock().now());
  std::tm local{};
  ::localtime_r(&seconds, &local);
  const std::string line = traceLine(local, static_cast<long>(::getpid()),
                                     static_cast<long>(::syscall(SYS_gettid)), message);
  // One fputs call per line matters: stdio locks the stream for each call, so lines from several
  // threads do not mix.
  std::fputs(line.c_str(), m_file);
  std::fflush(m_file);
}

}  // namespace vg::nodelink
