// The existing-tasks view.
#include "console/tasks/existing_task_view.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <strings.h>

#include "console/bus/console_messages.h"
#include "console/bus/message_bus.h"
#include "console/frame/busy_count.h"
#include "console/lists/report_list.h"
#include "console/messages/command_errors.h"
#include "console/messages/confirm_dialog.h"
#include "console/messages/help_topic.h"
#include "console/messages/user_prompts.h"
#include "console/resources/resource_strings.h"
#include "console/resources/task_view_strings.h"
#include "console/settings/controls.h"
#include "console/state/console_state.h"
#include "console/tasks/task_commands.h"
#include "console/tasks/task_loader.h"
#include "console/tasks/task_rows.h"
#include "console/tasks/task_server_dialog.h"
#include "console/tasks/task_sheet.h"
#include "console/text/console_trace.h"
#include "console/tree/server_node_info.h"
#include "console/tree/tree_lookups.h"
#include "protocol/is_commands.h"

namespace vg::console {
namespace {

using namespace protocol;
using nodelink::structServerName;

// Shows the tasks in a list and runs the perform, stop, modify, remove and view actions on the
// selected rows. A TaskLoader, started at the first display, delivers its results through Sink,
// which turns them into bus messages that handle() applies to the model on the UI thread. Commands
// go out through askTaskCommand, and their results decide what the user is told. Stopping and
// viewing ask the loader for fresh states afterwards, while a modification sets the shared
// task-refresh event. On destruction the window leaves the bus before the loader is ended.
constexpr UINT WM_TASK_SERVER_AVAILABLE = 0x83A;  // data: the server record (sent)
constexpr int kHelpContext = 5;
constexpr RecordListKeys kListKeys{"ADMINServer", "TaskHeaderDisplay", "TaskHeaderWidthList",
                                   kTaskColumnCount};

std::mutex g_dialogsLock;
TaskModifyDialogs g_modifyDialogs;

// Returns a copy, so the dialogs run without the lock and a later setModifyDialogs does not affect
// a modification already under way.
TaskModifyDialogs modifyDialogs() {
  std::lock_guard lock(g_dialogsLock);
  return g_modifyDialogs;
}

QString taskName(const TaskEntry& entry) {
  return QString::fromStdString(taskText(entry.header.Name));
}

// Puts the two texts in place of the first two "%s". The second search starts behind the inserted
// text, so a "%s" inside a task name is not taken for a placeholder: "%s: %s" with "A%sB" becomes
// "A%sB: %s", and the search goes on from position 4.
QString format2(UINT id, const QString& first, const QString& second) {
  QString text = resString(id);
  const qsizetype at = text.indexOf(QLatin1String("%s"));
  if (at >= 0) text.replace(at, 2, first);
  const qsizetype next = text.indexOf(QLatin1String("%s"), at >= 0 ? at + first.size() : 0);
  if (next >= 0) text.replace(next, 2, second);
  return text;
}

// Lays the target records end to end as raw bytes, the form in which the perform and stop commands
// send them. The copy is skipped for an empty list, whose data pointers may be null.
std::vector<std::byte> targetBlock(const TaskEntry& entry) {
  std::vector<std::byte> block(entry.targets.size() * sizeof(structServerName));
  if (!block.empty()) std::memcpy(block.data(), entry.targets.data(), block.size());
  return block;
}

}  // namespace

void CVGExistingTask::setModifyDialogs(TaskModifyDialogs dialogs) {
  std::lock_guard lock(g_dialogsLock);
  g_modifyDialogs = std::move(dialogs);
}

// Carries the loader's calls to the view's UI thread and waits for them there.
class CVGExistingTask::Sink : public TaskRowSink {
 public:
  Sink(MessageBus& bus, Endpoint view) : m_bus(bus), m_view(view) {}
  void clearRows() override { (void)m_bus.send(m_view, Message(WM_TASK_VIEW_UPDATE, 1, 0)); }
  // Passing the address of the caller's row works because send waits for the answer, and handle()
  // has copied the row by then. A posted message would outlive the reference.
  void insertRow(const TaskRow& row) override {
    (void)m_bus.send(m_view, Message(WM_TASK_ROW, 0, reinterpret_cast<LPARAM>(&row)));
  }
  std::vector<TaskRow> listedRows() override {
    std::vector<TaskRow> rows;
    (void)m_bus.send(m_view, Message(WM_TASK_LISTED_ROWS, 0, reinterpret_cast<LPARAM>(&rows)));
    return rows;
  }
  void updateRowStatus(const TaskRow& row) override {
    (void)m_bus.send(m_view, Message(WM_TASK_ROW_STATUS, 0, reinterpret_cast<LPARAM>(&row)));
  }
  // Posted, as it carries just two numbers: the loader does not wait while the view sorts and
  // selects. The first number tells the updates apart: 1 a load starts, 2 its rows are in, 0 the
  // states were refreshed.
  void loadDone(bool sortAgain) override {
    (void)m_bus.post(m_view, Message(WM_TASK_VIEW_UPDATE, 2, sortAgain ? 1 : 0));
  }
  void statusDone() override { (void)m_bus.post(m_view, Message(WM_TASK_VIEW_UPDATE, 0, 0)); }
  // The record travels as a view of the caller's memory, which holds for the length of the send.
  // An answer of 0 counts as not available, also when the window is already gone.
  bool available(const structServerName& server) {
    return m_bus.send(m_view, Message::withView(WM_TASK_SERVER_AVAILABLE, 0, 0,
                                                std::as_bytes(std::span(&server, 1)))) != 0;
  }

 private:
  MessageBus& m_bus;
  Endpoint m_view;
};

CVGExistingTask::CVGExistingTask(ConsoleState& state, MessageBus& bus, Endpoint frame,
                                 QWidget* parent)
    : CVGFormViewEx(parent), m_state(state), m_bus(bus), m_frame(frame) {
  setObjectName(QStringLiteral("VGExistingTask"));  // template 11139
  buildControls();
  // The order matters from here: the sink copies the endpoint number, and the loader gets the sink
  // and a callback holding its raw pointer.
  m_endpoint = m_bus.registerWindow([this](const Message& message) { return handle(message); });
  loadRecordListColumns(m_list, *m_model, kListKeys, kStrTaskColumns);
  m_sink = std::make_unique<Sink>(m_bus, m_endpoint);
  m_loader = std::make_unique<TaskLoader>(
      m_state, *m_sink, [sink = m_sink.get()](const structServerName& server) {
        return sink->available(server);
      });
  // The published event belongs to the loader, so the destructor withdraws the pointer before the
  // loader goes.
  m_state.receivers.taskStatusEvent = &m_loader->statusRefreshEvent();
}

CVGExistingTask::~CVGExistingTask() {
  m_state.receivers.taskStatusEvent = nullptr;
  // The window goes first; a loader waiting for the UI thread is answered 0 while this thread
  // serves the sends until the loader has ended.
  m_bus.unregisterWindow(m_endpoint);
  // A view that was not displayed has not started its loader, so there is nothing to wait for.
  if (m_started) {
    m_loader->requestStop();
    (void)m_bus.waitPumping([this] { return m_loader->ended(); }, kInfinite);
  }
  // The loader goes while m_sink still exists, because its callback uses the sink through a raw
  // pointer.
  m_loader.reset();
  saveRecordListColumns(m_list, *m_model, kListKeys);
}

void CVGExistingTask::buildControls() {
  auto* layout = new QVBoxLayout(this);
  m_model = new TaskListModel(this);
  m_list = makeRecordList(this, kList, m_model);
  m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // The sort is posted to the view's own endpoint, so it runs after the header's signal handler
  // has returned.
  connect(recordListHeader(m_list), &CDragHeaderCtrl::sortColumn, this,
          [this](int position, bool ascending) {
            (void)m_bus.post(m_endpoint, Message(WM_SORT_COLUMN, static_cast<WPARAM>(position),
                                                 ascending ? 1 : 0));
          });
  connect(m_list, &QTreeView::doubleClicked, this, [this](const QModelIndex& index) {
    if (index.isValid()) onView();
  });
  connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { ShowButton(); });
  // This covers added rows only; clearing and removing rows call postCount themselves.
  connect(m_model, &QAbstractItemModel::rowsInserted, this, [this] { postCount(); });
  m_list->installEventFilter(this);
  layout->addWidget(m_list, 1);

  auto* buttons = new QHBoxLayout();
  auto addButton = [&](int id, const QString& text, void (CVGExistingTask::*slot)()) {
    QPushButton* button = makeButton(this, id, text);
    m_buttons[id] = button;
    buttons->addWidget(button);
    connect(button, &QPushButton::clicked, this, slot);
  };
  addButton(kPerform, tr("&Perform Now"), &CVGExistingTask::onPerform);
  addButton(kStop, tr("&Stop"), &CVGExistingTask::onStop);
  addButton(kModify, tr("&Modify"), &CVGExistingTask::onModify);
  addButton(kRemove, tr("&Remove"), &CVGExistingTask::onRemove);
  addButton(kView, tr("&View"), &CVGExistingTask::onView);
  buttons->addStretch(1);
  QPushButton* help = makeButton(this, kHelp, tr("&Help"));
  connect(help, &QPushButton::clicked, this, [this] { ShowHelpTopic(this, kHelpContext); });
  buttons->addWidget(help);
  layout->addLayout(buttons);
  // Sets the first button states, and has to come last because ShowButton uses the buttons created
  // above.
  ShowButton();
}

void CVGExistingTask::RefreshView() {
  // The loader starts at the first display; its first load comes with the console's first
  // task reload.
  if (!m_started) {
    m_started = true;
    m_loader->start();
  }
  // The rows are incomplete while a load runs; the message at its end calls this method again.
  if (m_loader->loading()) return;
  ShowSelectedServerToTask();
  ShowButton();
}

void CVGExistingTask::ShowSelectedServerToTask() {
  // With the information server selected in the tree, the list keeps its present selection and the
  // remembered servers stay as they are.
  if (GetSelectedItemKind() == kKindInformationServer) {
    TracePrintf("CVGExistingTask::ShowSelectedServerToTask(): the information server is selected");
    return;
  }
  std::vector<structServerName> selected;
  GetSelectedServers(selected);
  m_pSelectedServers = selected;
  m_nSelectedServers = static_cast<int>(selected.size());
  if (m_model->rowCount() == 0) return;
  QItemSelection selection;
  for (int row = 0; row < m_model->rowCount(); ++row) {
    const TaskRow* entry = m_model->rowAt(row);
    // One common server is enough to mark a task: with targets A and B, selecting "b" in the tree
    // marks the row. The comparison ignores case and stops at the field size, so it does not
    // depend on a terminating zero.
    const bool marked = std::any_of(entry->targets.begin(), entry->targets.end(), [&](const auto& target) {
      return std::any_of(selected.begin(), selected.end(), [&](const structServerName& server) {
        return strncasecmp(target.szServerName, server.szServerName, sizeof(server.szServerName)) == 0;
      });
    });
    // The range spans the columns because Qt's selectedRows() reports a row only when all its
    // columns are selected.
    if (marked)
      selection.select(m_model->index(row, 0), m_model->index(row, m_model->columnCount() - 1));
  }
  // The old selection is replaced in one step, so an empty result clears it.
  m_list->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

std::vector<int> CVGExistingTask::selectedRows() const {
  std::vector<int> rows;
  for (const QModelIndex& index : m_list->selectionModel()->selectedRows()) rows.push_back(index.row());
  // Qt gives no order for the selected rows; sorting makes the commands run from the top of the
  // list down.
  std::sort(rows.begin(), rows.end());
  return rows;
}

void CVGExistingTask::ShowButton() {
  std::vector<const TaskRow*> selected;
  for (int row : selectedRows())
    if (const TaskRow* entry = m_model->rowAt(row)) selected.push_back(entry);
  const TaskButtons buttons = taskButtons(selected);
  m_buttons[kPerform]->setEnabled(buttons.perform);
  m_buttons[kStop]->setEnabled(buttons.stop);
  // Modify needs the chooser to be installed as well, since onModify returns at once without it.
  m_buttons[kModify]->setEnabled(buttons.modify && static_cast<bool>(modifyDialogs().chooseModify));
  m_buttons[kRemove]->setEnabled(buttons.remove);
  m_buttons[kView]->setEnabled(buttons.view);
}

void CVGExistingTask::postCount() {
  // A hidden view posts nothing, so it does not overwrite a count the frame shows for something
  // else.
  if (isVisible() && m_frame != kNoEndpoint)
    (void)m_bus.post(m_frame, Message(WM_STATUS_COUNT, 1, m_model->rowCount()));
}

void CVGExistingTask::askStatusRefresh() {
  (void)m_loader->statusRefreshEvent().set();
}

LRESULT CVGExistingTask::handle(const Message& message) {
  switch (message.id()) {
    case WM_TASK_VIEW_UPDATE:
      if (message.wParam() == 1) {
        // A load starts: the busy cursor over the view until its rows are in.
        setCursor(Qt::BusyCursor);
        m_model->clear();
        postCount();
      } else if (message.wParam() == 2) {
        unsetCursor();
        // The rows came in the loader's order. Sorting precedes RefreshView, which selects rows by
        // their position.
        if (message.lParam() != 0) m_sort.again(*m_model);
        RefreshView();
        ++m_loadsShown;
        emit loadShown();
      } else {
        ShowButton();
        ++m_refreshesShown;
        emit refreshShown();
      }
      return 1;
    case WM_TASK_ROW:
      // The sender is waiting in send, so the pointer is good here; the braces copy the row into
      // the model's list.
      m_model->append({*reinterpret_cast<const TaskRow*>(message.lParam())});
      return 1;
    case WM_TASK_ROW_STATUS:
      (void)m_model->updateStatus(*reinterpret_cast<const TaskRow*>(message.lParam()));
      return 1;
    case WM_TASK_LISTED_ROWS:
      *reinterpret_cast<std::vector<TaskRow>*>(message.lParam()) = m_model->rows();
      return 1;
    case WM_TASK_SERVER_AVAILABLE: {
      structServerName server{};
      const auto data = message.data();
      // A record that is too short is answered like an unavailable server.
      if (data.size() < sizeof(server)) return 0;
      std::memcpy(&server, data.data(), sizeof(server));
      return IsServerAvailable(server) ? 1 : 0;
    }
    case WM_SORT_COLUMN:
      m_sort.byHeader(m_list, *m_model, static_cast<int>(message.wParam()),
                      message.lParam() != 0);
      return 1;
    default:
      return 0;
  }
}

void CVGExistingTask::sortByPosition(int position) {
  m_sort.byClick(m_list, *m_model, position);
}

// Returns true only if the command succeeded and no target reported an error. A task without
// targets gives false with neither a command nor a message.
bool CVGExistingTask::PerformExistingTask(const TaskEntry& entry) {
  if (entry.targets.empty()) return false;
  const std::vector<std::byte> targets = targetBlock(entry);
  std::vector<std::byte> reply(entry.targets.size() * sizeof(TaskTargetResult));
  const DWORD count = static_cast<DWORD>(entry.targets.size());
  // The request is the target block followed by the task header, and the reply buffer has room for
  // one result per target. It is not repeated after a timeout, which does not tell whether the
  // first request was carried out.
  const TaskReply outcome =
      askTaskCommand(CMD_PERFORM_TASK, nullptr, count,
                     {targets, std::as_bytes(std::span(&entry.header, 1))}, reply,
                     /*retryOnTimeout=*/false, /*copyOnFailure=*/true);
  // The information server answers Result 0 with one entry per target: the entries are read
  // whatever the Result, and a target that failed is named.
  QStringList failed;
  // Only bytes that arrived are read: with three targets but a single result received, the span
  // covers that one result. The minimum also keeps a larger reported size inside the buffer.
  const auto results =
      targetResults(std::span(reply).first(std::min<std::size_t>(reply.size(), outcome.dataBytes)),
                    outcome.count, entry.targets.size());
  for (const TaskTargetResult& result : results)
    if (result.dwResult != 0)
      failed << QString::fromUtf8(result.szServerName) + GetErrorMsg(result.dwResult);
  if (outcome.ok && failed.isEmpty()) return true;
  // No target was named, so the error of the command as a whole is shown instead.
  if (failed.isEmpty()) failed << GetErrorMsg(outcome.result).trimmed();
  (void)UserPrompts::current().messageBox(
      format2(kStrTaskPerformFailed, taskName(entry), failed.join(QStringLiteral(", "))), {},
      BoxIcon::Error, BoxButtons::Ok);
  return false;
}

void CVGExistingTask::onPerform() {
  for (int row : selectedRows()) {
    const TaskRow* entry = m_model->rowAt(row);
    // Other states are skipped without a message. A failure is reported inside the call and does
    // not hold up the remaining rows.
    if (entry != nullptr && entry->state == kTaskPending) (void)PerformExistingTask(*entry);
  }
}

// Asks about one task. A single selected row gets a Yes/No box, several get the dialog, whose
// answers the callers read as IDYES for this task, IDNO to skip it, IDOK for this and the
// remaining ones, and anything else to end the loop. With three running tasks, IDNO and then IDOK
// skips the first and stops the other two without a third question.
int CVGExistingTask::confirm(UINT questionId, const TaskRow& row, int count) {
  const QString question = resFormat(questionId, taskName(row));
  if (count == 1)
    return UserPrompts::current().messageBox(question, {}, BoxIcon::Question, BoxButtons::YesNo);
  CComfirmActDlg dialog(this);
  dialog.m_strMessage = question;
  return dialog.exec();
}

void CVGExistingTask::onStop() {
  {
    BusyScope busy;
    const std::vector<int> rows = selectedRows();
    // Counts the selected rows, not the running ones, so the dialog for several tasks appears even
    // when just one of them can be stopped.
    const int count = static_cast<int>(rows.size());
    bool yesToAll = false;
    for (int row : rows) {
      const TaskRow* entry = m_model->rowAt(row);
      if (entry == nullptr || entry->state != kTaskRunning || entry->targets.empty()) continue;
      if (!yesToAll) {
        const int answer = confirm(kStrTaskStopQuestion, *entry, count);
        // With a single row, IDNO falls through to the break below, which ends the loop.
        if (answer == IDNO && count > 1) continue;
        if (answer == IDOK && count > 1) yesToAll = true;
        else if (answer != IDYES) break;
      }
      const std::vector<std::byte> targets = targetBlock(*entry);
      std::vector<std::byte> reply(entry->targets.size() * sizeof(TaskTargetResult));
      const TaskReply outcome = askTaskCommand(
          CMD_STOP_WORKING_TASK, nullptr, static_cast<DWORD>(entry->targets.size()),
          {targets, std::as_bytes(std::span(&entry->header, 1))}, reply,
          /*retryOnTimeout=*/true, /*copyOnFailure=*/true, /*showWait=*/true);
      // Entries are read also under Result 0; "not running there" is no failure.
      QStringList failed;
      const auto results = targetResults(
          std::span(reply).first(std::min<std::size_t>(reply.size(), outcome.dataBytes)),
          outcome.count, entry->targets.size());
      for (const TaskTargetResult& result : results)
        if (result.dwResult != 0 && result.dwResult != kTaskNotRunning)
          failed << QString::fromUtf8(result.szServerName);
      // The general error is shown only when no target results came back; otherwise those results
      // tell which servers failed.
      if (!outcome.ok && results.empty()) {
        ShowCommandError(outcome.result);
        continue;
      }
      if (!failed.isEmpty())
        (void)UserPrompts::current().messageBox(
            format2(kStrTaskStopFailed, taskName(*entry), failed.join(QStringLiteral(", "))), {},
            BoxIcon::Error, BoxButtons::Ok);
    }
  }
  // The states are read again off the UI thread once no user operation holds the loader.
  askStatusRefresh();
  ShowButton();
}

void CVGExistingTask::onRemove() {
  {
    BusyScope busy;
    const std::vector<int> rows = selectedRows();
    const int count = static_cast<int>(rows.size());
    bool runningSeen = false;
    bool yesToAll = false;
    std::vector<int> ids;
    // Ids are collected first because removing a row shifts those below it: with rows 2 and 5
    // selected, removing row 2 moves the other to row 4.
    for (int row : rows) ids.push_back(m_model->rowAt(row)->id);
    for (int id : ids) {
      const int row = m_model->rowOfId(id);
      // The task may have left the list while an earlier question or command was running.
      if (row < 0) continue;
      // A copy, because the model may change while the question is open and the entry is still
      // needed for the commands after it.
      const TaskRow entry = *m_model->rowAt(row);
      if (entry.state == kTaskRunning) {
        // A running task is not deleted; one warning after the loop covers however many were met.
        runningSeen = true;
        continue;
      }
      if (!yesToAll) {
        const int answer = confirm(kStrTaskDeleteQuestion, entry, count);
        if (answer == IDNO && count > 1) continue;
        if (answer == IDOK && count > 1) yesToAll = true;
        else if (answer != IDYES) break;
      }
      const TaskReply deleted = askTaskCommand(CMD_DELETE_TASK, nullptr, 0,
                                               {std::as_bytes(std::span(&entry.header, 1))}, {});
      // When the information server does not delete the task, the user can still choose to send
      // the deletion to the targets one by one. Declining keeps the row.
      if (!deleted.ok) {
        if (UserPrompts::current().messageBox(resFormat(kStrTaskDeleteFailed, taskName(entry)), {},
                                              BoxIcon::Warning, BoxButtons::YesNo) != IDYES)
          continue;
        // The target's record goes before the task header. These answers do not affect what
        // follows: the row is removed after the loop.
        for (const structServerName& target : entry.targets)
          (void)askTaskCommand(CMD_DELETE_TASK_APPLY_SERVER, nullptr, 1,
                               {std::as_bytes(std::span(&target, 1)),
                                std::as_bytes(std::span(&entry.header, 1))},
                               {});
      }
      // The row number is looked up again, since the earlier one may have shifted during the
      // dialogs and commands.
      m_model->removeRow(m_model->rowOfId(id));
    }
    if (runningSeen)
      (void)UserPrompts::current().messageBox(resString(kStrTaskDeleteRunning), {},
                                              BoxIcon::Warning, BoxButtons::Ok);
  }
  ShowButton();
  postCount();
}

void CVGExistingTask::onModify() {
  const TaskModifyDialogs dialogs = modifyDialogs();
  const std::vector<int> rows = selectedRows();
  // Exactly one row must be selected, and the chooser must be installed.
  if (!dialogs.chooseModify || rows.size() != 1) return;
  bool changed = false;
  {
    BusyScope busy;
    const int id = m_model->rowAt(rows.front())->id;
    TaskRow entry = *m_model->rowAt(rows.front());
    // Locked means the definition cannot be edited, either because no dialog for it is installed
    // or because a target is unavailable. The first unavailable target is named and ends the
    // check. The targets can still be changed.
    bool locked = !dialogs.modifyDefinition;
    for (const structServerName& target : entry.targets) {
      if (!IsServerAvailable(target)) {
        (void)UserPrompts::current().messageBox(
            resFormat(kStrTaskModifyLocked, QString::fromUtf8(target.szServerName)), {},
            BoxIcon::Warning, BoxButtons::Ok);
        locked = true;
        break;
      }
    }
    const auto choice = dialogs.chooseModify(this, !locked);
    // Cancelling the chooser leaves before anything is changed, so no refresh is asked for either.
    if (!choice) return;
    if (choice->targets) {
      std::vector<structServerName> all;
      GetAllServers(all);
      m_pSelectedServers = all;
      m_nSelectedServers = static_cast<int>(all.size());
      CVGSelTaskServer dialog(entry, all, this);
      if (dialog.exec() == QDialog::Accepted) {
        entry.targets = dialog.targets();
        changed = true;
      }
    }
    if (choice->definition && !locked) {
      // The dialog edits a copy, so cancelling it keeps the entry, including targets just chosen.
      // The cast assigns the TaskEntry part alone and leaves what TaskRow adds to it.
      TaskEntry edited = entry;
      if (dialogs.modifyDefinition(this, edited)) {
        static_cast<TaskEntry&>(entry) = edited;
        changed = true;
      }
    }
    if (changed) {
      // Found by id, because the list may have changed while the dialogs were open. A task no
      // longer listed is not put back, but the refresh below is still requested.
      const int row = m_model->rowOfId(id);
      if (row >= 0) {
        m_model->removeRow(row);
        std::vector<TaskRow> replaced{entry};
        m_model->append(std::move(replaced));
      }
    }
  }
  // Set after the busy scope has ended. The check covers a state whose events were not created or
  // are already closed.
  if (changed && m_state.events.hTaskRefreshEvent.valid())
    (void)m_state.events.hTaskRefreshEvent.set();
}

void CVGExistingTask::onView() {
  const std::vector<int> rows = selectedRows();
  if (rows.size() != 1) return;
  const TaskRow* selected = m_model->rowAt(rows.front());
  // A task marked as not available has no sheet to open, also on a double click, which comes here
  // without passing the button.
  if (selected == nullptr || selected->state == kTaskNotAvailable) return;
  {
    BusyScope busy;
    // The sheet keeps the entry for its whole run; the row may go meanwhile.
    const TaskEntry entry = *selected;
    CTASKView sheet(m_state, m_bus, entry, this);
    (void)sheet.exec();
  }
  askStatusRefresh();
}

bool CVGExistingTask::eventFilter(QObject* watched, QEvent* event) {
  // The Delete key in the list acts like the Remove button, and returning true keeps the key from
  // the list itself. Without a selection the key is handled as usual.
  if (watched == m_list && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Delete && m_list->selectionModel()->hasSelection()) {
      onRemove();
      return true;
    }
  }
  return CVGFormViewEx::eventFilter(watched, event);
}

}  // namespace vg::console
