// The other-OS servers' user management dialog.
#include "console/settings/other_os_users.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "console/messages/command_errors.h"
#include "console/messages/help_topic.h"
#include "console/messages/user_prompts.h"
#include "console/resources/resource_strings.h"
#include "console/resources/scan_view_strings.h"
#include "console/settings/controls.h"
#include "console/tree/user_browse_list.h"
#include "protocol/is_commands.h"

namespace vg::console {
namespace {

using namespace protocol;

// Edits two user lists in memory and writes them out on OK. The constructor fills both from the
// first server; adding, removing and setting a time change only the list widgets, which are the
// sole store: a row's text is the user name and its item data the number that goes with it.
// accept() then replaces both lists on every server in m_servers, so the other servers end up with
// the lists shown here. refreshButtons() keeps the buttons in step with the selections and must
// run after a change that can alter them.
constexpr int kHelpUsers = 91;
constexpr int kExisting = 1215, kTemporary = 1216, kRestricted = 1221, kHours = 1217,
              kMinutes = 1219, kSet = 1267, kAddTemporary = 1167, kAddRestricted = 1169,
              kRemoveTemporary = 1168, kRemoveRestricted = 1170;
// For a temporary user this role holds the allowed seconds, for a restricted user the word read
// from the server.
constexpr int kSecondsRole = Qt::UserRole;

// The comparison is exact, so names that differ only in case count as different users.
bool listed(const QListWidget* list, const QString& name) {
  for (int row = 0; row < list->count(); ++row)
    if (list->item(row)->text() == name) return true;
  return false;
}

// Rows are taken from top to bottom, so the users are later sent in the order shown. The text goes
// back to UTF-8, the encoding addRow() decodes it from.
std::vector<CVGNWUser::User> usersOf(const QListWidget* list) {
  std::vector<CVGNWUser::User> users;
  for (int row = 0; row < list->count(); ++row)
    users.emplace_back(list->item(row)->text().toStdString(),
                       static_cast<DWORD>(list->item(row)->data(kSecondsRole).toUInt()));
  return users;
}

// Giving the list to the item's constructor appends the row and makes the list its owner.
void addRow(QListWidget* list, const std::string& name, DWORD value) {
  auto* item = new QListWidgetItem(QString::fromStdString(name), list);
  item->setData(kSecondsRole, static_cast<unsigned>(value));
}

}  // namespace

CVGNWUser::CVGNWUser(QWidget* parent, std::vector<nodelink::structServerName> servers)
    : QDialog(parent), m_servers(std::move(servers)) {
  setObjectName(QStringLiteral("11173"));
  setWindowTitle(tr("User Management"));
  auto* grid = new QGridLayout(this);
  auto makeList = [this](int id) {
    auto* list = new QListWidget(this);
    list->setObjectName(QString::number(id));
    return list;
  };
  // The list needs a server record even when none was passed, so it gets an empty one; attach()
  // below is called only when there is a real server.
  m_existing = new UserBrowseList(
      m_servers.empty() ? nodelink::structServerName{} : m_servers.front(), {}, this);
  m_existing->setObjectName(QString::number(kExisting));
  m_temporary = makeList(kTemporary);
  m_restricted = makeList(kRestricted);
  grid->addWidget(new QLabel(tr("E&xisting users:"), this), 0, 0);
  grid->addWidget(m_existing, 1, 0, 4, 1);
  m_addTemporary = makeButton(this, kAddTemporary, tr("&Add >>"));
  m_addRestricted = makeButton(this, kAddRestricted, tr("Add &>>"));
  grid->addWidget(m_addTemporary, 1, 1);
  grid->addWidget(m_addRestricted, 3, 1);
  grid->addWidget(new QLabel(tr("&Temporary users:"), this), 0, 2);
  grid->addWidget(m_temporary, 1, 2);
  auto* time = new QHBoxLayout;
  m_hours = new QSpinBox(this);
  m_hours->setObjectName(QString::number(kHours));
  m_hours->setRange(0, 1000);
  m_minutes = new QSpinBox(this);
  m_minutes->setObjectName(QString::number(kMinutes));
  m_minutes->setRange(0, 59);
  m_removeTemporary = makeButton(this, kRemoveTemporary, tr("&Remove"));
  m_set = makeButton(this, kSet, tr("&Set"));
  time->addWidget(m_hours);
  time->addWidget(new QLabel(tr("hours"), this));
  time->addWidget(m_minutes);
  time->addWidget(new QLabel(tr("minutes"), this));
  time->addWidget(m_set);
  time->addWidget(m_removeTemporary);
  grid->addLayout(time, 2, 2);
  grid->addWidget(new QLabel(tr("R&estricted users:"), this), 3, 2);
  grid->addWidget(m_restricted, 4, 2);
  m_removeRestricted = makeButton(this, kRemoveRestricted, tr("Re&move"));
  grid->addWidget(m_removeRestricted, 5, 2);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  QPushButton* ok = makeButton(this, IDOK, tr("&OK"));
  QPushButton* cancel = makeButton(this, IDCANCEL, tr("&Cancel"));
  QPushButton* help = makeButton(this, 1053, tr("&Help"));
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  buttons->addWidget(help);
  grid->addLayout(buttons, 6, 0, 1, 3);

  if (!m_servers.empty()) {
    m_existing->attach();
    for (const User& user : readUserList(CMD_GET_DENY_WRITE_EXCEPTION_USER, m_servers.front()))
      addRow(m_temporary, user.first, user.second);
    // The value read with each restricted user is kept in its row, so OK sends it back unchanged
    // although the dialog doesn't show it.
    for (const User& user : readUserList(CMD_GET_NOTALLOW_TOWRITE_RESTRICT_USER, m_servers.front()))
      if (!listed(m_restricted, QString::fromStdString(user.first)))
        addRow(m_restricted, user.first, user.second);
  }

  // The casts give the braced list a single element type. The connections are made after the lists
  // are filled, so filling them calls none of these slots, and the calls at the end of the
  // constructor set the first state.
  for (QListWidget* list : {static_cast<QListWidget*>(m_existing), m_temporary, m_restricted})
    connect(list, &QListWidget::itemSelectionChanged, this, &CVGNWUser::refreshButtons);
  // A container opened or closed reloads the list.
  connect(m_existing, &UserBrowseList::loaded, this, &CVGNWUser::refreshButtons);
  // A change of selection here runs two slots: refreshButtons() enables the time boxes, and
  // showTime() fills them.
  connect(m_temporary, &QListWidget::itemSelectionChanged, this, &CVGNWUser::showTime);
  connect(m_addTemporary, &QPushButton::clicked, this, [this] { addTo(false); });
  connect(m_addRestricted, &QPushButton::clicked, this, [this] { addTo(true); });
  // Deleting a QListWidgetItem also takes it out of its list, and deleting a null pointer does
  // nothing. The server still has the user until OK.
  connect(m_removeTemporary, &QPushButton::clicked, this, [this] {
    delete m_temporary->currentItem();
    refreshButtons();
  });
  connect(m_removeRestricted, &QPushButton::clicked, this, [this] {
    delete m_restricted->currentItem();
    refreshButtons();
  });
  connect(m_set, &QPushButton::clicked, this, &CVGNWUser::onSet);
  // accept is virtual, so this runs CVGNWUser::accept, which writes the lists before it closes the
  // dialog.
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(help, &QPushButton::clicked, this, [this] { ShowHelpTopic(this, kHelpUsers); });
  refreshButtons();
  showTime();
}

std::vector<CVGNWUser::User> CVGNWUser::temporaryUsers() const {
  return usersOf(m_temporary);
}

std::vector<CVGNWUser::User> CVGNWUser::restrictedUsers() const {
  return usersOf(m_restricted);
}

// The row number in the widget is also used as the index into the model's items, so the two must
// stay in the same order. A container gives an empty name, which keeps both add buttons disabled.
QString CVGNWUser::selectedUser() const {
  const QList<QListWidgetItem*> selected = m_existing->selectedItems();
  if (selected.isEmpty()) return {};
  const int row = m_existing->row(selected.front());
  if (!m_existing->IsUserItem(row)) return {};
  return QString::fromStdString(
      m_existing->model().items()[static_cast<std::size_t>(row)].displayName);
}

// The hour and minute boxes and Set follow the temporary list's selection, because onSet() stores
// the time in the selected row.
void CVGNWUser::refreshButtons() {
  const bool user = !selectedUser().isEmpty();
  m_addTemporary->setEnabled(user);
  m_addRestricted->setEnabled(user);
  const bool temporary = !m_temporary->selectedItems().isEmpty();
  m_removeTemporary->setEnabled(temporary);
  m_removeRestricted->setEnabled(!m_restricted->selectedItems().isEmpty());
  for (QWidget* widget : {static_cast<QWidget*>(m_hours), static_cast<QWidget*>(m_minutes),
                          static_cast<QWidget*>(m_set)})
    widget->setEnabled(temporary);
}

void CVGNWUser::showTime() {
  const QList<QListWidgetItem*> selected = m_temporary->selectedItems();
  if (selected.isEmpty()) {
    // With nobody selected the boxes are blanked, so they can't be read as a time of zero.
    m_hours->clear();
    m_minutes->clear();
    return;
  }
  const DWORD seconds = selected.front()->data(kSecondsRole).toUInt();
  // 5430 seconds show as 1 hour and 30 minutes: 5430 / 3600 is 1, and the remaining 1830 / 60 is
  // 30. The last 30 seconds are not shown, and stay in the row unless Set replaces the value.
  m_hours->setValue(static_cast<int>(seconds / 3600));
  m_minutes->setValue(static_cast<int>(seconds % 3600 / 60));
}

// Keeps a name from being added to both lists. A name already in the target list is ignored
// without a message, while one in the other list is refused with an error box naming the list it
// is in, so the user must be removed there first.
void CVGNWUser::addTo(bool restricted) {
  const QString name = selectedUser();
  if (name.isEmpty()) return;
  QListWidget* target = restricted ? m_restricted : m_temporary;
  QListWidget* other = restricted ? m_temporary : m_restricted;
  if (listed(target, name)) return;
  if (listed(other, name)) {
    (void)UserPrompts::current().messageBox(
        resString(restricted ? kStrUserIsTemporary : kStrUserIsRestricted), {}, BoxIcon::Error,
        BoxButtons::Ok);
    return;
  }
  // A new row starts with the value 0; for a temporary user only onSet() changes it.
  addRow(target, name.toStdString(), 0);
}

void CVGNWUser::onSet() {
  const QList<QListWidgetItem*> selected = m_temporary->selectedItems();
  if (selected.isEmpty()) return;
  // 2 hours 15 minutes become 7200 + 900 = 8100 seconds. The limit of the boxes, 1000 hours 59
  // minutes, is 3603540 and fits a DWORD easily.
  const DWORD seconds =
      static_cast<DWORD>(m_hours->value()) * 3600 + static_cast<DWORD>(m_minutes->value()) * 60;
  selected.front()->setData(kSecondsRole, static_cast<unsigned>(seconds));
}

// Each list is replaced by deleting all its entries on the server and then adding the rows one by
// one, so the delete has to come first or it would remove the new entries too. A failed add
// doesn't stop the rest.
void CVGNWUser::accept() {
  // Both lists are taken once before the first command, so every server is sent the same users.
  const std::vector<User> temporary = temporaryUsers();
  const std::vector<User> restricted = restrictedUsers();
  DWORD lastCode = 0;
  const nodelink::structServerName* lastServer = nullptr;
  for (const nodelink::structServerName& server : m_servers) {
    (void)deleteAllEntries(CMD_DELETE_ALL_DENY_WRITE_EXCEPTION_USER, server);
    for (const User& user : temporary)
      if (const DWORD code = addUserEntry(CMD_ADD_DENY_WRITE_EXCEPTION_USER, server, user);
          code != 0) {
        lastCode = code;
        // The loop variable is a reference, so this points into m_servers and is still valid after
        // the loop.
        lastServer = &server;
      }
    (void)deleteAllEntries(CMD_DELETE_ALL_NOTALLOW_TOWRITE_RESTRICT_USER, server);
    for (const User& user : restricted)
      if (const DWORD code = addUserEntry(CMD_ADD_NOTALLOW_TOWRITE_RESTRICT_USER, server, user);
          code != 0) {
        lastCode = code;
        lastServer = &server;
      }
  }
  // One box covers the whole run and shows the last failed add: if the first server returned 5 and
  // the second 7, it shows 7 with the second server. The dialog closes either way.
  if (lastCode != 0) ShowCommandError(lastCode, 0, lastServer);
  QDialog::accept();
}

}  // namespace vg::console
