// The task server selection dialog.
#include "console/tasks/task_server_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstring>
#include <strings.h>

#include "console/messages/command_errors.h"
#include "console/messages/help_topic.h"
#include "console/messages/user_prompts.h"
#include "console/resources/resource_strings.h"
#include "console/resources/task_view_strings.h"
#include "console/settings/controls.h"
#include "console/tasks/task_commands.h"
#include "console/tasks/task_item_rows.h"
#include "console/text/console_trace.h"
#include "protocol/is_commands.h"

namespace vg::console {
namespace {

using namespace protocol;
using nodelink::structServerName;

constexpr int kHelpContext = 68;
constexpr DWORD kFolderRecordBytes = sizeof(TaskFolderRecord);
// Upper bound on a folder count taken from a reply, checked before that count sizes a buffer.
constexpr DWORD kMostFolders = 0x10000;

struct ItemCopy {
  DWORD kind, get, add;
  const char* getTrace;
  const char* addTrace;
};
// The kinds are single bits (1, 2, 4 up to 64), but a task holds them as separate list entries, so
// the lookup compares for equality and does not mask. A kind without a row here is not copied.
constexpr ItemCopy kItemCopies[] = {
    {1, CMD_GET_TASK_SET_REALTIME_SCAN_EX_CFG_ITEM, CMD_ADD_TASK_SET_REALTIME_SCAN_EX_CFG_ITEM,
     "Get Real-time Scan Item Error!\n", "Add Real-time Scan Item Error!\n"},
    {2, CMD_GET_TASK_TIMED_SCANNOW_ITEM, CMD_ADD_TASK_TIMED_SCANNOW_ITEM,
     "Get Scan Now Item Error!\n", "Add Scan Now Item Error!\n"},
    {4, CMD_GET_TASK_VIRUS_PATTERN_UPDATE_ITEM, CMD_ADD_TASK_VIRUS_PATTERN_UPDATE_ITEM,
     "Get Update Item Error!\n", "Add Update Item Error!\n"},
    {8, CMD_GET_TASK_PURGE_LOG_ITEM, CMD_ADD_TASK_PURGE_LOG_ITEM, "Get Purge Log Item Error!\n",
     "Add Purge Log Item Error!\n"},
    {16, CMD_GET_TASK_EXPORT_LOG_ITEM, CMD_ADD_TASK_EXPORT_LOG_ITEM, "Get Export Log Item Error!\n",
     "Add Export Log Item Error!\n"},
    {32, CMD_GET_TASK_PRINT_LOG_ITEM, CMD_ADD_TASK_PRINT_LOG_ITEM, "Get Print Log Item Error!\n",
     "Add Print Log Item Error!\n"},
    {64, CMD_GET_TASK_RUN_STATISTIC_ITEM, CMD_ADD_TASK_RUN_STATISTICITEM,
     "Get Run Statistics Item Error!\n", "Add Run Statistics Item Error!\n"},
};

// Views the record in place without copying it, so the record must outlive the command that is
// given the span.
template <typename T>
std::span<const std::byte> bytes(const T& record) {
  return std::as_bytes(std::span(&record, 1));
}

structServerName recordOf(const QListWidgetItem* item) {
  structServerName record{};
  const QByteArray name = item->text().toUtf8();
  // The record starts zeroed and at most 51 bytes are copied, so a 60-byte name is cut to 51 and
  // the zero after it stays as the terminator that later string reads rely on.
  std::memcpy(record.szServerName, name.constData(), std::min<std::size_t>(name.size(), 51));
  record.ServerType = static_cast<BYTE>(item->data(Qt::UserRole).toInt());
  return record;
}

// Letter case is ignored and the comparison stops at the field's size, so "SRV1" and "srv1" count
// as one server. ServerType is not compared.
bool sameName(const structServerName& a, const structServerName& b) {
  return strncasecmp(a.szServerName, b.szServerName, sizeof(a.szServerName)) == 0;
}

// The server's own scan-now folders (head and records); the empty list when there are none or
// they cannot be read.
std::vector<std::byte> serverFolders(const structServerName& server) {
  // The count in this reply is a byte total, so it is divided by the record size: three records'
  // worth of bytes gives 3. A failed command becomes 0 and takes the same path as a server without
  // folders.
  const TaskReply size = askTaskCommand(CMD_GET_SCAN_NOW_DIRECTORY_NUMBER, nullptr, 1, {bytes(server)}, {});
  const DWORD count = size.ok ? size.count / kFolderRecordBytes : 0;
  if (count == 0 || count > kMostFolders) {
    TracePrintf("Get Scan Now directory # Error!\n");
    return folderListBytes({});
  }
  std::vector<std::byte> list(sizeof(TaskFolderListHead) + count * kFolderRecordBytes);
  const TaskReply reply = askTaskCommand(CMD_GET_SCAN_NOW_DIRECTORY, nullptr, 1, {bytes(server)}, list);
  if (!reply.ok || reply.dataBytes < sizeof(TaskFolderListHead)) {
    TracePrintf("Get Scan Now directory Error!\n");
    return folderListBytes({});
  }
  // The list as it came, its head made to agree with the folders that did.
  return folderListBytes(receivedFolders(list, reply.dataBytes, count));
}

}  // namespace

// The dialog keeps a reference to the task, so the entry must outlive it. m_targets starts as a
// copy of the present targets, so targets() returns the old list until onApply replaces it.
CVGSelTaskServer::CVGSelTaskServer(const TaskEntry& task, const std::vector<structServerName>& candidates,
                                   QWidget* parent)
    : QDialog(parent), m_task(task), m_targets(task.targets) {
  setObjectName(QStringLiteral("11161"));
  setWindowTitle(tr("Select Server(s) to Apply Tasks"));
  auto* layout = new QVBoxLayout(this);
  auto* lists = new QGridLayout();
  lists->addWidget(new QLabel(tr("Existing server list:"), this), 0, 0);
  lists->addWidget(new QLabel(tr("Selected server list:"), this), 0, 2);
  auto makeList = [this](int id) {
    auto* list = new QListWidget(this);
    list->setObjectName(QString::number(id));
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    connect(list, &QListWidget::itemSelectionChanged, this, [this] { showButtons(); });
    return list;
  };
  m_existing = makeList(kExisting);
  m_selected = makeList(kSelected);
  connect(m_existing, &QListWidget::itemDoubleClicked, this, [this] { onAdd(); });
  connect(m_selected, &QListWidget::itemDoubleClicked, this, [this] { onRemove(); });
  auto* moves = new QVBoxLayout();
  m_add = makeButton(this, kAdd, tr("&Add >>"));
  m_remove = makeButton(this, kRemove, tr("<< &Remove"));
  connect(m_add, &QPushButton::clicked, this, &CVGSelTaskServer::onAdd);
  connect(m_remove, &QPushButton::clicked, this, &CVGSelTaskServer::onRemove);
  moves->addStretch(1);
  moves->addWidget(m_add);
  moves->addWidget(m_remove);
  moves->addStretch(1);
  lists->addWidget(m_existing, 1, 0);
  lists->addLayout(moves, 1, 1);
  lists->addWidget(m_selected, 1, 2);
  layout->addLayout(lists, 1);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  m_apply = makeButton(this, kApply, tr("A&pply"));
  QPushButton* cancel = makeButton(this, kCancel, tr("&Cancel"));
  QPushButton* help = makeButton(this, kHelp, tr("&Help"));
  connect(m_apply, &QPushButton::clicked, this, &CVGSelTaskServer::onApply);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(help, &QPushButton::clicked, this, [this] { ShowHelpTopic(this, kHelpContext); });
  for (QPushButton* button : {m_apply, cancel, help}) buttons->addWidget(button);
  layout->addLayout(buttons);

  auto addItem = [](QListWidget* list, const structServerName& server) {
    auto* item = new QListWidgetItem(QString::fromUtf8(server.szServerName,
                                                      static_cast<int>(strnlen(server.szServerName, 52))));
    item->setData(Qt::UserRole, static_cast<int>(server.ServerType));
    list->addItem(item);
  };
  // Targets go in first because the candidate loop looks in this list to leave out servers already
  // chosen: target A with candidates A and B leaves only B on the left.
  for (const structServerName& target : task.targets) addItem(m_selected, target);
  for (const structServerName& candidate : candidates) {
    const QString name = QString::fromUtf8(candidate.szServerName,
                                           static_cast<int>(strnlen(candidate.szServerName, 52)));
    if (m_selected->findItems(name, Qt::MatchExactly | Qt::MatchCaseSensitive).isEmpty())
      addItem(m_existing, candidate);
  }
  // showButtons uses both lists and the three buttons, so it is called once they all exist.
  // Nothing is selected yet, so only Apply can start enabled.
  showButtons();
}

void CVGSelTaskServer::showButtons() {
  m_add->setEnabled(!m_existing->selectedItems().isEmpty());
  m_remove->setEnabled(!m_selected->selectedItems().isEmpty());
  m_apply->setEnabled(m_selected->count() > 0);
}

void CVGSelTaskServer::move(QListWidget* from, QListWidget* to) {
  // The last selected first, each appended in its list order.
  std::vector<int> rows;
  for (int row = 0; row < from->count(); ++row)
    if (from->item(row)->isSelected()) rows.push_back(row);
  std::vector<QListWidgetItem*> moved;
  // Taking from the highest row down keeps the lower row numbers valid: for rows 1 and 3, row 3
  // leaves first and 1 still means the same item. Inserting at the front restores the order 1, 3.
  // takeItem gives up the list's ownership, and addItem below passes it to the other list.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) moved.insert(moved.begin(), from->takeItem(*it));
  for (QListWidgetItem* item : moved) {
    item->setSelected(false);
    to->addItem(item);
  }
}

void CVGSelTaskServer::onAdd() {
  move(m_existing, m_selected);
  // Appending rows raises no selection signal in the receiving list, so the button states, Apply's
  // above all, are worked out again after the move.
  showButtons();
}

void CVGSelTaskServer::onRemove() {
  move(m_selected, m_existing);
  showButtons();
}

// Reads each item's record through the information server, adds it on the given server and sends
// the schedule last. A failure does not stop the rest, so the server gets as much as can be
// delivered. The task must already exist there, which onApply sees to first.
bool CVGSelTaskServer::CopyTaskItemsToServer(const TaskEntry& task, const structServerName& server) {
  bool copied = true;
  const auto header = bytes(task.header);
  for (DWORD kind : task.itemKinds) {
    const ItemCopy* copy = nullptr;
    for (const ItemCopy& each : kItemCopies)
      if (each.kind == kind) copy = &each;
    if (copy == nullptr) continue;
    std::vector<std::byte> record(taskItemRecordSize(kind));
    if (!readTaskItem(nullptr, copy->get, task.header, record)) {
      TracePrintf("%s", copy->getTrace);
      copied = false;
      continue;
    }
    if (kind == common::ZQ41_TASK_ITEM_TYPE_SCAN_NOW) {
      DWORD allDrives = 0;
      // The DWORD at byte 1612 of the scan-now record tells whether all drives are scanned. If it
      // is set, the folder list sent is empty; otherwise the receiving server's own scan-now
      // folders are used, not those of another target.
      std::memcpy(&allDrives, record.data() + 1612, sizeof(allDrives));
      const std::vector<std::byte> folders = allDrives != 0 ? folderListBytes({}) : serverFolders(server);
      std::vector<std::byte> reply(sizeof(structServerName));
      if (!askTaskCommand(copy->add, nullptr, 1, {bytes(server), header, record, folders}, reply).ok) {
        TracePrintf("%s", copy->addTrace);
        // On the server's own folders a failed add is only traced.
        if (allDrives != 0) copied = false;
      }
      // Scan now ends here because its add command takes a folder list as a fourth part, which the
      // general add below does not send.
      continue;
    }
    std::vector<std::byte> reply(sizeof(structServerName));
    if (!askTaskCommand(copy->add, nullptr, 1, {bytes(server), header, record}, reply).ok) {
      TracePrintf("%s", copy->addTrace);
      copied = false;
    }
  }
  std::vector<std::byte> reply(sizeof(structServerName));
  if (!askTaskCommand(CMD_SET_TASK_SCHEDULE, nullptr, 1, {bytes(server), header, bytes(task.schedule)}, reply)
           .ok) {
    TracePrintf("Set Schedule Error!\n");
    copied = false;
  }
  return copied;
}

void CVGSelTaskServer::onApply() {
  const auto header = bytes(m_task.header);
  std::vector<structServerName> chosen;
  for (int row = 0; row < m_selected->count(); ++row) chosen.push_back(recordOf(m_selected->item(row)));
  for (const structServerName& server : chosen) {
    const bool known = std::any_of(m_task.targets.begin(), m_task.targets.end(),
                                   [&](const structServerName& target) { return sameName(target, server); });
    // A server that was already a target is left alone, so its items and schedule are not sent
    // again.
    if (known) continue;
    TaskReply added = askTaskCommand(CMD_ADD_TASK_APPLY_SERVER, nullptr, 1, {bytes(server), header}, {});
    if (!added.ok && added.result == kTaskAlreadyExists) {
      // The server keeps a task of that name: it is taken away and given again.
      const TaskReply removed =
          askTaskCommand(CMD_REMOVE_TASK_APPLY_SERVER, nullptr, 1, {bytes(server), header}, {});
      // If the removal fails, added still holds the first refusal, so the error box below is shown
      // for it.
      if (removed.ok) added = askTaskCommand(CMD_ADD_TASK_APPLY_SERVER, nullptr, 1, {bytes(server), header}, {});
    }
    const QString name = QString::fromUtf8(server.szServerName);
    if (!added.ok) {
      (void)UserPrompts::current().messageBox(resFormat(kStrAddServerFailed, name), {}, BoxIcon::Error,
                                              BoxButtons::Ok);
      continue;
    }
    if (!CopyTaskItemsToServer(m_task, server))
      (void)UserPrompts::current().messageBox(resFormat(kStrCopyTaskFailed, name), {}, BoxIcon::Error,
                                              BoxButtons::Ok);
  }
  // Old targets are dropped only after the new ones were served, because the item records copied
  // above are read by way of the task's servers.
  for (const structServerName& target : m_task.targets) {
    const bool kept = std::any_of(chosen.begin(), chosen.end(),
                                  [&](const structServerName& server) { return sameName(target, server); });
    if (kept) continue;
    if (askTaskCommand(CMD_REMOVE_TASK_APPLY_SERVER, nullptr, 1, {bytes(target), header}, {}).ok) continue;
    if (UserPrompts::current().messageBox(resFormat(kStrRemoveServerQuestion, QString::fromUtf8(target.szServerName)),
                                          {}, BoxIcon::Question, BoxButtons::YesNo) != IDYES)
      continue;
    // The ordinary removal failed and the user agreed to go on, so a different command is sent for
    // the same server. After a No, nothing more is sent for it.
    const TaskReply forgotten =
        askTaskCommand(CMD_DELETE_TASK_APPLY_SERVER, nullptr, 1, {bytes(target), header}, {});
    if (!forgotten.ok) ShowCommandError(forgotten.result, 0, &target);
  }
  // m_task is const and keeps its old targets, so the caller picks up the new ones from targets()
  // after the dialog closes.
  m_targets = chosen;
  accept();
}

}  // namespace vg::console
