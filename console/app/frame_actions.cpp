// The main window's outside actions: the virus encyclopedia in the web browser, the feature
// request mail, choosing another information server, the refresh period and the deploy log.
#include <QApplication>
#include <QDialog>
#include <QPushButton>

#include <cstdlib>

#include "console/app/connected_consoles.h"
#include "console/app/main_window.h"
#include "console/app/server_select_dialog.h"
#include "console/bus/console_messages.h"
#include "console/bus/message_bus.h"
#include "console/bus/ui_wait.h"
#include "console/channel/send_socket.h"
#include "console/frame/panes.h"
#include "console/logon/relogon.h"
#include "console/messages/user_prompts.h"
#include "console/resources/resource_strings.h"
#include "console/state/profile.h"
#include "console/tasks/log_view.h"
#include "console/tasks/mail_dialogs.h"
#include "console/tasks/scan_now_view.h"
#include "console/tasks/table_print.h"
#include "console/text/console_trace.h"
#include "console/tree/refresh_frequency_dialog.h"
#include "console/tree/server_tree_view.h"
#include "nodelink/node_link.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/module.h"
#include "platform/os/process.h"
#include "platform/registry/registry.h"
#include "platform/service/command_line.h"

namespace vg::console {
namespace {

// Carries out the main window commands that reach beyond the window: starting a browser, sending
// mail, moving to another information server, and changing the refresh period or showing the
// deploy log. The dialogs and the mail call come from MainWindowServices, whose functions may be
// unset, so the handlers test them before use. Changing server is the longest path: the new server
// must be found, connected and logged on to before the shared state is touched.
constexpr UINT kStrNoBrowser = 3285;
constexpr UINT kStrFeatureAddress = 3427;
constexpr UINT kStrScanRunning = 3403;
constexpr char kBrowserKey[] = "htmlfile\\shell\\open\\command\\";
constexpr char kDefaultEncyclopedia[] =
    "https://www.example.invalid/vinfo/virusencyclo/default.asp";
constexpr DWORD kSearchTimeOutMs = 5000;
constexpr int kConnectTimeOutMs = 180000;
constexpr DWORD kUnregisterTimeOutMs = 60000;
constexpr std::size_t kBrowserValueBytes = 300;
constexpr WPARAM kTreeCommandDeployLog = 44;

// The feature-request dialog: SMTP server, sender and comment, all required.
std::optional<MainWindowServices::MailRequest> runFeatureRequestDialog() {
  // The active window becomes the parent, since this free function has no window of its own to
  // pass.
  CSendEMailDlg dialog(QApplication::activeWindow());
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return MainWindowServices::MailRequest{
      dialog.server().toStdString(), dialog.sender().toStdString(), dialog.comment().toStdString()};
}

}  // namespace

MainWindowServices MainWindowServices::defaults() {
  MainWindowServices services;
  services.sendMail = sendMailText;
  services.askFeatureRequest = runFeatureRequestDialog;
  services.pickInformationServer = selectInformationServer;
  services.scanNowRunning = [] { return IsScanNowRunning(); };
  // _Exit ends the process at once, without running atexit handlers or static destructors.
  services.endProcess = [] { std::_Exit(0); };
  return services;
}

// Joins the registered browser command and the encyclopedia address into one line, then splits it
// into a program and its arguments. With a command of "browser -new", the program is "browser" and
// the arguments are "-new" and the address. A missing command is reported to the user, but a
// failed start is only traced.
void MainWindow::OnVirusEncyclopedia() {
  std::string command;
  if (auto key = platform::RegistryKey::open(platform::RootKey::ClassesRoot,
                                             std::string_view(kBrowserKey))) {
    // Only the first 300 bytes of the registered command are used.
    if (auto value = key->stringValue(std::string_view()))
      command = value->substr(0, kBrowserValueBytes);
  }
  if (command.empty()) {
    (void)UserPrompts::current().messageBox(resString(kStrNoBrowser), {}, BoxIcon::Error,
                                            BoxButtons::Ok);
    return;
  }
  command +=
      " " + getProfileString(kAdminServerSection, "NorvaleVirusEncyclopedia", kDefaultEncyclopedia);
  // The browser's command line is the one registered for it; no shell runs it.
  const auto words = platform::detail::splitCommandLine(platform::toUtf16(command));
  if (words.empty()) return;
  platform::StartOptions options;
  options.workingDirectory = m_state.strProgramFolder;
  auto started = platform::Process::start(
      words.front(), std::vector<std::string>(words.begin() + 1, words.end()), options);
  if (!started) TracePrintf("RunProgram failed: %u", started.code());
}

// Cancelling the dialog ends the command silently. The recipient is the profile's ProductManager,
// or the resource string when that is empty.
void MainWindow::OnSendFeatureRequest() {
  if (!m_services.askFeatureRequest) return;
  const auto request = m_services.askFeatureRequest();
  if (!request) return;
  std::string to = getProfileString(kAdminServerSection, "ProductManager");
  if (to.empty()) to = resString(kStrFeatureAddress).toStdString();
  // Zero means sent; a missing mail function counts as 1, so the user sees the same failure box as
  // for a failed send.
  const DWORD result = m_services.sendMail
                           ? m_services.sendMail(request->server, "Send Feature Request",
                                                 request->sender, to, request->comment)
                           : 1;
  if (result != 0)
    (void)UserPrompts::current().messageBox(resString(kStrFailedToComplete), {}, BoxIcon::Error,
                                            BoxButtons::Ok);
}

void MainWindow::onSelectInformationServer() {
  // A running scan blocks the change before the selection dialog is even shown.
  if (m_services.scanNowRunning && m_services.scanNowRunning()) {
    (void)UserPrompts::current().messageBox(resString(kStrScanRunning), {}, BoxIcon::Error,
                                            BoxButtons::Ok);
    return;
  }
  if (!m_services.pickInformationServer) return;
  // The result can be dropped because switchInformationServer shows its own box when the search or
  // connection fails.
  if (const auto chosen = m_services.pickInformationServer())
    (void)switchInformationServer(*chosen);
}

// Returns true only after the state has moved to the new server. Until the logon succeeds,
// everything lives in local variables, so each early return leaves the current server and its
// connection in use.
bool MainWindow::switchInformationServer(const InformationServer& chosen) {
  const QString name = QString::fromStdString(chosen.strISName);
  auto fail = [&] {
    (void)UserPrompts::current().messageBox(resFormat(kStrFailedToConnectServer, name), {},
                                            BoxIcon::Error, BoxButtons::Ok);
    return false;
  };
  InformationServer target = chosen;
  DWORD port = target.nISPort;
  // The search and the connection wait on the network: the window keeps painting meanwhile.
  if (!callKeepingUiAlive([&] {
        return DUDU_SearchForAgentByName(target.strISAddress.c_str(), &port, kSearchTimeOutMs) != 0;
      }))
    return fail();
  // The port that answered replaces the one in the chosen record, so the state later stores the
  // port really connected to.
  target.nISPort = port;
  auto socket = std::make_shared<CSendSocket>();
  if (!callKeepingUiAlive([&] {
        return socket->Initial(target.strISAddress, static_cast<int>(port), kConnectTimeOutMs) == 0;
      }))
    return fail();
  // A result of 1 is IDOK. Any other result ends the change without a further message from here.
  if (RelogonConsole(target.strISName, target.strISAddress, port) != 1) return false;
  // A copy is kept because the old address and port are needed to unregister, and the comparison
  // decides whether to do so. Choosing the same address again skips the unregistering, which would
  // otherwise target the server just logged on to. The unregister result is ignored, so an old
  // server that no longer answers cannot stop the change.
  const InformationServer old = m_state.server();
  if (target.strISAddress != old.strISAddress)
    (void)DUDU_UnRegisterConsole(old.strISAddress.c_str(), static_cast<int>(old.nISPort),
                                 kUnregisterTimeOutMs);
  m_state.switchServer(target, socket);
  // Has to follow switchServer, since the question about other consoles is asked on behalf of the
  // state's current server.
  ShowConnectedConsoles(m_state, UserPrompts::current());
  UpdateConnectingConsoleMenu();
  postTreeCommand(kTreeReconnect);
  return true;
}

// The dialog opens with the saved period, or 5 if the profile has none. Cancel leaves both the
// profile and the timer alone; otherwise the new period is saved before the timer is started.
void MainWindow::onTreeRefreshFrequency() {
  CVGRefreshTreeDlg dialog(getProfileInt(kAdminServerSection, "VigilorRefreshPeriod", 5), this);
  if (dialog.exec() != QDialog::Accepted) return;
  (void)writeProfileInt(kAdminServerSection, "VigilorRefreshPeriod", dialog.minutes());
  StartRefreshTimer();
}

void MainWindow::onViewDeployLog() {
  // The preset is applied before the tree command is posted and the view shown. The cast gives
  // null when the pane has no log view of this type, and then only the preset is skipped.
  if (auto* log = qobject_cast<CVGViewLog*>(m_rightPane->view(kViewLog))) log->presetDeployLog();
  postTreeCommand(kTreeCommandDeployLog);
  (void)ShowListView(kViewLog, 4);
}

}  // namespace vg::console
