// The console's start-up and exit steps.
#include "console/app/admin_app.h"

#include "console/tasks/existing_task_view.h"
#include "console/tasks/new_task_view.h"

#include <QApplication>
#include <QDialog>
#include <QPainter>
#include <QScreen>
#include <QSplashScreen>
#include <QTimer>

#include <cstring>

#include "console/alerts/channel_dialogs.h"
#include "console/app/about_dialog.h"
#include "console/app/channel_ui.h"
#include "console/app/connected_consoles.h"
#include "console/app/console_icons.h"
#include "console/app/crash_filter.h"
#include "console/app/main_window.h"
#include "console/app/notice_dialog.h"
#include "console/app/product_version.h"
#include "console/app/server_select_dialog.h"
#include "console/app/single_instance.h"
#include "console/bus/console_messages.h"
#include "console/bus/message_bus.h"
#include "console/channel/command_channel.h"
#include "console/channel/send_socket.h"
#include "console/datetime/date_time.h"
#include "console/events/event_router.h"
#include "console/logon/logon_dialog.h"
#include "console/logon/logon_presenter.h"
#include "console/logon/relogon.h"
#include "console/messages/help_topic.h"
#include "console/messages/user_prompts.h"
#include "console/resources/resource_library.h"
#include "console/resources/resource_strings.h"
#include "console/state/profile.h"
#include "console/tasks/infection_detail_dialog.h"
#include "console/tasks/scan_result_view.h"
#include "console/text/console_trace.h"
#include "console/tree/channel_browse_list.h"
#include "console/tree/service_account.h"
#include "nodelink/node_link.h"
#include "platform/os/paths.h"
#include "platform/os/system_info.h"

namespace vg::console {
namespace {

// The text of the advice that InitInstance() shows once for each profile.
constexpr UINT kStrUpdateAdvice = 3577;
constexpr int kSplashMs = 1500;
constexpr DWORD kUnregisterTimeOutMs = 60000;
constexpr char kNoPasswordNeed[] = "-nopasswordneed";
// Suppresses the splash screen, but only when it is the sole argument.
constexpr DWORD kCallbackDrainMs = 10000;

// Draws the splash picture in code, so no image file is needed. The gradient has to cover the
// whole area, since a new pixmap starts with undefined contents. The text begins at x = 104: 24
// margin, 64 icon and 16 gap.
QPixmap splashPicture() {
  QPixmap picture(420, 200);
  QPainter painter(&picture);
  QLinearGradient gradient(0, 0, 420, 200);
  gradient.setColorAt(0.0, QColor(0x0B, 0x3D, 0x91));
  gradient.setColorAt(1.0, QColor(0x4F, 0x9D, 0xDE));
  painter.fillRect(picture.rect(), gradient);
  painter.drawPixmap(24, 24, consoleIcon(64).pixmap(64, 64));
  painter.setPen(Qt::white);
  QFont font = painter.font();
  font.setPixelSize(26);
  font.setBold(true);
  painter.setFont(font);
  painter.drawText(QRect(104, 30, 300, 60), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("Vigilor"));
  return picture;
}

}  // namespace

// Installs the process-wide services that the rest of the console reaches through static
// accessors: bus, state, prompts and dialog hooks. Hooks that are already present are left alone,
// and the m_own flags record which ones were set here, so that the destructor removes no others.
AdminApp::AdminApp(QApplication& application, Options options)
    : m_application(application), m_options(std::move(options)) {
  m_bus = std::make_unique<MessageBus>();
  MessageBus::setInstance(m_bus.get());
  ConsoleState::setInstance(&m_state);
  // Prompts passed in by the caller are borrowed and must outlive this object; otherwise the
  // application creates and owns its own.
  if (m_options.prompts) {
    m_prompts = m_options.prompts;
  } else {
    m_ownPrompts = std::make_unique<WidgetPrompts>();
    m_prompts = m_ownPrompts.get();
  }
  UserPrompts::setCurrent(m_prompts);
  // Hooks a caller installed (a test's) stay.
  if (!ScanDialogHooks::installed()) ScanDialogHooks::setCurrent(&m_dialogs);
  if (LogFolderBrowser::current() == nullptr) LogFolderBrowser::setCurrent(&m_logFolderBrowser);
  if (!hasTakeActionHook()) {
    installInfectionDetailHook();
    m_ownTakeAction = true;
  }
  if (auto& channel = ChannelDialogServices::current(); !channel.browseList) {
    channel.browseList = makeChannelBrowseList;
    m_ownBrowseList = true;
  }
  if (auto& channel = ChannelDialogServices::current(); !channel.ensureImpersonateUser) {
    // The length is bounded by the array size, because a name that fills the whole field has no
    // terminating zero.
    channel.ensureImpersonateUser = [](QWidget* parent, const nodelink::structServerName& server) {
      const QString name = QString::fromLocal8Bit(
          server.szServerName, static_cast<qsizetype>(::strnlen(server.szServerName,
                                                                sizeof server.szServerName)));
      return EnsureImpersonateUser(&server, name, parent);
    };
    m_ownAccountCheck = true;
  }
}

// Exits first, while the hooks and instances are still in place, and then withdraws the static
// pointers to members that are about to be destroyed. Each is cleared only if it is still the one
// set here, so a replacement installed meanwhile survives.
AdminApp::~AdminApp() {
  (void)ExitInstance();
  if (UserPrompts* current = &UserPrompts::current(); current == m_prompts)
    UserPrompts::setCurrent(nullptr);
  if (&ScanDialogHooks::current() == &m_dialogs) ScanDialogHooks::setCurrent(nullptr);
  if (LogFolderBrowser::current() == &m_logFolderBrowser) LogFolderBrowser::setCurrent(nullptr);
  if (m_ownTakeAction) setTakeActionHook({});
  if (m_ownBrowseList) ChannelDialogServices::current().browseList = nullptr;
  if (m_ownAccountCheck) ChannelDialogServices::current().ensureImpersonateUser = nullptr;
  if (MessageBus::instance() == m_bus.get()) MessageBus::setInstance(nullptr);
  if (ConsoleState::instance() == &m_state) ConsoleState::setInstance(nullptr);
}

// Runs before anything that needs a resource string. The failure message is a built-in constant
// because the library with the texts is the very thing that could not be loaded.
bool AdminApp::loadResourceLibrary() {
  m_resources = ResourceLibrary::load(m_state.strProgramFolder, m_options.locale);
  if (!m_resources) {
    (void)m_prompts->messageBox(QString::fromLatin1(kNoResourceLibraryMessage), {}, BoxIcon::Error,
                                BoxButtons::Ok);
    return false;
  }
  m_application.setApplicationDisplayName(resString(kStrAppTitle));
  return true;
}

// Brings the console up in dependency order: resources, single instance, profile, channel and
// listener, logon, main window. False means that the program should not go on. Whatever was
// created by then is not undone here but in ExitInstance(), which the destructor also calls.
bool AdminApp::InitInstance() {
  // Sockets and the platform need no start-up here.
  m_state.strProgramFolder =
      m_options.programFolder.empty() ? platform::executableDir() : m_options.programFolder;
  if (!loadResourceLibrary()) return false;

  const auto instanceFolder =
      m_options.instanceFolder.empty() ? SingleInstance::defaultFolder() : m_options.instanceFolder;
  // Handles a request from another instance by posting a message to the main window. The window is
  // looked up at the time of the request, so one that arrives before the window exists is answered
  // with false.
  m_singleInstance =
      std::make_unique<SingleInstance>(instanceFolder, [this](InstanceRequest request) {
        const Endpoint window = m_mainWindow ? m_mainWindow->endpoint() : kNoEndpoint;
        const UINT message =
            request == InstanceRequest::Show ? WM_SHOW_CONSOLE : WM_CONSOLE_SHUTDOWN;
        return window != kNoEndpoint && m_bus->post(window, Message(message, 0, 0));
      });
  if (!m_singleInstance->PreventSecondInstance()) return false;

  DUDU_VerifyProduceVersion();

  auto profile = m_options.profileFile;
  if (profile.empty()) {
    (void)platform::ensureDirectory(platform::configDir());
    profile = platform::configDir() / kAdminIniName;
  }
  // Must precede every getProfileInt() and getProfileString() call below, as they read from this
  // file.
  setProfileFile(profile);
  setHelpFile(QString::fromStdString(
      (m_state.strProgramFolder / m_resources->helpFileName().toStdString()).string()));

  m_state.strComputerName = platform::computerName().valueOr(std::string());
  TracePrintf("*****===> This is a Management Console: [%s]\n\n", m_state.strComputerName.c_str());

  TracePrintf("time zone before: bias %d", consoleBias());
  RefreshTimeZone();
  TracePrintf("time zone after: bias %d", consoleBias());

  // Two conditions must hold: the caller's option is set and Drwtsn32 is 0 or absent. Any other
  // value in the profile leaves the crash filter out.
  if (m_options.crashFilter && getProfileInt(kAdminServerSection, "Drwtsn32", 0) == 0)
    installCrashFilter();

  // The channel and the routing exist before anything can push or ask.
  m_channelUi = std::make_unique<WidgetChannelUi>();
  m_channel = std::make_unique<CommandChannel>(m_state, m_channelUi.get());
  CommandChannel::setInstance(m_channel.get());
  // The beep is queued to the application object and therefore runs on its thread, whichever
  // thread the router calls from, and without making the router wait.
  m_router = std::make_unique<EventRouter>(m_state, *m_bus, [] {
    QMetaObject::invokeMethod(
        qApp, [] { QApplication::beep(); }, Qt::QueuedConnection);
  });
  EventRouter::setInstance(m_router.get());
  if (DUDU_CreateListenThread(ConsoleEventCallback) == 0) return false;
  // Tells ExitInstance() that there is a listener to stop; after a failed start there is none.
  m_listening = true;

  m_showSplash =
      !(m_options.arguments.size() == 1 && m_options.arguments.front() == kNoPasswordNeed);

  // The runner captures this object, so ExitInstance() has to clear it before the object goes
  // away. It is set before FindAgent(), whose search may call for a logon.
  setLogonDialogRunner([this](const InformationServer& server) {
    LogonPresenter presenter(m_state, server, *m_prompts);
    LogonDialog dialog(presenter, QApplication::activeWindow());
    return dialog.exec() == QDialog::Accepted ? IDOK : IDCANCEL;
  });
  setNoticeRunner([](const QString& text, bool showCancel) {
    NoticeDialog dialog(text, true, showCancel, QApplication::activeWindow());
    const bool ok = dialog.exec() == QDialog::Accepted;
    return NoticeAnswer{ok ? IDOK : IDCANCEL, dialog.dontShowAgain()};
  });
  AgentFinderServices services =
      m_options.finder ? *m_options.finder : AgentFinderServices::defaults();
  // A caller may supply finder services without a selection dialog; the standard one then fills
  // the gap.
  if (!services.select) services.select = selectInformationServer;
  AgentFinder finder(m_state, *m_prompts, std::move(services));
  // Without an information server the start ends here, before any window has been created.
  if (!finder.FindAgent(true)) return false;
  TracePrintf("FindAgent Success");

  ShowConnectedConsoles(m_state, *m_prompts);
  m_listBarImages = loadListBarImages();

  if (!m_state.events.create()) return false;
  m_state.nDisplayLogLimit = getProfileInt(kAdminServerSection, "DisplayLogLimit", 10000);

  // Shown while the flag is 0 or absent, and then set to 1, so later starts with the same profile
  // skip the advice.
  if (getProfileInt(kAdminServerSection, "DisplayVigilor", 0) == 0) {
    (void)m_prompts->messageBox(resString(kStrUpdateAdvice), {}, BoxIcon::Information,
                                BoxButtons::Ok);
    (void)writeProfileInt(kAdminServerSection, "DisplayVigilor", 1);
  }

  CVGExistingTask::setModifyDialogs(taskModifyDialogs(m_state));
  m_mainWindow = std::make_unique<MainWindow>(
      m_state, *m_bus, m_listBarImages,
      m_options.windowServices ? *m_options.windowServices : MainWindowServices::defaults());
  if (m_showSplash) showSplash();
  // The default of -1 stands for "no position saved" and leads to a maximized window. With
  // ADMINInitX at 100 and nothing else saved, the window opens at (100, 0) with 600 by 400.
  const int x = getProfileInt(kUiSection, "ADMINInitX", -1);
  if (x == -1) {
    // The size it comes back to when no longer maximized.
    m_mainWindow->resize(getProfileInt(kUiSection, "ADMINInitCX", 600),
                         getProfileInt(kUiSection, "ADMINInitCY", 400));
    m_mainWindow->showMaximized();
  } else {
    m_mainWindow->setGeometry(x, getProfileInt(kUiSection, "ADMINInitY", 0),
                              getProfileInt(kUiSection, "ADMINInitCX", 600),
                              getProfileInt(kUiSection, "ADMINInitCY", 400));
    m_mainWindow->show();
  }
  m_mainWindow->setWindowTitle(resString(kStrAppTitle));
  m_state.bConsoleRunning = 1;
  return true;
}

// The splash has no parent or other owner, so WA_DeleteOnClose frees it when the timer closes it
// after 1.5 seconds. As the splash is also the timer's context object, the call is dropped if the
// splash is destroyed earlier.
void AdminApp::showSplash() {
  auto* splash = new QSplashScreen(splashPicture());
  splash->setObjectName(QStringLiteral("Splash"));
  splash->setAttribute(Qt::WA_DeleteOnClose);
  splash->showMessage(QCoreApplication::translate("AdminApp", "Management Console"),
                      Qt::AlignBottom | Qt::AlignRight, Qt::white);
  splash->show();
  QTimer::singleShot(kSplashMs, splash, &QWidget::close);
}

// Uses the program folder that InitInstance() has set, not the help file registered there.
void AdminApp::OnTipOfTheDay() {
  const auto tips = m_state.strProgramFolder / "TIPSOFTHEDAY.CHM";
  openHelpFile(QString::fromStdString(tips.string()), 0);
}

void AdminApp::OnAppAbout() {
  AboutDialog dialog(m_mainWindow.get());
  dialog.exec();
}

// Takes everything down in an order that lets no late callback meet a destroyed object, and passes
// the exit code through unchanged. It also copes with a start that failed halfway, since the
// pointers may still be null.
int AdminApp::ExitInstance(int code) {
  // The destructor calls this as well, so a second call must do nothing; otherwise the console
  // would be shut down twice.
  if (m_exited) return code;
  m_exited = true;
  m_state.bConsoleRunning = 0;
  // Nothing reaches the routing from here on. A callback may be sending to the UI right now:
  // serve it until every callback has left, before the listener's stop waits for its request
  // threads (the other order would wait for ever).
  EventRouter::setInstance(nullptr);
  (void)m_bus->waitPumping([] { return EventRouter::callbacksInFlight() == 0; }, kCallbackDrainMs);
  // Runs after the wait for callbacks, which lasts at most 10 seconds, and before the window and
  // the router they use are destroyed.
  if (m_listening) (void)DUDU_StopListenThread();
  m_mainWindow.reset();
  // Both runners open dialogs, and the logon runner also refers to this object, so neither may
  // stay callable after the exit.
  setLogonDialogRunner({});
  setNoticeRunner({});
  m_state.events.close();
  // The address and the socket test are taken before the socket is cleared, because the test would
  // be false afterwards and the console would never unregister.
  const InformationServer server = m_state.server();
  const bool registered = m_state.mainSocket() != nullptr;
  m_state.setMainSocket(nullptr);
  // Only a console that had a main socket unregisters. The request goes by address and port rather
  // than over that socket and can delay the exit by up to 60 seconds.
  if (registered) {
    // Best effort: the answer is not looked at.
    (void)DUDU_UnRegisterConsole(server.strISAddress.c_str(), static_cast<int>(server.nISPort),
                                 kUnregisterTimeOutMs);
  }
  if (CommandChannel::instance() == m_channel.get()) CommandChannel::setInstance(nullptr);
  // Safe to destroy only now: its instance pointer was withdrawn at the start and the listener
  // that fed it has stopped.
  m_router.reset();
  m_singleInstance.reset();
  m_resources.reset();
  // Closed after the window, the router and the single-instance handler, all of which were given
  // the bus or post to it.
  m_bus->close();
  TracePrintf("CAdminApp::ExitInstance() ==> leave");
  return code;
}

}  // namespace vg::console
