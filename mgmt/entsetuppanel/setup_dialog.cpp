// EN_Setup_Dialog: the checks that decide which pages run, and the page sequence.
#include <cstdio>
#include <filesystem>
#include <string>

#include "mgmt/cfgapi/khv_cfg_api.h"
#include "mgmt/entsetuppanel/agent_pages.h"
#include "mgmt/entsetuppanel/entsetuppanel.h"
#include "mgmt/entsetuppanel/infrastructure_setup.h"
#include "mgmt/entsetuppanel/product_check.h"
#include "mgmt/entsetuppanel/setup_pages.h"
#include "mgmt/entsetuppanel/setup_trace.h"
#include "platform/core/clock.h"
#include "platform/os/paths.h"
#include "platform/os/system_info.h"
#include "platform/os/user_prompter.h"

namespace vg::mgmt {

namespace entsetup {

namespace {

// Thirty seconds, waited in full: the dialog does not check whether the agent has gone, so this
// must cover the agent's slowest stop.
constexpr unsigned kAgentStopWaitMs = 30000;
constexpr const char* kDefaultInfrastructureHome = "C:\\Program Files\\Norvale\\Common\\KHV";

}  // namespace

// A function-local static shared by EN_Setup_Dialog and runAgentPage. Each run of the dialog sets
// the other fields again, but userId keeps what an earlier run in the same process stored.
AgentPageState& agentPageState() {
  static AgentPageState state;
  return state;
}

// The page's entries go back into the state only on result 1. When the user later comes back from
// the infrastructure pages, the next AgentPage is built from those entries, while a page left any
// other way changes nothing.
int runAgentPage() {
  AgentPageState& state = agentPageState();
  AgentPage page(state.entityName, state.userId, state.settingsFolder, state.skipChecks);
  const int result = platform::userPrompter().runPage(page);
  if (result == 1) {
    state.entityName = page.entityName();
    state.userId = page.userId();
  }
  return result;
}

void initInfrastructurePages(const std::string& settingsFile, const std::string& homeFolder) {
  (void)KHVUI_Init(nullptr, settingsFile.c_str(), kAgentPack, nullptr, homeFolder.c_str(), nullptr, 0);
}

int runInfrastructurePages(const std::string& agentFolder) { return Setup_KHV_BQX_Config(agentFolder.c_str()); }

void saveInfrastructureSettings() { (void)Save_KHV_Config(); }

}  // namespace entsetup

using namespace entsetup;

extern "C" {

// Success is the agent's status, not 0: a first installation ends with kAgentNotInstalled.
// Otherwise the result is -1, the product check's code or the result of the page that ended the
// sequence.
VG_EXPORT int EN_Setup_Dialog(const char* agentFolder, int skipChecks) {
  constexpr const char* kFunction = "EN_Setup_Dialog";
  setupTrace(0, __LINE__, kFunction, "begin of function");
  const auto computer = platform::computerName();
  if (!computer) {
    setupTrace(2, __LINE__, kFunction, "Can't get computer name. Abort!");
    return -1;
  }
  AgentPageState& state = agentPageState();
  state.entityName = computer->substr(0, 1023) + "_VGLRF";
  state.settingsFolder = agentFolder ? agentFolder : "";
  state.skipChecks = skipChecks;
  std::string productFolder;
  bool runInfrastructure = true;
  // Only the value 1 skips the checks. Both parts then count as not installed, so all pages can
  // run and productFolder, which stays empty, is not needed by the loop.
  if (skipChecks == 1) {
    state.agentStatus = kAgentNotInstalled;
    state.infrastructureStatus = kKhvInstall;
  } else {
    if (const int product = checkProductVersion(""); product != 0) {
      setupTrace(2, __LINE__, kFunction, "Product doesn't exist or version not match. Abort!", product);
      return product;
    }
    const auto home = productHome("");
    if (!home) {
      setupTrace(2, __LINE__, kFunction, "Can't get product install path. Abort!");
      return -1;
    }
    productFolder = *home;
    state.agentStatus = EN_checkEntityVersion(platform::joinPath(productFolder, "Entity.cfg").c_str());
    state.infrastructureStatus = EN_checkKHVVersion();
    // An installed infrastructure needs neither its initialisation nor its pages. Whatever is not
    // one of the three known statuses, such as -1 for a missing package version, ends the setup
    // here.
    if (state.infrastructureStatus == kKhvInstalled) {
      runInfrastructure = false;
    } else if (state.infrastructureStatus != kKhvInstall && state.infrastructureStatus != kKhvUpdate) {
      (void)platform::userPrompter().messageBox(nullptr, "Invalid Corvex package. The file is corrupted.",
                                                "Error: Corvex Package", platform::PromptIcon::None,
                                                platform::PromptButtons::Ok);
      return -1;
    }
  }
  if (runInfrastructure) {
    char home[80] = {};
    unsigned short size = sizeof home;
    const std::string infrastructureHome =
        KHV_getCfgData("HomeDirectory", home, &size) == 0 ? home : kDefaultInfrastructureHome;
    // Done once ahead of the loop, so going back does not initialise again. settingsFolder is
    // still the caller's folder here; the branch for an older agent changes it later.
    initInfrastructurePages(platform::joinPath(state.settingsFolder, "KHV.cfg"), infrastructureHome);
  }
  for (;;) {
    if (state.agentStatus == kAgentNotInstalled) {
      if (const int page = runAgentPage(); page != 1) return page;
    } else if (state.agentStatus == kAgentOlder) {
      // The running agent stops for its upgrade when it sees the unregistration request.
      const std::filesystem::path request =
          std::filesystem::path(platform::nativePath(productFolder)) / "UNREG_Entity.cmd";
      // The request is the file's existence, so it is closed empty. It is removed after the wait,
      // or it would still be there for the upgraded agent.
      if (std::FILE* file = std::fopen(request.c_str(), "w")) std::fclose(file);
      platform::clock().sleepFor(std::chrono::milliseconds(kAgentStopWaitMs));
      std::error_code ignored;
      std::filesystem::remove(request, ignored);
      state.settingsFolder = productFolder + "/";
      if (const int page = runAgentPage(); page != 1) return page;
    }
    if (state.infrastructureStatus != kKhvInstall && state.infrastructureStatus != kKhvUpdate)
      return state.agentStatus;
    const int pages = runInfrastructurePages(state.settingsFolder);
    // Back returns to the agent page only for a new agent. For an older one another round would
    // repeat the stop request and the 30 second wait, so 12 goes to the caller.
    if (pages == 12) {
      if (state.agentStatus == kAgentNotInstalled) continue;
      return 12;
    }
    // Only a sequence completed with 1 is saved; cancel and the other results return without
    // storing the infrastructure's settings.
    if (pages == 1) {
      saveInfrastructureSettings();
      return state.agentStatus;
    }
    return pages;
  }
}

}  // extern "C"

}  // namespace vg::mgmt
