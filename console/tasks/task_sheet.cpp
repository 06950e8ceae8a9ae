// The task sheet.
#include "console/tasks/task_sheet.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>

#include "console/bus/console_messages.h"
#include "console/bus/message_bus.h"
#include "console/datetime/date_time.h"
#include "console/messages/help_topic.h"
#include "console/resources/resource_strings.h"
#include "console/resources/task_view_strings.h"
#include "console/state/console_state.h"
#include "console/tasks/task_commands.h"
#include "console/tasks/task_item_rows.h"
#include "console/tasks/task_list_model.h"
#include "console/tasks/task_rows.h"
#include "console/tree/node_images.h"
#include "console/tree/server_node_info.h"
#include "console/tree/tree_lookups.h"
#include "protocol/is_commands.h"

namespace vg::console {
namespace {

using namespace protocol;
using nodelink::structServerName;

constexpr int kHelpContext = 139;
constexpr UINT kFolderCodeGet = CMD_GET_TASK_SCANNOW_TARGET_FOLDER_LIST;
constexpr DWORD kMostFolders = 0x10000;

DWORD commandOfKind(DWORD kind) {
  switch (kind) {
    case 1: return CMD_GET_TASK_SET_REALTIME_SCAN_EX_CFG_ITEM;
    case 2: return CMD_GET_TASK_TIMED_SCANNOW_ITEM;
    case 4: return CMD_GET_TASK_VIRUS_PATTERN_UPDATE_ITEM;
    case 8: return CMD_GET_TASK_PURGE_LOG_ITEM;
    case 16: return CMD_GET_TASK_EXPORT_LOG_ITEM;
    case 32: return CMD_GET_TASK_PRINT_LOG_ITEM;
    case 64: return CMD_GET_TASK_RUN_STATISTIC_ITEM;
    default: return 0;
  }
}

// One item's record of the task (the information server asks its targets in turn).
bool readItem(const TaskEntry& entry, DWORD kind, std::vector<std::byte>& record) {
  record.assign(taskItemRecordSize(kind), std::byte{0});
  return readTaskItem(nullptr, commandOfKind(kind), entry.header, record);
}

QTreeWidget* makeList(QWidget* parent, int id, const QStringList& columns) {
  auto* list = new QTreeWidget(parent);
  list->setObjectName(QString::number(id));
  list->setRootIsDecorated(false);
  list->setColumnCount(static_cast<int>(columns.size()));
  list->setHeaderLabels(columns);
  list->header()->setStretchLastSection(true);
  return list;
}

// The marker that splitMarker takes off the cell picks a dark red, green or blue. Other cells get
// an empty brush, which matters because rows are rewritten in place: a next-run cell that was blue
// must lose its colour when it falls back to the no-time text.
void setMarkedCell(QTreeWidgetItem* item, int column, const std::string& cell) {
  const MarkedText marked = splitMarker(cell);
  item->setText(column, QString::fromStdString(marked.text));
  const QColor colour = marked.colour == 'R'   ? QColor(128, 0, 0)
                        : marked.colour == 'G' ? QColor(0, 128, 0)
                        : marked.colour == 'B' ? QColor(0, 0, 128)
                                               : QColor();
  item->setForeground(column, colour.isValid() ? QBrush(colour) : QBrush());
}

}  // namespace

// ---- Apply Task to Server ----------------------------------------------------------------------

CTASKViewP1::CTASKViewP1(const TaskEntry& entry, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("181"));
  auto* layout = new QVBoxLayout(this);
  auto addField = [&](int id, const QString& label, const QString& value) {
    layout->addWidget(new QLabel(label, this));
    auto* edit = new QLineEdit(value, this);
    edit->setObjectName(QString::number(id));
    edit->setReadOnly(true);
    layout->addWidget(edit);
  };
  addField(kName, tr("Task name:"), QString::fromStdString(taskText(entry.header.Name)));
  addField(kOwner, tr("Task owner:"), QString::fromStdString(taskText(entry.header.Owner)));
  m_tree = new QTreeWidget(this);
  m_tree->setObjectName(QString::number(kTree));
  m_tree->setHeaderHidden(true);
  m_tree->setSortingEnabled(false);
  layout->addWidget(m_tree, 1);
  FillTargetTree(entry);
}

// The scan-now record is read once for the task, since its all-drives flag is applied to each
// target, while the folder list is asked for per target. A failed or empty answer leaves that
// server node without children and the loop goes on.
void CTASKViewP1::FillTargetTree(const TaskEntry& entry) {
  const bool hasScan = std::find(entry.itemKinds.begin(), entry.itemKinds.end(),
                                 common::ZQ41_TASK_ITEM_TYPE_SCAN_NOW) != entry.itemKinds.end();
  std::vector<std::byte> scan;
  const bool scanRead = hasScan && readItem(entry, common::ZQ41_TASK_ITEM_TYPE_SCAN_NOW, scan);
  const QIcon serverIcon = nodeImage(kImageServer32);
  const QIcon folderIcon = nodeImage(kImageDomain);
  QTreeWidgetItem* last = nullptr;
  const auto header = std::as_bytes(std::span(&entry.header, 1));
  for (const structServerName& target : entry.targets) {
    auto* server = new QTreeWidgetItem(QStringList{QString::fromUtf8(target.szServerName)});
    server->setIcon(0, serverIcon);
    m_tree->addTopLevelItem(server);
    last = server;
    if (!scanRead) continue;
    DWORD allDrives = 0;
    std::memcpy(&allDrives, scan.data() + 1612, sizeof(allDrives));
    if (allDrives != 0) {
      auto* child = new QTreeWidgetItem(server, QStringList{resString(kStrScanAllLocalDrives)});
      child->setIcon(0, folderIcon);
      continue;
    }
    const auto serverBytes = std::as_bytes(std::span(&target, 1));
    const TaskReply size =
        askTaskCommand(CMD_GET_TASK_SCANNOW_TARGET_FOLDER_LIST_NUMBERS, nullptr, 1, {serverBytes, header}, {});
    // This count is in bytes and includes the list head. It must be larger than the head before
    // the unsigned subtraction below, or the result would wrap to a huge number. A head plus three
    // records then gives 3.
    if (!size.ok || size.count <= sizeof(TaskFolderListHead)) continue;
    const DWORD folders = (size.count - sizeof(TaskFolderListHead)) / sizeof(TaskFolderRecord);
    if (folders == 0 || folders > kMostFolders) continue;
    std::vector<std::byte> list(sizeof(TaskFolderListHead) + folders * sizeof(TaskFolderRecord));
    const DWORD bytes = size.count;
    const TaskReply reply = askTaskCommand(kFolderCodeGet, nullptr, 1,
                                           {serverBytes, header, std::as_bytes(std::span(&bytes, 1))}, list,
                                           /*retryOnTimeout=*/true, /*copyOnFailure=*/true);
    if (!answeredWithData(reply, sizeof(TaskFolderListHead))) continue;
    QStringList texts;
    for (const TaskFolderRecord& folder : receivedFolders(list, reply.dataBytes, folders))
      texts << targetFolderText(folder);
    texts.sort();
    for (const QString& text : texts) {
      auto* child = new QTreeWidgetItem(server, QStringList{text});
      child->setIcon(0, folderIcon);
    }
  }
  m_tree->sortItems(0, Qt::AscendingOrder);
  // last follows the order of entry.targets, not the sorted view: targets B then A show as A, B
  // with A expanded. Sorting moves the items without recreating them, so the pointer still holds.
  if (last != nullptr) last->setExpanded(true);
}

// ---- Task Contents -------------------------------------------------------------------------------

CTASKViewP2::CTASKViewP2(const TaskEntry& entry, QWidget* parent) : QWidget(parent), m_entry(entry) {
  setObjectName(QStringLiteral("182"));
  auto* layout = new QVBoxLayout(this);
  m_sequence = new QListWidget(this);
  m_sequence->setObjectName(QString::number(kSequence));
  m_sequence->setViewMode(QListView::IconMode);
  m_sequence->setIconSize(QSize(32, 32));
  m_sequence->setFlow(QListView::LeftToRight);
  m_sequence->setWrapping(false);
  m_sequence->setFixedHeight(90);
  layout->addWidget(m_sequence);
  m_title = new QLineEdit(this);
  m_title->setObjectName(QString::number(kTitle));
  m_title->setReadOnly(true);
  layout->addWidget(m_title);
  m_attributes = makeList(this, kAttributes, resString(61635).split(QLatin1Char(',')));
  layout->addWidget(m_attributes, 1);

  auto* schedule = new QListWidgetItem(TaskListModel::statusImage(2), resString(kStrScheduledSetting));
  schedule->setData(Qt::UserRole, 0);
  m_sequence->addItem(schedule);
  static const DWORD kKinds[] = {1, 2, 4, 8, 16, 32, 64};
  for (std::size_t i = 0; i < entry.itemKinds.size(); ++i) {
    const DWORD kind = entry.itemKinds[i];
    if (std::find(std::begin(kKinds), std::end(kKinds), kind) == std::end(kKinds)) continue;
    auto* item = new QListWidgetItem(TaskListModel::statusImage(0), taskItemCaption(kind));
    // The stored number is the item's place in itemKinds plus one, not its row, because unknown
    // kinds get no icon. For kinds 2, 128, 8 the item icons carry 1 and 3; a click on the latter
    // sends 3, which ShowTaskItem turns back into itemKinds[2], kind 8.
    item->setData(Qt::UserRole, static_cast<int>(i + 1));
    m_sequence->addItem(item);
  }
  connect(m_sequence, &QListWidget::itemClicked, this,
          [this](QListWidgetItem* item) { ShowTaskItem(item->data(Qt::UserRole).toInt()); });
  // The page opens on the schedule, which is already in the entry, so no item is requested. The
  // call comes last because it fills m_attributes and sets m_title.
  ShowTaskItem(0);
}

QString CTASKViewP2::title() const {
  return m_title->text();
}

// Turns the icon number into a kind (0 or a number out of range becomes kind 0), then rebuilds the
// attribute list and the title. A record is fetched at the first click and kept, so later clicks
// show the kept one without a request.
void CTASKViewP2::ShowTaskItem(int icon) {
  const DWORD kind = icon >= 1 && static_cast<std::size_t>(icon) <= m_entry.itemKinds.size()
                         ? m_entry.itemKinds[static_cast<std::size_t>(icon - 1)]
                         : 0;
  m_attributes->clear();
  AttributeRows rows;
  if (taskItemRecordSize(kind) == 0) {
    DateTimeFormat format;
    LoadDateTimeFormat(format);
    rows = scheduleRows(m_entry.schedule, format);
  } else {
    // The records are kept by kind, because the read names only the task and the kind. Two items
    // of the same kind therefore share one record.
    auto found = m_records.find(kind);
    if (found == m_records.end()) {
      std::vector<std::byte> record;
      // A failed read is asked again at the next click.
      if (readItem(m_entry, kind, record)) found = m_records.emplace(kind, std::move(record)).first;
    }
    // After a failed read the rows stay empty, so the list is blank under the item's own caption
    // instead of still showing the previous item.
    if (found != m_records.end()) rows = itemRows(kind, found->second);
  }
  for (const auto& [name, value] : rows)
    m_attributes->addTopLevelItem(new QTreeWidgetItem(QStringList{name.left(259), value.left(259)}));
  m_title->setText(taskItemCaption(kind));
}

// ---- Task Status ---------------------------------------------------------------------------------

CTASKViewP3::CTASKViewP3(ConsoleState& state, MessageBus& bus, const TaskEntry& entry, QWidget* parent)
    : QWidget(parent), m_state(state), m_bus(bus), m_entry(entry) {
  setObjectName(QStringLiteral("11190"));
  RefreshDateTimeFormat();
  auto* layout = new QVBoxLayout(this);
  m_list = makeList(this, kList, resString(kStrTaskStatusColumns).split(QLatin1Char(',')));
  const int widths[] = {80, 60, 80, 80};
  for (int i = 0; i < 4; ++i) m_list->setColumnWidth(i, widths[i]);
  layout->addWidget(m_list, 1);
  // Row i stands for target i, and UpdateServerStatusRow uses one index for both, so the list must
  // stay unsorted. The row is added first because the update looks it up.
  for (std::size_t i = 0; i < entry.targets.size(); ++i) {
    m_list->addTopLevelItem(new QTreeWidgetItem(QStringList{QString::fromUtf8(entry.targets[i].szServerName)}));
    UpdateServerStatusRow(static_cast<int>(i));
  }
  // Registered after the rows exist, so a status message finds a filled list. Storing the endpoint
  // in receivers then makes this page the one named for task status.
  m_endpoint = m_bus.registerWindow([this](const Message& message) { return handle(message); });
  m_state.receivers.taskStatusPage = m_endpoint;
}

CTASKViewP3::~CTASKViewP3() {
  // A copy is used because compare_exchange_strong overwrites its first argument when the slot
  // holds something else, and m_endpoint is still needed for unregistering. The slot is cleared
  // only if it still names this page, so a newer page that took it over keeps its place.
  Endpoint mine = m_endpoint;
  (void)m_state.receivers.taskStatusPage.compare_exchange_strong(mine, kNoEndpoint);
  m_bus.unregisterWindow(m_endpoint);
}

// Asks one target server for its own state and rewrites three cells of its row: running or
// pending, last run and next run. It runs for each row at construction and again when a status
// message matches the row.
void CTASKViewP3::UpdateServerStatusRow(int target) {
  QTreeWidgetItem* item = m_list->topLevelItem(target);
  if (item == nullptr || static_cast<std::size_t>(target) >= m_entry.targets.size()) return;
  const structServerName& server = m_entry.targets[static_cast<std::size_t>(target)];
  const bool running = isTaskRunningOnServer(nullptr, m_entry.header, server, IsServerAvailable) != 0;
  setMarkedCell(item, 1, running ? std::string(kMarkRed) + resString(kStrTaskRunning).toStdString()
                                 : std::string(kMarkGreen) + resString(kStrTaskPending).toStdString());
  LONG bias = 0;
  (void)GetServerTimeZone(server, bias);
  structTaskScheduleInfo schedule{};
  std::string last = resString(kStrNoTime).toStdString();
  // The last run comes from the schedule read on this server, not from m_entry, since the entry is
  // shared by the targets. A time of 0 keeps the no-time text.
  if (getTaskScheduleOn(nullptr, m_entry.header, server, schedule) && schedule.dwLastPerformTime != 0)
    FormatServerDateTime(static_cast<LONG>(schedule.dwLastPerformTime), last, bias);
  setMarkedCell(item, 2, last);
  std::string next = resString(kStrNoTime).toStdString();
  // Without a schedule no next run is asked for. The blue marker is put on only with a real time,
  // which leaves the no-time text uncoloured.
  if (m_entry.schedule.bScheduled != 0) {
    const auto time = getTaskNextRun(nullptr, m_entry.header, server);
    if (time && *time != 0) {
      FormatServerDateTime(static_cast<LONG>(*time), next, bias);
      next = kMarkBlue + next;
    }
  }
  setMarkedCell(item, 3, next);
  ++m_rowsRead;
}

// The message serves only to find the row: its server record is matched against the targets, and
// the state is then asked from that server afresh.
LRESULT CTASKViewP3::handle(const Message& message) {
  if (message.id() != WM_TASK_STATUS) return 0;
  // The payload begins with the reporting server's record: a short one, or a name without its
  // terminator, is dropped.
  structServerName server{};
  if (!taskEventServer(message.data(), server) || m_entry.targets.empty()) return 0;
  for (std::size_t i = 0; i < m_entry.targets.size(); ++i) {
    const structServerName& target = m_entry.targets[i];
    // Type and name must both match, and the name comparison minds letter case. A server that is
    // not a target matches no row, so its message changes nothing.
    if (target.ServerType == server.ServerType &&
        std::strncmp(target.szServerName, server.szServerName, sizeof(server.szServerName)) == 0) {
      UpdateServerStatusRow(static_cast<int>(i));
      break;
    }
  }
  return 0;
}

// ---- The sheet -----------------------------------------------------------------------------------

CTASKView::CTASKView(ConsoleState& state, MessageBus& bus, const TaskEntry& entry, QWidget* parent)
    : QDialog(parent), m_state(state), m_bus(bus), m_entry(entry) {
  setObjectName(QStringLiteral("TaskSheet"));
  setWindowTitle(resString(kStrTaskSheetCaption));
  auto* layout = new QVBoxLayout(this);
  m_tabs = new QTabWidget(this);
  m_tabs->setObjectName(QStringLiteral("Pages"));
  // The tabs get empty holders at once, so their order is fixed and the indexes 0, 1 and 2 in
  // makePage each have a widget to fill.
  for (const QString& caption : {tr("Apply Task to Server"), tr("Task Contents"), tr("Task Status")})
    m_tabs->addTab(new QWidget(m_tabs), caption);
  layout->addWidget(m_tabs, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Help, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("1"));
  buttons->button(QDialogButtonBox::Help)->setObjectName(QStringLiteral("9"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::helpRequested, this, [this] { ShowHelpTopic(this, kHelpContext); });
  layout->addWidget(buttons);
  resize(520, 420);
  // A page is made (and its requests sent) when first shown.
  makePage(0);
  // Adding the first tab already signalled its index before this connection was made, which is why
  // the first page needs the direct call above.
  connect(m_tabs, &QTabWidget::currentChanged, this, &CTASKView::makePage);
}

// Builds the page of a tab once. For a tab shown before, the member pointer is set, so page stays
// null and the function returns; an index outside 0 to 2, such as -1, ends the same way. The
// status page thus registers for messages only once its tab has been opened.
void CTASKView::makePage(int index) {
  QWidget* page = nullptr;
  if (index == 0 && m_page1 == nullptr) page = m_page1 = new CTASKViewP1(m_entry);
  else if (index == 1 && m_page2 == nullptr) page = m_page2 = new CTASKViewP2(m_entry);
  else if (index == 2 && m_page3 == nullptr) page = m_page3 = new CTASKViewP3(m_state, m_bus, m_entry);
  if (page == nullptr) return;
  QWidget* holder = m_tabs->widget(index);
  auto* layout = new QVBoxLayout(holder);
  layout->setContentsMargins(0, 0, 0, 0);
  // The page was built without a parent; from here on the holder owns and deletes it.
  page->setParent(holder);
  layout->addWidget(page);
  // A child added to a shown window stays hidden until shown itself.
  page->show();
}

}  // namespace vg::console
