// The callback listener's trace file "NodeLink.log", written when the registry switches it on.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/text.h"
#include "platform/core/types.h"

namespace vg::nodelink {

// The registry values that decide the trace file.
struct TraceFileSettings {
  bool on = false;                        // "DebugForNodeLinkOn" reads as 1
  std::optional<std::string> logPath;     // "LogPathForNodeLink": the full file path
  std::optional<std::string> homeFolder;  // "HomeDirectory" of the product's home key
};

// Reads the settings from the registry store; a missing key or value only leaves them unset.
TraceFileSettings readTraceFileSettings();

// Where the trace goes: the configured path, else "NodeLink.log" in the home folder, else in the
// host's log folder. Empty when the path is longer than 259 characters.
std::filesystem::path traceFilePath(const TraceFileSettings& settings);

// The text of one trace line for a local time, process and thread id.
std::string traceLine(const std::tm& localTime, long processId, long threadId,
                      std::string_view message);

// One listener's trace file: opened for appending when tracing is on, closed on destruction.
// Thread-safe (each line is written and flushed whole).
class TraceFile {
 public:
  TraceFile() = default;
  // Opens the file that the settings name (creating its missing folders), or nothing.
  static TraceFile open(const TraceFileSettings& settings);
  static TraceFile open() { return open(readTraceFileSettings()); }

  TraceFile(TraceFile&& other) noexcept : m_file(other.m_file) { other.m_file = nullptr; }
  TraceFile& operator=(TraceFile&& other) noexcept;
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;
  ~TraceFile();

  bool isOpen() const { return m_file != nullptr; }

  // Formats (printf rules of platform/text.h, at most 255 characters) and writes one line.
  template <typename... Args>
  void write(std::string_view format, const Args&... args) {
    if (!m_file) return;
    writeLine(platform::formatNarrow(format, args...));
  }

 private:
  explicit TraceFile(std::FILE* file) : m_file(file) {}
  void writeLine(std::string message);
  std::FILE* m_file = nullptr;
};

}  // namespace vg::nodelink
