// The statistics dialog and the drawing of its grouped rows.
#include "console/tasks/statistics_dialog.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "console/messages/command_errors.h"
#include "console/messages/help_topic.h"
#include "console/messages/user_prompts.h"
#include "console/resources/log_view_strings.h"
#include "console/resources/resource_strings.h"
#include "console/settings/controls.h"
#include "console/tasks/log_report.h"
#include "console/tasks/log_statistics.h"
#include "console/tasks/log_view.h"
#include "console/tasks/table_print.h"

namespace vg::console {
namespace {

constexpr int kHelpContext = 84;
constexpr int kGroupRole = Qt::UserRole;

// Rows of even groups on the window colour, odd ones on the button face; a line along each
// cell's right edge and under a group's last row, in the other colour.
class GroupRowDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // The base class's paint is not called, so fill, lines and text of a cell all come from here.
  // The colours depend on the row's group alone, which keeps the wrapped rows of one attribute
  // looking like a single block.
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    // The low 16 bits carry the group number and a flag marks the last row of a group. A low word
    // of 3 is odd, so the cell is filled with the button colour and its lines are drawn in a
    // darkened window colour.
    const DWORD data = index.data(kGroupRole).toUInt();
    const bool odd = (data & 0xFFFF) % 2 != 0;
    const QPalette& palette = option.palette;
    const QColor fill = odd ? palette.color(QPalette::Button) : palette.color(QPalette::Base);
    const QColor line = odd ? palette.color(QPalette::Base) : palette.color(QPalette::Button);
    painter->save();
    painter->fillRect(option.rect, fill);
    painter->setPen(QPen(line.darker(115), 2));
    painter->drawLine(option.rect.topRight(), option.rect.bottomRight());
    if (data & kLastRowOfGroup) painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
    const int blank = option.fontMetrics.horizontalAdvance(QLatin1Char(' '));
    // The first column is indented by one blank and the others by two, and two blanks stay free on
    // the right. With a blank of 4 pixels, a cell 100 wide leaves 88 for the text in column 0 and
    // 84 in column 1.
    const QRect text = option.rect.adjusted(index.column() == 0 ? blank : 2 * blank, 0, -2 * blank, 0);
    painter->setPen(palette.color(QPalette::WindowText));
    painter->drawText(text, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                      option.fontMetrics.elidedText(index.data().toString(), Qt::ElideRight,
                                                    text.width()));
    painter->restore();
  }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // The list uses uniform row heights and takes one row's height for all, so the height must
    // depend on the font only and not on the row's content.
    size.setHeight(option.fontMetrics.height() + 4);
    return size;
  }
};

// Cuts a comma-separated resource string into names and trims the blanks around each, so a name
// cannot itself hold a comma. Empty parts are kept, which preserves the positions of the names
// after them.
std::vector<std::string> splitNames(UINT id) {
  std::vector<std::string> names;
  for (const QString& name : resString(id).split(QLatin1Char(',')))
    names.push_back(name.trimmed().toStdString());
  return names;
}

}  // namespace

CVGStatisticsDlg::CVGStatisticsDlg(DWORD start, DWORD end, const std::vector<std::string>& servers,
                                   const LogStatistics& merged, QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("152"));
  setWindowTitle(tr("Statistics Results"));
  m_names = splitNames(kStrStatisticsAttributes);
  // The values run parallel to m_names, entry i belonging to name i. Both are filled once here and
  // then serve the list, the printout and the export, so all three show the same figures.
  m_values = statisticsValues(merged, servers, start, end, resString(kStrAllDates).toStdString());

  auto* layout = new QVBoxLayout(this);
  m_list = new QTreeWidget(this);
  m_list->setObjectName(QString::number(kList));
  m_list->setRootIsDecorated(false);
  m_list->setUniformRowHeights(true);
  // A view does not take ownership of its delegate; the list as parent is what deletes it.
  m_list->setItemDelegate(new GroupRowDelegate(m_list));
  const std::vector<std::string> columns = splitNames(kStrStatisticsColumns);
  QStringList headers;
  for (const std::string& column : columns) headers << QString::fromStdString(column);
  m_list->setHeaderLabels(headers);
  m_list->setColumnWidth(0, 180);
  m_list->header()->setStretchLastSection(true);
  // Only the list shows the wrapped rows. Printing and export go back to m_names and m_values,
  // where each value is still one text.
  for (const StatisticsRow& row : statisticsRows(m_names, m_values)) {
    auto* item = new QTreeWidgetItem(m_list);
    item->setText(0, QString::fromStdString(row.name));
    item->setText(1, QString::fromStdString(row.line));
    // The group data goes on both columns because the delegate reads the role from the very cell
    // it paints; a column without it would be drawn as group 0.
    item->setData(0, kGroupRole, row.data);
    item->setData(1, kGroupRole, row.data);
  }
  layout->addWidget(m_list, 1);

  auto* buttons = new QHBoxLayout();
  QPushButton* close = makeButton(this, 1, tr("&Close"));
  QPushButton* print = makeButton(this, kPrint, tr("&Print"));
  QPushButton* exportButton = makeButton(this, kExport, tr("&Export..."));
  QPushButton* help = makeButton(this, kHelp, tr("&Help"));
  close->setDefault(true);
  buttons->addStretch(1);
  for (QPushButton* button : {close, print, exportButton, help}) buttons->addWidget(button);
  layout->addLayout(buttons);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  connect(print, &QPushButton::clicked, this, &CVGStatisticsDlg::onPrint);
  connect(exportButton, &QPushButton::clicked, this, &CVGStatisticsDlg::onExport);
  connect(help, &QPushButton::clicked, this, [this] { ShowHelpTopic(this, kHelpContext); });
  resize(560, 420);
}

// Asks for a printer, builds a two-column table from the unwrapped pairs and prints it in the
// calling thread. A missing printer is reported, while an empty choice ends the call without a
// message.
void CVGStatisticsDlg::onPrint() {
  const std::vector<std::string> printers = printerNames();
  if (printers.empty()) {
    (void)UserPrompts::current().messageBox(resString(kStrNoPrinter), {}, BoxIcon::Error,
                                            BoxButtons::Ok);
    return;
  }
  const std::string printer =
      currentLogViewDialogs().choosePrinter(this, printers, defaultPrinterName());
  if (printer.empty()) return;
  TablePrint table;
  table.title = resString(kStrStatisticsReportTitle).toStdString();
  table.font = resString(kStrPrintFont).toStdString();
  table.names = splitNames(kStrStatisticsColumns);
  // printTable refuses a table whose names and widths differ in number, so the headings are
  // brought to exactly two, to match the two widths set next.
  table.names.resize(2);
  table.widths = {40, 60};
  // In the order of TablePrintOptions: wrapping and column titles on, landscape and collation off,
  // the rule under the title on.
  table.options = {1, 1, 0, 0, 1};
  for (std::size_t i = 0; i < m_names.size() && i < m_values.size(); ++i)
    table.lines.push_back({m_names[i], m_values[i]});
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const DWORD result = printTable(printer, table);
  // The normal cursor comes back before the result is looked at, so an error message does not
  // appear under the wait cursor.
  QApplication::restoreOverrideCursor();
  if (result != 0) ShowCommandError(result);
}

// Writes the same pairs that onPrint prints. An empty path ends the call silently, and every
// failure code leads to the same message, whereas onPrint reports its code through
// ShowCommandError.
void CVGStatisticsDlg::onExport() {
  const std::filesystem::path file =
      currentLogViewDialogs().chooseExportFile(this, QStringLiteral("Statistics"));
  if (file.empty()) return;
  std::vector<std::string> header = splitNames(kStrStatisticsColumns);
  header.resize(2);
  if (exportPairs(file, header, m_names, m_values) != 0)
    (void)UserPrompts::current().messageBox(resString(kStrExportFailed), {}, BoxIcon::Error,
                                            BoxButtons::Ok);
}

}  // namespace vg::console
