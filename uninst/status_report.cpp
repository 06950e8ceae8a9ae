// The outbreak alert check, the status report of a silent removal, the version probe, and how a
// failing step is reported.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/os/ini.h"
#include "platform/os/module.h"
#include "platform/os/paths.h"
#include "uninst/debug_output.h"
#include "uninst/folder_removal.h"
#include "uninst/product_steps.h"
#include "uninst/removal_sequence.h"
#include "uninst/uninstall_mode.h"

namespace vg::uninst {
namespace {

namespace fs = std::filesystem;

// Answers the outbreak alert check from the product's INI files, probes a Windows version, and
// reports how a silent removal ended. A failing step passes its reason to fail(), which keeps it
// in m_status; ReportInstallStatus() reads it later, so it must run after the steps and on the
// same object. The report goes to a status library when one loads and to an INI file otherwise.
// Both libraries are loaded by name for one call and freed again.
constexpr std::size_t kMaxPath = 259;
constexpr char kStatusSection[] = "InstallStatus";

// `IsOutbreakPolicyEnabled`: "Enable" of section "SLF_PRODUCT_VGLR" is not 0.
bool IsOutbreakPolicyEnabled(const std::string& folder, const std::string& name) {
  // Counts the separator between folder and name: with the 9 characters of "NVLDX.INI", a folder
  // of 249 characters just fits and one of 250 makes the policy count as off.
  if (folder.size() + 1 + name.size() > kMaxPath) return false;
  return platform::ini::readInt(entryNoCase(folder, name), "SLF_PRODUCT_VGLR", "Enable", 0) != 0;
}

}  // namespace

std::string statusReportFile() {
  return (platform::logDir() / "vguninst-status.ini").string();
}

// Returns failure so that a step can end with "return fail(...)". A later reason replaces an
// earlier one.
BOOL ProductRemovalSteps::fail(RemovalSequence& dialog, const std::string& why) {
  (void)dialog;
  debugError("removal step failed: %s\n", why);
  m_status = why;
  return kFalse;
}

bool ProductRemovalSteps::IsBeaconMode(RemovalSequence& dialog, DWORD mode) {
  const std::string& folder = dialog.state().installFolder;
  // Each part is asked only about its own file, and one enabled policy is enough. A mode with both
  // bits reads the second file only when the first says no.
  return ((mode & kModeScanServer) != 0 && IsOutbreakPolicyEnabled(folder, "NVLDXNS.INI")) ||
         ((mode & kModeInformationServer) != 0 && IsOutbreakPolicyEnabled(folder, "NVLDX.INI"));
}

DWORD ProductRemovalSteps::ReportInstallStatus(bool success) {
  auto library = platform::loadModule("IsMif32");
  if (library) {
    // Reported when the library loads without the function; the INI file is not written in that
    // case either, since it is used only when no library loads.
    DWORD result = err::kProcNotFound;
    if (auto symbol = platform::moduleSymbol(*library, "InstallStatusMIF")) {
      using Report = DWORD (*)(const char*, const char*, const char*, const char*, const char*,
                               const char*, const char*, BOOL);
      result = reinterpret_cast<Report>(*symbol)("VGLR5", "Norvale Soft Inc.",
                                                 "Norvale Soft Vigilor", "5", "ENU", "", "",
                                                 success ? kTrue : kFalse);
    }
    (void)platform::freeModule(*library);
    return result;
  }
  debugOutput("loadlibrary failed!!\n");
  // No distribution system's library: the outcome goes to the host root's status file.
  const fs::path file = statusReportFile();
  (void)platform::ensureDirectory(file.parent_path());
  std::error_code error;
  // Removes the previous run's report first, so none of its keys can mix with the new ones. A
  // failure here is ignored, because the writes below report their own.
  fs::remove(file, error);
  // One stored reason serves two keys: after a failure it is the "Failure" text, with a general
  // sentence if no step left one, and after a success it becomes the "Warning".
  const std::vector<std::pair<std::string, std::string>> keys = {
      {"FileName", "VGLR5"},
      {"Company", "Norvale Soft Inc."},
      {"Product", "Norvale Soft Vigilor"},
      {"Version", "5"},
      {"Locale", "ENU"},
      {"Success", success ? "1" : "0"},
      {"Failure", success ? std::string()
                          : m_status.empty() ? std::string("the removal was not carried out")
                                             : m_status},
      {"Warning", success ? m_status : std::string()},
      {"Time", std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                           platform::clock().now().time_since_epoch())
                           .count())},
  };
  for (const auto& [key, value] : keys) {
    // The first key that cannot be written ends the report with its error code; keys written
    // before it stay in the file.
    if (const Status written = platform::ini::writeString(file, kStatusSection, key, value);
        !written) {
      debugError("ReportInstallStatus: %s not written (%u)\n", file.string(), written.code());
      return written.code();
    }
  }
  return err::kSuccess;
}

DWORD ProductRemovalSteps::VerProbe(const std::string& computer, int* major, int* minor) {
  *major = 0;
  *minor = 0;
  auto module = platform::loadModule("VerProbe");
  if (!module) return module.code();
  DWORD result = err::kProcNotFound;
  if (auto symbol = platform::moduleSymbol(*module, "VerProbe")) {
    using Probe = int (*)(const char*, int*, int*);
    // A negative result wraps in the cast: -1 is returned as 0xFFFFFFFF.
    result = static_cast<DWORD>(reinterpret_cast<Probe>(*symbol)(computer.c_str(), major, minor));
  }
  (void)platform::freeModule(*module);
  return result;
}

std::unique_ptr<RemovalSteps> makeProductRemovalSteps() {
  return std::make_unique<ProductRemovalSteps>();
}

}  // namespace vg::uninst
