// InfoHub: the information server. Verbs: -install, -remove, -start, -stop, -restart<pid>,
// -debug (foreground until Ctrl-C); none runs the service. InfoHub --set-password stores the
// consoles' log-on password read from standard input.
#include <csignal>
#include <filesystem>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "common/crypt_text.h"
#include "infohub/data/data_manage.h"
#include "infohub/data/patch_info.h"
#include "infohub/data/patch_wave_thread.h"
#include "infohub/data/sync_task_thread.h"
#include "infohub/data/wnet_util.h"
#include "infohub/common_exports.h"
#include "infohub/hot_fix.h"
#include "infohub/product_report.h"
#include "infohub/service_shell.h"
#include "platform/core/text.h"
#include "platform/remote/remote_connections.h"

namespace {

// The password is read from standard input (never the command line, which others can see).
int SetPassword(vg::infohub::DataManage& dataMan) {
  std::string line;
  std::getline(std::cin, line);
  // getline drops only the line feed; a carriage return left from a CR LF line would otherwise
  // become part of the password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  const std::u16string plain = vg::platform::toUtf16(line);
  // The length is counted in UTF-16 units, so a character outside the basic plane counts as two.
  // End of input without a line gives an empty text and is refused here too.
  if (plain.empty() || plain.size() > 48) {
    std::fprintf(stderr, "InfoHub: the password must have 1 to 48 characters\n");
    return 2;
  }
  vg::WCHAR text[vg::common::kWideCryptTextSize] = {};
  vg::common::EncryptStringW(plain.c_str(), text);
  const vg::DWORD result = dataMan.SetAgentPassword(text);
  // Wiped before the result is examined, so the enciphered text is cleared on both paths.
  std::memset(text, 0, sizeof(text));
  if (result != 0) {
    std::fprintf(stderr, "InfoHub: cannot store the password [%u]\n", result);
    return 1;
  }
  return 0;
}

// Bundles the callbacks that the service run uses. Two of them hold dataMan by reference, so it
// must outlive the run; main keeps it on its stack until RunDebug or RunAsService has returned.
vg::infohub::StartUpHooks Hooks(vg::infohub::DataManage& dataMan) {
  vg::infohub::StartUpHooks hooks;
  hooks.importRawFile = [&dataMan](std::size_t index, const std::filesystem::path& file) {
    return dataMan.ImportRestoreFile(index, file);
  };
  hooks.garbageCollector.backupScheduleChanged = [&dataMan] {
    return dataMan.TakeBackupScheduleChanged();
  };
  // The stop event is fetched when the callback runs, not when the hooks are built.
  hooks.garbageCollector.startScheduledUpdate = [] {
    return vg::infohub::StartScheduledDuplication(vg::infohub::ServiceStopEvent());
  };
  // This hook and the next two are factories: each call makes a new thread object, passes it the
  // shared stop event and hands ownership to the caller through the base type.
  hooks.taskSync = [](std::shared_ptr<const vg::platform::StopEvent> stop) {
    return std::unique_ptr<vg::infohub::CThread>(
        std::make_unique<vg::infohub::CSyncTaskThread>(std::move(stop)));
  };
  hooks.hotFix = [](std::shared_ptr<const vg::platform::StopEvent> stop) {
    return std::unique_ptr<vg::infohub::CThread>(
        std::make_unique<vg::infohub::CHotFixThread>(std::move(stop)));
  };
  hooks.productReport = [](std::shared_ptr<const vg::platform::StopEvent> stop) {
    const std::filesystem::path home = vg::infohub::common_exports::HomeDirectory();
    return std::unique_ptr<vg::infohub::CThread>(std::make_unique<vg::infohub::CPJXThread>(
        std::move(stop), home, home / "PJX" / "PJX.ini"));
  };
  return hooks;
}

}  // namespace

int main(int argc, char** argv) {
  using vg::infohub::InfoHubVerb;
  const auto command =
      vg::infohub::ParseInfoHubCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  // Leaves before any set-up, so this verb touches neither the signals nor the data manager.
  if (command.verb == InfoHubVerb::Nothing) return 0;
  // A write to a connection the peer has closed then fails with an error instead of ending the
  // process.
  std::signal(SIGPIPE, SIG_IGN);
  // Other hosts' registries and service managers are reached over SSH.
  vg::platform::remote::installRemoteConnectors();
  vg::infohub::DataManage dataMan;
  // Declared after dataMan and therefore destroyed before it, so the installation does not outlast
  // the object.
  vg::infohub::ScopedDataMan installed(dataMan);
  vg::infohub::SmbShareConnector shares;
  dataMan.SetShareConnector(&shares);
  vg::DWORD result = 0;
  switch (command.verb) {
    // Returns its own exit codes (0, 1 or 2) directly and has printed its own message, so the
    // common failure line below is skipped.
    case InfoHubVerb::SetPassword: return SetPassword(dataMan);
    case InfoHubVerb::Install: result = vg::infohub::InstallService(); break;
    case InfoHubVerb::Remove: result = vg::infohub::RemoveService(); break;
    case InfoHubVerb::Start: result = vg::infohub::StartService(); break;
    case InfoHubVerb::Stop: result = vg::infohub::StopService(); break;
    case InfoHubVerb::Restart:
      result = vg::infohub::RestartService(command.processId, command.crashText);
      break;
    case InfoHubVerb::Debug:
      // The lock has to exist before the patch information is set up, and it goes last, after that
      // information has been cleared. The Service case keeps the same order.
      vg::infohub::InitPatchInfoLock();
      vg::infohub::InitPatchInfo();
      result = vg::infohub::RunDebug(Hooks(dataMan));
      vg::infohub::ClearPatchInfo();
      vg::infohub::DeletePatchInfoLock();
      break;
    case InfoHubVerb::Service:
      vg::infohub::InitPatchInfoLock();
      vg::infohub::InitPatchInfo();
      result = vg::infohub::RunAsService(Hooks(dataMan));
      vg::infohub::ClearPatchInfo();
      vg::infohub::DeletePatchInfoLock();
      break;
    case InfoHubVerb::Nothing: break;
  }
  // The full code is printed here; the exit status that a parent process normally sees holds only
  // its low eight bits.
  if (result != 0) std::fprintf(stderr, "InfoHub: failed [%u]\n", result);
  return static_cast<int>(result);
}
