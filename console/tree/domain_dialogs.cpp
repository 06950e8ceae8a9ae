// The domain dialogs.
#include "console/tree/domain_dialogs.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <functional>

#include "console/messages/help_topic.h"
#include "console/messages/user_prompts.h"
#include "console/resources/resource_strings.h"
#include "console/text/console_trace.h"
#include "console/tree/server_node_info.h"
#include "console/tree/server_tree.h"
#include "console/tree/tree_settings.h"

namespace vg::console {
namespace {

// Lets the user create, rename and filter domains and pick a source server, starting from the
// console's server tree. Constructors that get a tree node walk it once and copy texts and type
// bytes into list widgets, so later tree changes do not show in an open dialog. Buttons and
// double-clicks shift items between paired lists through moveItems(), after which the button
// states are recomputed. An overridden accept() has the last word: it keeps the dialog open by
// returning early, or stores the result and calls QDialog::accept(). Getters backed by members
// therefore have a value only after a successful answer.
constexpr int kDomainNameChars = 50;
// One more than the 50 characters the name fields take, so a name typed there is not shortened by
// adjustDomainName().
constexpr int kStoredDomainChars = 51;
constexpr UINT kStrClientMissing = 180;
constexpr UINT kStrFillDataCompletely = 165;
constexpr UINT kStrEnterNewDomainName = 147;
constexpr UINT kStrNoBackslash = 3658;
constexpr UINT kStrSourceColumns = 3647;

// Stores the numeric control id as the Qt object name, so findChild() can look a widget up by it,
// for example "1000". Returning the pointer lets the call wrap the construction.
template <typename T>
T* named(T* widget, int id) {
  widget->setObjectName(QString::number(id));
  return widget;
}

// OK, Cancel and Help (topic `help`) under a dialog's controls.
QPushButton* addButtonRow(QDialog* dialog, QVBoxLayout* layout, int help) {
  auto* row = new QHBoxLayout();
  row->addStretch(1);
  auto* ok = named(new QPushButton(QDialog::tr("OK"), dialog), IDOK);
  ok->setDefault(true);
  auto* cancel = named(new QPushButton(QDialog::tr("Cancel"), dialog), IDCANCEL);
  auto* helpButton = named(new QPushButton(QDialog::tr("&Help"), dialog), IDHELP);
  row->addWidget(ok);
  row->addWidget(cancel);
  row->addWidget(helpButton);
  layout->addLayout(row);
  // accept() and reject() are virtual, so connecting the QDialog members still runs the override
  // of the derived dialog with its checks.
  QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  QObject::connect(helpButton, &QPushButton::clicked, dialog,
                   [dialog, help] { ShowHelpTopic(dialog, help); });
  // Dialogs that focus or disable OK later keep this pointer; the others ignore it.
  return ok;
}

// A name field that shows what is typed in upper case (names are stored adjusted anyway).
void upperCaseStyle(QLineEdit* edit) {
  // textEdited fires for user edits only, not for setText(), so the correction below does not
  // trigger this handler again.
  QObject::connect(edit, &QLineEdit::textEdited, edit, [edit](const QString& text) {
    const QString upper = text.toUpper();
    if (upper == text) return;
    // setText() puts the cursor at the end, so the position is saved first. Typing b between A and
    // C gives "AbC" with the cursor at 2; after the change to "ABC" it goes back to 2 instead of
    // 3.
    const int cursor = edit->cursorPosition();
    edit->setText(upper);
    edit->setCursorPosition(cursor);
  });
}

void warn(UserPrompts& prompts, UINT id, BoxIcon icon) {
  (void)prompts.messageBox(resString(id), {}, icon, BoxButtons::Ok);
}

QString text(const std::string& value) {
  return QString::fromStdString(value);
}

// Moves the selected items (or all) of `from` to the end of `to`, keeping their data.
void moveItems(QListWidget* from, QListWidget* to, bool all) {
  // The override cursor is a stack, so each set needs its restore; an early return added to this
  // function would leave the wait cursor on.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // The row advances only past items that stay, because taking one moves the next into its place.
  // With A and B selected out of A, B, C, row 0 is taken twice, then C is skipped and the loop
  // ends.
  for (int row = 0; row < from->count();) {
    QListWidgetItem* item = from->item(row);
    if (!all && !item->isSelected()) {
      ++row;
      continue;
    }
    // takeItem() gives up ownership and addItem() passes it to the other list. The same item
    // object moves, so its type byte under Qt::UserRole goes with it.
    to->addItem(from->takeItem(row));
  }
  // Nothing stays selected on either side, so a second click on a move button cannot act on a
  // leftover selection.
  from->clearSelection();
  to->clearSelection();
  QApplication::restoreOverrideCursor();
}

}  // namespace

// The cut comes first and so applies to names kept as typed too. Otherwise "SALES-Team" becomes
// "Sales-team".
QString adjustDomainName(const QString& name, bool namesAsTyped) {
  QString adjusted = name.left(kStoredDomainChars);
  // The empty test also protects the access to the first character below.
  if (namesAsTyped || adjusted.isEmpty()) return adjusted;
  adjusted = adjusted.toLower();
  // A first letter outside ASCII stays in lower case, so "ÉCOLE" becomes "école".
  if (adjusted[0].unicode() < 0x80) adjusted[0] = adjusted[0].toUpper();
  return adjusted;
}

// ---- Create New Domain ----------------------------------------------------------------------------

CNewDomainDlg::CNewDomainDlg(const ServerNode* under, bool namesFromRecords, bool namesAsTyped,
                             UserPrompts& prompts, QWidget* parent)
    : QDialog(parent), m_prompts(prompts) {
  setObjectName(QStringLiteral("138"));
  setWindowTitle(tr("Create New Domain"));
  auto* layout = new QVBoxLayout(this);
  auto* nameRow = new QHBoxLayout();
  m_name = named(new QLineEdit(this), 1000);
  m_name->setMaxLength(kDomainNameChars);
  nameRow->addWidget(new QLabel(tr("&Domain name:"), this));
  nameRow->addWidget(m_name);
  layout->addLayout(nameRow);
  if (namesAsTyped)
    TracePrintf("CNewDomainDlg::OnInitDialog() iDomainDistinguishName ON");
  else
    upperCaseStyle(m_name);

  auto* grid = new QGridLayout();
  m_available = named(new QListWidget(this), 1194);
  m_chosen = named(new QListWidget(this), 1197);
  // Several servers can be picked with Ctrl or Shift, and moveItems() moves them together.
  for (QListWidget* list : {m_available, m_chosen})
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  m_typed = named(new QLineEdit(this), 1244);
  m_add = named(new QPushButton(tr("&Add ->"), this), 1089);
  m_remove = named(new QPushButton(tr("<- &Remove"), this), 1091);
  m_removeAll = named(new QPushButton(tr("<<- Remo&ve All"), this), 1093);
  auto* buttons = new QVBoxLayout();
  buttons->addStretch(1);
  buttons->addWidget(m_add);
  buttons->addWidget(m_remove);
  buttons->addWidget(m_removeAll);
  buttons->addStretch(1);
  grid->addWidget(new QLabel(tr("A&vailable servers:"), this), 0, 0);
  grid->addWidget(new QLabel(tr("&Servers in the new domain:"), this), 0, 2);
  grid->addWidget(m_available, 1, 0);
  grid->addLayout(buttons, 1, 1);
  grid->addWidget(m_chosen, 1, 2);
  grid->addWidget(new QLabel(tr("Server &name:"), this), 2, 0);
  grid->addWidget(m_typed, 3, 0);
  layout->addLayout(grid);
  m_ok = addButtonRow(this, layout, 63);

  // Children before their node: every node with a server record.
  std::function<void(const ServerNode&)> collect = [&](const ServerNode& node) {
    // Children are visited before the record test, so a node without a record still contributes
    // the servers below it.
    for (const auto& child : node.children) collect(*child);
    if (!node.record) return;
    const std::string name = namesFromRecords
                                 ? std::string(fieldText(node.record->ServerName.szServerName))
                                 : node.text;
    // Passing the list as parent appends the item and makes the list its owner.
    auto* item = new QListWidgetItem(text(name), m_available);
    // The type byte is not shown but stays attached to the item until accept() reads it back.
    item->setData(Qt::UserRole, static_cast<int>(node.record->ServerName.ServerType));
  };
  // Without a starting node the available list stays empty and the dialog still opens.
  if (under) collect(*under);

  connect(m_add, &QPushButton::clicked, this, &CNewDomainDlg::add);
  connect(m_remove, &QPushButton::clicked, this, [this] { remove(false); });
  connect(m_removeAll, &QPushButton::clicked, this, [this] { remove(true); });
  // Moves the whole selection and ignores the typed name, whereas add() prefers the typed name.
  connect(m_available, &QListWidget::itemDoubleClicked, this, [this] {
    moveItems(m_available, m_chosen, false);
    refreshButtons();
  });
  connect(m_chosen, &QListWidget::itemDoubleClicked, this, [this] { remove(false); });
  connect(m_available, &QListWidget::itemSelectionChanged, this, &CNewDomainDlg::refreshButtons);
  connect(m_chosen, &QListWidget::itemSelectionChanged, this, &CNewDomainDlg::refreshButtons);
  // Typing alone can enable Add, so text changes have to refresh the buttons just as selection
  // changes do.
  connect(m_typed, &QLineEdit::textChanged, this, &CNewDomainDlg::refreshButtons);
  refreshButtons();
}

// Recomputes the button states from the widgets alone. It has to run after changes to the chosen
// list's contents, since Remove All depends on the item count and not on a selection.
void CNewDomainDlg::refreshButtons() {
  m_add->setEnabled(!m_available->selectedItems().isEmpty() || !m_typed->text().isEmpty());
  m_remove->setEnabled(!m_chosen->selectedItems().isEmpty());
  m_removeAll->setEnabled(m_chosen->count() > 0);
  // If the focused widget is disabled by now, OK takes the focus; this dialog never disables OK.
  QWidget* focused = focusWidget();
  if (focused && !focused->isEnabled()) m_ok->setFocus();
}

// A typed name wins over the selection: with "srv1" typed and SRV2 selected, only SRV1 moves. The
// selection counts only while the field is empty.
void CNewDomainDlg::add() {
  const QString typed = m_typed->text();
  if (typed.isEmpty()) {
    moveItems(m_available, m_chosen, false);
    refreshButtons();
    return;
  }
  // MatchFixedString compares whole texts without regard to case, so "srv1" matches "SRV1" but not
  // "SRV10". A name already chosen is not added twice; the field is just cleared.
  if (m_chosen->findItems(typed, Qt::MatchFixedString).isEmpty()) {
    const auto found = m_available->findItems(typed, Qt::MatchFixedString);
    if (found.isEmpty()) {
      warn(m_prompts, kStrClientMissing, BoxIcon::Warning);
    } else {
      // Moves the first match only, and moves the existing item instead of creating one from the
      // typed text, which would lack the type byte and might differ in case.
      m_chosen->addItem(m_available->takeItem(m_available->row(found.front())));
    }
  }
  // Cleared after an unknown name as well, so the next click on Add works on the selection.
  m_typed->clear();
  refreshButtons();
}

// Returned servers go to the end of the available list, not back to their old position.
void CNewDomainDlg::remove(bool all) {
  moveItems(m_chosen, m_available, all);
  refreshButtons();
}

// Returning before QDialog::accept() leaves the dialog open with its input intact. The backslash
// test comes first, so a name that is just a backslash gets that message, while blanks alone trim
// to nothing and count as empty.
void CNewDomainDlg::accept() {
  const QString name = m_name->text().trimmed();
  if (name.contains(QLatin1Char('\\'))) {
    warn(m_prompts, kStrNoBackslash, BoxIcon::Warning);
    return;
  }
  if (name.isEmpty()) {
    warn(m_prompts, kStrFillDataCompletely, BoxIcon::Error);
    return;
  }
  // Results are written only once the checks have passed. An empty chosen list is accepted and
  // gives a domain name without servers.
  m_result = name;
  // Cleared first so that accepting the same dialog object again does not append to the earlier
  // answer.
  m_chosenServers.clear();
  for (int row = 0; row < m_chosen->count(); ++row) {
    const QListWidgetItem* item = m_chosen->item(row);
    m_chosenServers.emplace_back(item->text().toStdString(),
                                 static_cast<BYTE>(item->data(Qt::UserRole).toInt()));
  }
  QDialog::accept();
}

// ---- Rename a Domain ------------------------------------------------------------------------------

CRenameDomainDlg::CRenameDomainDlg(const QString& from, bool namesAsTyped, UserPrompts& prompts,
                                   QWidget* parent)
    : QDialog(parent), m_prompts(prompts) {
  setObjectName(QStringLiteral("139"));
  setWindowTitle(tr("Rename a Domain"));
  auto* layout = new QVBoxLayout(this);
  auto* grid = new QGridLayout();
  // The old name is for display only; it is read-only and accept() does not look at it.
  auto* fromEdit = named(new QLineEdit(from, this), 1001);
  fromEdit->setReadOnly(true);
  m_to = named(new QLineEdit(this), 1004);
  m_to->setMaxLength(kDomainNameChars);
  grid->addWidget(new QLabel(tr("&From:"), this), 0, 0);
  grid->addWidget(fromEdit, 0, 1);
  grid->addWidget(new QLabel(tr("&To:"), this), 1, 0);
  grid->addWidget(m_to, 1, 1);
  layout->addLayout(grid);
  addButtonRow(this, layout, 64);
  if (namesAsTyped) {
    TracePrintf("CRenameDomainDlg::OnInitDialog() iDomainDistinguishName ON");
  } else {
    // Only the display changes: "Sales" is shown as "SALES", while the caller's string stays as it
    // was.
    fromEdit->setText(from.toUpper());
    upperCaseStyle(m_to);
  }
}

// Follows the same order of checks as the create dialog, with its own message for an empty name.
// m_result changes only when both pass, so a refused or cancelled dialog leaves it untouched.
void CRenameDomainDlg::accept() {
  const QString name = m_to->text().trimmed();
  if (name.contains(QLatin1Char('\\'))) {
    warn(m_prompts, kStrNoBackslash, BoxIcon::Warning);
    return;
  }
  if (name.isEmpty()) {
    warn(m_prompts, kStrEnterNewDomainName, BoxIcon::Error);
    return;
  }
  m_result = name;
  QDialog::accept();
}

// ---- Domain Filter -------------------------------------------------------------------------------

CVGDomainFilter::CVGDomainFilter(const ServerNode* top, const std::vector<std::string>& filter,
                                 QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("11111"));
  setWindowTitle(tr("Domain Filter"));
  auto* layout = new QVBoxLayout(this);
  auto* grid = new QGridLayout();
  m_available = named(new QListWidget(this), 11102);
  m_filtered = named(new QListWidget(this), 11101);
  for (QListWidget* list : {m_available, m_filtered})
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  m_add = named(new QPushButton(tr("Add &>>"), this), 11103);
  m_remove = named(new QPushButton(tr("&<< Remove"), this), 11104);
  auto* buttons = new QVBoxLayout();
  buttons->addStretch(1);
  buttons->addWidget(m_add);
  buttons->addWidget(m_remove);
  buttons->addStretch(1);
  grid->addWidget(new QLabel(tr("&Available domains:"), this), 0, 0);
  grid->addWidget(new QLabel(tr("&Filtered domains:"), this), 0, 2);
  grid->addWidget(m_available, 1, 0);
  grid->addLayout(buttons, 1, 1);
  grid->addWidget(m_filtered, 1, 2);
  layout->addLayout(grid);
  addButtonRow(this, layout, 62);

  // The right list comes from the given filter and not from the tree, so a filtered name without a
  // matching node is still shown and is saved again on OK.
  QStringList filteredNames;
  for (const auto& name : filter) filteredNames.append(text(name));
  m_filtered->addItems(filteredNames);
  // The walk from the information server stops at the domains.
  QStringList available;
  // A std::function lets the lambda call itself. It captures locals by reference, which is fine
  // because it runs only inside this constructor.
  std::function<void(const ServerNode&)> walk = [&](const ServerNode& node) {
    for (const auto& child : node.children) {
      if (child->kind() == kKindDomain) {
        // The comparison is case-sensitive: a filter entry "SALES" does not hide a domain node
        // "Sales" from the available list.
        if (!filteredNames.contains(text(child->text))) available.append(text(child->text));
        continue;
      }
      // Nodes of other kinds are searched further down, so domains are found at whatever depth
      // they sit. The top node itself is not tested.
      walk(*child);
    }
  };
  if (top) walk(*top);
  m_available->addItems(available);

  connect(m_add, &QPushButton::clicked, this, [this] { move(m_available, m_filtered); });
  connect(m_remove, &QPushButton::clicked, this, [this] { move(m_filtered, m_available); });
  connect(m_available, &QListWidget::itemDoubleClicked, this,
          [this] { move(m_available, m_filtered); });
  connect(m_filtered, &QListWidget::itemDoubleClicked, this,
          [this] { move(m_filtered, m_available); });
  connect(m_available, &QListWidget::itemSelectionChanged, this, &CVGDomainFilter::refresh);
  connect(m_filtered, &QListWidget::itemSelectionChanged, this, &CVGDomainFilter::refresh);
  refresh();
}

// Used by both buttons and both double-clicks, with the direction given by the order of the
// arguments.
void CVGDomainFilter::move(QListWidget* from, QListWidget* to) {
  // The lists scroll sideways to their widest text by themselves.
  moveItems(from, to, false);
  refresh();
}

void CVGDomainFilter::refresh() {
  m_add->setEnabled(!m_available->selectedItems().isEmpty());
  m_remove->setEnabled(!m_filtered->selectedItems().isEmpty());
}

// Reads the list widget directly, so it reflects the moves made so far even before OK.
std::vector<std::string> CVGDomainFilter::filtered() const {
  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(m_filtered->count()));
  for (int row = 0; row < m_filtered->count(); ++row)
    names.push_back(m_filtered->item(row)->text().toStdString());
  return names;
}

// A failed write is only traced and the dialog still closes as accepted, so the caller can go on
// with filtered() for this session.
void CVGDomainFilter::accept() {
  if (!saveDomainFilter(filtered())) TracePrintf("Domain Filter: ADMIN.INI not written");
  QDialog::accept();
}

// ---- Select Source Server ------------------------------------------------------------------------

CSelectSource::CSelectSource(const ServerNode* top, BYTE type, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("11205"));
  setWindowTitle(tr("Select Source Server"));
  auto* layout = new QVBoxLayout(this);
  m_list = named(new QTreeWidget(this), 1209);
  m_list->setRootIsDecorated(false);
  // The titles arrive as one comma-separated string. Their order has to match columns 0 to 3 as
  // the rows below fill them.
  m_list->setHeaderLabels(resString(kStrSourceColumns).split(QLatin1Char(',')));
  const int widths[] = {100, 60, 60, 50};
  for (int column = 0; column < 4; ++column) m_list->setColumnWidth(column, widths[column]);
  layout->addWidget(m_list);
  m_ok = addButtonRow(this, layout, 371);

  // Leaves only, depth first over the whole tree.
  std::function<void(const ServerNode&)> walk = [&](const ServerNode& node) {
    // A node with children is never listed itself, even when it has a record.
    if (!node.children.empty()) {
      for (const auto& child : node.children) walk(*child);
      return;
    }
    const structServerNodeInfo* record = node.record;
    if (!record) return;
    const auto program = fieldText(record->info.Prog);
    // Only the first character of the program version is compared: "5.0" passes, while "4.7" and
    // an empty version do not. The server type must match exactly.
    if (program.empty() || program[0] <= '4' || record->ServerName.ServerType != type) return;
    auto* row = new QTreeWidgetItem(m_list);
    row->setText(0, text(std::string(fieldText(record->ServerName.szServerName))));
    row->setText(1, text(std::string(program)));
    row->setText(2, text(std::string(fieldText(record->info.Eng))));
    row->setText(3, text(std::string(fieldText(record->info.Ptn))));
    // Type and BDC flag are not displayed; they sit under Qt::UserRole in columns 0 and 1, where
    // take() expects them.
    row->setData(0, Qt::UserRole, static_cast<int>(record->ServerName.ServerType));
    row->setData(1, Qt::UserRole, record->info.BDC != 0);
  };
  if (top) walk(*top);

  connect(m_list, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* item) { m_ok->setEnabled(item != nullptr); });
  connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this] { accept(); });
  if (m_list->topLevelItemCount() > 0) {
    // Preselecting the first row lets the user confirm with Enter right away.
    m_list->setCurrentItem(m_list->topLevelItem(0));
    m_list->setFocus();
  }
  // Sets the state for an empty list too, where no current-item signal has fired.
  m_ok->setEnabled(m_list->currentItem() != nullptr);
}

int CSelectSource::candidates() const {
  return m_list->topLevelItemCount();
}

// The row must exist, because topLevelItem() returns null outside the list and the result is used
// unchecked. The callers pass 0 when there is one candidate, or the index of the current item.
void CSelectSource::take(int row) {
  const QTreeWidgetItem* item = m_list->topLevelItem(row);
  m_name = item->text(0).toStdString();
  m_type = static_cast<BYTE>(item->data(0, Qt::UserRole).toInt());
  m_bdc = item->data(1, Qt::UserRole).toBool();
}

// With a single candidate take(0) fills the result directly, so name(), type() and bdc() can be
// read after IDOK whether or not the dialog was shown.
int CSelectSource::run() {
  if (candidates() == 0) return IDCANCEL;
  if (candidates() == 1) {
    take(0);
    return IDOK;
  }
  return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

// A double-click lands here as well as OK. Without a current row the dialog stays open.
void CSelectSource::accept() {
  QTreeWidgetItem* item = m_list->currentItem();
  if (!item) return;
  take(m_list->indexOfTopLevelItem(item));
  QDialog::accept();
}

}  // namespace vg::console
