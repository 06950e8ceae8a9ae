// The scanner: unpacked patterns, one engine for every limit set, atomic reloads.
#include "filterdriver/scanner.h"

#include <linux/magic.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/statfs.h>

#include <atomic>
#include <utility>

#include "filterdriver/pattern_package.h"
#include "platform/os/paths.h"

namespace vg::filterdriver {
namespace {

std::atomic<std::uint64_t> g_nextGeneration{1};

// Settings choose the archive layers, the member size and the member count: the engine is compiled
// wide open in those, so that every setting is kept per scan by the one engine.
ScanLimits sharedEngineLimits(ScanLimits limits) {
  limits.archiveLayers = kMaxArchiveLayers;
  limits.maxFileSize = 0;
  limits.maxFiles = 0;
  return limits;
}

}  // namespace

// One pattern file unpacked into a private folder, removed with the last user.
struct Scanner::Unpacked {
  PatternFile pattern;
  std::filesystem::path folder;
  ~Unpacked() {
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
  }
};

// The patterns of one generation and their engine.
struct Scanner::Loaded {
  std::uint64_t generation = 0;
  std::shared_ptr<Unpacked> virus;
  std::shared_ptr<Unpacked> spyware;
  std::filesystem::path tempFolder;
  std::mutex mutex;
  std::shared_ptr<const ScanEngine> engine;  // under mutex
  std::mutex widenMutex;                     // one recompile at a time

  std::shared_ptr<const ScanEngine> shared() {
    std::lock_guard lock(mutex);
    return engine;
  }

  std::vector<DatabaseFolder> folders() const {
    std::vector<DatabaseFolder> result{{virus->folder, false}};
    if (spyware) result.push_back({spyware->folder, true});
    return result;
  }

  // The engine serves every limit set its own limits cover. A wider set (rare: only the scan size
  // and time are not covered from the start) compiles a wider engine that replaces it; scans
  // running on the one before keep it until they end.
  Expected<std::shared_ptr<const ScanEngine>> engineFor(const ScanLimits& limits) {
    auto current = shared();
    if (limitsCover(current->limits(), limits)) return current;
    std::lock_guard widen(widenMutex);
    current = shared();
    if (limitsCover(current->limits(), limits)) return current;
    auto wider = ScanEngine::compile(folders(), widestLimits(current->limits(), limits), tempFolder,
                                     nullptr, current->detections());
    if (!wider) return fail(wider.code());
    std::lock_guard lock(mutex);
    engine = *wider;
    return std::move(*wider);
  }
};

Scanner::Scanner(ScannerOptions options) : m_options(std::move(options)) {
  if (m_options.workFolder.empty()) m_options.workFolder = platform::runDir() / "filterdriver";
}

Scanner::~Scanner() {
  if (m_ownTempFolder.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(m_ownTempFolder, ignored);
}

std::filesystem::path Scanner::temporaryFolder() const {
  const auto loaded = current();
  return loaded ? loaded->tempFolder : std::filesystem::path{};
}

// Every scan makes and removes a folder of its own in the temporary folder: on a disk file system
// that costs a journal commit (and a discard where the mount asks for one) per opened file.
void Scanner::makeOwnTempFolder() {
  if (!m_options.tempFolder.empty()) return;
  struct statfs info {};
  if (::statfs("/dev/shm", &info) != 0 || info.f_type != TMPFS_MAGIC) return;
  std::string folder = "/dev/shm/vigilor-scan-XXXXXX";  // mode 0700, a name no one else has
  if (::mkdtemp(folder.data()) == nullptr) return;
  m_ownTempFolder = folder;
  m_options.tempFolder = folder;
}

std::shared_ptr<Scanner::Loaded> Scanner::current() const {
  std::lock_guard lock(m_mutex);
  return m_loaded;
}

Expected<std::shared_ptr<Scanner::Unpacked>> Scanner::unpack(const PatternFile& pattern) {
  if (!platform::ensureDirectory(m_options.workFolder)) return fail(err::kPathNotFound);
  std::string folder = (m_options.workFolder / "pattern-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) return fail(err::fromErrno(errno));
  auto unpacked = std::make_shared<Unpacked>();
  unpacked->pattern = pattern;
  unpacked->folder = folder;
  auto contents = extractPatternPackage(pattern.file, unpacked->folder);
  if (!contents) return fail(contents.code());
  if (contents->version) unpacked->pattern.version = *contents->version;
  return unpacked;
}

Status Scanner::install(std::shared_ptr<Unpacked> virus, std::shared_ptr<Unpacked> spyware) {
  auto loaded = std::make_shared<Loaded>();
  loaded->virus = std::move(virus);
  loaded->spyware = std::move(spyware);
  makeOwnTempFolder();
  loaded->tempFolder = m_options.tempFolder;
  std::filesystem::path failed;
  // The detection list lives beside the unpacked folder (not in it: every file there is loaded);
  // a spyware load keeps the virus folder, whose list may still be in use.
  static std::atomic<std::uint64_t> lists{0};
  const std::string listFile =
      loaded->virus->folder.string() + ".detections-" + std::to_string(++lists);
  auto engine = ScanEngine::compile(loaded->folders(), sharedEngineLimits(m_options.defaultLimits),
                                    m_options.tempFolder, &failed, nullptr, listFile);
  if (!engine) {
    // Name the pattern file whose database did not load.
    std::filesystem::path errorFile = loaded->virus->pattern.file;
    if (loaded->spyware && !failed.empty() && failed.parent_path() == loaded->spyware->folder) {
      errorFile = loaded->spyware->pattern.file;
    }
    std::lock_guard lock(m_mutex);
    m_errorFile = errorFile;
    return fail(engine.code());
  }
  loaded->engine = std::move(*engine);
  loaded->generation = g_nextGeneration.fetch_add(1);
  std::shared_ptr<Loaded> before;
  {
    std::lock_guard lock(m_mutex);
    before = std::exchange(m_loaded, std::move(loaded));
    m_errorFile.clear();
  }
  before.reset();
  // Loading parses the databases through many small allocations that are free again now: give
  // their pages back rather than keep them resident beside the compiled engine.
  ::malloc_trim(0);
  return {};
}

Status Scanner::loadPatternFolder(const std::filesystem::path& folder) {
  std::lock_guard loadLock(m_loadMutex);
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return fail(err::kPathNotFound);
  const auto virusFiles = listPatternFiles(folder, PatternKind::Virus);
  if (virusFiles.empty()) return fail(err::kFileNotFound);
  const auto spywareFiles = listPatternFiles(folder, PatternKind::Spyware);

  auto remember = [this](const std::filesystem::path& file, DWORD code) {
    std::lock_guard lock(m_mutex);
    m_errorFile = file;
    return Status(fail(code));
  };
  auto virus = unpack(virusFiles.front());
  if (!virus) return remember(virusFiles.front().file, virus.code());
  std::shared_ptr<Unpacked> spyware;
  if (!spywareFiles.empty()) {
    auto unpacked = unpack(spywareFiles.front());
    if (!unpacked) return remember(spywareFiles.front().file, unpacked.code());
    spyware = std::move(*unpacked);
  }
  return install(std::move(*virus), std::move(spyware));
}

Status Scanner::loadPatternFile(const std::filesystem::path& file) {
  std::lock_guard loadLock(m_loadMutex);
  auto pattern = patternFileFromName(file);
  if (!pattern) return fail(err::kInvalidName);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return fail(err::kFileNotFound);
  auto unpacked = unpack(*pattern);
  if (!unpacked) {
    std::lock_guard lock(m_mutex);
    m_errorFile = file;
    return fail(unpacked.code());
  }
  const auto before = current();
  if (pattern->kind == PatternKind::Virus) {
    return install(std::move(*unpacked), before ? before->spyware : nullptr);
  }
  if (!before) return fail(err::kNotReady);  // a spyware pattern alone scans nothing
  return install(before->virus, std::move(*unpacked));
}

std::filesystem::path Scanner::errorFileName() const {
  std::lock_guard lock(m_mutex);
  return m_errorFile;
}

bool Scanner::loaded() const {
  return current() != nullptr;
}

std::optional<PatternFile> Scanner::virusPattern() const {
  auto loaded = current();
  if (!loaded) return {};
  return loaded->virus->pattern;
}

std::optional<PatternFile> Scanner::spywarePattern() const {
  auto loaded = current();
  if (!loaded || !loaded->spyware) return {};
  return loaded->spyware->pattern;
}

std::uint64_t Scanner::generation() const {
  auto loaded = current();
  return loaded ? loaded->generation : 0;
}

std::shared_ptr<const DetectionList> Scanner::detections() const {
  auto loaded = current();
  return loaded ? loaded->shared()->detections() : std::make_shared<const DetectionList>();
}

bool Scanner::isSpyware(std::string_view detectionName) const {
  auto loaded = current();
  return loaded && loaded->shared()->isSpyware(detectionName);
}

Expected<Scanner::Pinned> Scanner::engineFor(const ScanLimits& limits) const {
  auto loaded = current();
  if (!loaded) return fail(err::kNotReady);
  auto engine = loaded->engineFor(limits);
  if (!engine) return fail(engine.code());
  return Pinned{std::move(*engine), loaded->generation};
}

ScanVerdict Scanner::scanFile(const std::filesystem::path& file, const ScanRequest& request) const {
  auto pinned = engineFor(request.limits);
  return pinned ? pinned->engine->scanFile(file, request) : errorVerdict(pinned.code());
}

ScanVerdict Scanner::scanDescriptor(int fd, const ScanRequest& request) const {
  auto pinned = engineFor(request.limits);
  return pinned ? pinned->engine->scanDescriptor(fd, request) : errorVerdict(pinned.code());
}

ScanVerdict Scanner::scanMemory(std::span<const std::byte> content,
                                const ScanRequest& request) const {
  auto pinned = engineFor(request.limits);
  return pinned ? pinned->engine->scanMemory(content, request) : errorVerdict(pinned.code());
}

}  // namespace vg::filterdriver
