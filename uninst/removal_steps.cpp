// The steps of this build: the removal steps refuse until they are built.
#include "uninst/removal_steps.h"

#include "platform/core/error.h"
#include "platform/os/module.h"
#include "uninst/debug_output.h"
#include "uninst/removal_sequence.h"

namespace vg::uninst {
namespace {

// Provides removal steps that all end in refuse(), which logs the step, shows this text and
// returns failure, so a sequence stops at the first one it calls with nothing deleted. The
// outbreak check and the status report give fixed answers. Only the version probe does real work,
// through a library loaded for that one call. The factory hands the object out as its interface,
// so callers depend on RemovalSteps alone.
constexpr char kNotBuilt[] = "The removal of the product's programs is not available in this build.";

class ProductRemovalSteps final : public RemovalSteps {
 public:
  BOOL UninstallAgent(RemovalSequence& dialog) override { return refuse(dialog, "UninstallAgent"); }
  BOOL StopAndRemoveService(RemovalSequence& dialog) override {
    return refuse(dialog, "StopAndRemoveService");
  }
  BOOL RemoveProgramFolder(RemovalSequence& dialog) override {
    return refuse(dialog, "RemoveProgramFolder");
  }
  BOOL RemoveFilesFromList(RemovalSequence& dialog) override {
    return refuse(dialog, "RemoveFilesFromList");
  }
  bool IsBeaconMode(RemovalSequence&, DWORD) override { return false; }
  DWORD ReportInstallStatus(bool) override {
    debugOutput("ReportInstallStatus: no status library in this build\n");
    return err::kCallNotImplemented;
  }
  DWORD VerProbe(const std::string& computer, int* major, int* minor) override {
    *major = 0;
    *minor = 0;
    auto module = platform::loadModule("VerProbe");
    if (!module) return module.code();
    // Stays the result when the library loads but lacks the symbol; a library that does not load
    // returns its own load error above.
    DWORD result = err::kProcNotFound;
    if (auto symbol = platform::moduleSymbol(*module, "VerProbe")) {
      using Probe = int (*)(const char*, int*, int*);
      result = static_cast<DWORD>(reinterpret_cast<Probe>(*symbol)(computer.c_str(), major, minor));
    }
    (void)platform::freeModule(*module);
    return result;
  }

 private:
  // The log line is written in silent mode too, where the status text is not shown.
  static BOOL refuse(RemovalSequence& dialog, const char* step) {
    debugOutput("%s: not available in this build, nothing removed\n", step);
    dialog.ShowStatusText(kNotBuilt, 0);
    return kFalse;
  }
};

}  // namespace

std::unique_ptr<RemovalSteps> makeProductRemovalSteps() {
  return std::make_unique<ProductRemovalSteps>();
}

}  // namespace vg::uninst
