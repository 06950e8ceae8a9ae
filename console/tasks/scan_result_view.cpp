// The scan-result views.
#include "console/tasks/scan_result_view.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>

#include "console/bus/console_messages.h"
#include "console/bus/message_bus.h"
#include "console/datetime/date_time.h"
#include "console/frame/busy_count.h"
#include "console/lists/list_columns.h"
#include "console/lists/record_list.h"
#include "console/lists/report_list.h"
#include "console/messages/command_errors.h"
#include "console/messages/help_topic.h"
#include "console/messages/user_prompts.h"
#include "console/resources/log_view_strings.h"
#include "console/resources/resource_strings.h"
#include "console/settings/controls.h"
#include "console/state/console_state.h"
#include "console/tasks/log_commands.h"
#include "console/tasks/log_view.h"
#include "console/tasks/scan_result_reader.h"
#include "console/tree/server_tree_view.h"

namespace vg::console {
namespace {

using namespace protocol;

constexpr char kSection[] = "ADMINServer";
constexpr int kHelpContext = 60;

struct ModeKeys {
  const char* label;
  const char* headerDisplay;
  const char* widthList;
};
// Indexed by the value of ScanResultMode, so the entries must stay in the order RealTime, Task,
// ScanNow. keysOf() does no range check, and a new mode needs its own entry here.
constexpr ModeKeys kModeKeys[] = {
    {"VGServerStatus", "ScanResultRTHeaderDisplay", "ScanResultRTWidthList"},
    {"VGTaskScanLog", "ScanResultSSHeaderDisplay", "ScanResultSSWidthList"},
    {"VGScanNowLog", "ScanResultSNHeaderDisplay", "ScanResultSNWidthList"},
};

const ModeKeys& keysOf(ScanResultMode mode) {
  return kModeKeys[static_cast<std::size_t>(mode)];
}

RecordListKeys listKeysOf(ScanResultMode mode) {
  return {kSection, keysOf(mode).headerDisplay, keysOf(mode).widthList, kScanResultColumnCount};
}

// Guards g_takeAction. It is held only to store, test or copy the hook, not while the hook runs.
std::mutex g_hookLock;
TakeActionHook g_takeAction;

}  // namespace

void setTakeActionHook(TakeActionHook hook) {
  std::lock_guard lock(g_hookLock);
  g_takeAction = std::move(hook);
}

bool hasTakeActionHook() {
  std::lock_guard lock(g_hookLock);
  return static_cast<bool>(g_takeAction);
}

// Carries the reader's calls to the view on the UI thread, in order, as posted messages.
class CVGServerStatus::Sink : public ScanResultSink {
 public:
  explicit Sink(CVGServerStatus& view) : m_view(view) {}
  // Runs on the reader thread; the view answers with a copy made under m_serversLock, so a later
  // change of server does not affect a read already under way.
  std::optional<structServerNameEx> currentServer() const override {
    return m_view.currentServer();
  }
  // Reads the m_active flag and not isVisible(), because this is called on the reader thread and
  // widgets may be used only on the UI thread.
  bool listVisible() const override { return m_view.m_active.load(); }
  void clearRows() override { (void)m_view.m_bus.post(m_view.m_endpoint, Message(WM_SCAN_RESULT_CLEAR, 0, 0)); }
  // `rows` is destroyed when this returns, before the view handles the message, so the message has
  // to carry its own copy of the bytes.
  void appendRows(std::vector<LogInfectionRecord> rows) override {
    const auto bytes = std::as_bytes(std::span(rows));
    (void)m_view.m_bus.post(m_view.m_endpoint,
                            Message::withCopy(WM_SCAN_RESULT_ROWS, rows.size(), 0, bytes));
  }
  void readDone(bool sortAgain) override {
    (void)m_view.m_bus.post(m_view.m_endpoint, Message(WM_SCAN_RESULT_READ_DONE, sortAgain ? 1 : 0, 0));
  }

 private:
  CVGServerStatus& m_view;
};

// The steps depend on each other: the controls and the model exist before the endpoint can deliver
// messages to handle(), and the sink is given to the reader last, when the view is ready to be
// called.
CVGServerStatus::CVGServerStatus(ConsoleState& state, MessageBus& bus, Endpoint frame,
                                 ScanResultMode mode, std::shared_ptr<ScanResultReader> reader,
                                 QWidget* parent)
    : CVGFormViewEx(parent), m_state(state), m_bus(bus), m_frame(frame), m_mode(mode),
      m_reader(std::move(reader)) {
  setObjectName(QString::fromLatin1(keysOf(mode).label));  // template 141
  buildControls();
  m_endpoint = m_bus.registerWindow([this](const Message& message) { return handle(message); });

  loadRecordListColumns(m_list, *m_model, listKeysOf(mode), kStrScanResultColumns);

  m_sink = std::make_unique<Sink>(*this);
  m_reader->setSink(m_mode, m_sink.get());
}

CVGServerStatus::~CVGServerStatus() {
  m_active = false;
  // Blocks until a sink call in progress has ended. It must precede unregisterWindow() and the
  // destruction of m_sink, since the sink uses both the view and its endpoint.
  m_reader->setSink(m_mode, nullptr);
  saveColumns();
  m_bus.unregisterWindow(m_endpoint);
}

void CVGServerStatus::saveColumns() {
  saveRecordListColumns(m_list, *m_model, listKeysOf(m_mode));
}

void CVGServerStatus::buildControls() {
  auto* layout = new QVBoxLayout(this);
  auto* serverRow = new QHBoxLayout();
  serverRow->addWidget(new QLabel(tr("Server:"), this));
  m_serverName = new QLineEdit(this);
  m_serverName->setObjectName(QString::number(kServerName));
  m_serverName->setReadOnly(true);
  serverRow->addWidget(m_serverName, 1);
  m_previous = makeButton(this, kPrevious, tr("&<< Previous"));
  m_next = makeButton(this, kNext, tr("Next >&>"));
  connect(m_previous, &QPushButton::clicked, this, &CVGServerStatus::onPrevious);
  connect(m_next, &QPushButton::clicked, this, &CVGServerStatus::onNext);
  serverRow->addWidget(m_previous);
  serverRow->addWidget(m_next);
  layout->addLayout(serverRow);

  m_realTime = new QGroupBox(tr("Real-time Scan"), this);
  m_realTime->setObjectName(QString::number(kRealTimeGroup));
  auto* group = new QGridLayout(m_realTime);
  m_since = makeLabel(m_realTime, kSince, QString());
  m_virusTotal = makeLabel(m_realTime, kVirusTotal, QString());
  m_spywareTotal = makeLabel(m_realTime, kSpywareTotal, QString());
  group->addWidget(makeLabel(m_realTime, kSinceLabel, tr("Enabled since:")), 0, 0);
  group->addWidget(m_since, 0, 1, 1, 3);
  group->addWidget(makeLabel(m_realTime, kVirusLabel, tr("Virus/Malware:")), 1, 0);
  group->addWidget(m_virusTotal, 1, 1);
  group->addWidget(makeLabel(m_realTime, kSpywareLabel, tr("Spyware/Grayware:")), 1, 2);
  group->addWidget(m_spywareTotal, 1, 3);
  group->setColumnStretch(3, 1);
  layout->addWidget(m_realTime);
  // The other two views have no real-time part: the list takes its place.
  if (m_mode != ScanResultMode::RealTime) m_realTime->hide();

  m_model = new ScanResultModel(this);
  m_list = makeRecordList(this, kList, m_model);
  // The click is posted to the view's own endpoint, so the sort runs from handle() like the
  // reader's row messages and not inside the header's signal.
  connect(recordListHeader(m_list), &CDragHeaderCtrl::sortColumn, this,
          [this](int position, bool ascending) {
            (void)m_bus.post(m_endpoint, Message(WM_SORT_COLUMN, static_cast<WPARAM>(position),
                                                 ascending ? 1 : 0));
          });
  connect(m_list, &QTreeView::doubleClicked, this, [this](const QModelIndex& index) {
    if (!index.isValid()) return;
    m_actionRow = index.row();
    onTakeAction();
  });
  // An invalid index, as after the list is emptied, leaves m_actionRow unchanged. The remembered
  // row may therefore no longer exist, which is why onTakeAction() looks it up before use.
  connect(m_list->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) {
            if (current.isValid()) m_actionRow = current.row();
          });
  // The two buttons are created further down. That works because the list is still empty here, so
  // the selection cannot change before they exist.
  connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    const bool any = m_list->selectionModel()->hasSelection();
    m_takeAction->setEnabled(any && hasTakeActionHook());
    m_purge->setEnabled(any);
  });
  m_list->installEventFilter(this);
  layout->addWidget(m_list, 1);

  auto* actions = new QHBoxLayout();
  m_takeAction = makeButton(this, kTakeAction, tr("&Take Action"));
  m_purge = makeButton(this, kPurge, tr("&Purge"));
  m_purgeAll = makeButton(this, kPurgeAll, tr("Purge &All"));
  connect(m_takeAction, &QPushButton::clicked, this, &CVGServerStatus::onTakeAction);
  connect(m_purge, &QPushButton::clicked, this, &CVGServerStatus::onPurge);
  connect(m_purgeAll, &QPushButton::clicked, this, &CVGServerStatus::onPurgeAll);
  actions->addWidget(m_takeAction);
  actions->addWidget(m_purge);
  actions->addWidget(m_purgeAll);
  actions->addStretch(1);
  QPushButton* help = makeButton(this, kHelp, tr("&Help"));
  connect(help, &QPushButton::clicked, this, [this] { ShowHelpTopic(this, kHelpContext); });
  actions->addWidget(help);
  layout->addLayout(actions);
  for (QPushButton* button : {m_takeAction, m_purge, m_purgeAll}) button->setEnabled(false);
}

// Called from both the UI thread and the reader thread, hence the lock and the returned copy. With
// no servers, m_index 0 is not below size 0 and the result is empty.
std::optional<structServerNameEx> CVGServerStatus::currentServer() const {
  std::lock_guard lock(m_serversLock);
  if (m_index >= m_servers.size()) return std::nullopt;
  return m_servers[m_index];
}

void CVGServerStatus::showEvent(QShowEvent* event) {
  m_active = true;
  CVGFormViewEx::showEvent(event);
}

void CVGServerStatus::hideEvent(QHideEvent* event) {
  // A minimised console still shows the view; only leaving it hides the list.
  if (!event->spontaneous()) m_active = false;
  CVGFormViewEx::hideEvent(event);
}

// m_active is set before the reload is requested, because refresh() reads only a view that reports
// itself visible. Calling start() again after the first time has no effect.
void CVGServerStatus::RefreshView() {
  m_active = true;
  m_reader->start();
  m_since->clear();
  m_virusTotal->clear();
  m_spywareTotal->clear();
  // The selection is collected into a local vector first, so m_serversLock is held only for the
  // swap and the reader is not kept waiting.
  std::vector<structServerNameEx> selected;
  GetSelectedServersEx(selected);
  {
    std::lock_guard lock(m_serversLock);
    m_servers = std::move(selected);
    m_index = 0;
  }
  showServer();
  m_takeAction->setEnabled(false);
  m_purge->setEnabled(false);
}

// The server's bias is set before the reload is requested, so it is in place when the new rows
// arrive. Rows of the former server still queued are removed by the clear message that the reader
// posts before it reads again.
void CVGServerStatus::showServer() {
  const std::optional<structServerNameEx> current = currentServer();
  m_serverName->setText(current ? QString::fromUtf8(current->server.szServerName) : QString());
  std::size_t count = 0;
  {
    std::lock_guard lock(m_serversLock);
    count = m_servers.size();
  }
  m_previous->setVisible(count >= 2);
  m_next->setVisible(count >= 2);
  if (current) m_model->setServerBias(current->bias);
  updateStatusLine();
  m_reader->requestReload();
}

void CVGServerStatus::updateStatusLine() {
  // First the counts of an empty list; the rows follow from the reader.
  m_model->clear();
  updateCounts();
  if (m_mode != ScanResultMode::RealTime) return;
  const std::optional<structServerNameEx> current = currentServer();
  if (!current) return;
  DWORD since = 0;
  if (getRealtimeScanSince(current->server, since) != 0) return;  // keeps its text
  std::string text;
  // A time of 0 means real-time scanning is not enabled, so the text stays empty and no date is
  // formatted.
  if (since != 0) FormatServerDateTime(static_cast<LONG>(since), text, current->bias);
  m_since->setText(QString::fromStdString(text));
}

void CVGServerStatus::onPrevious() {
  step(false);
}

void CVGServerStatus::onNext() {
  step(true);
}

// The tree moves its selection first, and if it refuses, the view stays on its server. The lock is
// released before showServer(), because currentServer() takes the same mutex.
void CVGServerStatus::step(bool next) {
  ServerTreeView* tree = treeView();
  if (tree == nullptr || m_bus.send(tree->endpoint(), Message(WM_TREE_STEP_SELECTION, next ? 1 : 0, 0)) == 0)
    return;
  {
    std::lock_guard lock(m_serversLock);
    // Also keeps the modulo below from dividing by zero.
    if (m_servers.empty()) return;
    const std::size_t count = m_servers.size();
    // Wraps at both ends. Adding `count` before subtracting keeps the unsigned index from going
    // below zero: with three servers, Previous from index 0 gives (0 + 3 - 1) % 3 = 2.
    m_index = next ? (m_index + 1) % count : (m_index + count - 1) % count;
  }
  showServer();
}

void CVGServerStatus::updateCounts() {
  // A hidden view must not overwrite the frame's row count, which belongs to the view on screen.
  if (!isVisible()) return;
  const int rows = m_model->rowCount();
  if (rows == 0) {
    for (QPushButton* button : {m_purgeAll, m_takeAction, m_purge}) button->setEnabled(false);
  }
  if (m_mode == ScanResultMode::RealTime) {
    const ScanResultTotals totals = scanResultTotals(m_model->rows());
    m_virusTotal->setText(QString::number(totals.virus));
    m_spywareTotal->setText(QString::number(totals.spyware));
  }
  if (m_frame != kNoEndpoint) (void)m_bus.post(m_frame, Message(WM_STATUS_COUNT, 0, rows));
}

LRESULT CVGServerStatus::handle(const Message& message) {
  switch (message.id()) {
    case WM_SCAN_RESULT_CLEAR:
      m_model->clear();
      updateCounts();
      return 1;
    case WM_SCAN_RESULT_ROWS: {
      const auto data = message.data();
      // The number of rows comes from the byte size, not from wParam, so the copy cannot run past
      // the data. memcpy is used because the message bytes need not be aligned for the record
      // type.
      std::vector<LogInfectionRecord> rows(data.size() / sizeof(LogInfectionRecord));
      std::memcpy(rows.data(), data.data(), rows.size() * sizeof(LogInfectionRecord));
      // Taken before the append, since afterwards the first rows can no longer be told from later
      // ones.
      const bool wasEmpty = m_model->rowCount() == 0;
      m_model->appendRecords(rows);
      // Purge All comes on with the first row.
      if (wasEmpty && m_model->rowCount() > 0 && isVisible()) m_purgeAll->setEnabled(true);
      updateCounts();
      return 1;
    }
    case WM_SCAN_RESULT_READ_DONE:
      // wParam is 1 only after a reload. Records found by a later look stay at the end of the
      // list, so rows do not move under the user.
      if (message.wParam() != 0) m_sort.again(*m_model);
      ++m_readsShown;
      emit readShown();
      return 1;
    case WM_SORT_COLUMN:
      m_sort.byHeader(m_list, *m_model, static_cast<int>(message.wParam()),
                      message.lParam() != 0);
      return 1;
    case WM_SELECT_ADJACENT:
      SelectAdjacentItem(m_list, message.wParam() != 0);
      return 1;
    case WM_SET_ROW_IMAGE:
      m_model->setImage(static_cast<int>(message.wParam()), static_cast<int>(message.lParam()));
      return 1;
    default:
      return 0;
  }
}

void CVGServerStatus::sortByPosition(int position) {
  m_sort.byClick(m_list, *m_model, position);
}

// The current server's record travels as raw bytes in the message, and the tree is asked to
// refresh that one server. Without a tree or a current server nothing is sent.
void CVGServerStatus::noticeTree() {
  ServerTreeView* tree = treeView();
  const std::optional<structServerNameEx> current = currentServer();
  if (tree == nullptr || !current) return;
  const auto bytes = std::as_bytes(std::span(&current->server, 1));
  (void)m_bus.post(tree->endpoint(),
                   Message::withCopy(WM_CONSOLE_NOTICE, kTreeRefreshOneServer, 0, bytes));
}

void CVGServerStatus::onTakeAction() {
  // Without the infection detail dialog there is nothing to open (the button stays greyed).
  if (!hasTakeActionHook()) return;
  const std::optional<structServerNameEx> current = currentServer();
  // The row may have gone since it was remembered, for example when the reader cleared the list.
  if (!current || m_model->rowAt(m_actionRow) == nullptr) return;
  BusyScope busy;
  // Only the remembered row stays selected.
  m_list->clearSelection();
  m_list->selectionModel()->select(m_model->index(m_actionRow, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
  // The hook is copied out so that it runs without g_hookLock. A selection change during the call
  // would reach hasTakeActionHook(), which takes the same non-recursive mutex on this thread.
  TakeActionHook hook;
  {
    std::lock_guard lock(g_hookLock);
    hook = g_takeAction;
  }
  // A true result means the list has to be read again. The tree is notified in either case.
  if (hook && hook(*this, *current, m_actionRow)) {
    m_list->clearSelection();
    m_reader->requestReload();
  }
  noticeTree();
}

void CVGServerStatus::onPurge() {
  const std::optional<structServerNameEx> current = currentServer();
  if (!current) return;
  BusyScope busy;
  if (UserPrompts::current().messageBox(resString(kStrPurgeSelectedQuestion), {}, BoxIcon::Question,
                                        BoxButtons::YesNo) != IDYES)
    return;
  // The rows are collected after the question is answered, because the reader's messages can
  // change the list while the box is open.
  std::vector<int> rows;
  for (const QModelIndex& index : m_list->selectionModel()->selectedRows())
    rows.push_back(index.row());
  // The shift by `removed` is right only in ascending order. With rows 2, 5 and 7 selected, they
  // are deleted at 2, 4 and 5; if row 5 fails it stays, and row 7 is found at 6.
  std::sort(rows.begin(), rows.end());
  DWORD failure = 0;
  int removed = 0;
  for (int row : rows) {
    // Rows above that went shift this one up.
    const int at = row - removed;
    const ScanResultRow* entry = m_model->rowAt(at);
    if (entry == nullptr) continue;
    LogRecordKey key{};
    std::memcpy(&key, &entry->record.recordKey, sizeof(key));
    // The server deletes first, and the row leaves the list only on success, so a record that
    // could not be deleted stays visible.
    const DWORD result = deleteLogRecord(current->server, key);
    if (result == 0) {
      m_model->removeRow(at);
      ++removed;
    } else {
      // Later failures overwrite earlier ones, so the user sees one message with the last error,
      // however many rows failed.
      failure = result;
    }
  }
  if (failure != 0) ShowCommandError(failure);
  updateCounts();
  // Requested even after failures, so the list is filled again from what the server really holds.
  m_reader->requestReload();
  noticeTree();
}

void CVGServerStatus::onPurgeAll() {
  const std::optional<structServerNameEx> current = currentServer();
  if (!current) return;
  BusyScope busy;
  if (UserPrompts::current().messageBox(resString(kStrPurgeAllQuestion), {}, BoxIcon::Question,
                                        BoxButtons::YesNo) != IDYES)
    return;
  // Deletes all the server's records of this view's scan kind, including older ones that the
  // display limit kept out of the list.
  const DWORD result = purgeInfectionLog(current->server, scanKindOf(m_mode));
  if (result == 0) {
    m_model->clear();
    updateCounts();
  } else {
    ShowCommandError(result);
  }
  m_reader->requestReload();
  noticeTree();
}

bool CVGServerStatus::eventFilter(QObject* watched, QEvent* event) {
  // Delete acts like the Purge button, with the same question first. Returning true keeps the key
  // from the list itself; without a selection the key is passed on as usual.
  if (watched == m_list && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete &&
      m_list->selectionModel()->hasSelection()) {
    onPurge();
    return true;
  }
  return CVGFormViewEx::eventFilter(watched, event);
}

}  // namespace vg::console
