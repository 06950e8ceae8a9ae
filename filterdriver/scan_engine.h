// One compiled signature engine: the databases of the loaded patterns under one set of limits.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "filterdriver/detection_list.h"
#include "filterdriver/scan_verdict.h"
#include "platform/core/expected.h"

struct cl_engine;

namespace vg::filterdriver {

// A folder of signature databases, and whether its detections are spyware.
struct DatabaseFolder {
  std::filesystem::path folder;
  bool spyware = false;
};

// Immutable once compiled; scans may run on any number of threads at once. The engine is compiled
// under the widest limits it serves: a scan asking for narrower ones has them kept layer by layer
// (see limits()), so one compiled copy of the databases serves every limit set it covers.
class ScanEngine {
 public:
  ~ScanEngine();
  ScanEngine(const ScanEngine&) = delete;
  ScanEngine& operator=(const ScanEngine&) = delete;

  // Loads every database of the folders and compiles them under `limits`. Extracted archive
  // members go to `tempFolder` (the system's temporary folder when empty). On a database that does
  // not load the error is kBadFormat (kNotEnoughMemory when memory ran out) and `failedDatabase`,
  // when given, receives its path. An engine compiled again from the same folders under other
  // limits shares the detection list of the first (`known`); a new list moves into
  // `detectionFile` when one is given (see DetectionList::freeze).
  static Expected<std::shared_ptr<const ScanEngine>> compile(
      const std::vector<DatabaseFolder>& folders, const ScanLimits& limits,
      const std::filesystem::path& tempFolder = {}, std::filesystem::path* failedDatabase = nullptr,
      std::shared_ptr<const DetectionList> known = nullptr,
      const std::filesystem::path& detectionFile = {});

  // Scans an open file from its start (the descriptor's offset is not used). The request's limits
  // must lie within limits() (limitsCover); the engine's own apply to whatever exceeds them.
  ScanVerdict scanDescriptor(int fd, const ScanRequest& request) const;
  // Opens and scans a file; only regular files are scanned (others: Error kInvalidParameter).
  ScanVerdict scanFile(const std::filesystem::path& file, const ScanRequest& request) const;
  // Scans a buffer as if it were a file's content.
  ScanVerdict scanMemory(std::span<const std::byte> content, const ScanRequest& request) const;

  // Every detection name the loaded databases define, in load order.
  const std::shared_ptr<const DetectionList>& detections() const { return m_detections; }
  // True when the name comes from a spyware pattern only.
  bool isSpyware(std::string_view name) const { return m_detections->isSpyware(name); }
  // The widest limits the engine serves.
  const ScanLimits& limits() const { return m_limits; }

 private:
  ScanEngine() = default;
  struct ScanContext;
  ScanVerdict finish(int result, const char* name, ScanContext& context,
                     const ScanRequest& request) const;

  cl_engine* m_engine = nullptr;
  ScanLimits m_limits;
  std::shared_ptr<const DetectionList> m_detections;
};

// Removes the ".UNOFFICIAL" suffix the engine adds to names of databases it does not know.
std::string cleanDetectionName(std::string_view name);

}  // namespace vg::filterdriver
