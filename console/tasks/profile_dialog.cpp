// The scan profile dialog.
#include "console/tasks/profile_dialog.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>

#include <cstring>

#include "console/messages/command_errors.h"
#include "console/messages/help_topic.h"
#include "console/messages/user_prompts.h"
#include "console/resources/resource_strings.h"
#include "console/resources/scan_view_strings.h"
#include "console/settings/controls.h"
#include "platform/core/text.h"

namespace vg::console {
namespace {

// Lists the stored scan profiles of one kind, deletes the chosen one, and checks a typed name
// before the dialog may end with Save. The constructor loads the raw records into m_records and
// shows their names as rows; choosing a row copies its name into the edit field and enables
// Delete. Records and rows are two separate copies matched by name, so a deletion has to update
// both. Saving the settings themselves is left to the caller, who reads profileName() afterwards.
constexpr int kHelpProfiles = 50;

// The name field that opens both profile records.
QString recordName(const std::vector<std::byte>& record) {
  // The buffer starts as zeros and the copy is bounded by both sizes, so a record shorter than the
  // name field still gives a terminated name. The last unit is forced to zero for a field that is
  // filled to its end.
  char16_t name[protocol::kProfileNameChars] = {};
  std::memcpy(name, record.data(), std::min(sizeof(name), record.size()));
  name[protocol::kProfileNameChars - 1] = 0;
  return QString::fromStdU16String(std::u16string(name));
}

QIcon profileIcon() {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::white);
  QPainter painter(&pixmap);
  painter.setPen(QColor(0, 0, 128));
  painter.setBrush(QColor(255, 255, 224));
  painter.drawRect(2, 1, 11, 13);
  for (int y = 4; y < 13; y += 3) painter.drawLine(4, y, 11, y);
  return QIcon(pixmap);
}

}  // namespace

// The first problem found wins: a listed name that also contains a backslash gives Backslash, not
// Taken.
ProfileNameProblem checkProfileName(const QString& name, const QStringList& listed) {
  if (name.isEmpty()) return ProfileNameProblem::Empty;
  if (name.contains(QLatin1Char('\\'))) return ProfileNameProblem::Backslash;
  const std::u16string wide = name.toStdU16String();
  for (const QString& other : listed)
    if (platform::equalsNoCase(wide, other.toStdU16String())) return ProfileNameProblem::Taken;
  return ProfileNameProblem::None;
}

CVGSaveProfileDlg::CVGSaveProfileDlg(ProfileKind kind, QWidget* parent)
    : QDialog(parent), m_kind(kind) {
  setObjectName(QStringLiteral("11163"));
  setWindowTitle(tr("Save/Delete Profile"));
  auto* layout = new QGridLayout(this);
  layout->addWidget(new QLabel(tr("Existing profiles:"), this), 0, 0);
  m_list = new QListWidget(this);
  m_list->setObjectName(QStringLiteral("1076"));
  m_list->setViewMode(QListView::ListMode);
  m_list->setSelectionMode(QAbstractItemView::SingleSelection);
  // Sorting makes the row order differ from the order of m_records, so a row number must not be
  // used as an index into the records; onDelete searches by name instead.
  m_list->setSortingEnabled(true);
  m_list->setIconSize(QSize(16, 16));
  layout->addWidget(m_list, 1, 0, 4, 1);
  layout->addWidget(new QLabel(tr("Profile name:"), this), 5, 0);
  m_name = new QLineEdit(this);
  m_name->setObjectName(QStringLiteral("1176"));
  m_name->setMaxLength(kMaxProfileNameChars);
  layout->addWidget(m_name, 6, 0);
  auto* save = makeButton(this, IDOK, tr("&Save"));
  save->setDefault(true);
  m_delete = makeButton(this, 3, tr("&Delete"));
  auto* close = makeButton(this, IDCANCEL, tr("&Close"));
  auto* help = makeButton(this, 1053, tr("&Help"));
  int row = 1;
  // Save, Delete, Close and Help take grid rows 1 to 4, beside the list that spans the same four
  // rows.
  for (QPushButton* button : {save, m_delete, close, help}) layout->addWidget(button, row++, 1);
  connect(save, &QPushButton::clicked, this, &QDialog::accept);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  connect(m_delete, &QPushButton::clicked, this, &CVGSaveProfileDlg::onDelete);
  connect(help, &QPushButton::clicked, this, [this] { ShowHelpTopic(this, kHelpProfiles); });
  connect(m_list, &QListWidget::itemSelectionChanged, this, &CVGSaveProfileDlg::onRowChosen);
  // Mouse presses on an item view arrive at its viewport, not at the list widget, so the filter is
  // installed there.
  m_list->viewport()->installEventFilter(this);

  // A failed size or list command leaves the list empty.
  (void)listProfiles(kind, m_records);
  const QIcon icon = profileIcon();
  for (const auto& record : m_records) m_list->addItem(new QListWidgetItem(icon, recordName(record)));
  m_delete->setEnabled(false);
}

QString CVGSaveProfileDlg::profileName() const {
  return m_name->text();
}

QStringList CVGSaveProfileDlg::listedNames() const {
  QStringList names;
  for (int row = 0; row < m_list->count(); ++row) names.append(m_list->item(row)->text());
  return names;
}

// Follows the list's selection. Losing the selection only disables Delete; the text in the name
// field stays, so a name being typed is not wiped.
void CVGSaveProfileDlg::onRowChosen() {
  const QList<QListWidgetItem*> chosen = m_list->selectedItems();
  if (chosen.isEmpty()) {
    m_delete->setEnabled(false);
    return;
  }
  m_name->setText(chosen.front()->text());
  m_delete->setEnabled(true);
}

bool CVGSaveProfileDlg::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_list->viewport() && event->type() == QEvent::MouseButtonPress) {
    const auto* press = static_cast<QMouseEvent*>(event);
    if (!m_list->indexAt(press->position().toPoint()).isValid()) {
      m_list->clearSelection();
      m_delete->setEnabled(false);
      // The press is consumed here, so the list does not process it and change the selection
      // again.
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void CVGSaveProfileDlg::onDelete() {
  const QList<QListWidgetItem*> chosen = m_list->selectedItems();
  if (chosen.isEmpty()) return;
  QListWidgetItem* row = chosen.front();
  const std::u16string name = row->text().toStdU16String();
  // Finds the stored record behind the row, because the delete command takes the whole record and
  // not just the name.
  const auto record = std::find_if(m_records.begin(), m_records.end(), [&](const auto& r) {
    return platform::equalsNoCase(recordName(r).toStdU16String(), name);
  });
  if (record != m_records.end()) {
    const DWORD result = deleteProfile(m_kind, *record);
    // Record and row go together only after the command succeeds; on failure both stay, so the
    // list still matches m_records.
    if (result == 0) {
      m_records.erase(record);
      // takeItem gives up ownership of the row, so it must be deleted here.
      delete m_list->takeItem(m_list->row(row));
      m_list->clearSelection();
      // Cleared last, since removing the row can select a neighbour, and onRowChosen would then
      // put that neighbour's name into the field.
      m_name->clear();
    } else {
      ShowCommandError(result);
    }
  }
  m_list->setFocus();
}

// The Save button's signal reaches this override through the virtual QDialog::accept. Each refusal
// returns before the base call, which keeps the dialog open with the typed name for correction.
void CVGSaveProfileDlg::accept() {
  switch (checkProfileName(m_name->text(), listedNames())) {
    case ProfileNameProblem::Empty:
      (void)UserPrompts::current().messageBox(resString(kStrFillAllFields), {}, BoxIcon::Warning,
                                              BoxButtons::Ok);
      return;
    case ProfileNameProblem::Backslash:
      (void)UserPrompts::current().messageBox(resString(kStrBackslashNotSupported), {},
                                              BoxIcon::Warning, BoxButtons::Ok);
      return;
    case ProfileNameProblem::Taken:
      (void)UserPrompts::current().messageBox(resString(kStrProfileInUse), {}, BoxIcon::Warning,
                                              BoxButtons::Ok);
      return;
    case ProfileNameProblem::None:
      break;
  }
  QDialog::accept();
}

}  // namespace vg::console
