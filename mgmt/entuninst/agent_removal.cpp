// The removal steps of UninstInitialize and the status of UninstUnInitialize.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "mgmt/cfgapi/khv_cfg_api.h"
#include "mgmt/cfgapi/khv_install_api.h"
#include "mgmt/entuninst/entuninst.h"
#include "mgmt/entuninst/silent_mode.h"
#include "platform/core/clock.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/os/process.h"
#include "platform/os/user_prompter.h"
#include "platform/registry/registry.h"
#include "platform/service/command_line.h"

namespace vg::mgmt {

namespace {

namespace fs = std::filesystem;
using platform::RegistryKey;
using platform::RootKey;

// Takes the product out of the agent and the infrastructure as one sequence on the caller's
// thread. The first export reports status 22, may ask about an applied policy, leaves a request
// file for the agent, withdraws the product, cleans up and starts the package's uninstaller. Only
// a declined question or a refused withdrawal ends it early with -1; other failed steps are passed
// over. The agent's registry key supplies both the agent folder and the path of the status key.
// The second export writes the final status and belongs after the first, whose status it
// overwrites.
constexpr std::string_view kAgentKey = "SOFTWARE\\NorvaleSoft\\NorvaleSoft Overseer Agent\\VGLR";
constexpr std::string_view kTrustPortKey = "SOFTWARE\\NorvaleSoft\\LDXTrustPort";
constexpr std::string_view kPackageUninstallKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KHV";
constexpr const char* kProduct = "VGLR";
constexpr int kProgressDialog = 1235;
// Applies both ways: a longer value read from the registry counts as missing rather than being
// cut, while a longer status message is cut to this length.
constexpr std::size_t kLongestRegistryText = 1023;
constexpr std::size_t kLongestAgentFolder = 249;
constexpr unsigned kAgentWaitMs = 30000;
constexpr unsigned kPackageWaitMs = 3600000;
constexpr unsigned kLookMs = 500;

constexpr const char* kUninstalling = "Agent uninstalling";  // string resource 2
constexpr const char* kCannotRemove = "Unable to remove monitoring from the Corvex.";
constexpr const char* kNoPackage = "Unable to find the package for the installed Corvex.";
constexpr const char* kPolicyWarning =
    "Removing the Overseer agent while an outbreak prevention policy is applied, will prevent "
    "Overseer from terminating the policy before its expiration.";

std::optional<std::string> agentValue(std::string_view name) {
  auto key = RegistryKey::open(RootKey::LocalMachine, kAgentKey);
  if (!key) return std::nullopt;
  auto value = key->stringValue(name);
  // Missing, empty and overlong values all come back as none, so callers have one case to test.
  if (!value || value->empty() || value->size() > kLongestRegistryText) return std::nullopt;
  return *value;
}

// Writes Status and StatusMsg into the status key (opened, never made); false when the key
// cannot be opened. A failed write of either value is ignored.
bool writeStatus(DWORD status, std::string_view message) {
  // The path is looked up again on each write, so no status key stays open between steps.
  const auto path = agentValue("StatusKeyPath");
  if (!path) return false;
  auto key = RegistryKey::open(RootKey::LocalMachine, *path);
  if (!key) return false;
  (void)key->setDword(std::string_view("Status"), status);
  (void)key->setString(std::string_view("StatusMsg"),
                       message.substr(0, std::min<std::size_t>(message.size(), kLongestRegistryText)));
  return true;
}

// The agent folder without a trailing separator; none when unknown.
std::optional<fs::path> agentFolder() {
  auto folder = agentValue("AgentDir");
  if (!folder) return std::nullopt;
  while (!folder->empty() && (folder->back() == '\\' || folder->back() == '/')) folder->pop_back();
  // A value made only of separators, such as "/", ends up empty here and counts as unknown, so no
  // file is created or deleted in the root folder.
  if (folder->empty()) return std::nullopt;
  return fs::path(platform::nativePath(*folder));
}

// The progress window of one step, never shown in silent mode.
class Progress {
 public:
  explicit Progress(bool silent) : m_silent(silent) {}
  // Covers the paths that leave without calling close().
  ~Progress() { close(); }
  void show(std::string_view text) {
    // Returns before m_shown is set, so close() stays without effect in silent mode too.
    if (m_silent) return;
    platform::userPrompter().showProgress(kProgressDialog, text);
    platform::userPrompter().dispatchMessages();
    m_shown = true;
  }
  void close() {
    // The flag lets close() be called repeatedly: an explicit close followed by the destructor
    // closes the window once.
    if (m_shown) platform::userPrompter().closeProgress();
    m_shown = false;
  }

 private:
  bool m_silent;
  bool m_shown = false;
};

// Starts the command line detached and waits while it runs, at most `budgetMs` (0: no limit),
// dispatching window messages between looks. -1 when it cannot be started, else 0.
int runAndWait(const std::string& commandLine, long long budgetMs) {
  const std::vector<std::string> words =
      platform::detail::splitCommandLine(platform::toUtf16(commandLine));
  // An empty list has no front(), so a blank command line must leave here.
  if (words.empty()) return -1;
  auto started = platform::Process::start(
      words.front(), std::vector<std::string>(words.begin() + 1, words.end()));
  if (!started) return -1;
  while (started->running()) {
    platform::userPrompter().dispatchMessages();
    if (started->wait(kLookMs) == 0) break;
    if (budgetMs > 0) {
      // Counts whole looks, not elapsed time: 3600000 ms allows 7200 looks of 500 ms. With a
      // budget of 0 this branch is skipped and only the end of the child stops the loop.
      budgetMs -= kLookMs;
      if (budgetMs <= 0) break;
    }
  }
  // Dropping a running child leaves it running; it is reaped when it ends.
  return 0;
}

// Asks the agent to unregister the product and waits until it took the request (it deletes the
// file when done) or the wait ran out.
void requestUnregistration(const fs::path& folder) {
  const fs::path request = folder / "UNREG_Entity.cmd";
  // The file stays empty; its presence is the request. If it cannot be created, the loop below
  // finds nothing and ends at once.
  if (std::FILE* file = std::fopen(request.c_str(), "w")) std::fclose(file);
  const platform::MonoTime deadline = platform::clock().deadlineAfter(kAgentWaitMs);
  std::error_code ignored;
  while (fs::exists(request, ignored) && platform::clock().monotonic() < deadline)
    platform::clock().sleepFor(std::chrono::milliseconds(kLookMs));
}

bool policyApplied(const std::optional<fs::path>& folder) {
  // Without a folder, or with a path over 249 characters, the policy counts as not applied and no
  // question is asked.
  if (!folder || folder->native().size() > kLongestAgentFolder) return false;
  return platform::ini::readInt(*folder / "NVLDX.INI", "SLF_PRODUCT_VGLR", "Enable", 0) != 0;
}

void removeAgentFiles(const fs::path& folder) {
  // Each file is removed on its own, so a missing one does not stop the rest. The list includes
  // UNREG_Entity.cmd because the request stays behind when the agent did not take it in time.
  for (const char* name : {"STOP_Entity.cmd", "UNREG_Entity.cmd", "LOG_DEBUG_Entity.cmd",
                           "LOG_INFO_Entity.cmd", "LOG_FATAL_Entity.cmd", "EN_Status.run",
                           "Entity.cfg"}) {
    std::error_code ignored;
    fs::remove(folder / name, ignored);
  }
}

int removeProduct(const void* parent) {
  (void)writeStatus(22, kUninstalling);
  const bool silent = entuninst::processIsSilent();
  const std::optional<fs::path> folder = agentFolder();
  // Silent mode skips the question and goes ahead even with a policy applied.
  if (!silent && policyApplied(folder)) {
    const int answer = platform::userPrompter().messageBox(
        parent, kPolicyWarning, "", platform::PromptIcon::Warning, platform::PromptButtons::YesNo);
    // Anything but Yes refuses. This must stay ahead of the request and the deletions, since
    // nothing has been changed yet except the status.
    if (answer != platform::kPromptYes) {
      (void)writeStatus(1004, kCannotRemove);
      return -1;
    }
  }
  Progress progress(silent);
  progress.show("Unregistering the Corvex...");
  // Has to precede removeAgentFiles, which deletes the request along with the agent's other
  // control files.
  if (folder) requestUnregistration(*folder);
  progress.close();

  progress.show("Removing the Overseer agent service...");
  const int removed = KHV_removeProduct(kProduct);
  progress.close();
  // The three listed codes continue just like 0. Any other result shows a box, even in silent
  // mode, and returns before the agent's files, the trust-port key and the package are touched.
  if (removed != 0 && removed != -2020 && removed != -2021 && removed != -2022) {
    (void)platform::userPrompter().messageBox(nullptr, kCannotRemove, "", platform::PromptIcon::None,
                                              platform::PromptButtons::Ok);
    (void)writeStatus(22, kCannotRemove);
    return -1;
  }
  (void)KHV_unregisterProduct(kProduct);
  // Counted after the product is unregistered, so 0 means it was the last one. With "OTHER;VGLR;"
  // registered, OTHER remains and the key file is kept.
  if (KHV_countRegisteredProducts() == 0) {
    char home[260] = {};
    unsigned short size = sizeof home;
    // The delete needs a real folder in front of the file name, so a failed read or an empty value
    // skips it.
    if (KHV_getCfgData("HomeDirectory", home, &size) == 0 && home[0] != 0) {
      std::error_code ignored;
      fs::remove(fs::path(platform::nativePath(std::string_view(home))) / "ServerPubKey.pem",
                 ignored);
    }
  }
  if (folder) removeAgentFiles(*folder);
  (void)RegistryKey::root(RootKey::LocalMachine).deleteTree(kTrustPortKey);

  std::optional<std::string> uninstall;
  if (auto key = RegistryKey::open(RootKey::LocalMachine, kPackageUninstallKey)) {
    auto value = key->stringValue(std::string_view("UninstallString"));
    if (value && !value->empty() && value->size() <= kLongestRegistryText) uninstall = *value;
  }
  if (uninstall) {
    // The added " /a" becomes the last argument: an entry ending in -x starts the uninstaller with
    // -x and /a. Status stays at 22 "Agent uninstalling" until the second export runs.
    progress.show("Uninstalling the Corvex...");
    (void)runAndWait(*uninstall + " /a", kPackageWaitMs);
    progress.close();
    return 0;
  }
  progress.show(kNoPackage);
  // Keeps the message on screen for two seconds, as no further step would hold it there; the pause
  // also happens in silent mode.
  platform::clock().sleepFor(std::chrono::milliseconds(2000));
  progress.close();
  if (folder) {
    (void)platform::ini::writeString(*folder / "AqvtPtwv.ini", "WEB_SERVER",
                                     std::string_view("LAST_SELECT"), std::string_view("0"));
  }
  (void)writeStatus(22, kNoPackage);
  // Same result as with a package, so only the status text tells the host that none was found.
  return 0;
}

}  // namespace

extern "C" {

VG_EXPORT int UninstInitialize(const void* parent) { return removeProduct(parent); }

VG_EXPORT int UninstUnInitialize() {
  // The write comes first in the condition, so it is attempted in silent mode as well; only the
  // box depends on the mode.
  if (!writeStatus(998, "Uninstall success") && !entuninst::processIsSilent()) {
    (void)platform::userPrompter().messageBox(nullptr, "Write Reg Key error", "",
                                              platform::PromptIcon::None,
                                              platform::PromptButtons::Ok);
  }
  return 0;
}

}  // extern "C"

}  // namespace vg::mgmt
