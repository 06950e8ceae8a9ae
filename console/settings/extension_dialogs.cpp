// The extension list, add-extension and compressed-file dialogs.
#include "console/settings/extension_dialogs.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "console/messages/help_topic.h"
#include "console/messages/user_prompts.h"
#include "console/resources/resource_strings.h"
#include "console/resources/scan_view_strings.h"
#include "console/settings/controls.h"

namespace vg::console {
namespace {

// Builds three modal dialogs in code and keeps their edits in members that callers read back after
// OK. The extension list dialog treats m_entries as the real list and rebuilds the list box from
// it after each change; text typed in the add dialog reaches it through addExtensions. The
// compressed-file dialog copies m_limits into its controls with showLimits and back with
// readControls, which runs when OK is pressed. The accept overrides of these two can refuse and
// leave the dialog open.
constexpr int kHelpExtensions = 16;
constexpr int kHelpDenyWriteExtensions = 120;
constexpr int kHelpAddExtension = 173;
constexpr int kHelpCompressed = 112;

// The English text stands in when the resource string comes back empty, so the warning box is
// never blank.
QString tooManyText() {
  const QString text = resString(kStrTooManyExtensions);
  return text.isEmpty() ? QStringLiteral("Too many extension items!") : text;
}

}  // namespace

// The defaults are only stored here and are split when Default is clicked. The fill at the end
// must stay after the widgets are created, because it reaches both m_list and m_delete.
CFileExtensionDlg::CFileExtensionDlg(const QString& current, const QString& defaults,
                                     QWidget* parent, bool allowEmpty)
    : QDialog(parent), m_defaults(defaults.toStdString()), m_allowEmpty(allowEmpty) {
  setObjectName(QStringLiteral("237"));
  setWindowTitle(tr("Select Files for Scanning"));
  auto* layout = new QGridLayout(this);
  m_label = makeLabel(this, 1249, tr("Enter the file extensions that you want to scan:"));
  m_list = new QListWidget(this);
  m_list->setObjectName(QStringLiteral("1243"));
  m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  m_list->setFlow(QListView::TopToBottom);
  m_list->setWrapping(true);
  m_list->setResizeMode(QListView::Adjust);
  m_list->setGridSize(QSize(64, 18));
  m_list->setMinimumSize(360, 200);
  auto* ok = makeButton(this, IDOK, tr("&OK"));
  ok->setDefault(true);
  auto* cancel = makeButton(this, IDCANCEL, tr("&Cancel"));
  auto* add = makeButton(this, 1167, tr("&Add..."));
  m_delete = makeButton(this, 1168, tr("&Delete"));
  auto* help = makeButton(this, 1103, tr("&Help"));
  m_default = makeButton(this, 1169, tr("De&fault"));
  layout->addWidget(m_label, 0, 0, 1, 2);
  layout->addWidget(m_list, 1, 0, 7, 1);
  // The six buttons take rows 1 to 6, which leaves row at 7. The stretch goes to that last row,
  // also spanned by the list, so extra height collects below the buttons instead of between them.
  int row = 1;
  for (QPushButton* button : {ok, cancel, add, m_delete, m_default, help})
    layout->addWidget(button, row++, 1);
  layout->setRowStretch(row, 1);
  // accept is virtual, so connecting to the base class member still runs the override with its
  // empty-list check.
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(add, &QPushButton::clicked, this, &CFileExtensionDlg::onAdd);
  connect(m_delete, &QPushButton::clicked, this, &CFileExtensionDlg::onDelete);
  connect(m_default, &QPushButton::clicked, this, [this] { fill(QString::fromStdString(m_defaults)); });
  // m_denyWrite is read at the click, so a mode set after construction still picks the right
  // topic.
  connect(help, &QPushButton::clicked, this, [this] {
    ShowHelpTopic(this, m_denyWrite ? kHelpDenyWriteExtensions : kHelpExtensions);
  });
  connect(m_list, &QListWidget::itemSelectionChanged, this, &CFileExtensionDlg::refreshDelete);
  fill(current);
}

void CFileExtensionDlg::setShowDefault(bool show) {
  m_default->setVisible(show);
}

// Label and caption change only when the mode is turned on; the flag itself is what the Help
// button looks at later.
void CFileExtensionDlg::setDenyWriteMode(bool denyWrite) {
  m_denyWrite = denyWrite;
  if (denyWrite) {
    m_label->setText(resString(kStrDenyWriteLabel));
    setWindowTitle(resString(kStrDenyWriteCaption));
  }
}

// Replaces the whole list rather than merging, so Default drops entries the user has added.
// Splitting also sorts.
void CFileExtensionDlg::fill(const QString& list) {
  m_entries = splitExtensionList(list.toStdString());
  showEntries();
}

// Row i of the list box must show m_entries[i], because onDelete uses row numbers as indexes.
// Turning on the widget's own sorting would break that match. The rebuilt list has no selection,
// so Delete ends up disabled.
void CFileExtensionDlg::showEntries() {
  m_list->clear();
  for (const auto& entry : m_entries) m_list->addItem(QString::fromStdString(entry));
  refreshDelete();
}

void CFileExtensionDlg::refreshDelete() {
  m_delete->setEnabled(!m_list->selectedItems().isEmpty());
}

// Entries already listed are skipped silently, while pieces that no longer fit are reported. The
// pieces that did fit are kept and shown even when others were refused.
void CFileExtensionDlg::onAdd() {
  CAddExtensionDlg dialog(this);
  if (dialog.exec() != QDialog::Accepted) return;
  const ExtensionAddOutcome outcome = addExtensions(m_entries, dialog.text().toStdString());
  // One box appears for each refused piece, so three refusals give three warnings in a row.
  for (int i = 0; i < outcome.refusedTooLong; ++i)
    (void)UserPrompts::current().messageBox(tooManyText(), {}, BoxIcon::Warning, BoxButtons::Ok);
  showEntries();
}

void CFileExtensionDlg::onDelete() {
  std::vector<int> rows;
  for (const QListWidgetItem* item : m_list->selectedItems()) rows.push_back(m_list->row(item));
  // Sorting through reverse iterators gives descending order. Rows 1 and 3 are erased as 3, then
  // 1; erasing 1 first would move the other entry to index 2 and the wrong one would go.
  std::sort(rows.rbegin(), rows.rend());
  for (const int row : rows) m_entries.erase(m_entries.begin() + row);
  showEntries();
  // Delete has just been disabled by the rebuild, so keyboard focus is handed back to the list.
  m_list->setFocus();
}

// An empty list keeps the dialog open with a warning, unless the caller allowed it in the
// constructor.
void CFileExtensionDlg::accept() {
  if (m_entries.empty() && !m_allowEmpty) {
    (void)UserPrompts::current().messageBox(resString(kStrFillInData).trimmed(), {},
                                            BoxIcon::Warning, BoxButtons::Ok);
    return;
  }
  QDialog::accept();
}

// Edits go straight into m_entries and Cancel does not undo them, so callers must check the
// dialog's result before using this.
QString CFileExtensionDlg::GetExtensionList() const {
  return QString::fromStdString(joinExtensionList(m_entries));
}

// The text is not checked or split here; the caller does that with what text() returns.
CAddExtensionDlg::CAddExtensionDlg(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("238"));
  setWindowTitle(tr("Add Program File Extension"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(tr("Type the file extension:"), this));
  m_edit = new QLineEdit(this);
  m_edit->setObjectName(QStringLiteral("1168"));
  // The limit covers the whole typed text, semicolons included, not each extension.
  m_edit->setMaxLength(32);
  layout->addWidget(m_edit);
  layout->addWidget(new QLabel(tr("Use a semicolon (;) to separate multiple file extensions"), this));
  auto* row = new QHBoxLayout();
  row->addStretch(1);
  auto* ok = makeButton(this, IDOK, tr("&OK"));
  ok->setDefault(true);
  auto* cancel = makeButton(this, IDCANCEL, tr("&Cancel"));
  auto* help = makeButton(this, 3, tr("&Help"));
  help->hide();
  row->addWidget(ok);
  row->addWidget(cancel);
  row->addWidget(help);
  layout->addLayout(row);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(help, &QPushButton::clicked, this, [this] { ShowHelpTopic(this, kHelpAddExtension); });
}

QString CAddExtensionDlg::text() const {
  return m_edit->text();
}

CCompFileAdv::CCompFileAdv(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("196"));
  setWindowTitle(tr("Compressed Files Advanced Settings"));
  auto* layout = new QVBoxLayout(this);
  auto* group = new QGroupBox(tr("Compressed file scan options"), this);
  auto* grid = new QGridLayout(group);
  grid->addWidget(new QLabel(tr("Do not scan compressed files when:"), group), 0, 0, 1, 3);
  // The row order is shared with showLimits and readControls: 0 is the file count, 1 the ratio, 2
  // the size. Reordering means changing all three places.
  const struct {
    int box, edit, trailer;
    const char* text;
    const char* trail;
  } rows[3] = {
      {1313, 1008, 1316, QT_TR_NOOP("Ex&tracted file count exceeds"), QT_TR_NOOP("files.")},
      {1314, 1009, 1317, QT_TR_NOOP("Ext&racted file size is"),
       QT_TR_NOOP("times the compressed file size.")},
      {1315, 1010, 1318, QT_TR_NOOP("Extracted file &size exceeds"), QT_TR_NOOP("MB")},
  };
  for (int i = 0; i < 3; ++i) {
    m_switches[i] = makeCheck(group, rows[i].box, tr(rows[i].text));
    m_edits[i] = new QLineEdit(group);
    m_edits[i]->setObjectName(QString::number(rows[i].edit));
    // The validator restricts typing only. An edit can still be left empty, which readControls
    // takes as 0.
    m_edits[i]->setValidator(new QIntValidator(0, 2147483647, m_edits[i]));
    m_edits[i]->setMaximumWidth(80);
    m_trailers[i] = makeLabel(group, rows[i].trailer, tr(rows[i].trail));
    grid->addWidget(m_switches[i], i + 1, 0);
    grid->addWidget(m_edits[i], i + 1, 1);
    grid->addWidget(m_trailers[i], i + 1, 2);
    // clicked fires on user action and not on setChecked, so showLimits has to call
    // refreshEnabling itself.
    connect(m_switches[i], &QCheckBox::clicked, this, &CCompFileAdv::refreshEnabling);
  }
  layout->addWidget(group);
  auto* buttons = new QHBoxLayout();
  auto* defaults = makeButton(this, 4, tr("&Default"));
  buttons->addWidget(defaults);
  buttons->addStretch(1);
  auto* ok = makeButton(this, IDOK, tr("&OK"));
  ok->setDefault(true);
  auto* cancel = makeButton(this, IDCANCEL, tr("&Cancel"));
  auto* help = makeButton(this, 1053, tr("&Help"));
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  buttons->addWidget(help);
  layout->addLayout(buttons);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(help, &QPushButton::clicked, this, [this] { ShowHelpTopic(this, kHelpCompressed); });
  // The mode is looked up at the click, and an unknown one changes nothing. Otherwise m_limits is
  // overwritten at once, before OK, along with whatever was typed.
  connect(defaults, &QPushButton::clicked, this, [this] {
    CompressedFileLimits limits;
    if (!defaultCompressedLimits(m_mode, limits)) return;
    m_limits = limits;
    showLimits();
  });
  showLimits();
}

void CCompFileAdv::setLimits(const CompressedFileLimits& limits) {
  m_limits = limits;
  showLimits();
}

// Values pass through a signed type, so 4294967295 is shown as -1; readControls turns -1 back into
// the same DWORD.
void CCompFileAdv::showLimits() {
  const BOOL switches[3] = {m_limits.countSwitch, m_limits.ratioSwitch, m_limits.sizeSwitch};
  const DWORD values[3] = {m_limits.countLimit, m_limits.ratioLimit, m_limits.sizeLimitMb};
  for (int i = 0; i < 3; ++i) {
    m_switches[i]->setChecked(switches[i] != 0);
    m_edits[i]->setText(QString::number(static_cast<LONG>(values[i])));
  }
  refreshEnabling();
}

// Disabling an edit leaves its text in place, so a limit keeps its number while its switch is off.
void CCompFileAdv::refreshEnabling() {
  for (int i = 0; i < 3; ++i) {
    m_edits[i]->setEnabled(m_switches[i]->isChecked());
    m_trailers[i]->setEnabled(m_switches[i]->isChecked());
  }
}

void CCompFileAdv::readControls() {
  auto value = [](QLineEdit* edit) { return static_cast<DWORD>(edit->text().toLong()); };
  m_limits.countSwitch = m_switches[0]->isChecked() ? 1 : 0;
  m_limits.countLimit = value(m_edits[0]);
  m_limits.ratioSwitch = m_switches[1]->isChecked() ? 1 : 0;
  m_limits.ratioLimit = value(m_edits[1]);
  m_limits.sizeSwitch = m_switches[2]->isChecked() ? 1 : 0;
  m_limits.sizeLimitMb = value(m_edits[2]);
}

// The controls are read first, so m_limits already holds the new values when the size is refused.
// The size is checked whether or not its switch is on: 2047 passes, 2048 keeps the dialog open.
void CCompFileAdv::accept() {
  readControls();
  if (m_limits.sizeLimitMb > kMaxExtractedSizeMb) {
    (void)UserPrompts::current().messageBox(resString(kStrExtractedSizeTooLarge), {},
                                            BoxIcon::Information, BoxButtons::Ok);
    return;
  }
  QDialog::accept();
}

}  // namespace vg::console
