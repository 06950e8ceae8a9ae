// The scan service installed on the current host root as an installation lays it out, for tests
// and benchmarks that need a real scan server, started and stopped through the service manager.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testing/private_tmpfs.h"

namespace vg::testing {

// <root>/bin holds the service program (its folder is the product's home, with the engine's
// patterns), <root>/lib the build's libraries and programs; the filter driver's stand-in watches
// <root>/watched, a tmpfs of its own (root only): the watcher marks the whole mount of its folder,
// and on the machine's main mount it would see (and open) every other test's files. The service computes times in the zone of the TZ variable it is started with.
class InstalledScanService {
 public:
  explicit InstalledScanService(const std::filesystem::path& root);
  // Stops the host root's service supervisor (and so the service, when it still runs).
  ~InstalledScanService();
  InstalledScanService(const InstalledScanService&) = delete;
  InstalledScanService& operator=(const InstalledScanService&) = delete;

  // Lays out the installation, installs the driver and the service and starts the service.
  // Empty when it runs; otherwise what failed.
  std::string installAndStart();
  // The two halves of installAndStart, for callers that start a peer in between (an information
  // server the service joins at its start). Empty when done; otherwise what failed.
  std::string install();
  std::string start();
  // Mounts the watched folder's tmpfs (install() does when it is not yet mounted). A service
  // supervisor started in a mount namespace of its own sees only the mounts made before it, so
  // for one such the folder is mounted first. Empty when mounted; otherwise what failed.
  std::string mountWatchedFolder();
  // Stops the service and removes it. Empty when done; otherwise what failed.
  std::string stopAndRemove();

  const std::filesystem::path& home() const { return m_bin; }
  // Arguments the filter driver's stand-in gets besides its watched folder (before install()),
  // e.g. {"--request-log", file}.
  void setDriverArguments(std::vector<std::string> arguments) { m_driverArguments = std::move(arguments); }

 private:
  std::filesystem::path m_root;
  std::filesystem::path m_bin;
  std::vector<std::string> m_driverArguments;
  std::optional<PrivateTmpfs> m_watched;
};

}  // namespace vg::testing
