// The Device List and its dialogs.
#include "console/devices/device_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <functional>
#include <memory>

#include "console/messages/command_errors.h"
#include "console/messages/help_topic.h"
#include "console/messages/user_prompts.h"
#include "console/resources/resource_strings.h"
#include "console/text/console_trace.h"
#include "platform/core/error.h"

namespace vg::console {
namespace {

using devices::DeviceRow;
using devices::RowKind;

// Item data role that holds a tree item's index into m_list.rows(). The index fits only the rows
// the tree was last filled from, so each reload of the list has to be followed by fill().
constexpr int kRowRole = Qt::UserRole + 1;

// Stores a control's number as its object name in decimal, so 1371 becomes "1371", and hands the
// same pointer back so that creation and naming fit in one expression. Numbers such as 1005 recur
// in several dialogs, so they identify a control only within its own dialog.
template <typename T>
T* named(T* widget, int id) {
  widget->setObjectName(QString::number(id));
  return widget;
}

// The bytes are read as UTF-8, as QString::fromStdString does.
QString text(const std::string& value) {
  return QString::fromStdString(value);
}

// Texts needed by more than one dialog class, or by free functions that have no tr() of their own,
// are looked up under the fixed context "DeviceDialogs". Translations of these strings must be
// filed under that name.
QString shared(const char* source) {
  return QCoreApplication::translate("DeviceDialogs", source);
}

QString fillAllFields() {
  return shared("Fill in all the blank fields before proceeding.");
}
QString invalidName() {
  return shared("Invalid device name. Please check the name of the device you wish to add.");
}
QString loggedUpdate() {
  return shared(
      "The device or Cluster-Mode AV Connector information was updated successfully. For "
      "details, click View Log and click the View Log icon on the side bar.");
}

void inform(UserPrompts& prompts, const QString& message, BoxIcon icon = BoxIcon::Information) {
  (void)prompts.messageBox(message, {}, icon, BoxButtons::Ok);
}

// A failed request: the operation's text and the code's explanation.
void commandFailed(UserPrompts& prompts, DWORD code, const QString& operation) {
  TracePrintf("Device request failed [%d]", static_cast<int>(code));
  inform(prompts, operation + GetErrorMsg(code), BoxIcon::Error);
}

// The length limit counts UTF-16 units and also cuts text set from code, so a stored name or
// address longer than `chars` would be shown shortened. With `hidden` set, the box shows masking
// characters while text() still returns the real content.
QLineEdit* limitedEdit(QWidget* parent, int id, int chars, bool hidden = false) {
  auto* edit = named(new QLineEdit(parent), id);
  edit->setMaxLength(chars);
  if (hidden) edit->setEchoMode(QLineEdit::Password);
  return edit;
}

// The password box's text, wide; the box itself is emptied by the dialog's end.
std::u16string typed(const QLineEdit* edit) {
  return edit->text().toStdU16String();
}

// A label whose mnemonic moves to `box`.
QLabel* labelFor(const QString& label, QWidget* box) {
  auto* made = new QLabel(label, box->parentWidget());
  made->setBuddy(box);
  return made;
}

QPushButton* button(QWidget* parent, int id, const QString& label) {
  return named(new QPushButton(label, parent), id);
}

}  // namespace

// ---- Device List ------------------------------------------------------------------------------

CFilerListDlg::CFilerListDlg(const nodelink::structServerName& server, UserPrompts& prompts,
                             QWidget* parent)
    : QDialog(parent), m_prompts(prompts), m_list(server) {
  setObjectName(QStringLiteral("204"));
  setWindowTitle(tr("Device List"));
  auto* layout = new QHBoxLayout(this);
  m_tree = named(new QTreeWidget(this), 1371);
  m_tree->setColumnCount(3);
  m_tree->setHeaderLabels({QString(), tr("Status"), tr("Mode")});
  m_tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
  m_tree->setFrameShape(QFrame::StyledPanel);
  // Three columns of a third of the width each.
  m_tree->header()->setSectionResizeMode(QHeaderView::Stretch);
  m_tree->setMinimumSize(480, 260);
  layout->addWidget(m_tree, 1);
  auto* buttons = new QVBoxLayout();
  m_add = button(this, 1407, tr("&Add"));
  m_remove = button(this, 1406, tr("&Remove"));
  m_logon = button(this, 1405, tr("&Logon Info"));
  m_options = button(this, 1409, tr("&Options"));
  auto* close = button(this, 1401, tr("&Close"));
  auto* help = button(this, 1403, tr("&Help"));
  for (QPushButton* each : {m_add, m_remove, m_logon, m_options, close, help})
    buttons->addWidget(each);
  buttons->addStretch(1);
  layout->addLayout(buttons);
  connect(m_add, &QPushButton::clicked, this, &CFilerListDlg::onAdd);
  connect(m_remove, &QPushButton::clicked, this, &CFilerListDlg::onRemove);
  connect(m_logon, &QPushButton::clicked, this, &CFilerListDlg::onLogonInfo);
  connect(m_options, &QPushButton::clicked, this, &CFilerListDlg::onOptions);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  connect(help, &QPushButton::clicked, this, [this] {
    ShowHelpTopic(this, 671);
    disableRowButtons();
  });
  // Connected before the first fill, which blocks the tree's signals, so the rule first runs when
  // the user changes the selection.
  connect(m_tree, &QTreeWidget::itemSelectionChanged, this, &CFilerListDlg::applySelectionRule);

  // The row buttons start disabled because nothing is selected yet. The result of open() is
  // dropped: fill() shows whatever rows the list holds and deals with an empty list itself.
  disableRowButtons();
  (void)m_list.open();
  fill();
}

// Rebuilds the whole tree from m_list.rows() in one pass. A parent is known only once its row has
// been met, so the server's row must come before its devices and connector, and the connector's
// row before its interfaces.
void CFilerListDlg::fill() {
  // Clearing the tree would otherwise emit itemSelectionChanged and run applySelectionRule on a
  // half-built tree. With the signals blocked, the rule does not run at all here, which is why the
  // button state is set by hand at the end.
  const QSignalBlocker blocker(m_tree);
  m_tree->clear();
  QTreeWidgetItem* serverItem = nullptr;
  QTreeWidgetItem* connectorItem = nullptr;
  const auto& rows = m_list.rows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const DeviceRow& row = rows[i];
    const QStringList columns{text(row.name), text(row.status), text(row.mode)};
    QTreeWidgetItem* item = nullptr;
    switch (row.kind) {
      case RowKind::Server:
        item = serverItem = new QTreeWidgetItem(m_tree, columns);
        break;
      case RowKind::Device:
        item = new QTreeWidgetItem(serverItem, columns);
        break;
      case RowKind::Connector:
        item = connectorItem = new QTreeWidgetItem(serverItem, columns);
        break;
      case RowKind::Interface:
        // Interfaces hang under the latest connector met. Rows in the order server, connector,
        // interface give three levels; an interface listed before any connector goes directly
        // under the server.
        item = new QTreeWidgetItem(connectorItem ? connectorItem : serverItem, columns);
        break;
    }
    // Set for every item whatever its kind, since rowOf() finds the row through this number alone
    // and not through the item's position in the tree.
    item->setData(0, kRowRole, static_cast<int>(i));
  }
  if (serverItem) serverItem->setExpanded(true);
  if (connectorItem) connectorItem->setExpanded(true);
  // In single-device mode an empty list leaves nothing to act on, so Add and Options go off too.
  // This function does not turn them on again.
  if (m_list.singleDevice() && rows.empty())
    for (QPushButton* each : {m_add, m_remove, m_logon, m_options}) each->setEnabled(false);
  if (m_tree->selectedItems().isEmpty()) disableRowButtons();
}

// Maps a tree item back to its row, or null for a null item or an index outside the current rows.
// The pointer leads into the list's own storage, so don't hold it across m_list.reload().
const DeviceRow* CFilerListDlg::rowOf(const QTreeWidgetItem* item) const {
  if (!item) return nullptr;
  const int index = item->data(0, kRowRole).toInt();
  const auto& rows = m_list.rows();
  return index >= 0 && static_cast<std::size_t>(index) < rows.size() ? &rows[index] : nullptr;
}

// Walks the tree depth first, parent before children, and so also finds selected items inside
// collapsed branches. The rows are returned as copies, which stay usable after the list is
// reloaded or the tree rebuilt.
std::vector<DeviceRow> CFilerListDlg::selectedRows() const {
  std::vector<DeviceRow> selected;
  std::function<void(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* item) {
    if (item->isSelected())
      if (const DeviceRow* row = rowOf(item)) selected.push_back(*row);
    for (int child = 0; child < item->childCount(); ++child) walk(item->child(child));
  };
  for (int top = 0; top < m_tree->topLevelItemCount(); ++top) walk(m_tree->topLevelItem(top));
  return selected;
}

// Used at the end of each command, and not only after a refill. If the user cancels a dialog, the
// selection stays but both buttons remain off until the selection changes again and
// applySelectionRule decides anew.
void CFilerListDlg::disableRowButtons() {
  m_remove->setEnabled(false);
  m_logon->setEnabled(false);
}

void CFilerListDlg::applySelectionRule() {
  // Unselecting the focused item below emits itemSelectionChanged again and re-enters this
  // function. The flag makes the nested call return at once, so the rule worked out from the
  // original selection is the one applied to the buttons.
  if (m_applying) return;
  m_applying = true;
  std::vector<RowKind> kinds;
  for (const DeviceRow& row : selectedRows()) kinds.push_back(row.kind);
  // The current item is the one with keyboard focus, usually the one just clicked, and need not be
  // selected. When there is none, the rule is asked as if a server row had the focus.
  const DeviceRow* focused = rowOf(m_tree->currentItem());
  const auto rule =
      devices::selectionRule(kinds, focused ? focused->kind : RowKind::Server);
  if (rule.unselectFocused && m_tree->currentItem()) m_tree->currentItem()->setSelected(false);
  m_remove->setEnabled(rule.enableButtons);
  m_logon->setEnabled(rule.enableButtons);
  m_applying = false;
}

void CFilerListDlg::onAdd() {
  // The server decides which dialog opens: one that supports it gets the dialog with FQDN lookup,
  // any other gets the plain one. Both send their request from their own accept(), so an accepted
  // result means only that the list has to be read again.
  const bool fqdn = devices::fqdnSupported(m_list.server());
  std::unique_ptr<QDialog> dialog;
  if (fqdn)
    dialog = std::make_unique<CAddFilerWithFQDN>(m_list, m_prompts, this);
  else
    dialog = std::make_unique<CSelectFiler>(m_list, m_prompts, this);
  if (dialog->exec() == QDialog::Accepted) {
    m_list.reload();
    fill();
  }
  disableRowButtons();
}

void CFilerListDlg::onRemove() {
  TracePrintf("onRemove in");
  const int answer = m_prompts.messageBox(
      tr("Are you sure you want to remove the selected Device(s) or Cluster-Mode AV Connector?"),
      tr("Remove device or Cluster-Mode AV Connector"), BoxIcon::Question, BoxButtons::OkCancel);
  if (answer == IDOK) {
    // The outcome has two shapes. When it is not marked as several, a non-zero code is explained
    // to the user; otherwise the names that failed are joined into one message, so failures of "a"
    // and "b" end in "- a, b.".
    const devices::RemoveOutcome outcome = devices::removeDevices(m_list, selectedRows());
    if (!outcome.several && outcome.code != 0) {
      commandFailed(m_prompts, outcome.code,
                    tr("Error: Failed to remove the device(s) or Cluster-Mode AV Connector from "
                       "the Scan Server."));
    } else if (!outcome.failed.empty()) {
      QStringList names;
      for (const auto& name : outcome.failed) names.append(text(name));
      inform(m_prompts,
             tr("Error: Failed to remove the device(s) or Cluster-Mode AV Connector from the "
                "Scan Server - %1.")
                 .arg(names.join(QStringLiteral(", "))),
             BoxIcon::Error);
    }
    // Reloaded even after an error, because part of a multiple removal may have gone through.
    m_list.reload();
    fill();
  }
  disableRowButtons();
  TracePrintf("onRemove out");
}

void CFilerListDlg::onLogonInfo() {
  bool changed = false;
  // In single-device mode the same CSelectFiler that adds a device serves as the logon dialog: its
  // base class sees the mode, changes the title and fills in the stored record. Otherwise the
  // selected rows are handed over as copies.
  if (m_list.singleDevice()) {
    CSelectFiler dialog(m_list, m_prompts, this);
    changed = dialog.exec() == QDialog::Accepted;
  } else {
    CFilerLogonInfoDlg dialog(m_list, selectedRows(), m_prompts, this);
    changed = dialog.exec() == QDialog::Accepted;
  }
  if (changed) {
    m_list.reload();
    fill();
  }
  disableRowButtons();
}

void CFilerListDlg::onOptions() {
  DWORD value = 0;
  // The dialog opens only after a successful read. Going on after a failure would show the initial
  // 0 as if it were the server's setting, and OK would then write it back.
  if (const DWORD code = devices::readDeviceOption(m_list.server(), value); code != 0) {
    commandFailed(m_prompts, code, tr("Error: Unable to get device options."));
    disableRowButtons();
    return;
  }
  CFilerOption dialog(value, this);
  if (dialog.exec() == QDialog::Accepted) {
    if (const DWORD code = devices::writeDeviceOption(m_list.server(), dialog.value()); code != 0)
      commandFailed(m_prompts, code, tr("Error: Unable to set device options."));
  }
  disableRowButtons();
}

// ---- Global Device Options --------------------------------------------------------------------

CFilerOption::CFilerOption(DWORD value, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("205"));
  setWindowTitle(tr("Global Device Options"));
  auto* layout = new QVBoxLayout(this);
  m_notify = named(new QCheckBox(tr("Notify a device client upon infection"), this), 1404);
  // Any non-zero value shows as checked, while value() gives back only 0 or 1. A stored 5 would
  // therefore be written as 1 when the user presses OK.
  m_notify->setChecked(value != 0);
  layout->addWidget(m_notify);
  auto* row = new QHBoxLayout();
  row->addStretch(1);
  auto* ok = button(this, IDOK, tr("OK"));
  auto* cancel = button(this, IDCANCEL, tr("Cancel"));
  ok->setDefault(true);
  row->addWidget(ok);
  row->addWidget(cancel);
  layout->addLayout(row);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

DWORD CFilerOption::value() const {
  return m_notify->isChecked() ? 1 : 0;
}

// ---- Select IP from the list ------------------------------------------------------------------

CMultipleIPFQDN::CMultipleIPFQDN(const std::vector<std::u16string>& addresses, QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("206"));
  setWindowTitle(tr("Select IP from the list"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(named(new QLabel(QString(), this), 1180));
  m_addresses = named(new QListWidget(this), 1282);
  layout->addWidget(labelFor(tr("IP address list:"), m_addresses));
  for (const auto& address : addresses) m_addresses->addItem(QString::fromStdU16String(address));
  // Preselecting the first address lets the user confirm with OK alone. An empty list has no
  // selection, and accept() then reports -1.
  if (m_addresses->count() > 0) m_addresses->setCurrentRow(0);
  layout->addWidget(m_addresses);
  auto* row = new QHBoxLayout();
  row->addStretch(1);
  auto* ok = button(this, IDOK, tr("OK"));
  auto* cancel = button(this, IDCANCEL, tr("Cancel"));
  row->addWidget(ok);
  row->addWidget(cancel);
  layout->addLayout(row);
  // QDialog::accept is virtual, so this connection reaches the override below, which records the
  // choice before the dialog closes.
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void CMultipleIPFQDN::accept() {
  const auto selected = m_addresses->selectedItems();
  // The row number doubles as the index into the caller's address vector, which holds as long as
  // the list widget keeps insertion order. Sorting the widget would make onCheck pick the wrong
  // address.
  m_selected = selected.isEmpty() ? -1 : m_addresses->row(selected.front());
  QDialog::accept();
}

// ---- The add dialogs --------------------------------------------------------------------------

DeviceAddBase::DeviceAddBase(const devices::DeviceList& list, UserPrompts& prompts,
                             QWidget* parent)
    : QDialog(parent), m_list(list), m_prompts(prompts), m_logonMode(list.singleDevice()) {}

// Called by each derived constructor with its own number for the mode box. It must run before the
// layout is built, the signals are connected or fillLogonMode() is called, since all of these use
// the boxes made here.
void DeviceAddBase::makeCommonBoxes(int modeId) {
  m_mode = named(new QComboBox(this), modeId);
  // A sorted list: "7-Mode" first and chosen.
  m_mode->addItem(text(devices::kModeSeven));
  m_mode->addItem(text(devices::kModeConnector));
  m_mode->setCurrentIndex(0);
  m_name = limitedEdit(this, 1008, devices::kMaxDeviceChars);
  m_domain = limitedEdit(this, 1203, devices::kMaxDomainChars);
  m_user = limitedEdit(this, 1010, devices::kMaxUserChars);
  m_password = limitedEdit(this, 1005, devices::kMaxPasswordChars, true);
}

// Turns an add dialog into the logon dialog of a single-device server. Derived constructors call
// it last, after setting their own title, which it replaces, and after connecting signals, so that
// filling in the name updates the OK button where that depends on the name.
void DeviceAddBase::fillLogonMode() {
  if (!m_logonMode) return;
  setWindowTitle(tr("Logon Information"));
  // With no device registered yet the boxes stay blank, and accept() later passes a null old
  // record to setSingleDevice.
  if (m_list.records().empty()) return;
  const devices::structFilerInfo& record = m_list.records().front();
  devices::LogonTexts logon = devices::readLogon(record);
  m_name->setText(text(devices::deviceName(record)));
  m_domain->setText(QString::fromStdU16String(logon.domain));
  m_user->setText(QString::fromStdU16String(logon.user));
  // The stored password is kept aside and the box gets only a fixed placeholder. On accept,
  // chosenPassword receives both the box's text and this value to settle which password is sent.
  m_heldPassword = logon.password;
  m_password->setText(QString::fromStdU16String(devices::kPasswordPlaceholder));
}

bool DeviceAddBase::connectorMode() const {
  // The decision rests on the displayed text, so the combo entries must stay exactly the constants
  // added in makeCommonBoxes; translating them would break the comparison.
  return m_mode->currentText() == text(devices::kModeConnector);
}

QString DeviceAddBase::chosenName() const {
  return m_name->text();
}

// Runs in order: check the input, build the record, send it, report. Every early return leaves the
// dialog open with the input intact, and only QDialog::accept() closes it with an accepted result.
void DeviceAddBase::accept() {
  // Asked through chosenName() because the FQDN dialog may supply the looked-up address instead of
  // the name box's text.
  const QString name = chosenName();
  const std::u16string wideName = name.toStdU16String();
  switch (devices::checkAddition(wideName, connectorMode(), m_user->text().toStdU16String())) {
    case devices::AddCheck::ConnectorAsSevenMode:
      inform(m_prompts, invalidName(), BoxIcon::Warning);
      return;
    case devices::AddCheck::BlankField:
      inform(m_prompts, fillAllFields(), BoxIcon::Warning);
      return;
    case devices::AddCheck::Ok:
      break;
  }
  std::u16string password = typed(m_password);
  devices::LogonTexts logon(m_domain->text().toStdU16String(), m_user->text().toStdU16String(),
                            devices::chosenPassword(password, m_heldPassword));
  // The local copy of the typed password is cleared as soon as the choice is made, before any of
  // the return paths below.
  devices::wipe(password);
  devices::structFilerInfo record{};
  if (!devices::buildFilerRecord(wideName, logon, record)) {
    commandFailed(m_prompts, err::kInvalidParameter, resString(kStrFailedToComplete));
    return;
  }
  // The single-device path replaces the current record instead of adding one. It closes the dialog
  // whatever the outcome, and shows no message when nothing had to be sent.
  if (m_logonMode) {
    const devices::structFilerInfo* old =
        m_list.records().empty() ? nullptr : &m_list.records().front();
    const devices::ChangeOutcome outcome = devices::setSingleDevice(m_list.server(), old, record);
    if (outcome.sent && outcome.code == 0)
      inform(m_prompts, tr("The information of logon & device is updated successfully.\nFor "
                           "details, see View Log."));
    else if (outcome.sent)
      commandFailed(m_prompts, outcome.code, tr("Error: Failed to select device."));
    QDialog::accept();
    return;
  }
  const DWORD code = devices::addDevice(m_list.server(), record);
  if (code == 0) {
    inform(m_prompts,
           tr("The device or Cluster-Mode AV Connector was successfully added to the Scan "
              "Server. For details, click View Log and click the View Log icon on the side bar."));
    QDialog::accept();
    return;
  }
  // An add that failed keeps the dialog open. The kind is worked out from both the code and the
  // entered name, and the name is then selected so that typing replaces it.
  switch (devices::addFailureKind(code, name.toStdString())) {
    case devices::AddFailure::InvalidName:
      inform(m_prompts, invalidName(), BoxIcon::Warning);
      break;
    case devices::AddFailure::AlreadyRegistered:
      inform(m_prompts,
             tr("This device or Cluster-Mode AV Connector has already been registered to the "
                "Scan Server. Please select another device or Cluster-Mode AV Connector."),
             BoxIcon::Warning);
      break;
    case devices::AddFailure::ConnectorUnavailable:
      inform(m_prompts, tr("The Cluster-Mode AV Connector is not available."), BoxIcon::Error);
      break;
    case devices::AddFailure::Other:
      commandFailed(m_prompts, code, tr("Error: Failed to add device to Scan server."));
      break;
  }
  m_name->setFocus();
  m_name->selectAll();
}

// QDialog's accept() and reject(), and closing the window, which rejects, all end in done(), so
// this one override covers every way out. The accept path reaches it after the request has used
// the held password.
void DeviceAddBase::done(int result) {
  // The typed and the stored password do not outlive the dialog.
  m_password->clear();
  devices::wipe(m_heldPassword);
  QDialog::done(result);
}

CSelectFiler::CSelectFiler(const devices::DeviceList& list, UserPrompts& prompts, QWidget* parent)
    : DeviceAddBase(list, prompts, parent) {
  setObjectName(QStringLiteral("282"));
  setWindowTitle(tr("Add Device"));
  makeCommonBoxes(1372);
  auto* layout = new QVBoxLayout(this);
  auto* grid = new QGridLayout();
  int line = 0;
  // The row counter moves on in the second call, so label and box share a row: the first use
  // places both in row 0 and leaves `line` at 1. Tab order follows the creation of the boxes, not
  // this grid.
  const auto add = [&](const QString& label, QWidget* box) {
    grid->addWidget(labelFor(label, box), line, 0);
    grid->addWidget(box, line++, 1);
  };
  add(tr("Device mode:"), m_mode);
  add(tr("De&vice name or IP address:"), m_name);
  add(tr("&Domain name:"), m_domain);
  add(tr("&User name:"), m_user);
  add(tr("&Password:"), m_password);
  layout->addLayout(grid);
  auto* row = new QHBoxLayout();
  row->addStretch(1);
  m_ok = button(this, IDOK, tr("OK"));
  m_ok->setDefault(true);
  auto* cancel = button(this, IDCANCEL, tr("Cancel"));
  auto* help = button(this, IDHELP, tr("&Help"));
  row->addWidget(m_ok);
  row->addWidget(cancel);
  row->addWidget(help);
  layout->addLayout(row);
  // Through the virtual call this runs DeviceAddBase::accept, which checks and sends before the
  // dialog may close.
  connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(help, &QPushButton::clicked, this, [this] { ShowHelpTopic(this, 670); });
  connect(m_mode, &QComboBox::currentIndexChanged, this, &CSelectFiler::modeChanged);
  fillLogonMode();
}

// A connector has a fixed name, so it is filled in and locked. Going back to 7-Mode empties and
// unlocks the box, which also drops a name typed earlier.
void CSelectFiler::modeChanged() {
  const bool connector = connectorMode();
  m_name->setText(connector ? text(devices::kConnectorName) : QString());
  m_name->setEnabled(!connector);
  m_ok->setEnabled(true);
}

CAddFilerWithFQDN::CAddFilerWithFQDN(const devices::DeviceList& list, UserPrompts& prompts,
                                     QWidget* parent)
    : DeviceAddBase(list, prompts, parent) {
  setObjectName(QStringLiteral("11223"));
  setWindowTitle(tr("Add Device"));
  makeCommonBoxes(1373);
  m_byName = named(new QRadioButton(tr("De&vice name or IP address:"), this), 1368);
  m_byFqdn = named(new QRadioButton(tr("Full Quality Do&main Name (FQDN)"), this), 1369);
  m_fqdn = limitedEdit(this, 1366, devices::kMaxFqdnChars);
  m_check = button(this, 1336, tr("C&heck"));
  m_address = limitedEdit(this, 1370, devices::kMaxAddressChars);
  m_address->setReadOnly(true);
  auto* layout = new QVBoxLayout(this);
  auto* grid = new QGridLayout();
  grid->addWidget(labelFor(tr("Device mode:"), m_mode), 0, 0);
  grid->addWidget(m_mode, 0, 1, 1, 2);
  grid->addWidget(m_byName, 1, 0);
  grid->addWidget(m_name, 1, 1, 1, 2);
  grid->addWidget(m_byFqdn, 2, 0);
  grid->addWidget(m_fqdn, 2, 1);
  grid->addWidget(m_check, 2, 2);
  grid->addWidget(labelFor(tr("Selected IP address:"), m_address), 3, 0);
  grid->addWidget(m_address, 3, 1, 1, 2);
  grid->addWidget(labelFor(tr("&Domain name:"), m_domain), 4, 0);
  grid->addWidget(m_domain, 4, 1, 1, 2);
  grid->addWidget(labelFor(tr("&User name:"), m_user), 5, 0);
  grid->addWidget(m_user, 5, 1, 1, 2);
  grid->addWidget(labelFor(tr("&Password:"), m_password), 6, 0);
  grid->addWidget(m_password, 6, 1, 1, 2);
  layout->addLayout(grid);
  auto* row = new QHBoxLayout();
  row->addStretch(1);
  m_ok = button(this, IDOK, tr("OK"));
  m_ok->setDefault(true);
  // Nothing is entered yet, so OK waits until nameChanged, radioChanged or onCheck finds a usable
  // name or address.
  m_ok->setEnabled(false);
  auto* cancel = button(this, IDCANCEL, tr("Cancel"));
  row->addWidget(m_ok);
  row->addWidget(cancel);
  layout->addLayout(row);
  connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(m_check, &QPushButton::clicked, this, &CAddFilerWithFQDN::onCheck);
  connect(m_mode, &QComboBox::currentIndexChanged, this, &CAddFilerWithFQDN::modeChanged);
  // The clicked signal comes from the user only; setChecked() in this constructor and in
  // modeChanged() does not emit it. Those places therefore set the enabled state of the boxes
  // themselves.
  connect(m_byName, &QRadioButton::clicked, this, [this] { radioChanged(false); });
  connect(m_byFqdn, &QRadioButton::clicked, this, [this] { radioChanged(true); });
  connect(m_name, &QLineEdit::textChanged, this, &CAddFilerWithFQDN::nameChanged);
  m_byName->setChecked(true);
  m_fqdn->setEnabled(false);
  m_check->setEnabled(false);
  fillLogonMode();
}

QString CAddFilerWithFQDN::chosenName() const {
  return m_byFqdn->isChecked() ? m_address->text() : m_name->text();
}

void CAddFilerWithFQDN::nameChanged() {
  // Ignored while the FQDN choice is active, because OK then depends on the address. This matters
  // when radioChanged(true) clears the name box and so triggers this handler.
  if (m_byName->isChecked()) m_ok->setEnabled(!m_name->text().isEmpty());
}

// Every mode change starts again from entry by name and discards an FQDN or address already found.
// In connector mode both radio buttons are locked too, so the fixed name cannot be bypassed.
void CAddFilerWithFQDN::modeChanged() {
  const bool connector = connectorMode();
  m_byName->setChecked(true);
  m_fqdn->clear();
  m_address->clear();
  m_fqdn->setEnabled(false);
  m_check->setEnabled(false);
  m_name->setText(connector ? text(devices::kConnectorName) : QString());
  m_name->setEnabled(!connector);
  m_byName->setEnabled(!connector);
  m_byFqdn->setEnabled(!connector);
  if (!connector)
    for (QLineEdit* each : {m_domain, m_user, m_password}) each->setEnabled(true);
  // Called directly because setText() emits no signal when the text does not change, for example
  // when an already empty name box is emptied again. OK would then keep a state that belonged to
  // the cleared address.
  nameChanged();
}

void CAddFilerWithFQDN::radioChanged(bool byFqdn) {
  m_name->setEnabled(!byFqdn);
  m_fqdn->setEnabled(byFqdn);
  m_check->setEnabled(byFqdn);
  if (byFqdn) {
    m_name->clear();
    m_fqdn->setFocus();
  } else {
    m_fqdn->clear();
    m_address->clear();
    m_name->setFocus();
  }
  // OK follows the text that chosenName() would return. After a switch to FQDN the address is
  // still empty, so OK goes off until Check supplies one; clicking the active FQDN button again
  // keeps the address and OK.
  const QString& chosen = byFqdn ? m_address->text() : m_name->text();
  m_ok->setEnabled(!chosen.isEmpty());
}

// Has the server resolve the name, lets the user pick one of the addresses, and puts the pick in
// the read-only box that chosenName() reads. A failure or a cancelled choice leaves the earlier
// address and the OK button as they were.
void CAddFilerWithFQDN::onCheck() {
  const QString fqdn = m_fqdn->text();
  if (fqdn.isEmpty()) {
    inform(m_prompts, fillAllFields(), BoxIcon::Warning);
    return;
  }
  std::vector<std::u16string> addresses;
  if (devices::resolveFqdn(m_list.server(), fqdn.toStdU16String(), addresses) != 0) {
    inform(m_prompts, tr("Unable to resolve the FQDN [%1]").arg(fqdn), BoxIcon::Error);
    return;
  }
  CMultipleIPFQDN choice(addresses, this);
  if (choice.exec() != QDialog::Accepted) return;
  const int index = choice.selectedIndex();
  // The index is -1 when OK was pressed with no row selected, which is also what an empty address
  // list gives.
  if (index < 0 || static_cast<std::size_t>(index) >= addresses.size()) return;
  m_address->setText(QString::fromStdU16String(addresses[index]));
  // The address box has no change handler, unlike the name box, so OK has to be enabled here.
  m_ok->setEnabled(true);
}

// ---- Logon Information ------------------------------------------------------------------------

CFilerLogonInfoDlg::CFilerLogonInfoDlg(const devices::DeviceList& list,
                                       std::vector<DeviceRow> selected, UserPrompts& prompts,
                                       QWidget* parent)
    : QDialog(parent), m_list(list), m_selected(std::move(selected)), m_prompts(prompts) {
  setObjectName(QStringLiteral("11222"));
  setWindowTitle(tr("Logon Information"));
  auto* layout = new QVBoxLayout(this);
  m_names = named(new QListWidget(this), 1412);
  m_domain = limitedEdit(this, 1203, devices::kMaxDomainChars);
  m_user = limitedEdit(this, 1010, devices::kMaxUserChars);
  m_password = limitedEdit(this, 1005, devices::kMaxPasswordChars, true);
  layout->addWidget(labelFor(tr("Devices:"), m_names));
  layout->addWidget(m_names);
  auto* grid = new QGridLayout();
  grid->addWidget(labelFor(tr("&Domain name:"), m_domain), 0, 0);
  grid->addWidget(m_domain, 0, 1);
  grid->addWidget(labelFor(tr("&User name:"), m_user), 1, 0);
  grid->addWidget(m_user, 1, 1);
  grid->addWidget(labelFor(tr("&Password:"), m_password), 2, 0);
  grid->addWidget(m_password, 2, 1);
  layout->addLayout(grid);
  auto* row = new QHBoxLayout();
  row->addStretch(1);
  auto* apply = button(this, IDOK, tr("&Apply"));
  apply->setDefault(true);
  auto* cancel = button(this, IDCANCEL, tr("Cancel"));
  auto* help = button(this, IDHELP, tr("&Help"));
  row->addWidget(apply);
  row->addWidget(cancel);
  row->addWidget(help);
  layout->addLayout(row);
  connect(apply, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(help, &QPushButton::clicked, this, [this] { ShowHelpTopic(this, 672); });

  if (!m_list.records().empty()) {
    // One selected row shows its stored logon, with the password held aside behind the
    // placeholder. With several rows only the names are listed and the logon boxes stay blank,
    // since one new logon will be entered for them all.
    if (m_selected.size() == 1) {
      if (const auto* record = m_list.recordOf(m_selected.front().name)) {
        devices::LogonTexts logon = devices::readLogon(*record);
        m_names->addItem(text(m_selected.front().name));
        m_domain->setText(QString::fromStdU16String(logon.domain));
        m_user->setText(QString::fromStdU16String(logon.user));
        m_heldPassword = logon.password;
        m_password->setText(QString::fromStdU16String(devices::kPasswordPlaceholder));
      }
    } else {
      for (const DeviceRow& each : m_selected)
        if (each.mode != devices::kModeInterface) m_names->addItem(text(each.name));
    }
  }
  m_domain->setFocus();
}

void CFilerLogonInfoDlg::accept() {
  // Only the user name is required here; a blank domain or password goes through.
  if (m_user->text().isEmpty()) {
    inform(m_prompts, fillAllFields(), BoxIcon::Warning);
    return;
  }
  std::u16string password = typed(m_password);
  devices::LogonTexts logon(m_domain->text().toStdU16String(), m_user->text().toStdU16String(),
                            devices::chosenPassword(password, m_heldPassword));
  devices::wipe(password);
  if (m_selected.size() == 1) {
    const auto* record = m_list.recordOf(m_selected.front().name);
    // If the list has no record for the row, the dialog closes without a request or a message. A
    // failed change instead returns early with the dialog still open, so the logon can be
    // corrected and sent again.
    if (record) {
      const devices::ChangeOutcome outcome =
          devices::changeLogon(m_list.server(), *record, logon);
      if (outcome.code != 0) {
        commandFailed(m_prompts, outcome.code,
                      tr("Error: Failed to update device logon information."));
        m_domain->setFocus();
        m_domain->selectAll();
        return;
      }
      if (outcome.sent) inform(m_prompts, loggedUpdate());
    }
    QDialog::accept();
    return;
  }
  for (const DeviceRow& each : m_selected) {
    // Interface rows are passed over just as in the name list built by the constructor, so the
    // rows handled here match the names the user saw.
    if (each.mode == devices::kModeInterface) continue;
    if (const auto* record = m_list.recordOf(each.name))
      (void)devices::changeLogon(m_list.server(), *record, logon);
  }
  inform(m_prompts, loggedUpdate());
  QDialog::accept();
}

void CFilerLogonInfoDlg::done(int result) {
  m_password->clear();
  devices::wipe(m_heldPassword);
  QDialog::done(result);
}

}  // namespace vg::console
