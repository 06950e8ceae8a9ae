/*
 * Lets the user search an information server for older servers and choose the ones to upgrade. A
 * search sends the typed name and account twice, first for the number of servers and then for
 * their names, and fills the found list. Buttons and double clicks move entries between the found
 * and the chosen list, and the enabled buttons follow both lists. Accepting stores the chosen
 * names and closes the dialog; the upgrade itself is not started here.
 */
#include "console/islog/upgrade_old_server.h"

#include <QBoxLayout>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "console/channel/command_channel.h"
#include "console/messages/command_errors.h"
#include "console/messages/help_topic.h"
#include "console/messages/user_prompts.h"
#include "console/resources/is_log_strings.h"
#include "console/resources/log_view_strings.h"
#include "console/resources/resource_strings.h"
#include "console/settings/controls.h"
#include "console/tree/remote_operation.h"
#include "console/tree/service_account.h"
#include "protocol/is_commands.h"

namespace vg::console {
namespace {

// These limits serve twice: as the longest input of the edit fields and as the cut when onFind()
// fills the request records.
constexpr std::size_t kNameChars = 51;
constexpr std::size_t kAccountChars = 127;

void wipe(QString& text) {
  for (QChar& c : text) c = QChar(u'\0');
  text.clear();
}

QListWidget* makeList(QWidget* parent, int id) {
  auto* list = new QListWidget(parent);
  list->setObjectName(QString::number(id));
  // Several rows can be selected at once, which moveSelected() relies on to move them in one go.
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  return list;
}

}  // namespace

CUpgradeOldServer::CUpgradeOldServer(QWidget* parent, UserPrompts* prompts)
    : QDialog(parent), m_prompts(prompts) {
  setObjectName(QStringLiteral("11187"));
  setWindowTitle(tr("Upgrade Old Vigilor Server "));
  auto* layout = new QVBoxLayout(this);
  auto* fields = new QFormLayout();
  auto makeEdit = [this](int id) {
    auto* edit = new QLineEdit(this);
    edit->setObjectName(QString::number(id));
    return edit;
  };
  m_name = makeEdit(kName);
  m_user = makeEdit(kUser);
  m_password = makeEdit(kPassword);
  m_password->setEchoMode(QLineEdit::Password);
  m_name->setMaxLength(static_cast<int>(kNameChars));
  m_user->setMaxLength(static_cast<int>(kAccountChars));
  m_password->setMaxLength(static_cast<int>(kAccountChars));
  // The information server's name is shown upper-cased as it is typed.
  connect(m_name, &QLineEdit::textEdited, this, [this](const QString& text) {
    // setText() puts the cursor at the end, so its place is kept and restored; otherwise typing in
    // the middle of a name would jump. The handler listens to textEdited, which setText() does not
    // emit, so it does not call itself.
    const int cursor = m_name->cursorPosition();
    m_name->setText(text.toUpper());
    m_name->setCursorPosition(cursor);
  });
  fields->addRow(tr("&Information Server:"), m_name);
  fields->addRow(tr("&User name:"), m_user);
  fields->addRow(tr("&Password:"), m_password);
  layout->addLayout(fields);

  auto* top = new QHBoxLayout();
  QPushButton* find = makeButton(this, kFind, tr("&Find servers"));
  connect(find, &QPushButton::clicked, this, &CUpgradeOldServer::onFind);
  top->addWidget(find);
  top->addStretch(1);
  m_upgrade = makeButton(this, kUpgrade, tr("&Upgrade"));
  connect(m_upgrade, &QPushButton::clicked, this, &CUpgradeOldServer::accept);
  top->addWidget(m_upgrade);
  QPushButton* cancel = makeButton(this, kCancel, tr("Cancel"));
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  top->addWidget(cancel);
  QPushButton* help = makeButton(this, kHelp, tr("&Help"));
  connect(help, &QPushButton::clicked, this, [this] { ShowHelpTopic(this, kHelpContext); });
  top->addWidget(help);
  layout->addLayout(top);

  // The lists stay hidden until the first search.
  m_lists = new QWidget(this);
  auto* lists = new QHBoxLayout(m_lists);
  lists->setContentsMargins(0, 0, 0, 0);
  m_found = makeList(m_lists, kFound);
  m_chosen = makeList(m_lists, kChosen);
  auto* moves = new QVBoxLayout();
  m_add = makeButton(m_lists, kAdd, tr("Add &>"));
  m_addAll = makeButton(m_lists, kAddAll, tr("&Add All >>"));
  m_remove = makeButton(m_lists, kRemove, tr("&< Remove"));
  m_removeAll = makeButton(m_lists, kRemoveAll, tr("&Remove All"));
  moves->addStretch(1);
  // The four buttons are children of the lists' panel, so they are hidden and shown along with it.
  for (QPushButton* button : {m_add, m_addAll, m_remove, m_removeAll}) moves->addWidget(button);
  moves->addStretch(1);
  lists->addWidget(m_found, 1);
  lists->addLayout(moves);
  lists->addWidget(m_chosen, 1);
  layout->addWidget(m_lists, 1);
  m_lists->setVisible(false);

  connect(m_add, &QPushButton::clicked, this, [this] { moveSelected(m_found, m_chosen, false); });
  connect(m_addAll, &QPushButton::clicked, this, [this] { moveSelected(m_found, m_chosen, true); });
  connect(m_remove, &QPushButton::clicked, this, [this] { moveSelected(m_chosen, m_found, false); });
  connect(m_removeAll, &QPushButton::clicked, this,
          [this] { moveSelected(m_chosen, m_found, true); });
  connect(m_found, &QListWidget::itemDoubleClicked, this,
          [this] { moveSelected(m_found, m_chosen, false); });
  connect(m_chosen, &QListWidget::itemDoubleClicked, this,
          [this] { moveSelected(m_chosen, m_found, false); });
  connect(m_found, &QListWidget::itemSelectionChanged, this, &CUpgradeOldServer::updateButtons);
  connect(m_chosen, &QListWidget::itemSelectionChanged, this, &CUpgradeOldServer::updateButtons);
  // Both lists start empty, so this first call disables the four move buttons and Upgrade.
  updateButtons();
}

CUpgradeOldServer::~CUpgradeOldServer() {
  // The password does not outlive the dialog in memory.
  QString typed = m_password->text();
  m_password->clear();
  wipe(typed);
  std::memset(&m_account, 0, sizeof(m_account));
}

UserPrompts& CUpgradeOldServer::prompts() const {
  // A prompts object given to the constructor takes precedence; otherwise the current one is
  // looked up at each use.
  return m_prompts ? *m_prompts : UserPrompts::current();
}

// The form used for both the request and the comparison in accept(): " srv1 " becomes "SRV1", and
// a name of blanks counts as empty.
QString CUpgradeOldServer::informationServerName() const { return m_name->text().trimmed().toUpper(); }
QString CUpgradeOldServer::userName() const { return m_user->text().trimmed(); }
// isVisibleTo() tells whether the panel would show with the dialog, so the answer is right even
// while the dialog itself is not on screen.
bool CUpgradeOldServer::expanded() const { return m_lists->isVisibleTo(this); }

void CUpgradeOldServer::updateButtons() {
  m_add->setEnabled(!m_found->selectedItems().isEmpty());
  m_addAll->setEnabled(m_found->count() > 0);
  m_remove->setEnabled(!m_chosen->selectedItems().isEmpty());
  m_removeAll->setEnabled(m_chosen->count() > 0);
  // Upgrade depends on what the chosen list holds, not on what is selected in it. Selection
  // signals alone do not cover filling and clearing, so the code that changes the lists calls this
  // method itself.
  m_upgrade->setEnabled(m_chosen->count() > 0);
}

void CUpgradeOldServer::moveSelected(QListWidget* from, QListWidget* to, bool all) {
  // The index advances only past a row that stays, because taking a row shifts the next one into
  // its place. With A and C selected among A, B, C: A goes at 0, B is then at 0 and is passed, and
  // C goes at 1.
  for (int row = 0; row < from->count();) {
    QListWidgetItem* item = from->item(row);
    if (!all && !item->isSelected()) {
      ++row;
      continue;
    }
    // takeItem() gives up ownership, so the item is held here until the other list takes it over
    // through release(). An item with no text is not passed on and is deleted at the end of the
    // round.
    std::unique_ptr<QListWidgetItem> taken(from->takeItem(row));
    if (!taken->text().isEmpty()) to->addItem(taken.release());
  }
  updateButtons();
}

void CUpgradeOldServer::onFind() {
  const QString name = informationServerName();
  const QString user = userName();
  // Both lists are emptied before any check, so a search that fails or is refused leaves no names
  // from an earlier one, and Upgrade is disabled.
  m_found->clear();
  m_chosen->clear();
  updateButtons();
  if (name.isEmpty() || user.isEmpty()) {
    (void)prompts().messageBox(resString(kStrFillAllFields), {}, BoxIcon::Warning, BoxButtons::Ok);
    return;
  }
  // The panel is revealed and the dialog resized on the first valid search only, so later searches
  // keep a size the user has set.
  if (!m_searched) {
    m_searched = true;
    m_lists->setVisible(true);
    adjustSize();
  }
  m_record = nodelink::structServerName{};
  const std::string narrow = name.left(static_cast<int>(kNameChars)).toStdString();
  // The limit in characters was applied before the conversion, and UTF-8 may need more bytes than
  // characters, so the copy is limited a second time in bytes.
  std::memcpy(m_record.szServerName, narrow.data(), std::min(narrow.size(), kNameChars));
  std::memset(&m_account, 0, sizeof(m_account));
  const std::u16string wideUser = user.left(static_cast<int>(kAccountChars)).toStdU16String();
  // The copy adds no terminator; the zeros written by the memset just before end the text.
  std::memcpy(m_account.user, wideUser.data(), wideUser.size() * sizeof(char16_t));
  // The password travels enciphered like every other password of the console.
  QString password = m_password->text();
  // The outcome is kept in a variable so that the local password is wiped on both paths before the
  // early return.
  const bool fits = encipherInto(password, m_account.password, std::size(m_account.password));
  wipe(password);
  if (!fits) {
    (void)prompts().messageBox(tr("Error: The password is too long to be sent."), {},
                               BoxIcon::Error, BoxButtons::Ok);
    return;
  }

  DWORD count = 0;
  DWORD result = 0;
  bool sent = IOCommand(protocol::CMD_4_GET_SERVER_NUMBER, nullptr, 1, &count,
                        {&m_record, sizeof(m_record)}, {&m_account, sizeof(m_account)}, {}, {},
                        {}, &result, kTrue, kFalse, kFalse) != 0;
  // The first failure may be the information server's missing account: once asked, once more.
  const bool firstAttempt = std::exchange(m_firstAttempt, false);
  if (!sent && firstAttempt && EnsureImpersonateUser(nullptr, name, this))
    sent = IOCommand(protocol::CMD_4_GET_SERVER_NUMBER, nullptr, 1, &count,
                     {&m_record, sizeof(m_record)}, {&m_account, sizeof(m_account)}, {}, {}, {},
                     &result, kTrue, kFalse, kFalse) != 0;
  if (!sent) {
    ShowCommandError(prompts(), result);
    return;
  }
  // A server that knows no others is not an error: the search ends without a message and the lists
  // stay empty.
  if (count == 0) return;
  // The count sizes the buffer: at most what one reply may carry.
  constexpr DWORD kMostServers = 8u * 1024 * 1024 / sizeof(nodelink::structServerName);
  // The count comes from the reply, so it is capped before it sizes memory. With records of 56
  // bytes, 8 MB holds 149796 of them.
  if (count > kMostServers) count = kMostServers;
  std::vector<nodelink::structServerName> servers;
  // Even a capped count may ask for about 8 MB, so a failed allocation becomes a message instead
  // of leaving the event handler as an exception.
  try {
    servers.resize(count);
  } catch (const std::bad_alloc&) {
    (void)prompts().messageBox(resString(kStrAllocationFailed), {}, BoxIcon::Error,
                               BoxButtons::Ok);
    return;
  }
  DWORD replied = 0;
  // The capped count is sent along and matches the size of the buffer offered for the names.
  if (!IOCommand(protocol::CMD_4_GET_ALL_SERVER, nullptr, 1, &replied,
                 {&m_record, sizeof(m_record)}, {&m_account, sizeof(m_account)},
                 {&count, sizeof(count)},
                 {servers.data(), static_cast<DWORD>(servers.size() * sizeof(servers[0]))}, {},
                 &result, kTrue, kFalse, kFalse)) {
    ShowCommandError(prompts(), result);
    return;
  }
  // The number of names may differ from the number announced before. The loop indexes the buffer
  // by it, so it must not pass the slots allotted.
  replied = clampCount(replied, count);
  for (DWORD index = 0; index < replied; ++index) {
    // A name may fill its whole field without a terminator, so the length is searched within the
    // field only.
    const std::string text(servers[index].szServerName,
                           strnlen(servers[index].szServerName, sizeof(servers[index].szServerName)));
    // Unused slots were zeroed by resize() and read as empty names, which are left out. The rest
    // are shown in the upper case used for the information server's name.
    if (!text.empty()) m_found->addItem(QString::fromStdString(text).toUpper());
  }
  updateButtons();
}

void CUpgradeOldServer::accept() {
  const QString self = informationServerName();
  QStringList chosen;
  // The names are copied out first, so the check and the stored result work on the same list.
  for (int row = 0; row < m_chosen->count(); ++row) chosen << m_chosen->item(row)->text();
  for (const QString& server : chosen) {
    // The information server may not be among its own targets. One match in any letter case
    // refuses the whole choice and keeps the dialog open with both lists intact, so the user can
    // remove the entry.
    if (server.compare(self, Qt::CaseInsensitive) == 0) {
      (void)prompts().messageBox(resString(kStrUpgradeSelfChosen), {}, BoxIcon::Error,
                                 BoxButtons::Ok);
      return;
    }
  }
  // Stored only after every name has passed, and before the base class ends the dialog, so the
  // list is ready when accepted is signalled.
  m_servers = chosen;
  QDialog::accept();
}

}  // namespace vg::console
