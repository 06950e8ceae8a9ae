// The working copy: the hand-over from the launcher, the checks before a removal, the
// confirmation and the progress dialog.
#include <string>

#include "platform/core/clock.h"
#include "platform/os/paths.h"
#include "platform/registry/registry.h"
#include "platform/sync/named_objects.h"
#include "uninst/command_line.h"
#include "uninst/debug_output.h"
#include "uninst/prompts.h"
#include "uninst/removal_sequence.h"
#include "uninst/removal_steps.h"
#include "uninst/removal_ui.h"
#include "uninst/resource_ids.h"
#include "uninst/resource_texts.h"
#include "uninst/uninstall_mode.h"
#include "uninst/uninstall_state.h"
#include "uninst/uninstaller.h"

namespace vg::uninst {
namespace {

// The upper limit of the wait for the launcher. When it runs out, the removal goes on without the
// pause below.
constexpr DWORD kLauncherEndWaitMs = 5000;
// Added only once the wait saw the launcher let go of the mutex, so the hand-over takes about 7
// seconds at most.
constexpr DWORD kAfterLauncherMs = 2000;

// A console window titled as text 43, or as text 34 with its last digit 0 to 9, then the same
// with its third character from the end set to "5".
bool consoleWindowOpen(const ResourceTexts& texts, const UninstallServices& services) {
  const std::string other = texts.text(kStrConsoleOtherTitle);
  std::string title = texts.text(kStrConsoleTitle);
  // A shorter title has no third character from the end to replace, so only the other title is
  // looked for, and an empty one is not asked about.
  if (title.size() < 3) return !other.empty() && services.windowTitled(other);
  for (int run = 0; run < 2; ++run) {
    // With a title text ending in "4.0", the first run tries "4.0" to "4.9" and the second "5.0"
    // to "5.9".
    if (run == 1) title[title.size() - 3] = '5';
    for (char digit = '0'; digit <= '9'; ++digit) {
      title.back() = digit;
      if (services.windowTitled(title) || (!other.empty() && services.windowTitled(other)))
        return true;
    }
  }
  return false;
}

// The scan servers the information server still holds: the subkeys of its domains.
DWORD serversLeft() {
  auto store = platform::RegistryKey::open(platform::RootKey::LocalMachine,
                                           std::string(kHomeKey) + "\\InformationServer");
  if (!store) return 0;
  DWORD count = 0;
  for (DWORD index = 0;; ++index) {
    auto name = store->subkeyName(index);
    if (!name) break;
    auto domain = store->openSubkey(std::u16string_view(*name));
    if (!domain) continue;
    if (auto info = domain->queryInfo()) count += info->subkeys;
  }
  return count;
}

// Only whether the key opens counts; none of its values is read.
bool agentManagesProduct() {
  return platform::RegistryKey::open(platform::RootKey::LocalMachine,
                                     std::string_view(kAgentProductKey))
      .ok();
}

}  // namespace

UninstallEnd RunRemoval(std::span<const std::string> arguments, const ResourceTexts& texts,
                        const UninstallServices& services) {
  // The signal is given before the arguments are parsed, so it is sent even when they are refused
  // afterwards. Without the event the run simply continues.
  auto started = platform::NamedEvent::create(kSecondEventName, platform::ResetMode::Auto, true);
  if (started) (void)started->set();
  // The start-up holds the mutex's handle; this wait ends when the launcher ended.
  if (auto launcher = platform::NamedMutex::open(kFirstMutexName)) {
    const DWORD waited = platform::waitOne(*launcher, kLauncherEndWaitMs);
    // An abandoned mutex means its owner ended without releasing it, which counts as the
    // launcher's end just as a release does.
    if (waited == platform::kWaitObject0 || waited == platform::kWaitAbandoned0)
      platform::clock().sleepFor(platform::Millis(kAfterLauncherMs));
  }

  const auto parsed = parseWorkingCopyArguments(arguments);
  if (!parsed) return UninstallEnd::TooFewArguments;
  for (std::size_t i = 0; i < arguments.size(); ++i)
    debugOutput("VGUninst:argv[%d]=%s\n", static_cast<int>(i + 1), arguments[i]);
  const bool silent = parsed->silent;
  const auto mode = modeFromWord(parsed->modeWord);
  if (!mode) return UninstallEnd::Refused;

  // Tests the word "ADMIN", so "ALL" does not look for console windows. A silent run takes the
  // same exits as an interactive one, just without the boxes.
  if (parsed->modeWord == "ADMIN" && consoleWindowOpen(texts, services)) {
    if (!silent)
      (void)services.prompts().messageBox(texts.text(kStrConsoleRunning), {}, BoxIcon::Error,
                                          BoxButtons::Ok);
    return UninstallEnd::Refused;
  }
  // The whole mode is compared, so ALL skips both checks. The servers are counted first: if both
  // conditions hold, the result is ServersLeft.
  if (mode->mode == kModeInformationServer) {
    if (serversLeft() > 0) {
      if (!silent)
        (void)services.prompts().messageBox(texts.text(kStrServersLeft), {}, BoxIcon::Error,
                                            BoxButtons::Ok);
      return UninstallEnd::ServersLeft;
    }
    if (agentManagesProduct()) {
      if (!silent)
        (void)services.prompts().messageBox(texts.text(kStrAgentManages), {}, BoxIcon::Error,
                                            BoxButtons::Ok);
      return UninstallEnd::AgentManages;
    }
  }
  // The last point where the user can stop: removal steps are created only after it. Any answer
  // but Yes declines. A silent run takes the call itself as consent.
  if (!silent) {
    services.prompts().beep();
    const std::string subject = texts.text(mode->subjectTextId);
    if (services.prompts().messageBox(texts.format(kStrConfirmText, subject, subject),
                                      texts.text(kStrConfirmCaption), BoxIcon::Question,
                                      BoxButtons::YesNo) != kAnswerYes)
      return UninstallEnd::Declined;
    // This notice has only an OK button and its answer is ignored, so it cannot stop the removal.
    if (mode->mode == kModeConsole)
      (void)services.prompts().messageBox(texts.text(kStrConsoleNotice),
                                          texts.text(kStrConsoleNoticeCaption),
                                          BoxIcon::Information, BoxButtons::Ok);
  }

  // The sequence works on this object, and the result is read from its `success` after the
  // sequence ended, so the state must outlive it.
  UninstallState state = makeUninstallState(mode->mode, silent, parsed->installFolder);
  auto steps = services.steps();
  if (silent) {
    // The dialog shows nothing: the sequence runs at once and the process ends inside it.
    SilentRemovalUi ui;
    RemovalSequence sequence(state, ui, *steps, texts);
    (void)sequence.UninstallProc();
    // The outcome comes from the shared state, not from what UninstallProc returns.
    return state.success != 0 ? UninstallEnd::Done : UninstallEnd::RemovalFailed;
  }
  // The constructor needs an interface object even though the dialog shows the progress here.
  SilentRemovalUi unused;
  RemovalSequence sequence(state, unused, *steps, texts);
  // Returns only when the user closed the dialog; `success` must not be read before that.
  services.runDialog(sequence);
  return state.success != 0 ? UninstallEnd::Done : UninstallEnd::RemovalFailed;
}

}  // namespace vg::uninst
