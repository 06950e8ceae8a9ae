/*
 * Shows the information server's log in a dialog that fills while the log is being read, and lets
 * the user sort, export, print or purge it. The constructor builds the list and then starts the
 * reader, whose callbacks queue each page and the final summary to the UI thread, where the model
 * is changed. Export and print take the rows the model holds at that moment, which may be only
 * part of the log. Closing asks the reader to stop and saves the column layout, and the destructor
 * stops the reader before the widgets go.
 */
#include "console/islog/is_log_dialog.h"

#include <QApplication>
#include <QBoxLayout>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>

#include "console/datetime/date_time.h"
#include "console/lists/report_list.h"
#include "console/messages/command_errors.h"
#include "console/messages/help_topic.h"
#include "console/messages/system_messages.h"
#include "console/messages/user_prompts.h"
#include "console/resources/is_log_strings.h"
#include "console/resources/log_view_strings.h"
#include "console/resources/resource_strings.h"
#include "console/settings/controls.h"
#include "console/tasks/log_view.h"
#include "console/tasks/table_print.h"
#include "protocol/is_commands.h"

namespace vg::console {
namespace {

// The constructor loads the column layout with these keys and done() saves it with them, so a
// change here loses the layouts users have stored.
constexpr RecordListKeys kColumnKeys{"ADMINServer", "ViewISLogHeaderDisplay", "ViewISLogWidthList",
                                     kIsLogColumnCount};
// One width per column, in column order, 230 in all. If the column count grows without a new entry
// here, the added column gets a width of 0.
constexpr DWORD kPrintWidths[kIsLogColumnCount] = {30, 30, 30, 30, 30, 60, 20};

// The success and failure images, drawn in code.
QIcon resultImage(bool failure) {
  QPixmap pixmap(16, 16);
  // A new pixmap holds undefined pixels, so it is filled before the circle is drawn.
  pixmap.fill(Qt::white);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(failure ? QColor(200, 40, 40) : QColor(40, 150, 60));
  painter.drawEllipse(2, 2, 12, 12);
  painter.setPen(QPen(Qt::white, 2));
  if (failure) {
    painter.drawLine(5, 5, 11, 11);
    painter.drawLine(11, 5, 5, 11);
  } else {
    painter.drawLine(5, 8, 7, 11);
    painter.drawLine(7, 11, 11, 5);
  }
  return QIcon(pixmap);
}

// Shows the wait cursor for the length of a scope. Each override needs its own restore, and the
// destructor gives it on every way out of the scope.
class WaitCursor {
 public:
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

// The two images are drawn once here and shared by all rows: index 0 is success, index 1 is
// failure.
IsLogListModel::IsLogListModel(QObject* parent) : RecordListModel<IsLogRow>(parent) {
  m_images[0] = resultImage(false);
  m_images[1] = resultImage(true);
}

QString IsLogListModel::cellText(const IsLogRow& row, int column) const {
  return QString::fromStdString(isLogCellText(row, column));
}

// Any image number other than 0 shows as a failure, so the index stays within the two images.
QVariant IsLogListModel::image(const IsLogRow& row) const { return m_images[row.image == 0 ? 0 : 1]; }

// Descending order tests for greater than 0 instead of negating the ascending answer. Equal rows
// thus give false in both directions, as a sort's comparison requires.
bool IsLogListModel::sortsBefore(const IsLogRow& a, const IsLogRow& b, int column,
                                 bool ascending) const {
  const int order = compareIsLogRows(a, b, column);
  return ascending ? order < 0 : order > 0;
}

IsLogResultTexts consoleResultTexts() {
  IsLogResultTexts texts;
  // A code without a system message gives an empty optional, which the caller can tell apart from
  // a message that is blank.
  texts.systemText = [](DWORD code) -> std::optional<std::string> {
    if (std::optional<QString> text = systemMessageText(code)) return text->toStdString();
    return std::nullopt;
  };
  texts.updateText = [](DWORD code) {
    QString text;
    FormatPatchWaveError(code, text, false);
    return text.toStdString();
  };
  return texts;
}

CViewISLog::CViewISLog(QWidget* parent, IsLogSend send, UserPrompts* prompts)
    : QDialog(parent), m_send(std::move(send)), m_prompts(prompts) {
  setObjectName(QStringLiteral("11188"));
  setWindowTitle(tr("View Information Server Log"));
  auto* layout = new QVBoxLayout(this);
  m_model = new IsLogListModel(this);
  m_list = makeRecordList(this, kList, m_model);
  loadRecordListColumns(m_list, *m_model, kColumnKeys, kStrIsLogColumns);
  connect(recordListHeader(m_list), &CDragHeaderCtrl::sortColumn, this,
          [this](int position, bool ascending) {
            m_sort.byHeader(m_list, *m_model, position, ascending);
          });
  layout->addWidget(m_list, 1);

  auto* buttons = new QHBoxLayout();
  auto addButton = [&](int id, const QString& text, void (CViewISLog::*slot)()) {
    QPushButton* button = makeButton(this, id, text);
    buttons->addWidget(button);
    connect(button, &QPushButton::clicked, this, slot);
    return button;
  };
  QPushButton* close = makeButton(this, kClose, tr("&Close"));
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  buttons->addWidget(close);
  addButton(kExport, tr("&Export..."), &CViewISLog::onExport);
  addButton(kPurgeAll, tr("Purge &All"), &CViewISLog::onPurgeAll);
  addButton(kPrint, tr("&Print"), &CViewISLog::onPrint);
  buttons->addStretch(1);
  QPushButton* help = makeButton(this, kHelp, tr("&Help"));
  connect(help, &QPushButton::clicked, this, [this] { ShowHelpTopic(this, kHelpContext); });
  buttons->addWidget(help);
  layout->addLayout(buttons);
  resize(720, 420);

  // Both refreshes come before the reader starts, so no row arrives ahead of them.
  RefreshTimeZone();
  RefreshDateTimeFormat();
  // Each page's rows reach the list on the UI thread, in order; calls still queued when the
  // dialog goes are dropped with it.
  m_reader.start(
      m_send, consoleResultTexts(),
      [this](std::vector<IsLogRow> rows) {
        QMetaObject::invokeMethod(
            this, [this, rows = std::move(rows)]() mutable { m_model->append(std::move(rows)); },
            Qt::QueuedConnection);
      },
      [this](const IsLogReadSummary& summary) {
        // The summary goes through the same queue as the pages, so it is handled after the pages
        // already posted. The summary and the ended flag are set before the signal, so whoever
        // receives readFinished finds them in place.
        QMetaObject::invokeMethod(
            this,
            [this, summary] {
              m_summary = summary;
              m_readEnded = true;
              emit readFinished();
            },
            Qt::QueuedConnection);
      });
}

// The reader's callbacks use this dialog, so the reader has to be stopped while the dialog still
// exists.
CViewISLog::~CViewISLog() { m_reader.stop(); }

// Without prompts of its own the dialog looks up the current ones at each call, so a later
// replacement takes effect.
UserPrompts& CViewISLog::prompts() const {
  return m_prompts ? *m_prompts : UserPrompts::current();
}

std::vector<std::string> CViewISLog::columnNames() const {
  std::vector<std::string> names;
  for (const QString& name : resString(kStrIsLogColumns).split(QLatin1Char(',')))
    names.push_back(name.toStdString());
  // Forces exactly one name per column: a short resource text is padded with empty names and a
  // long one is cut.
  names.resize(kIsLogColumnCount);
  return names;
}

// The Close button arrives here through reject(). The flag makes the stop request and the saving
// of columns happen once, even if done() is called again. The stop is only requested here; the
// destructor completes it.
void CViewISLog::done(int result) {
  if (!m_closed) {
    m_closed = true;
    m_reader.requestStop();
    saveRecordListColumns(m_list, *m_model, kColumnKeys);
  }
  QDialog::done(result);
}

void CViewISLog::onExport() {
  const std::filesystem::path file =
      currentLogViewDialogs().chooseExportFile(this, QStringLiteral("ADMIN"));
  if (file.empty()) return;
  DWORD error = 0;
  {
    // The inner scope ends before the error box is shown, so the user does not answer it under a
    // wait cursor.
    WaitCursor wait;
    // Holds pointers to the model's rows, not copies, so the model must not change until the
    // export returns. New pages wait in this thread's event queue meanwhile.
    std::vector<const IsLogRow*> rows;
    for (const IsLogRow& row : m_model->rows()) rows.push_back(&row);
    error = exportIsLogCsv(file, columnNames(), rows);
  }
  if (error != 0)
    (void)prompts().messageBox(resString(kStrExportFailed), {}, BoxIcon::Error, BoxButtons::Ok);
}

void CViewISLog::onPrint() {
  const std::vector<std::string> printers = printerNames();
  if (printers.empty()) {
    (void)prompts().messageBox(resString(kStrNoPrinter), {}, BoxIcon::Error, BoxButtons::Ok);
    return;
  }
  const std::string printer =
      currentLogViewDialogs().choosePrinter(this, printers, defaultPrinterName());
  // An empty name means no printer was chosen, and nothing is printed.
  if (printer.empty()) return;
  DWORD error = 0;
  {
    WaitCursor wait;
    TablePrint table;
    table.title = resString(kStrIsLogTitle).toStdString();
    table.names = columnNames();
    table.widths.assign(std::begin(kPrintWidths), std::end(kPrintWidths));
    for (const IsLogRow& row : m_model->rows()) {
      const auto texts = isLogRowTexts(row);
      table.lines.emplace_back(texts.begin(), texts.end());
    }
    error = printTable(printer, table);
  }
  if (error != 0) ShowCommandError(prompts(), error);
}

void CViewISLog::onPurgeAll() {
  // Only an explicit Yes goes on; any other answer leaves the log untouched.
  if (prompts().messageBox(resString(kStrPurgeAllQuestion), {}, BoxIcon::Question,
                           BoxButtons::YesNo) != IDYES)
    return;
  CommandRequest request;
  request.code = protocol::CMD_PURGE_AGENT_LOG;
  request.retryOnTimeout = true;
  const CommandOutcome outcome = m_send(request);
  if (!outcome.ok) {
    ShowCommandError(prompts(), outcome.result);
    return;
  }
  // The list is emptied only after the command succeeded, so a failed purge leaves the rows on
  // view.
  m_model->clear();
}

}  // namespace vg::console
