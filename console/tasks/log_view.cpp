// The log viewer.
#include "console/tasks/log_view.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <cstring>

#include "console/app/notice_dialog.h"
#include "console/bus/console_messages.h"
#include "console/bus/message_bus.h"
#include "console/controls/cal_edit.h"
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
#include "console/state/profile.h"
#include "console/tasks/log_commands.h"
#include "console/tasks/log_detail_dialog.h"
#include "console/tasks/log_reader.h"
#include "console/tasks/log_rows.h"
#include "console/tasks/log_statistics.h"
#include "console/tasks/print_chooser_dialog.h"
#include "console/tasks/statistics_dialog.h"
#include "console/tasks/table_print.h"

namespace vg::console {
namespace {

using namespace protocol;

// Shows the log rows of the selected servers and purges, prints, exports, counts and details them.
// RefreshView takes over the server selection and calls onDisplay, which fixes the filters in
// m_query and restarts the reader. The reader's rows come back through Sink as bus messages that
// handle applies to the model. Purge All and Statistics work from m_query, not from what the
// controls show at that moment, and a filter change disables them until the next Display.
// m_serversLock guards the server list and g_dialogsLock the replaceable dialogs.
constexpr char kSection[] = "ADMINServer";
constexpr int kHelpContext = 42;
constexpr WORD kAllCategories = 0xFFFF;
constexpr RecordListKeys kListKeys{kSection, "LogHeaderDisplay", "LogHeaderWidthList",
                                   kLogColumnCount};

// Guards g_dialogs, which is shared by all views of the process.
std::mutex g_dialogsLock;
LogViewDialogs g_dialogs;


// Sets the day alone; the other fields keep LocalTime's defaults.
LocalTime localDate(const QDate& date) {
  LocalTime value;
  value.wYear = static_cast<WORD>(date.year());
  value.wMonth = static_cast<WORD>(date.month());
  value.wDay = static_cast<WORD>(date.day());
  return value;
}

}  // namespace

LogViewDialogs currentLogViewDialogs() {
  std::lock_guard lock(g_dialogsLock);
  // The two functions are taken as a pair: if either is unset, both defaults are used. The result
  // is a copy, so the lock is not held while a dialog is open.
  if (!g_dialogs.choosePrinter || !g_dialogs.chooseExportFile) return LogViewDialogs::defaults();
  return g_dialogs;
}

LogViewDialogs LogViewDialogs::defaults() {
  LogViewDialogs defaults;
  defaults.choosePrinter = [](QWidget* parent, const std::vector<std::string>& printers,
                              const std::string& preselected) {
    CPrintChooserDlg dialog(printers, preselected, parent);
    // A cancelled dialog gives an empty name, which onPrint takes as the sign to stop.
    return dialog.exec() == QDialog::Accepted ? dialog.printer() : std::string();
  };
  defaults.chooseExportFile = [](QWidget* parent, const QString& defaultName) {
    // On cancel Qt returns a null string, which becomes an empty path and ends onExport.
    const QString file = QFileDialog::getSaveFileName(
        parent, QString(), defaultName + QStringLiteral(".CSV"), QObject::tr("CSV Files (*.CSV)"));
    return std::filesystem::path(file.toStdString());
  };
  return defaults;
}

void CVGViewLog::setDialogs(LogViewDialogs replacement) {
  std::lock_guard lock(g_dialogsLock);
  g_dialogs = std::move(replacement);
}

// Carries the reader's rows to the view on the UI thread, in order, as posted messages.
class CVGViewLog::Sink : public LogRowSink {
 public:
  Sink(MessageBus& bus, Endpoint view) : m_bus(bus), m_view(view) {}
  // Posted like the rows, so that it keeps its place between the batches sent before and after it.
  void clearRows() override { (void)m_bus.post(m_view, Message(WM_LOG_CLEAR, 0, 0)); }
  void appendRows(std::vector<LogRow> rows) override {
    // The rows travel as raw bytes and are rebuilt with memcpy in handle, so LogRow must stay
    // trivially copyable: no strings or owning pointers.
    const auto bytes = std::as_bytes(std::span(rows));
    (void)m_bus.post(m_view, Message::withCopy(WM_LOG_ROWS, rows.size(), 0, bytes));
  }
  // Shares its message with the header clicks: a wParam of -1 marks the end of a read, any other
  // value is a column position.
  void readDone(bool sortAgain) override {
    (void)m_bus.post(m_view, Message(WM_SORT_COLUMN, static_cast<WPARAM>(-1), sortAgain ? 1 : 0));
  }
  bool listVisible() const override { return m_visible.load(); }
  // Atomic because the view's destructor clears it while the reader may still be asking.
  std::atomic<bool> m_visible{true};

 private:
  MessageBus& m_bus;
  Endpoint m_view;
};

CVGViewLog::CVGViewLog(ConsoleState& state, MessageBus& bus, Endpoint frame, QWidget* parent)
    : CVGFormViewEx(parent), m_state(state), m_bus(bus), m_frame(frame) {
  setObjectName(QStringLiteral("VGViewLog"));  // template 11128
  RefreshDateTimeFormat();
  buildControls();
  // Registered once the controls exist, since handle reaches for the model and the buttons.
  m_endpoint = m_bus.registerWindow([this](const Message& message) { return handle(message); });

  m_shownChecks = checksOf(static_cast<WORD>(getProfileInt(kSection, "LogShowCategory", kAllCategories)));
  // A stored index outside the list is pulled to the nearest end: -1 becomes 0, and one that is
  // too large becomes the last range.
  m_shownRange = std::clamp(getProfileInt(kSection, "LogShowDateRange", 0), 0, kLogDateRangeCount - 1);
  for (const QString& name : resString(kStrLogPrintColumns).split(QLatin1Char(',')))
    m_printColumns << name.trimmed();
  // buildControls made these fields before the endpoint existed, so their notification target is
  // filled in here.
  for (CCalEdit* field : {m_from, m_to}) {
    field->m_pNotifyBus = &m_bus;
    field->m_hNotifyWnd = m_endpoint;
  }
  // The date fields hold pointers to these two members, so both need a value before ShowDate.
  m_fromDate = QDateTime(QDate::currentDate(), QTime(0, 0));
  m_toDate = m_fromDate;
  m_from->ShowDate();
  m_to->ShowDate();
  showQuery();

  loadRecordListColumns(m_list, *m_model, kListKeys, kStrLogColumns);

  // The reader works on a reference to the sink, so the sink has to exist first. The row limit is
  // read here once.
  m_sink = std::make_unique<Sink>(m_bus, m_endpoint);
  m_reader = std::make_unique<LogReader>(m_state, *m_sink, m_state.nDisplayLogLimit.load());
}

CVGViewLog::~CVGViewLog() {
  // The order matters. The reader goes first, while the sink and the endpoint it posts to still
  // exist; the settings are saved while the list and model are alive; the endpoint is given up
  // last.
  m_sink->m_visible = false;
  m_reader.reset();
  saveSettings();
  m_bus.unregisterWindow(m_endpoint);
}

// The filters stored are those of the last Display or preset, not clicks made since.
void CVGViewLog::saveSettings() {
  saveRecordListColumns(m_list, *m_model, kListKeys);
  (void)writeProfileInt(kSection, "LogShowCategory", storedMaskOf(m_shownChecks));
  (void)writeProfileInt(kSection, "LogShowDateRange", m_shownRange);
}

void CVGViewLog::buildControls() {
  auto* layout = new QVBoxLayout(this);
  auto* filters = new QGridLayout();
  const std::pair<int, QString> boxes[] = {
      {kVirus, tr("&Virus/Malware")}, {kSpyware, tr("Spy&ware/Grayware")},
      {kUpdate, tr("&Update")},       {kScanSummary, tr("S&can summary")},
      {kSystem, tr("S&ystem")},       {kAlert, tr("&Alert")},
      {kTask, tr("&Task")},           {kSubmit, tr("Sub&mit")}};
  int at = 0;
  for (const auto& [id, text] : boxes) {
    QCheckBox* box = makeCheck(this, id, text);
    m_checks[id] = box;
    // Four boxes to a row: the fifth, with at = 4, lands in row 1, column 0.
    filters->addWidget(box, at / 4, at % 4);
    ++at;
    // Uses clicked and not toggled, because setChecked in showQuery emits toggled as well and
    // would disable the buttons each time the filters are restored.
    connect(box, &QCheckBox::clicked, this, [this] { disableUntilDisplay(); });
  }
  // Hidden but still in m_checks, so showQuery and checks go on carrying its state into the query
  // and the saved mask.
  m_checks[kSubmit]->hide();
  layout->addLayout(filters);

  auto* dates = new QHBoxLayout();
  m_range = new QComboBox(this);
  m_range->setObjectName(QString::number(kRange));
  // The order must match LogDateRange: the index is cast to that type in onDisplay and is also
  // what the profile stores.
  m_range->addItems({tr("All dates"), tr("Past 24 hours"), tr("Past 7 days"), tr("One month"),
                     tr("Selected range")});
  connect(m_range, &QComboBox::currentIndexChanged, this, [this] {
    applyRangeChoice();
    disableUntilDisplay();
  });
  dates->addWidget(m_range);
  m_fromLabel = makeLabel(this, kFromLabel, tr("From:"));
  m_toLabel = makeLabel(this, kToLabel, tr("To:"));
  // Each field bound to its end of the range and checked against the other (messages 108 and
  // 109); a change tells this view, which then waits for Display.
  auto makeDate = [this](int id, QDateTime* date, QDateTime* other, bool from) {
    auto* edit = new CCalEdit(this);
    edit->setObjectName(QString::number(id));
    edit->m_pDate = date;
    edit->m_pOtherDate = other;
    edit->m_bIsFromDate = from;
    return edit;
  };
  m_from = makeDate(kFromDate, &m_fromDate, &m_toDate, true);
  m_to = makeDate(kToDate, &m_toDate, &m_fromDate, false);
  dates->addWidget(m_fromLabel);
  dates->addWidget(m_from);
  dates->addWidget(m_toLabel);
  dates->addWidget(m_to);
  dates->addStretch(1);
  // Buttons made here are entered in m_buttons, where the enabling loops look them up by id.
  auto addButton = [this](QBoxLayout* row, int id, const QString& text, void (CVGViewLog::*slot)()) {
    QPushButton* button = makeButton(this, id, text);
    m_buttons[id] = button;
    row->addWidget(button);
    connect(button, &QPushButton::clicked, this, slot);
  };
  addButton(dates, kDisplay, tr("&Display"), &CVGViewLog::onDisplay);
  layout->addLayout(dates);

  m_model = new LogListModel(this);
  m_list = makeRecordList(this, kList, m_model);
  m_list->header()->setSectionsMovable(false);
  // Posted rather than sorted on the spot, so a click takes the same path through handle as the
  // sort at the end of a read.
  connect(recordListHeader(m_list), &CDragHeaderCtrl::sortColumn, this,
          [this](int position, bool ascending) {
            (void)m_bus.post(m_endpoint, Message(WM_SORT_COLUMN, static_cast<WPARAM>(position),
                                                 ascending ? 1 : 0));
          });
  connect(m_list, &QTreeView::doubleClicked, this, [this](const QModelIndex& index) {
    if (index.isValid()) openDetails(index.row());
  });
  // The connection belongs to the list's present selection model. Giving the list another model
  // would replace that object, and Purge would no longer follow the selection.
  connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    m_buttons[kPurge]->setEnabled(m_list->selectionModel()->hasSelection());
  });
  m_list->installEventFilter(this);
  layout->addWidget(m_list, 1);

  auto* actions = new QHBoxLayout();
  addButton(actions, kPurge, tr("&Purge"), &CVGViewLog::onPurge);
  addButton(actions, kPurgeAll, tr("Purge &All"), &CVGViewLog::onPurgeAll);
  addButton(actions, kPrint, tr("P&rint"), &CVGViewLog::onPrint);
  addButton(actions, kExport, tr("&Export..."), &CVGViewLog::onExport);
  addButton(actions, kStatistics, tr("&Statistics..."), &CVGViewLog::onStatistics);
  actions->addStretch(1);
  // Made outside addButton and so absent from m_buttons; no state change of the view disables it.
  QPushButton* help = makeButton(this, kHelp, tr("&Help"));
  connect(help, &QPushButton::clicked, this, [this] { ShowHelpTopic(this, kHelpContext); });
  actions->addWidget(help);
  layout->addLayout(actions);
  for (int id : {kPurge, kPurgeAll, kPrint, kExport, kStatistics}) m_buttons[id]->setEnabled(false);
}

void CVGViewLog::showQuery() {
  const std::pair<int, bool LogCategoryChecks::*> map[] = {
      {kVirus, &LogCategoryChecks::virus},   {kSpyware, &LogCategoryChecks::spyware},
      {kUpdate, &LogCategoryChecks::update}, {kScanSummary, &LogCategoryChecks::scanSummary},
      {kSystem, &LogCategoryChecks::system}, {kAlert, &LogCategoryChecks::alert},
      {kTask, &LogCategoryChecks::task},     {kSubmit, &LogCategoryChecks::submit}};
  for (const auto& [id, member] : map) m_checks[id]->setChecked(m_shownChecks.*member);
  // A changed index fires the range slot, which turns the command buttons off; an unchanged one
  // fires nothing. RefreshView therefore sets the date fields and the buttons itself afterwards.
  m_range->setCurrentIndex(m_shownRange);
}

// The counterpart of showQuery: a new category needs an entry in both and a box in buildControls,
// since at() throws for an id without one.
LogCategoryChecks CVGViewLog::checks() const {
  LogCategoryChecks checks;
  checks.virus = m_checks.at(kVirus)->isChecked();
  checks.spyware = m_checks.at(kSpyware)->isChecked();
  checks.update = m_checks.at(kUpdate)->isChecked();
  checks.scanSummary = m_checks.at(kScanSummary)->isChecked();
  checks.system = m_checks.at(kSystem)->isChecked();
  checks.alert = m_checks.at(kAlert)->isChecked();
  checks.task = m_checks.at(kTask)->isChecked();
  checks.submit = m_checks.at(kSubmit)->isChecked();
  return checks;
}

void CVGViewLog::applyRangeChoice() {
  const bool selected = m_range->currentIndex() == static_cast<int>(LogDateRange::Selected);
  for (QWidget* widget : {static_cast<QWidget*>(m_fromLabel), static_cast<QWidget*>(m_toLabel),
                          static_cast<QWidget*>(m_from), static_cast<QWidget*>(m_to)})
    widget->setEnabled(selected);
}

// The listed rows no longer match the filters, so the commands on the whole list are turned off.
// Purge is left alone because it deletes picked rows by their own keys.
void CVGViewLog::disableUntilDisplay() {
  for (int id : {kStatistics, kPurgeAll, kPrint, kExport}) m_buttons[id]->setEnabled(false);
}

void CVGViewLog::RefreshView() {
  // The reader starts when the right pane first shows the view.
  m_reader->start();
  // Puts back the filters of the last Display, dropping clicks not yet applied, and brings a
  // preset from presetDeployLog into the controls.
  showQuery();
  if (!m_noticeShown) {
    m_noticeShown = true;
    BusyScope busy;
    (void)ShowNoticeOnce(kSection, "DisplayViewLogInfo", kStrLogBackupNotice, false);
  }
  std::vector<structServerNameEx> selected;
  GetSelectedServersEx(selected);
  {
    std::lock_guard lock(m_serversLock);
    m_servers = selected;
  }
  // The reader must have the new servers before onDisplay restarts the read.
  m_reader->setServers(selected);
  applyRangeChoice();
  onDisplay();
  const bool any = !selected.empty();
  // Without a server the filters are locked as well. This comes after onDisplay, which reads them
  // whether enabled or not.
  for (auto& [id, box] : m_checks) box->setEnabled(any);
  m_range->setEnabled(any);
  m_buttons[kDisplay]->setEnabled(any);
  m_list->setEnabled(any);
  if (!any) m_buttons[kPurgeAll]->setEnabled(false);
  const LogCategoryChecks shown = m_shownChecks;
  m_buttons[kStatistics]->setEnabled(any && (shown.virus || shown.spyware));
  updateCountState();
}

// Changes the remembered filters and not the controls, so it takes effect at the next RefreshView.
// A Display before that would overwrite it with what the boxes show.
void CVGViewLog::presetDeployLog() {
  m_shownChecks = LogCategoryChecks{};
  m_shownChecks.update = true;
  m_shownRange = static_cast<int>(LogDateRange::Past7Days);
}

LogQuery CVGViewLog::lastQuery() const {
  return m_query;
}

std::vector<ServerTimeZoneRecord> CVGViewLog::servers() const {
  // Hands out a copy, so callers can go through slow server requests without holding the lock.
  std::lock_guard lock(m_serversLock);
  return m_servers;
}

void CVGViewLog::onDisplay() {
  m_shownChecks = checks();
  m_shownRange = m_range->currentIndex();
  m_query.categoryMask = categoryMaskOf(m_shownChecks);
  // The period is fixed at this moment. With a range such as the past 24 hours, a Purge All or
  // Statistics started an hour later still uses these bounds, the ones the rows were read with.
  m_query.period = logPeriodOf(static_cast<LogDateRange>(m_shownRange), std::time(nullptr),
                               localDate(m_fromDate.date()), localDate(m_toDate.date()));
  m_model->clear();
  updateCountState();
  // The query has to be in place before the read restarts.
  m_reader->setQuery(m_query);
  m_reader->restartRead();
  const bool any = !servers().empty();
  // Statistics count infections, so they are offered just when viruses or spyware are among the
  // shown categories. Unlike the commands below, they need no rows, because the servers do the
  // counting.
  m_buttons[kStatistics]->setEnabled(any && (m_shownChecks.virus || m_shownChecks.spyware));
  for (int id : {kPurgeAll, kPrint, kExport, kPurge}) m_buttons[id]->setEnabled(false);
}

void CVGViewLog::updateCountState() {
  // No rows turns the row commands off and exactly one turns them on. From two upwards the buttons
  // stay as they are, so handle enables them itself when a first batch brings several rows at
  // once.
  const int rows = m_model->rowCount();
  if (rows == 0) {
    for (int id : {kPurgeAll, kPrint, kExport, kPurge}) m_buttons[id]->setEnabled(false);
  } else if (rows == 1) {
    for (int id : {kPurgeAll, kPrint, kExport}) m_buttons[id]->setEnabled(true);
  }
  // A hidden view stays silent, so it does not overwrite the count of the view on screen.
  if (isVisible() && m_frame != kNoEndpoint)
    (void)m_bus.post(m_frame, Message(WM_STATUS_COUNT, 0, rows));
}

LRESULT CVGViewLog::handle(const Message& message) {
  switch (message.id()) {
    case WM_LOG_CLEAR:
      m_model->clear();
      updateCountState();
      return 1;
    case WM_LOG_ROWS: {
      const auto data = message.data();
      // The division drops an incomplete record at the end, and the copy below is limited to the
      // whole ones.
      std::vector<LogRow> rows(data.size() / sizeof(LogRow));
      std::memcpy(rows.data(), data.data(), rows.size() * sizeof(LogRow));
      // Taken before the append, so that the first batch after a clear can be told from later
      // ones.
      const int before = m_model->rowCount();
      m_model->append(std::move(rows));
      // The count state looks at the first row; the frame hears the count once per batch.
      if (before == 0 && m_model->rowCount() > 0) {
        for (int id : {kPurgeAll, kPrint, kExport}) m_buttons[id]->setEnabled(true);
      }
      updateCountState();
      return 1;
    }
    case WM_SORT_COLUMN:
      if (message.wParam() == static_cast<WPARAM>(-1)) {
        // A read ended: sort again by the remembered column when the reader asks.
        if (message.lParam() != 0) m_sort.again(*m_model);
        // Counted and signalled after the sort, so a listener finds the rows in their final order.
        ++m_readsShown;
        emit readShown();
      } else {
        m_sort.byHeader(m_list, *m_model, static_cast<int>(message.wParam()),
                      message.lParam() != 0);
      }
      return 1;
    case WM_SELECT_ADJACENT:
      SelectAdjacentItem(m_list, message.wParam() != 0);
      return 1;
    // Comes from the two date fields, which were given this endpoint in the constructor.
    case WM_DATE_CHANGED:
      disableUntilDisplay();
      return 1;
    default:
      return 0;
  }
}

void CVGViewLog::sortByPosition(int position) {
  m_sort.byClick(m_list, *m_model, position);
}

void CVGViewLog::onPurge() {
  BusyScope busy;
  if (UserPrompts::current().messageBox(resString(kStrPurgeSelectedQuestion), {}, BoxIcon::Question,
                                        BoxButtons::YesNo) != IDYES)
    return;
  QModelIndexList selected = m_list->selectionModel()->selectedRows();
  std::vector<int> rows;
  for (const QModelIndex& index : selected) rows.push_back(index.row());
  // Sorting through reverse iterators leaves the highest row first. Removing row 7 before row 3
  // keeps 3 valid, while the other way round row 7 would have become row 6.
  std::sort(rows.rbegin(), rows.rend());
  const std::vector<ServerTimeZoneRecord> chosen = servers();
  DWORD failure = 0;
  for (int row : rows) {
    const LogRow* entry = m_model->rowAt(row);
    if (entry == nullptr) continue;
    const std::string computer(fieldText(entry->record.computerName));
    // A row knows its server by computer name alone, so the record is looked up by name, letter
    // case aside. The comparison stops at the field size, as a full field may have no terminator.
    // A row that matches no selected server stays in the list.
    const auto server = std::find_if(chosen.begin(), chosen.end(), [&](const auto& record) {
      return strncasecmp(record.server.szServerName, computer.c_str(), sizeof(record.server.szServerName)) == 0;
    });
    if (server == chosen.end()) continue;
    // The row leaves the list once its server reports success, so a failed one stays visible and
    // can be tried again.
    const DWORD result = deleteLogRecord(server->server, recordKeyOf(entry->record));
    if (result == 0)
      m_model->removeRow(row);
    else
      failure = result;
  }
  // Shown once after the loop; with several failures it is the last one.
  if (failure != 0) ShowCommandError(failure);
  updateCountState();
}

void CVGViewLog::onPurgeAll() {
  BusyScope busy;
  if (UserPrompts::current().messageBox(resString(kStrPurgeAllQuestion), {}, BoxIcon::Question,
                                        BoxButtons::YesNo) != IDYES)
    return;
  // The request names a period and categories, not rows, so it is not limited to the records in
  // the list.
  LogPurgeBlock block{};
  block.dwStartTime = m_query.period.start;
  block.dwEndTime = m_query.period.end;
  block.wLevelMask = kLogAllLevels;
  // Drops the top bit of the mask: 0xFFFF goes out as 0x7FFF.
  block.wCategoryMask = static_cast<LogCategoryMask>(m_query.categoryMask & 0x7FFF);
  block.dwReserved = 0xFFFFFFFF;
  for (const ServerTimeZoneRecord& server : servers()) {
    const DWORD result = purgeEventLog(server.server, block);
    // Each failure is shown at once with its server, and the remaining servers are still purged.
    if (result != 0) ShowCommandError(result, 0, &server.server);
  }
  // Cleared even after a failure; the new read brings back whatever the servers still hold.
  m_model->clear();
  updateCountState();
  m_reader->restartRead();
}

// Copies the records in the model's present order, which the printout and the export then start
// from.
std::vector<LogEventRecord> CVGViewLog::rowRecords() const {
  std::vector<LogEventRecord> records;
  for (const LogRow& row : m_model->rows()) records.push_back(row.record);
  return records;
}

void CVGViewLog::reportMissingRows(const LogReportOutcome& outcome) {
  if (outcome.skipped > 0) {
    QString text = resString(kStrReportRowsMissing);
    // The resource text holds a C-style %d, which QString::arg would not recognise, so it is
    // replaced as plain text.
    text.replace(QLatin1String("%d"), QString::number(outcome.skipped));
    (void)UserPrompts::current().messageBox(text, {}, BoxIcon::Error, BoxButtons::Ok);
  }
}

void CVGViewLog::onPrint() {
  BusyScope busy;
  const std::vector<std::string> printers = printerNames();
  if (printers.empty()) {
    (void)UserPrompts::current().messageBox(resString(kStrNoPrinter), {}, BoxIcon::Error,
                                            BoxButtons::Ok);
    return;
  }
  const std::string printer = currentLogViewDialogs().choosePrinter(this, printers, defaultPrinterName());
  if (printer.empty()) return;
  // Qt stacks override cursors, so this needs exactly one restore. It is set after the chooser has
  // closed and undone before any message appears.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  std::vector<std::string> names;
  for (const QString& name : m_printColumns) names.push_back(name.toStdString());
  m_lastReport = printLogRows(printer, resString(kStrLogReportTitle).toStdString(), rowRecords(),
                              servers(), names);
  QApplication::restoreOverrideCursor();
  // An error and missing rows are separate results, so one print can show both messages.
  if (m_lastReport.error != 0) ShowCommandError(m_lastReport.error);
  reportMissingRows(m_lastReport);
}

void CVGViewLog::onExport() {
  BusyScope busy;
  const std::filesystem::path file = currentLogViewDialogs().chooseExportFile(this, QStringLiteral("ADMIN"));
  if (file.empty()) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  std::vector<std::string> names;
  for (const QString& name : m_printColumns) names.push_back(name.toStdString());
  m_lastReport = exportLogRows(file, rowRecords(), servers(), names);
  QApplication::restoreOverrideCursor();
  if (m_lastReport.error != 0)
    (void)UserPrompts::current().messageBox(resString(kStrExportFailed), {}, BoxIcon::Error,
                                            BoxButtons::Ok);
  // Runs after a failed export too: rows skipped before the failure are still reported.
  reportMissingRows(m_lastReport);
}

void CVGViewLog::onStatistics() {
  BusyScope busy;
  const std::vector<ServerTimeZoneRecord> chosen = servers();
  if (chosen.empty()) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  std::vector<LogStatistics> answered;
  std::vector<std::string> names;
  for (const ServerTimeZoneRecord& server : chosen) {
    // Added before the request, so the dialog also names servers that fail below, although their
    // numbers are not in the merged result.
    names.emplace_back(fieldText(server.server.szServerName));
    StatisticsRequestBlock block{};
    block.dwStartTime = m_query.period.start;
    block.dwEndTime = m_query.period.end;
    block.wLevelMask = kLogAllLevels;
    const DWORD result = getStatistics(server.server, block);
    if (result != 0) {
      // The wait cursor is lifted for the message and set again, which keeps the stack at one for
      // the restore after the loop.
      QApplication::restoreOverrideCursor();
      ShowCommandError(result, 0, &server.server);
      QApplication::setOverrideCursor(Qt::WaitCursor);
      continue;
    }
    // The same block carries the request out and the server's figures back, so a fresh one is made
    // for each server.
    answered.push_back(block.statistics);
  }
  QApplication::restoreOverrideCursor();
  // No server answered; the errors have been shown, and an all-zero result would look like a real
  // one.
  if (answered.empty()) return;
  const LogStatistics merged = mergeStatistics(answered);
  CVGStatisticsDlg dialog(m_query.period.start, m_query.period.end, names, merged, this);
  (void)dialog.exec();
}

void CVGViewLog::openDetails(int row) {
  // The row number may no longer exist in the model, in which case nothing opens.
  if (m_model->rowAt(row) == nullptr) return;
  BusyScope busy;
  CVGLogDetailDlg dialog(*m_model, row, servers(), this);
  // A step in the dialog is posted to this view, where handle moves the list's selection along in
  // the same direction.
  connect(&dialog, &CVGLogDetailDlg::stepped, this,
          [this](bool next) { (void)m_bus.post(m_endpoint, Message(WM_SELECT_ADJACENT, next ? 1 : 0, 0)); });
  (void)dialog.exec();
}

// Returning true keeps the tree view from acting on the key as well. Keys whose condition fails,
// such as Delete with nothing selected, go on to the base class.
bool CVGViewLog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_list && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Delete && m_list->selectionModel()->hasSelection()) {
      onPurge();
      return true;
    }
    // Opens details for exactly one selected row; with several there would be no single row to
    // show.
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
        m_list->selectionModel()->selectedRows().size() == 1) {
      openDetails(m_list->selectionModel()->selectedRows().front().row());
      return true;
    }
  }
  return CVGFormViewEx::eventFilter(watched, event);
}

}  // namespace vg::console
