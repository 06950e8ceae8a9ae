// The temporary files of log exports. POSIX calls: open with O_EXCL, write.
#include "logstore/keeper/export_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>

#include "platform/core/text.h"
#include "platform/os/paths.h"

namespace vg::logstore {

// Provides the folder, the uniquely named file and the write loop for an export. A caller gets the
// folder first, passes it to createExportFile, then gives the returned descriptor to writeAll.
// Nothing here closes the descriptor or deletes the file, so both are left to the caller.
Expected<std::filesystem::path> temporaryFolder() {
  const std::filesystem::path folder = platform::hostRoot() / "tmp";
  if (!platform::ensureDirectory(folder)) return fail(err::kPathNotFound);
  return folder;
}

Expected<ExportFile> createExportFile(const std::filesystem::path& folder) {
  static std::atomic<std::uint32_t> counter{0};
  const auto seed =
      static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count() ^
                                 (static_cast<std::uint64_t>(getpid()) << 16));
  for (int attempt = 0; attempt < 1000; ++attempt) {
    // The multiplier is odd, so different counter values give different 32-bit products and the
    // retries of one call do not repeat a name.
    const std::uint32_t unique = seed + counter.fetch_add(1) * 2654435761u;
    const std::filesystem::path path = folder / platform::formatNarrow("Log%X.tmp", unique);
    // O_EXCL makes the existence check and the creation one step, so two processes that pick the
    // same name cannot share a file.
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor >= 0) return ExportFile{path, descriptor};
    // A taken name is worth another try; other errors would likely recur, so they end the search
    // at once.
    if (errno != EEXIST) return fail(err::fromErrno(errno));
  }
  return fail(err::kFileExists);
}

Status writeAll(int descriptor, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(err::fromErrno(errno));
    }
    // write may accept fewer bytes than asked, so the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace vg::logstore
