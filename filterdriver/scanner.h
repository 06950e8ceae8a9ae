// The scanner the filter driver hosts: the loaded virus and spyware patterns, their compiled
// engine, scans of files, descriptors and buffers, and pattern reloads that swap atomically.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "filterdriver/pattern_folder.h"
#include "filterdriver/scan_engine.h"
#include "filterdriver/scan_verdict.h"
#include "platform/core/expected.h"

namespace vg::filterdriver {

struct ScannerOptions {
  // Where pattern packages are unpacked (a private folder is made inside);
  // <host root>/run/filterdriver when empty.
  std::filesystem::path workFolder;
  // The engine's temporary folder: a folder of its own for every scan, extracted archive members.
  // When empty, a private folder on the memory file system (/dev/shm) made at the first load and
  // removed with the scanner, or the system's temporary folder when there is none.
  std::filesystem::path tempFolder;
  // The scan size and time the engine is compiled for at load. It opens any number of archive
  // layers, members of any size and count, and keeps each scan's own narrower limits as it goes;
  // a scan asking for a larger scan size or time has the engine compiled again, wider.
  ScanLimits defaultLimits;
};

class Scanner {
 public:
  explicit Scanner(ScannerOptions options = {});
  ~Scanner();
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;

  // Loads the newest virus pattern of the folder (required) and its newest spyware pattern (when
  // there is one). On failure the patterns loaded before stay in use, and errorFileName() names
  // the pattern file that failed. Errors: kPathNotFound (no folder), kFileNotFound (no virus
  // pattern), the package's or the engine's errors (kBadFormat, kInvalidData, kNotEnoughMemory).
  Status loadPatternFolder(const std::filesystem::path& folder);
  // Loads one pattern file in place of the loaded pattern of its kind (named as pattern files are).
  Status loadPatternFile(const std::filesystem::path& file);

  // The pattern file the last failed load stopped at (empty after a successful load).
  std::filesystem::path errorFileName() const;
  bool loaded() const;
  std::optional<PatternFile> virusPattern() const;
  std::optional<PatternFile> spywarePattern() const;
  // Changes with every successful load (0 before the first): verdicts of an older generation are
  // stale.
  std::uint64_t generation() const;
  // Every detection name of the loaded patterns (an empty list before a load).
  std::shared_ptr<const DetectionList> detections() const;
  bool isSpyware(std::string_view detectionName) const;

  // Scans run on the engine current when they start; a load during a scan does not disturb it.
  // Before the first load they fail with Error kNotReady.
  ScanVerdict scanFile(const std::filesystem::path& file, const ScanRequest& request = {}) const;
  ScanVerdict scanDescriptor(int fd, const ScanRequest& request = {}) const;
  ScanVerdict scanMemory(std::span<const std::byte> content, const ScanRequest& request = {}) const;

  // The engine that serves the limits, with the generation it belongs to (kNotReady before a
  // load). Every limit set within the engine's gets the same engine.
  struct Pinned {
    std::shared_ptr<const ScanEngine> engine;
    std::uint64_t generation = 0;
  };
  Expected<Pinned> engineFor(const ScanLimits& limits) const;

  // The engine's temporary folder in use (empty: the system's).
  std::filesystem::path temporaryFolder() const;

 private:
  void makeOwnTempFolder();  // under the load lock
  struct Unpacked;
  struct Loaded;
  Expected<std::shared_ptr<Unpacked>> unpack(const PatternFile& pattern);
  Status install(std::shared_ptr<Unpacked> virus, std::shared_ptr<Unpacked> spyware);
  std::shared_ptr<Loaded> current() const;

  ScannerOptions m_options;
  std::filesystem::path m_ownTempFolder;  // made here, removed with the scanner
  mutable std::mutex m_mutex;
  std::shared_ptr<Loaded> m_loaded;
  std::filesystem::path m_errorFile;
  std::mutex m_loadMutex;  // one load at a time
};

}  // namespace vg::filterdriver
