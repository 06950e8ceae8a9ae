// "Add Server(s) to Domain" and the target list of remote installations.
#include "console/tree/install_target_dialogs.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "console/logon/dialog_layout.h"
#include "console/logon/target_logon_dialog.h"
#include "console/messages/user_prompts.h"
#include "console/resources/resource_strings.h"
#include "console/tree/add_server_dialogs.h"
#include "console/tree/move_dialogs.h"

namespace vg::console {
namespace {

// Collects the servers for an installation and lets the user edit the logon data for each. The
// first dialog gathers names from a network browse list or a text field into a chosen list, and
// copies them to its result on OK. The second keeps its own vector of targets and shows one row
// per target in the same order, so a row number is also an index into the vector. Its edits change
// the vector first and then rebuild the rows, which keeps the two aligned.
constexpr int kHelpAddServer = 67;
constexpr int kHelpTargetList = 79;
constexpr int kNameChars = 50;
constexpr int kModeUpgrade = 32;
constexpr int kModeWindows = 6;
constexpr UINT kStrUpgradeList = 3432;
constexpr int kUserChars = 127;

template <typename T>
T* named(T* widget, int id) {
  widget->setObjectName(QString::number(id));
  return widget;
}

}  // namespace

// ---- Add Server(s) to Domain ---------------------------------------------------------------------

CVGAddServer::CVGAddServer(int command, BrowseRequest request, CredentialPrompt prompt,
                           QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("215"));
  setWindowTitle(tr("Add Server(s) to Domain"));
  // Commands 45 and 46 browse the NetWare root and all others the Windows root, so exactly one of
  // the two is offered.
  const bool netWare = command == 45 || command == 46;
  NetworkBrowseModel::Options options;
  options.netWareRoot = netWare;
  options.windowsRoot = !netWare;
  auto* layout = new QVBoxLayout(this);
  auto* columns = new QHBoxLayout();
  auto* left = new QVBoxLayout();
  // The request and the prompt are moved into the browse list, so neither parameter may be used
  // after this line.
  m_browse = named(new NetworkBrowseList(options, std::move(request), std::move(prompt), this), 1194);
  left->addWidget(m_browse, 1);
  m_name = named(new QLineEdit(this), 1244);
  m_name->setMaxLength(kNameChars);
  left->addWidget(m_name);
  auto* middle = new QVBoxLayout();
  auto* addButton = named(new QPushButton(tr("&Add ->"), this), 1089);
  m_remove = named(new QPushButton(tr("<- &Remove"), this), 1091);
  m_removeAll = named(new QPushButton(tr("<<- Remo&ve All"), this), 1093);
  middle->addStretch();
  middle->addWidget(addButton);
  middle->addWidget(m_remove);
  middle->addWidget(m_removeAll);
  middle->addStretch();
  m_chosen = named(new QListWidget(this), 1197);
  m_chosen->setSelectionMode(QAbstractItemView::ExtendedSelection);
  columns->addLayout(left, 1);
  columns->addLayout(middle);
  columns->addWidget(m_chosen, 1);
  layout->addLayout(columns, 1);
  QPushButton* ok = addButtonRow(layout, this, kHelpAddServer);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);

  connect(m_browse, &QListWidget::currentRowChanged, this, [this] {
    // Only rows of kind 'E' fill the name field; moving over other rows leaves typed text alone.
    if (m_browse->selectedKind() == 'E') m_name->setText(m_browse->selectedName());
  });
  // A server chosen in the browse list goes straight to the chosen list, without passing through
  // the name field.
  connect(m_browse, &NetworkBrowseList::serverChosen, this, [this](const QString& server) {
    add(server);
    refreshButtons();
  });
  connect(addButton, &QPushButton::clicked, this, [this] {
    const QString name = m_name->text().trimmed();
    if (!name.isEmpty()) add(name);
    m_name->clear();
    refreshButtons();
  });
  auto removeSelected = [this] {
    // selectedItems() returns its own list, so deleting while looping is fine. Deleting a
    // QListWidgetItem also takes it out of its widget.
    for (QListWidgetItem* item : m_chosen->selectedItems()) delete item;
    refreshButtons();
  };
  connect(m_remove, &QPushButton::clicked, this, removeSelected);
  connect(m_chosen, &QListWidget::itemDoubleClicked, this, removeSelected);
  connect(m_removeAll, &QPushButton::clicked, this, [this] {
    m_chosen->clear();
    refreshButtons();
  });
  connect(m_chosen, &QListWidget::itemSelectionChanged, this, &CVGAddServer::refreshButtons);
  resize(560, 360);
  // Called once the handlers are connected, so that signals raised from here on are not missed.
  m_browse->attach();
  refreshButtons();
}

// Names that differ only in case count as the same server: after "SRV1", adding "srv1" changes
// nothing and the first spelling stays.
void CVGAddServer::add(const QString& name) {
  if (name.isEmpty()) return;
  if (!m_chosen->findItems(name, Qt::MatchFixedString).isEmpty()) return;
  m_chosen->addItem(name);
}

void CVGAddServer::refreshButtons() {
  const bool selected = !m_chosen->selectedItems().isEmpty();
  m_remove->setEnabled(selected);
  m_removeAll->setEnabled(selected);
}

void CVGAddServer::accept() {
  // Enter triggers the default button while the focus is still in the browse list. If
  // expandSelection() then returns nonzero, the key press ends here and the dialog stays open.
  if (focusWidget() == m_browse && m_browse->expandSelection() != 0) return;
  // Rebuilt from the list each time, so accepting again does not add to an earlier result.
  m_result.clear();
  for (int row = 0; row < m_chosen->count(); ++row) m_result.append(m_chosen->item(row)->text());
  QDialog::accept();
}

// ---- Target list ---------------------------------------------------------------------------------

CDlgMultExpand::CDlgMultExpand(int mode, std::vector<InstallTarget> targets, UserPrompts& prompts,
                               QWidget* parent)
    : QDialog(parent), m_mode(mode), m_prompts(prompts), m_targets(std::move(targets)) {
  setObjectName(QStringLiteral("226"));
  setWindowTitle(mode == kModeWindows ? tr("Add Other Server(s)") : resString(kStrUpgradeList));
  auto* layout = new QVBoxLayout(this);
  m_list = named(new QTreeWidget(this), 1243);
  m_list->setRootIsDecorated(false);
  QStringList headers{tr("Server"), tr("Username")};
  // Upgrade mode has two columns and the other modes three; showRows() must build its cells by the
  // same test.
  if (mode != kModeUpgrade) headers.append(tr("Drive"));
  m_list->setHeaderLabels(headers);
  layout->addWidget(m_list, 1);
  auto* buttons = new QHBoxLayout();
  m_removeButton = named(new QPushButton(tr("&Remove"), this), 1146);
  m_modifyButton = named(new QPushButton(tr("&Modify"), this), 1258);
  m_noInteractionBox = named(new QCheckBox(tr("&No interaction"), this), 1234);
  buttons->addWidget(m_removeButton);
  buttons->addWidget(m_modifyButton);
  buttons->addStretch();
  buttons->addWidget(m_noInteractionBox);
  layout->addLayout(buttons);
  QPushButton* start = addButtonRow(layout, this, kHelpTargetList);
  // The standard OK button serves as Start, so it keeps its place and id and only the text
  // changes.
  start->setText(tr("&Start"));
  connect(start, &QPushButton::clicked, this, &QDialog::accept);
  connect(m_removeButton, &QPushButton::clicked, this, &CDlgMultExpand::remove);
  connect(m_modifyButton, &QPushButton::clicked, this, &CDlgMultExpand::modify);
  connect(m_list, &QTreeWidget::itemClicked, this, [this] { enableRowButtons(pickedRow() >= 0); });
  connect(m_list, &QTreeWidget::itemSelectionChanged, this, [this] {
    enableRowButtons(!m_targets.empty());
  });
  resize(480, 300);
  showRows();
  // Splits the width evenly over the two or three columns: 450 pixels give 225 or 150 each.
  const int width = m_list->viewport()->width() / static_cast<int>(headers.size());
  for (int column = 0; column < headers.size(); ++column) m_list->setColumnWidth(column, width);
  // Remove and Modify stay off until the user clicks or selects a row.
  enableRowButtons(false);
}

void CDlgMultExpand::showRows() {
  // Signals are blocked because a selection change during the rebuild would switch the row buttons
  // on.
  m_list->blockSignals(true);
  m_list->clear();
  const bool netWare = m_mode == 45 || m_mode == 46;
  for (const InstallTarget& target : m_targets) {
    QStringList cells{target.server, target.user};
    // The third cell shows the volume for modes 45 and 46 and the drive otherwise, under the same
    // column title.
    if (m_mode != kModeUpgrade) cells.append(netWare ? target.volume : target.drive);
    (void)new QTreeWidgetItem(m_list, cells);
  }
  m_list->blockSignals(false);
}

void CDlgMultExpand::enableRowButtons(bool enabled) {
  m_removeButton->setEnabled(enabled);
  m_modifyButton->setEnabled(enabled);
}

// Without a current item it falls back to the first row, or to -1 when there are no targets, so
// callers still have to check the range. The cast is needed only because indexOfTopLevelItem()
// takes a non-const pointer.
int CDlgMultExpand::pickedRow() const {
  const QTreeWidgetItem* item = m_list->currentItem();
  if (item == nullptr) return m_targets.empty() ? -1 : 0;
  return m_list->indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(item));
}

void CDlgMultExpand::modify() {
  const int row = pickedRow();
  if (row < 0 || row >= static_cast<int>(m_targets.size())) return;
  // The reference stays valid while the logon dialog runs only as long as m_targets is not resized
  // in the meantime.
  InstallTarget& target = m_targets[static_cast<std::size_t>(row)];
  TargetLogon shown;
  const qsizetype slash = target.user.indexOf(QLatin1Char('\\'));
  if (slash < 0) {
    shown.userName = target.user;
  } else {
    shown.domain = target.user.left(slash);
    shown.userName = target.user.mid(slash + 1);
  }
  // The dialog gets a mask in place of the stored password, which is therefore not shown.
  shown.password = QString::fromLatin1(kStoredPasswordMask);
  shown.defaultDrive = target.drive;
  shown.volume = target.volume;
  shown.unloadPassword = target.unloadPassword;
  // Declared before the dialog that refers to it, so it is destroyed after it.
  TargetLogonPresenter presenter(m_mode, target.server, m_prompts, target.drive);
  presenter.setInitial(shown);
  TargetLogonDialog dialog(presenter, this);
  if (dialog.exec() == QDialog::Accepted) {
    const TargetLogon& logon = dialog.logon();
    // An unchanged mask means the password was not edited and the stored one is kept; without this
    // test the mask itself would be saved as the password.
    if (logon.password != QString::fromLatin1(kStoredPasswordMask)) target.password = logon.password;
    const QString user =
        logon.domain.isEmpty() ? logon.userName : logon.domain + QLatin1Char('\\') + logon.userName;
    // Joins domain and user again and keeps 127 characters, counted over domain, backslash and
    // user name together.
    target.user = user.left(kUserChars);
    target.drive = logon.defaultDrive;
    target.volume = logon.volume;
    target.unloadPassword = logon.unloadPassword;
    showRows();
  }
  // Runs after Cancel as well, so a row has to be clicked again before the next change.
  enableRowButtons(false);
}

void CDlgMultExpand::remove() {
  const int row = pickedRow();
  if (row < 0 || row >= static_cast<int>(m_targets.size())) return;
  // Later targets move up by one: removing row 1 of three turns target 2 into target 1, so the
  // rows must be rebuilt before another pick.
  m_targets.erase(m_targets.begin() + row);
  showRows();
  enableRowButtons(false);
}

// Copies the check box into a member only on Start; cancelling leaves the earlier value.
void CDlgMultExpand::accept() {
  m_noInteraction = m_noInteractionBox->isChecked();
  QDialog::accept();
}

}  // namespace vg::console
