// The signature engine over libclamav.
// Linux and library calls: libclamav (engine, load, compile, scans), open/fstat/close.
#include "filterdriver/scan_engine.h"

#include <clamav.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <mutex>

namespace vg::filterdriver {
namespace {

constexpr std::string_view kUnofficialSuffix = ".UNOFFICIAL";
// Files up to this size are scanned from a copy in memory.
constexpr std::size_t kPreReadLimit = 256 * 1024;

// Databases that change how later ones load (ignore and allow lists) go first.
int loadRank(const std::filesystem::path& file) {
  const std::string extension = file.extension().string();
  return (extension == ".ign" || extension == ".ign2" || extension == ".fp" || extension == ".sfp")
             ? 0
             : 1;
}

bool initialiseLibrary() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    // Failures come back as codes; the library's own messages would only clutter standard error.
    cl_set_clcb_msg([](enum cl_msg, const char*, const char*, void*) {});
    ok = cl_init(CL_INIT_DEFAULT) == CL_SUCCESS;
  });
  return ok;
}

DWORD errorFromEngine(cl_error_t result) {
  switch (result) {
    case CL_EMEM:
      return err::kNotEnoughMemory;
    case CL_EOPEN:
    case CL_EACCES:
      return err::kAccessDenied;
    case CL_EREAD:
    case CL_ESEEK:
    case CL_EMAP:
      return err::kReadFault;
    case CL_EWRITE:
    case CL_ETMPFILE:
    case CL_ETMPDIR:
      return err::kWriteFault;
    case CL_ESTAT:
      return err::kFileNotFound;
    case CL_EFORMAT:
    case CL_EPARSE:
      return err::kBadFormat;
    default:
      return err::kGenFailure;
  }
}

struct LoadContext {
  DetectionList* detections;
  bool spyware;
};

int onSignatureLoad(const char* /*type*/, const char* name, unsigned int /*custom*/,
                    void* context) {
  auto& load = *static_cast<LoadContext*>(context);
  if (name == nullptr) return 0;
  std::string_view clean(name);
  if (clean.ends_with(kUnofficialSuffix)) clean.remove_suffix(kUnofficialSuffix.size());
  load.detections->add(clean, load.spyware);
  return 0;
}

// A request limit narrower than the engine's, or 0 when the engine's own applies.
template <typename T>
T narrowerOrZero(T engine, T request) {
  return (request != 0 && (engine == 0 || request < engine)) ? request : T{0};
}

// What one scan found and how far it got against the limits the engine does not keep for it.
struct ScanState {
  ScanState(const ScanLimits& engine, const ScanRequest& scan)
      : ScanState(engine, scan.limits, scan.stop) {}
  ScanState(const ScanLimits& engine, const ScanLimits& request, const ScanStop& stop)
      : stop(stop),
        layers(request.archiveLayers < engine.archiveLayers
                   ? request.archiveLayers
                   : std::numeric_limits<std::uint32_t>::max()),
        fileSize(narrowerOrZero(engine.maxFileSize, request.maxFileSize)),
        scanSize(narrowerOrZero(engine.maxScanSize, request.maxScanSize)),
        files(narrowerOrZero(engine.maxFiles, request.maxFiles)),
        millis(narrowerOrZero(engine.maxScanMillis, request.maxScanMillis)) {}

  std::vector<std::string> names;
  // The first limit met here (the engine names the ones it keeps as heuristic detections).
  ScanLimit limit = ScanLimit::None;
  const ScanStop stop;
  bool stopped = false;  // ended early by its stop
  bool timedOut = false;  // a layer was left unscanned for the scan's time

  const std::uint32_t layers;
  const std::uint64_t fileSize;
  const std::uint64_t scanSize;
  const std::uint32_t files;
  const std::uint32_t millis;
  std::uint32_t members = 0;
  std::uint64_t memberBytes = 0;
  const std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();

  ScanLimit limitMet(std::size_t size, std::uint32_t level, std::uint32_t attributes) {
    if (level > layers) return ScanLimit::ArchiveLayers;
    if (fileSize != 0 && size > fileSize) return ScanLimit::FileSize;
    if (level > 0) {
      // A normalised copy of a layer is no further member.
      if ((attributes & LAYER_ATTRIBUTES_NORMALIZED) == 0 && files != 0 && ++members > files)
        return ScanLimit::FileCount;
      memberBytes += size;
      if (scanSize != 0 && memberBytes > scanSize) return ScanLimit::ScanSize;
    }
    if (millis != 0 &&
        std::chrono::steady_clock::now() - began > std::chrono::milliseconds(millis)) {
      return ScanLimit::ScanTime;
    }
    return ScanLimit::None;
  }
};

void onVirusFound(int /*fd*/, const char* name, void* context) {
  if (context == nullptr || name == nullptr) return;
  auto& names = static_cast<ScanState*>(context)->names;
  std::string clean = cleanDetectionName(name);
  if (std::find(names.begin(), names.end(), clean) == names.end())
    names.push_back(std::move(clean));
}

// Every layer of a scan (the file, each member, each unpacked or normalised copy) passes here
// before it is scanned: a layer beyond the scan's own limits is left unscanned.
cl_error_t onLayer(int /*fd*/, const char* /*type*/, const char** /*ancestors*/,
                   size_t /*parentSize*/, const char* /*name*/, size_t size, const char* /*buffer*/,
                   uint32_t level, uint32_t attributes, void* context) {
  if (context == nullptr) return CL_CLEAN;
  auto& scan = *static_cast<ScanState*>(context);
  if (scan.stop.requested()) {
    scan.stopped = true;
    return CL_BREAK;
  }
  const ScanLimit met = scan.limitMet(size, level, attributes);
  if (met == ScanLimit::None) return CL_CLEAN;
  if (met == ScanLimit::ScanTime) scan.timedOut = true;
  if (scan.limit == ScanLimit::None) scan.limit = met;
  return CL_BREAK;
}

cl_scan_options scanOptions(const ScanRequest& request) {
  cl_scan_options options{};
  options.parse = ~0u;
  if (request.limits.archiveLayers == 0)
    options.parse &= ~static_cast<std::uint32_t>(CL_SCAN_PARSE_ARCHIVE);
  options.general = CL_SCAN_GENERAL_HEURISTICS;
  // Without the spyware pattern a first spyware match must not hide a virus behind it.
  if (request.allMatches || !request.spyware) options.general |= CL_SCAN_GENERAL_ALLMATCHES;
  options.heuristic = CL_SCAN_HEURISTIC_EXCEEDS_MAX;
  return options;
}

// The engine counts what it scanned in blocks of CL_COUNT_PRECISION bytes.
std::uint64_t bytesOfBlocks(unsigned long blocks) {
  return std::uint64_t{blocks} * CL_COUNT_PRECISION;
}

}  // namespace

struct ScanEngine::ScanContext : ScanState {
  using ScanState::ScanState;
};

std::string cleanDetectionName(std::string_view name) {
  if (name.ends_with(kUnofficialSuffix)) name.remove_suffix(kUnofficialSuffix.size());
  return std::string(name);
}

ScanEngine::~ScanEngine() {
  if (m_engine) cl_engine_free(m_engine);
}

Expected<std::shared_ptr<const ScanEngine>> ScanEngine::compile(
    const std::vector<DatabaseFolder>& folders, const ScanLimits& limits,
    const std::filesystem::path& tempFolder, std::filesystem::path* failedDatabase,
    std::shared_ptr<const DetectionList> known, const std::filesystem::path& detectionFile) {
  if (!initialiseLibrary()) return fail(err::kGenFailure);
  if (limits.archiveLayers > kMaxArchiveLayers) return fail(err::kInvalidParameter);
  std::shared_ptr<ScanEngine> engine(new ScanEngine());
  engine->m_limits = limits;
  engine->m_engine = cl_engine_new();
  if (!engine->m_engine) return fail(err::kNotEnoughMemory);
  cl_engine* raw = engine->m_engine;

  // Nested archives: the outer file is one level, each archive layer one more.
  cl_engine_set_num(raw, CL_ENGINE_MAX_RECURSION, limits.archiveLayers + 1);
  cl_engine_set_num(raw, CL_ENGINE_MAX_FILESIZE, static_cast<long long>(limits.maxFileSize));
  cl_engine_set_num(raw, CL_ENGINE_MAX_SCANSIZE, static_cast<long long>(limits.maxScanSize));
  cl_engine_set_num(raw, CL_ENGINE_MAX_FILES, limits.maxFiles);
  cl_engine_set_num(raw, CL_ENGINE_MAX_SCANTIME, limits.maxScanMillis);
  if (!tempFolder.empty()) cl_engine_set_str(raw, CL_ENGINE_TMPDIR, tempFolder.c_str());
  cl_engine_set_clcb_virus_found(raw, onVirusFound);
  cl_engine_set_clcb_file_inspection(raw, onLayer);
  // The engine's own clean cache knows content, not limits: a layer left unscanned under a
  // narrower limit would be taken as clean by a later scan under wider ones. Clean verdicts are
  // remembered in front of the engine instead, by file, patterns and settings.
  cl_engine_set_num(raw, CL_ENGINE_DISABLE_CACHE, 1);
  auto detections = known ? nullptr : std::make_shared<DetectionList>();

  for (const auto& folder : folders) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder.folder, ec)) {
      if (entry.is_regular_file(ec)) files.push_back(entry.path());
    }
    if (ec) return fail(err::kPathNotFound);
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
      return std::pair(loadRank(a), a.filename()) < std::pair(loadRank(b), b.filename());
    });
    LoadContext context{detections.get(), folder.spyware};
    if (detections) cl_engine_set_clcb_sigload(raw, onSignatureLoad, &context);
    for (const auto& file : files) {
      unsigned int signatures = 0;
      // Loading as official keeps the names as the databases write them.
      const cl_error_t loaded =
          cl_load(file.c_str(), raw, &signatures, CL_DB_STDOPT | CL_DB_OFFICIAL);
      if (loaded != CL_SUCCESS) {
        if (failedDatabase) *failedDatabase = file;
        return fail(loaded == CL_EMEM ? err::kNotEnoughMemory : err::kBadFormat);
      }
    }
    cl_engine_set_clcb_sigload(raw, nullptr, nullptr);
  }
  const cl_error_t compiled = cl_engine_compile(raw);
  if (compiled != CL_SUCCESS) {
    if (failedDatabase && !folders.empty()) *failedDatabase = folders.front().folder;
    return fail(compiled == CL_EMEM ? err::kNotEnoughMemory : err::kBadFormat);
  }
  if (detections) detections->freeze(detectionFile);
  engine->m_detections = detections ? std::move(detections) : std::move(known);
  return std::shared_ptr<const ScanEngine>(std::move(engine));
}

ScanVerdict ScanEngine::finish(int result, const char* name, ScanContext& context,
                               const ScanRequest& request) const {
  ScanVerdict verdict;
  const auto code = static_cast<cl_error_t>(result);
  if (context.stopped) return errorVerdict(err::kOperationAborted);
  if (code == CL_ETIMEOUT) {
    verdict.outcome = ScanOutcome::LimitExceeded;
    verdict.limit = ScanLimit::ScanTime;
    verdict.timedOut = true;
    return verdict;
  }
  if (code != CL_CLEAN && code != CL_VIRUS) {
    verdict.outcome = ScanOutcome::Error;
    verdict.error = errorFromEngine(code);
    return verdict;
  }
  if (code == CL_VIRUS && context.names.empty() && name)
    context.names.push_back(cleanDetectionName(name));
  bool allSpyware = true;
  for (auto& found : context.names) {
    if (const ScanLimit limit = limitFromDetectionName(found); limit != ScanLimit::None) {
      if (verdict.limit == ScanLimit::None) verdict.limit = limit;
      if (limit == ScanLimit::ScanTime) verdict.timedOut = true;
      continue;
    }
    const bool spyware = isSpyware(found);
    if (spyware && !request.spyware) continue;
    allSpyware = allSpyware && spyware;
    verdict.names.push_back(std::move(found));
    if (!request.allMatches && request.spyware) break;
  }
  if (verdict.limit == ScanLimit::None) verdict.limit = context.limit;
  if (context.timedOut) verdict.timedOut = true;
  if (!verdict.names.empty()) {
    verdict.outcome = ScanOutcome::Infected;
    verdict.spyware = allSpyware;
  } else if (verdict.limit != ScanLimit::None) {
    verdict.outcome = ScanOutcome::LimitExceeded;
  }
  return verdict;
}

ScanVerdict ScanEngine::scanDescriptor(int fd, const ScanRequest& request) const {
  // A small file is read whole and scanned from memory: the engine maps and unmaps a page for
  // every descriptor it scans, and each unmap in a multi-threaded process interrupts every other
  // core running it (a TLB shootdown), which stopped real-time scans from scaling with threads.
  thread_local std::vector<std::byte> content;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<std::uint64_t>(info.st_size) <= kPreReadLimit) {
    if (content.size() < kPreReadLimit + 1) content.resize(kPreReadLimit + 1);
    std::size_t got = 0;
    while (got < content.size()) {
      const ssize_t n =
          ::pread(fd, content.data() + got, content.size() - got, static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    // Grown since the look (or unreadable): the engine reads it itself.
    if (got <= kPreReadLimit && got == static_cast<std::uint64_t>(info.st_size))
      return scanMemory(std::span(content.data(), got), request);
  }
  ScanContext context(m_limits, request);
  cl_scan_options options = scanOptions(request);
  const char* name = nullptr;
  unsigned long scanned = 0;
  const cl_error_t result = cl_scandesc_callback(fd, nullptr, &name, &scanned, m_engine, &options,
                                                 static_cast<ScanState*>(&context));
  ScanVerdict verdict = finish(result, name, context, request);
  verdict.scannedBytes = bytesOfBlocks(scanned);
  return verdict;
}

ScanVerdict ScanEngine::scanFile(const std::filesystem::path& file,
                                 const ScanRequest& request) const {
  // Non-blocking so that a named pipe never holds the scan.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    ScanVerdict verdict;
    verdict.outcome = ScanOutcome::Error;
    verdict.error = err::fromErrno(errno);
    return verdict;
  }
  struct stat info {};
  ScanVerdict verdict;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    verdict.outcome = ScanOutcome::Error;
    verdict.error = err::kInvalidParameter;
  } else {
    verdict = scanDescriptor(fd, request);
  }
  ::close(fd);
  return verdict;
}

ScanVerdict ScanEngine::scanMemory(std::span<const std::byte> content,
                                   const ScanRequest& request) const {
  ScanContext context(m_limits, request);
  cl_fmap_t* map = cl_fmap_open_memory(content.data(), content.size());
  if (!map) {
    ScanVerdict verdict;
    verdict.outcome = ScanOutcome::Error;
    verdict.error = err::kNotEnoughMemory;
    return verdict;
  }
  cl_scan_options options = scanOptions(request);
  const char* name = nullptr;
  unsigned long scanned = 0;
  const cl_error_t result = cl_scanmap_callback(map, nullptr, &name, &scanned, m_engine, &options,
                                                static_cast<ScanState*>(&context));
  cl_fmap_close(map);
  ScanVerdict verdict = finish(result, name, context, request);
  verdict.scannedBytes = bytesOfBlocks(scanned);
  return verdict;
}

}  // namespace vg::filterdriver
