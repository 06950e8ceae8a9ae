// The update view: component rows, Download Now and Deploy Now with their workers, and the
// deploy option dialog.
#include "console/update/update_view.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>
#include <thread>

#include "common/home_key_path.h"
#include "console/bus/console_messages.h"
#include "console/bus/message_bus.h"
#include "console/channel/command_channel.h"
#include "console/datetime/date_time.h"
#include "console/frame/worker_registry.h"
#include "console/messages/command_errors.h"
#include "console/messages/help_topic.h"
#include "console/messages/user_prompts.h"
#include "console/resources/resource_strings.h"
#include "console/resources/update_view_strings.h"
#include "console/settings/controls.h"
#include "console/state/console_state.h"
#include "console/state/profile.h"
#include "console/tasks/reader_socket.h"
#include "console/tasks/scan_now_view.h"
#include "console/text/console_trace.h"
#include "console/update/download_option_sheet.h"
#include "console/update/update_status_dialogs.h"
#include "console/update/update_replies.h"
#include "console/update/update_tree_dialog.h"
#include "platform/registry/registry.h"
#include "platform/sync/named_objects.h"
#include "protocol/is_commands.h"

namespace vg::console {
namespace {

namespace cmd = protocol;

// Shows the component versions of the information server and starts downloads and deploys, each on
// a detached worker thread with its own socket. A worker gets copies of the address, the time-out
// and its run number and does not touch the view; it posts WM_DOWNLOAD_DONE or WM_DEPLOY_DONE to
// the view's endpoint. handle() accepts such a message only if its number is that of the current
// run, then drops the status dialog. The free functions prepare what the workers and the table
// need: time-outs, request fields, rows and the text of failed servers.
constexpr int kList = 1345, kDownloadNow = 1017, kDownloadConfigure = 1018, kDeployNow = 1016;
constexpr int kDeployConfigure = 1020, kHelp = 1053;
constexpr int kHelpUpdate = 36;
// These control numbers are also the result codes of CDlgDeployConfig, so they must stay different
// from IDCANCEL and from the codes QDialog uses itself.
constexpr int kExistingTask = 1291, kNewTask = 1290;
constexpr int kViewNewTask = 0, kViewExistingTask = 1;
constexpr DWORD kMinuteMs = 60000;

// The names of "a, b" joined with ", ".
void appendName(QString& list, const QString& name) {
  if (!list.isEmpty()) list += QStringLiteral(", ");
  list += name;
}

// The failed entries of a deploy or rollback reply: "name(text), ..." and a trace line each.
QString failedServers(const std::vector<protocol::UpdateTargetResult>& replies, bool trace) {
  QString list;
  const auto outcomes = targetOutcomes(std::as_bytes(std::span(replies)),
                                       static_cast<DWORD>(replies.size()));
  for (const TargetOutcome& outcome : outcomes) {
    // Result 0 is success, so an empty list means that no reply reported a failure.
    if (outcome.result == 0) continue;
    const QString name = QString::fromLatin1(outcome.server.c_str());
    QString text;
    FormatPatchWaveError(static_cast<DWORD>(outcome.result), text, true);
    appendName(list, name);
    // The text follows the name with no separator added here, so the parentheses have to come from
    // FormatPatchWaveError.
    list += text;
    if (trace) {
      TracePrintf("Update failed: Server=%s, Error=%d, Msg=%s", outcome.server,
                  static_cast<int>(outcome.result), text.toStdString());
    }
  }
  return list;
}

}  // namespace

DWORD clampTimeOutMinutes(DWORD minutes, DWORD floor, DWORD ceiling, DWORD fallback) {
  // Zero stands for "not set" and has to be tested first, or it would be raised to the floor. With
  // floor 10, ceiling 180 and fallback 60: 0 gives 60, 5 gives 10, 45 stays 45 and 200 gives 180.
  if (minutes == 0) return fallback;
  if (minutes < floor) return floor;
  if (minutes > ceiling) return ceiling;
  return minutes;
}

DWORD readDownloadTimeOutMs() {
  // A negative setting turns into a very large DWORD in the cast and so ends at the ceiling.
  const auto minutes = static_cast<DWORD>(getProfileInt("ADMINServer", "DownloadTimedOut", 0));
  // At most 180 * 60000 = 10800000 ms, which still fits the int that ReaderSocket::Initial is
  // given.
  return clampTimeOutMinutes(minutes, 10, 180, 60) * kMinuteMs;
}

DWORD readDeployTimeOutMs() {
  const auto minutes = static_cast<DWORD>(getProfileInt("ADMINServer", "DeployTimedOut", 0));
  // An unset value gives 10 minutes, 600000 ms; the ceiling gives 7200000 ms, again within an int.
  return clampTimeOutMinutes(minutes, 3, 120, 10) * kMinuteMs;
}

// showRows reads ten rows without asking for the size, so both paths here have to supply at least
// ten.
std::vector<ComponentRow> componentRows(const protocol::ISComponentInfo* info) {
  const QString none = resString(kStrNotAvailable);
  std::vector<ComponentRow> rows;
  if (info == nullptr) return std::vector<ComponentRow>(10, ComponentRow{none, none});
  for (const ComponentField& field : componentFields(std::as_bytes(std::span(info, 1)))) {
    // Without a version the date is dropped as well, even if the record has a time.
    if (field.version.empty()) {
      rows.push_back({none, none});
      continue;
    }
    std::string date;
    // Time 0 means no date: the version is still shown, with the "not available" text beside it.
    if (field.time != 0) FormatLocalDate(field.time, date);
    rows.push_back({QString::fromLatin1(field.version.c_str()),
                    field.time == 0 ? none : QString::fromStdString(date)});
  }
  return rows;
}

// Falls back to 1 when either the key or the value is missing; a stored value is returned as it
// is.
DWORD updateLanguage() {
  auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, common::kHomeKeyPath);
  if (!key) return 1;
  auto value = key->dwordValue(std::string_view("XwLanguage"));
  return value ? *value : 1;
}

// Completes a request whose Source was already filled by the server's answer to
// CMD_PTWV_GET_SERVER. Only the two flags of Source are cleared and its other fields are kept, so
// this has to run after that command and not before.
void fillDuplicateRequest(protocol::PtWvDuplicateRequest& request,
                          const protocol::PtWvOption& option) {
  request.Source.bUnc = 0;
  request.Source.bUnc2 = 0;
  std::memset(request.Reserved, 0, sizeof(request.Reserved));
  request.dwProduct = protocol::kUpdateProduct;
  request.dwLanguage = updateLanguage();
  request.dwVersion = protocol::kUpdateRequestVersion;
  request.dwItemCount = 1;
  // If the extra information could not be read, the option record is still zeroed and only
  // kDuplicateOptionBit is sent.
  request.dwOptions = option.SockOption | protocol::kDuplicateOptionBit;
  request.dwCleanupGroup = protocol::kCleanupGroup;
  request.dwFurtherGroup = protocol::kFurtherGroup;
}

CVGUpdate::CVGUpdate(ConsoleState& state, MessageBus& bus, Endpoint frame, QWidget* parent)
    : CFormViewEx(parent), m_state(state), m_bus(bus), m_frame(frame) {
  setObjectName(QStringLiteral("VGUpdate"));  // template 11126
  buildControls();
  // Registered after buildControls, because handle() uses the table and the buttons.
  m_endpoint = m_bus.registerWindow([this](const Message& message) { return handle(message); });
  // The time-outs are read once per view; a changed setting takes effect when the view is created
  // again.
  m_downloadTimeOutMs = readDownloadTimeOutMs();
  m_deployTimeOutMs = readDeployTimeOutMs();
}

CVGUpdate::~CVGUpdate() {
  // A worker waiting at the gate goes on; the workers reach the view only through the bus.
  (void)m_state.events.hDownloadGoEvent.set();
  delete m_downloadDialog.data();
  delete m_statusDialog.data();
  // Workers ask bus.isWindow before they post, so one that ends after this point finds no view and
  // posts nothing.
  m_bus.unregisterWindow(m_endpoint);
}

void CVGUpdate::buildControls() {
  auto* layout = new QVBoxLayout(this);
  // The ten rows are a fixed number shared with componentRows and showRows; a change has to be
  // made in all three.
  m_list = new QTableWidget(10, 3, this);
  m_list->setObjectName(QString::number(kList));
  m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_list->verticalHeader()->setVisible(false);
  m_list->setHorizontalHeaderLabels(resString(kStrComponentColumns).split(QLatin1Char(',')));
  m_list->setColumnWidth(0, 200);
  m_list->setColumnWidth(1, 100);
  m_list->horizontalHeader()->setStretchLastSection(true);
  const QStringList names = resString(kStrComponentNames).split(QLatin1Char(','));
  for (int row = 0; row < 10; ++row) {
    // QStringList::value gives an empty string past the end, so a resource with fewer than ten
    // names leaves blank cells instead of failing.
    m_list->setItem(row, 0, new QTableWidgetItem(names.value(row)));
    m_list->setItem(row, 1, new QTableWidgetItem());
    m_list->setItem(row, 2, new QTableWidgetItem());
  }
  layout->addWidget(m_list, 1);

  auto* groups = new QHBoxLayout();
  auto* download = new QGroupBox(tr("Download"), this);
  auto* downloadRow = new QHBoxLayout(download);
  m_downloadNow = makeButton(download, kDownloadNow, tr("&Download Now"));
  downloadRow->addWidget(m_downloadNow);
  downloadRow->addWidget(makeButton(download, kDownloadConfigure, tr("&Configure...")));
  groups->addWidget(download);
  auto* deploy = new QGroupBox(tr("Deploy"), this);
  auto* deployRow = new QHBoxLayout(deploy);
  m_deployNow = makeButton(deploy, kDeployNow, tr("Deploy &Now"));
  deployRow->addWidget(m_deployNow);
  deployRow->addWidget(makeButton(deploy, kDeployConfigure, tr("C&onfigure...")));
  groups->addWidget(deploy);
  layout->addLayout(groups);
  auto* bottom = new QHBoxLayout();
  bottom->addStretch(1);
  QPushButton* help = makeButton(this, kHelp, tr("&Help"));
  bottom->addWidget(help);
  layout->addLayout(bottom);

  connect(m_downloadNow, &QPushButton::clicked, this, &CVGUpdate::onDownloadNow);
  connect(m_deployNow, &QPushButton::clicked, this, &CVGUpdate::onDeployNow);
  // The two Configure buttons were not kept in variables and are found again by object name, which
  // must be the control number given to makeButton.
  connect(findChild<QPushButton*>(QString::number(kDownloadConfigure)), &QPushButton::clicked,
          this, &CVGUpdate::onDownloadOptions);
  connect(findChild<QPushButton*>(QString::number(kDeployConfigure)), &QPushButton::clicked, this,
          &CVGUpdate::onDeployOptions);
  connect(help, &QPushButton::clicked, this, [this] { ShowHelpTopic(this, kHelpUpdate); });
}

void CVGUpdate::showRows(const protocol::ISComponentInfo* info) {
  const std::vector<ComponentRow> rows = componentRows(info);
  for (int row = 0; row < 10; ++row) {
    m_list->item(row, 1)->setText(rows[static_cast<std::size_t>(row)].version);
    m_list->item(row, 2)->setText(rows[static_cast<std::size_t>(row)].date);
  }
}

// Uses a null socket and runs on the calling thread. If the request fails, the table shows "not
// available" in every row rather than keeping old versions.
void CVGUpdate::RefreshView() {
  protocol::ISComponentInfo info{};
  DWORD count = 0, result = 0;
  if (IOCommand(cmd::CMD_GET_IS_INFOEX, nullptr, 0, &count, {}, {}, {}, {&info, sizeof(info)}, {},
                &result, 1, 0, 0)) {
    // Has to come before showRows, which turns the times into date text.
    RefreshDateTimeFormat();
    showRows(&info);
  } else {
    showRows(nullptr);
  }
}

// Returns 1 for the two messages it knows, even when they belong to an old run, and 0 for others.
// The run number travels in lParam for a download but in wParam for a deploy, so sender and
// handler have to be changed together.
LRESULT CVGUpdate::handle(const Message& message) {
  if (message.id() == WM_DOWNLOAD_DONE) {
    // A late end of an earlier download leaves the running one alone.
    if (message.lParam() != m_downloadRun) return 1;
    // Clearing the number also makes a repeated message of the same run fail the test above.
    m_downloadRun = 0;
    // Deleted through the event loop, because this handler may be running while one of the
    // dialog's own calls is still on the stack.
    if (m_downloadDialog) m_downloadDialog->deleteLater();
    m_downloadDialog = nullptr;
    m_state.receivers.downloadStatusDialog = kNoEndpoint;
    RefreshView();
    m_downloadNow->setEnabled(true);
    return 1;
  }
  if (message.id() == WM_DEPLOY_DONE) {
    // A late end of an earlier run leaves the running one alone.
    if (message.wParam() != m_deployRun) return 1;
    if (m_statusDialog) {
      m_statusDialog->deleteLater();
      m_deployNow->setEnabled(true);
    }
    m_statusDialog = nullptr;
    m_deployRun = 0;
    m_state.receivers.updateStatusDialog = kNoEndpoint;
    return 1;
  }
  return 0;
}

void CVGUpdate::onDownloadNow() {
  (void)m_state.events.hDownloadGoEvent.set();
  // Shared by the dialog and the worker, since either can be gone first: the user may close the
  // view while the worker still waits for an answer.
  auto run = std::make_shared<DownloadRun>();
  run->number = static_cast<WPARAM>(++m_lastDownloadRun);
  m_downloadRun = m_lastDownloadRun;
  auto* dialog = new CDownloadStatusDlg(m_state, m_bus, m_endpoint, run, this);
  m_downloadDialog = dialog;
  dialog->show();
  m_downloadNow->setEnabled(false);

  // Address, time-out and endpoint are copied here on the UI thread so that the worker never reads
  // the view. ConsoleState and MessageBus are passed by reference and have to outlive the worker.
  const InformationServer server = m_state.server();
  const DWORD timeOut = m_downloadTimeOutMs;
  ConsoleState& state = m_state;
  MessageBus& bus = m_bus;
  const Endpoint view = m_endpoint;
  auto handle = std::make_shared<WorkerHandle>();
  // Registered before the thread starts, so a running worker is never missing from the registry.
  RegisterWorkerThread(handle);
  m_workers.push_back(handle);
  std::thread([&state, &bus, view, server, timeOut, run, handle] {
    ReaderSocket socket;
    bool reported = false, ok = false;
    // Preset so that a request that ends without a result code is reported as "not responding".
    DWORD result = kResultNotResponding;
    if (socket.Initial(server.strISAddress, static_cast<int>(server.nISPort),
                       static_cast<int>(timeOut)) == 0) {
      protocol::PtWvDuplicateRequest request{};
      DWORD count = 0, got = 0;
      // When this first request fails, `reported` stays false: the view is still told that the run
      // has ended, but no message box appears.
      if (IOCommand(cmd::CMD_PTWV_GET_SERVER, &socket, 0, &count, {}, {}, {},
                    {&request.Source, sizeof(request.Source)}, {}, &got, 1, 0, 0)) {
        protocol::PtWvOption option{};
        (void)IOCommand(cmd::CMD_PTWV_GET_DUPLICATE_EXTRA_INFO, &socket, 0, &count, {}, {}, {},
                        {&option, sizeof(option)}, {}, &got, 1, 0, 0);
        fillDuplicateRequest(request, option);
        // The size must match the 300 passed to IOCommand just below.
        std::vector<BYTE> reply(300);
        ok = IOCommand(cmd::CMD_PTWV_DUPLICATE, &socket, 0, &count,
                       {&request, sizeof(request)}, {}, {}, {reply.data(), 300}, {}, &result, 1,
                       0, 0) != 0;
        reported = true;
      }
      std::memset(&request, 0, sizeof(request));
    }
    // Set before the pulse, so that whoever the pulse wakes can already read it. The worker then
    // stops at the gate until hDownloadGoEvent is set, which onDownloadNow and the destructor both
    // do, and only afterwards tells the view.
    run->finished = true;
    (void)state.events.hDownloadDoneEvent.pulse();
    (void)platform::waitOne(state.events.hDownloadGoEvent, kInfinite);
    if (bus.isWindow(view))
      (void)bus.post(view, Message(WM_DOWNLOAD_DONE, 0, static_cast<LPARAM>(run->number)));
    socket.close();
    // The box comes after the message to the view, so the table can refresh while the box is still
    // open.
    if (reported) {
      UserPrompts& prompts = UserPrompts::current();
      // A stall outranks the result: even if the command succeeded in the end, the user gets the
      // "no response" text.
      if (run->stalled.load()) {
        (void)prompts.messageBox(resString(kStrDownloadNoResponse), QString(),
                                 BoxIcon::Information, BoxButtons::Ok);
      } else if (ok) {
        (void)prompts.messageBox(resString(kStrDownloadComplete), resString(kStrAppTitle),
                                 BoxIcon::None, BoxButtons::Ok);
      } else if (bus.isWindow(view)) {
        ReportPatchWaveError(prompts, result);
      }
    }
    // The last thing the worker does. A detached thread cannot be joined, so this flag is how
    // others learn that it is through with the state and the bus.
    handle->ended = true;
  }).detach();
}

// Ended workers stay in m_workers and are simply passed over. A worker still showing its final
// message box counts as running.
bool CVGUpdate::workersRunning() const {
  return std::any_of(m_workers.begin(), m_workers.end(),
                     [](const auto& handle) { return !handle->ended.load(); });
}

// Asks its questions in order and stops at the first refusal: a running scan, no answer about the
// components, a "No", a cancelled tree. Nothing is sent before all of them are passed.
void CVGUpdate::onDeployNow() {
  UserPrompts& prompts = UserPrompts::current();
  if (IsScanNowRunning()) {
    (void)prompts.messageBox(resString(kStrDeployScanRunning), QString(), BoxIcon::None,
                             BoxButtons::Ok);
    return;
  }
  // Only the success of the request matters here; the contents of the record are not used.
  protocol::ISComponentInfo info{};
  DWORD count = 0, result = 0;
  if (!IOCommand(cmd::CMD_GET_IS_INFOEX, nullptr, 0, &count, {}, {}, {}, {&info, sizeof(info)}, {},
                 &result, 1, 0, 0)) {
    (void)prompts.messageBox(resString(kStrNoUpdateFiles), QString(), BoxIcon::None,
                             BoxButtons::Ok);
    return;
  }
  if (prompts.messageBox(resString(kStrDeployQuestion), QString(), BoxIcon::Question,
                         BoxButtons::YesNo) != IDYES)
    return;
  CUpdateTreeDlg tree(m_state, false, this);
  if (tree.exec() != QDialog::Accepted) return;
  // The run owns its targets: a second deploy never sends or frees this one's.
  auto targets = std::make_shared<std::vector<protocol::UpdateTarget>>(tree.targets());
  // A machine chosen both as information server and as scan server counts once in the progress
  // total: five targets give 4. The request itself still carries all five.
  const int expected =
      static_cast<int>(targets->size()) - (tree.informationServerChosenTwice() ? 1 : 0);

  const WPARAM run = ++m_lastDeployRun;
  auto* dialog = new CUpdateStatusDlg(m_state, m_bus, m_endpoint, run, this);
  m_statusDialog = dialog;
  // Set before the worker starts, so that even a run that ends at once finds its number in
  // handle().
  m_deployRun = run;
  m_deployNow->setEnabled(false);
  dialog->show();
  dialog->SetTotal(expected);

  const InformationServer server = m_state.server();
  const DWORD timeOut = m_deployTimeOutMs;
  MessageBus& bus = m_bus;
  const Endpoint view = m_endpoint;
  auto handle = std::make_shared<WorkerHandle>();
  RegisterWorkerThread(handle);
  m_workers.push_back(handle);
  std::thread([&bus, view, server, timeOut, run, targets, handle] {
    ReaderSocket socket;
    if (socket.Initial(server.strISAddress, static_cast<int>(server.nISPort),
                       static_cast<int>(timeOut)) != 0) {
      // Without a connection the run is closed with no message box; the posted message is what
      // ends the status dialog.
      if (bus.isWindow(view)) (void)bus.post(view, Message(WM_DEPLOY_DONE, run, 0));
      handle->ended = true;
      return;
    }
    const auto count = static_cast<DWORD>(targets->size());
    // One slot for each target; the same count gives the sizes of both buffers in the request
    // below.
    std::vector<protocol::UpdateTargetResult> replies(count);
    DWORD replyCount = 0, result = kResultNotResponding;
    const bool ok =
        IOCommand(cmd::CMD_PTWV_DO_UPDATE, &socket, count, &replyCount,
                  {targets->data(), static_cast<DWORD>(count * sizeof(protocol::UpdateTarget))},
                  {}, {},
                  {replies.data(),
                   static_cast<DWORD>(count * sizeof(protocol::UpdateTargetResult))},
                  {}, &result, 0, 0, 1) != 0;
    // Posted before any message box, so an open box does not hold back the end of the status
    // dialog.
    if (bus.isWindow(view)) (void)bus.post(view, Message(WM_DEPLOY_DONE, run, 0));
    socket.close();
    UserPrompts& prompts = UserPrompts::current();
    if (!ok) {
      // A failure of the whole request is shown only while the view exists, whereas the list of
      // single failed servers further down is shown in either case.
      if (bus.isWindow(view)) ReportPatchWaveError(prompts, result);
    } else {
      const QString list = failedServers(replies, true);
      if (!list.isEmpty()) {
        (void)prompts.messageBox(resFormat(kStrUpdateFailedServers, list),
                                 resString(kStrAppTitle), BoxIcon::Error, BoxButtons::Ok);
      }
    }
    handle->ended = true;
  }).detach();
}

void CVGUpdate::onDownloadOptions() {
  CDlg_UpdateOption sheet(m_state, this);
  (void)sheet.exec();
}

void CVGUpdate::onDeployOptions() {
  CDlgDeployConfig dialog(this);
  // Cancel, Esc and closing the window give neither of the two codes, so nothing is posted then.
  const int chosen = dialog.exec();
  if (chosen == kExistingTask)
    (void)m_bus.post(m_frame, Message(WM_SHOW_LIST_VIEW, kViewExistingTask, 0));
  else if (chosen == kNewTask)
    (void)m_bus.post(m_frame, Message(WM_SHOW_LIST_VIEW, kViewNewTask, 0));
}

// Gives other code the same list without writing the trace lines that the deploy worker writes.
QString failedTargetList(const std::vector<protocol::UpdateTargetResult>& replies) {
  return failedServers(replies, false);
}

CDlgDeployConfig::CDlgDeployConfig(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("192"));
  setWindowTitle(tr("Deploy Option"));
  auto* layout = new QVBoxLayout(this);
  auto* text = new QLabel(
      tr("Automatically deploy the downloaded updates by configuring a scheduled task. Click "
         "Existing Task to choose a task you have created, or click New Task to create a new one."),
      this);
  text->setWordWrap(true);
  layout->addWidget(text);
  auto* row = new QHBoxLayout();
  QPushButton* existing = makeButton(this, kExistingTask, tr("&Existing task"));
  QPushButton* created = makeButton(this, kNewTask, tr("&New task"));
  QPushButton* cancel = makeButton(this, IDCANCEL, tr("&Cancel"));
  // Makes Enter choose the existing task.
  existing->setDefault(true);
  row->addWidget(existing);
  row->addWidget(created);
  row->addWidget(cancel);
  layout->addLayout(row);
  // done() closes the dialog with the control number as its result, which onDeployOptions compares
  // with the same constants.
  connect(existing, &QPushButton::clicked, this, [this] { done(kExistingTask); });
  connect(created, &QPushButton::clicked, this, [this] { done(kNewTask); });
  connect(cancel, &QPushButton::clicked, this, [this] { done(IDCANCEL); });
}

}  // namespace vg::console
