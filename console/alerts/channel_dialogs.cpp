// The alert channel record dialogs.
#include "console/alerts/channel_dialogs.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "common/crypt_text.h"
#include "console/alerts/alert_strings.h"
#include "console/alerts/multi_string.h"
#include "console/channel/server_key.h"
#include "console/messages/command_errors.h"
#include "console/messages/help_topic.h"
#include "console/messages/user_prompts.h"
#include "console/resources/log_view_strings.h"
#include "console/resources/resource_strings.h"
#include "console/settings/controls.h"
#include "protocol/is_commands.h"

namespace vg::console {
namespace {

using namespace protocol;

// The scan service needs its logon account to reach the printer.
constexpr DWORD kNeedsLogonAccount = 0x20120302;

// The numeric id becomes the object name, by which the control can be found. A maxLength of 0
// leaves Qt's own limit in place.
QLineEdit* makeEdit(QWidget* parent, int id, int maxLength = 0) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::number(id));
  if (maxLength > 0) edit->setMaxLength(maxLength);
  return edit;
}

// Several rows can be selected at once, which the Remove button relies on to delete them together.
QListWidget* makeList(QWidget* parent, int id) {
  auto* list = new QListWidget(parent);
  list->setObjectName(QString::number(id));
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  return list;
}

// The entries come in the order shown, and that is the order in which save() stores them.
QStringList entriesOf(const QListWidget* list) {
  QStringList entries;
  for (int row = 0; row < list->count(); ++row) entries.append(list->item(row)->text());
  return entries;
}

bool containsNoCase(const QListWidget* list, const QString& text) {
  for (int row = 0; row < list->count(); ++row)
    if (list->item(row)->text().compare(text, Qt::CaseInsensitive) == 0) return true;
  return false;
}

// Remove deletes the selected entries, last first; it is enabled while there is a selection.
void wireRemove(QListWidget* list, QPushButton* remove) {
  // The selection signal comes only on a change, so the state for the untouched list has to be set
  // by hand.
  remove->setEnabled(false);
  QObject::connect(list, &QListWidget::itemSelectionChanged, remove,
                   [list, remove] { remove->setEnabled(!list->selectedItems().isEmpty()); });
  QObject::connect(remove, &QPushButton::clicked, list, [list] {
    // Taking out a row moves the later ones up: with rows 0 to 3, removing row 1 turns row 2 into
    // row 1, and a forward loop would skip it. takeItem() hands the item over to the caller, hence
    // the delete.
    for (int row = list->count() - 1; row >= 0; --row)
      if (list->item(row)->isSelected()) delete list->takeItem(row);
  });
}

// A list that cannot hold every entry: the save is refused naming the first that does not fit.
void refuseOverflow(const QString& listName, const QString& firstLeftOut) {
  (void)UserPrompts::current().messageBox(
      QObject::tr("Error: Data in \"%1\" exceed maximum buffer length. [%2] and the entries after "
                  "it do not fit.")
          .arg(listName, firstLeftOut),
      {}, BoxIcon::Error, BoxButtons::Ok);
}

}  // namespace

// One object for the whole process, built at the first call. It is returned by non-const
// reference, so that the hooks for browsing and for the logon account can be set from outside.
ChannelDialogServices& ChannelDialogServices::current() {
  static ChannelDialogServices services;
  return services;
}

ChannelRecordDialog::ChannelRecordDialog(int templateId, const QString& title,
                                         ChannelDialogContext context, DWORD setCode,
                                         DWORD testCode, DWORD outbreakTestCode, int helpTopic,
                                         QWidget* parent)
    : QDialog(parent),
      m_context(std::move(context)),
      m_setCode(setCode),
      m_testCode(testCode),
      m_outbreakTestCode(outbreakTestCode),
      m_helpTopic(helpTopic) {
  // The base class keeps only what the channels have in common. Each derived constructor builds
  // its own controls and then calls addButtonRow(), which needs the finished layout.
  setObjectName(QString::number(templateId));
  setWindowTitle(title);
}

// Appends to the end of the layout, so it is called after the controls of the channel have been
// added. The ids of the test and help buttons differ between dialogs and are therefore passed in.
void ChannelRecordDialog::addButtonRow(QBoxLayout* layout, int saveTestId, int helpId) {
  auto* row = new QHBoxLayout();
  row->addStretch(1);
  QPushButton* ok = makeButton(this, 1, tr("&OK"));
  ok->setDefault(true);
  QPushButton* cancel = makeButton(this, 2, tr("&Cancel"));
  QPushButton* test = makeButton(this, saveTestId, tr("Save && &Test"));
  QPushButton* help = makeButton(this, helpId, tr("&Help"));
  for (QPushButton* button : {ok, cancel, test, help}) row->addWidget(button);
  layout->addLayout(row);
  connect(ok, &QPushButton::clicked, this, &ChannelRecordDialog::onOk);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(test, &QPushButton::clicked, this, &ChannelRecordDialog::onSaveAndTest);
  connect(help, &QPushButton::clicked, this, [this] { ShowHelpTopic(this, m_helpTopic); });
}

// Only an explicit Yes lets the save go on; another answer keeps the dialog open with its input.
bool ChannelRecordDialog::acceptIncomplete() const {
  return UserPrompts::current().messageBox(resString(kStrFieldsMissing), {}, BoxIcon::Error,
                                           BoxButtons::YesNo) == IDYES;
}

bool ChannelRecordDialog::hasWindows() const {
  for (const auto& server : m_context.servers)
    if (server.ServerType == nodelink::kServerTypeWindows) return true;
  return false;
}

// The returned widget is never null. If no factory is set, or the factory returns null, a disabled
// empty list takes the place in the layout and carries the same id. The callbacks are then not
// called, and names have to be typed.
QWidget* ChannelRecordDialog::browseList(bool printers, int id, std::function<void(QString)> chosen,
                                         std::function<void(QString)> selected) {
  const auto& factory = ChannelDialogServices::current().browseList;
  QWidget* list =
      factory ? factory(this, printers, std::move(chosen), std::move(selected)) : nullptr;
  if (list == nullptr) {
    auto* absent = new QListWidget(this);
    absent->setEnabled(false);
    absent->setToolTip(tr("Browsing the network is not available in this console."));
    list = absent;
  }
  list->setObjectName(QString::number(id));
  return list;
}

// The presence of the outbreak record decides, in the same way as for the write in
// onSaveAndTest().
DWORD ChannelRecordDialog::testCode() const {
  return m_context.outbreak != nullptr ? m_outbreakTestCode : m_testCode;
}

// A refused save() leaves the dialog open, so the input can be corrected.
void ChannelRecordDialog::onOk() {
  if (save()) accept();
}

// Runs in three steps: save() moves the input into the record, the record is written to the
// servers, and the test is sent. The dialog stays open afterwards whatever the result.
void ChannelRecordDialog::onSaveAndTest() {
  if (!save()) return;
  DWORD written = 0;
  DWORD tested = 0;
  std::vector<FailedServer> failed;
  // The write and the test wait for every selected server: on a connection of their own, so the
  // shared one stays free and the window keeps painting.
  runOnOwnConnection(static_cast<int>(kMaxCommandTimeOutMs), [&](CSendSocket* socket) {
    // For an outbreak alert the whole outbreak record is sent and not recordBlock(). The record
    // given to the dialog must therefore lie inside that outbreak record, or the edits would not
    // reach the servers.
    written =
        m_context.outbreak != nullptr
            ? writeToServers(CMD_SET_OUTBREAK_ALERT_INFO, m_context.servers,
                             {m_context.outbreak, sizeof(*m_context.outbreak)}, nullptr, socket)
            : writeToServers(m_setCode, m_context.servers, recordBlock(), nullptr, socket);
    // Tested only after a write that worked, since the servers would otherwise test settings other
    // than those on the screen.
    if (written == 0) tested = sendTestAlert(testCode(), m_context.servers, &failed, socket);
  });
  // The results are locals filled in by the callback, so this relies on runOnOwnConnection()
  // returning only when the callback is done. The error box opens here, after the connection has
  // been used.
  if (written != 0) {
    ShowCommandError(written);
    return;
  }
  testSent(tested, failed);
}

// ---- Message box ----------------------------------------------------------------------------

CMsgBoxDlg::CMsgBoxDlg(MsgBoxServerList& record, ChannelDialogContext context, QWidget* parent)
    : ChannelRecordDialog(185, tr("Select Servers for Message Box Alerts"), std::move(context),
                          CMD_SET_NOTIFY_MESSAGEBOX_CONFIG, CMD_DO_NOTIFY_MESSAGEBOX,
                          CMD_DO_OBA_NOTIFY_MESSAGEBOX, 28, parent),
      m_record(record) {
  auto* layout = new QVBoxLayout(this);
  auto* grid = new QGridLayout();
  grid->addWidget(new QLabel(tr("Server &list:"), this), 0, 0);
  // Choosing a server adds it to the list at once, while selecting one only copies its name into
  // the edit field. Both callbacks use controls that are created further down, so they must not be
  // called before the constructor has got that far.
  QWidget* browse = browseList(
      false, 1196, [this](const QString& name) { addName(name); },
      [this](const QString& name) { m_name->setText(name); });
  grid->addWidget(browse, 1, 0, 3, 1);
  grid->addWidget(new QLabel(tr("Server &name:"), this), 4, 0);
  m_name = makeEdit(this, 1203, 50);
  grid->addWidget(m_name, 5, 0);
  QPushButton* add = makeButton(this, 601, tr("&Add ->"));
  m_remove = makeButton(this, 602, tr("<- &Remove"));
  grid->addWidget(add, 1, 1);
  grid->addWidget(m_remove, 2, 1);
  grid->addWidget(new QLabel(tr("Notified &Servers:"), this), 0, 2);
  m_list = makeList(this, 1197);
  grid->addWidget(m_list, 1, 2, 5, 1);
  layout->addLayout(grid);
  addButtonRow(layout, 4, 1201);
  wireRemove(m_list, m_remove);
  connect(add, &QPushButton::clicked, this, [this] {
    const QString name = m_name->text();
    // A refused name stays in the edit field; the field is cleared only after the name has been
    // added.
    if (name.isEmpty() || containsNoCase(m_list, name)) return;
    m_list->addItem(name);
    m_name->clear();
  });
  // Going through addName() drops empty names and repeats from the stored list: "SRV1" and "srv1"
  // end up as one entry, in the spelling that came first.
  for (const QString& name : readMultiString(m_record.szServerList)) addName(name);
}

void CMsgBoxDlg::addName(const QString& name) {
  if (!name.isEmpty() && !containsNoCase(m_list, name)) m_list->addItem(name);
}

bool CMsgBoxDlg::save() {
  const QStringList names = entriesOf(m_list);
  // An empty list is allowed after the user confirms it; the later channel check still refuses a
  // mask with this channel while the list is empty.
  if (names.isEmpty() && !acceptIncomplete()) return false;
  MsgBoxServerList list{};
  // The result is the index of the first entry that did not fit, or a negative number when all
  // were stored. That makes it usable directly as an index into the names.
  const int leftOut = writeMultiString(list.szServerList, names, kNameListAnsiLimit);
  if (leftOut >= 0) {
    refuseOverflow(tr("Notified Servers"), names[leftOut]);
    return false;
  }
  // The caller's record is replaced in one step at the end, so a refused save leaves it as it was.
  // The other dialogs keep to the same rule.
  m_record = list;
  return true;
}

// ---- Printer ----------------------------------------------------------------------------------

CPrtJobDlg::CPrtJobDlg(PrinterNotifyConfig& record, ChannelDialogContext context, QWidget* parent)
    : ChannelRecordDialog(186, tr("Configure Printer Alerts "), std::move(context),
                          CMD_SET_NOTIFY_PRINT_JOBS_CONFIG, CMD_DO_NOTIFY_PRINT_JOBS,
                          CMD_DO_OBA_NOTIFY_PRINT_JOBS, 29, parent),
      m_record(record) {
  auto* layout = new QVBoxLayout(this);
  auto* grid = new QGridLayout();
  grid->addWidget(new QLabel(tr("Printer:"), this), 0, 0);
  m_path = makeEdit(this, 1171);
  grid->addWidget(m_path, 0, 1);
  QWidget* browse = browseList(true, 1181, [this](const QString& printer) {
    // A name without a leading backslash gets two: srv\laser becomes \\srv\laser. One leading
    // backslash is enough for the name to be taken as it is.
    m_path->setText(printer.startsWith(u'\\') ? printer : QStringLiteral("\\\\") + printer);
  });
  grid->addWidget(browse, 1, 0, 1, 2);
  grid->addWidget(new QLabel(tr("&Username:"), this), 2, 0);
  m_user = makeEdit(this, 1083, 47);
  grid->addWidget(m_user, 2, 1);
  grid->addWidget(new QLabel(tr("&Password:"), this), 3, 0);
  // The password placeholder has to fit into these 47 characters. QLineEdit would cut a longer
  // one, and save() would then take the shortened text for a new password.
  m_passwordBox = makeEdit(this, 1084, 47);
  m_passwordBox->setEchoMode(QLineEdit::Password);
  grid->addWidget(m_passwordBox, 3, 1);
  layout->addLayout(grid);
  addButtonRow(layout, 4, 3);

  m_user->setText(fieldString(m_record.szUserName));
  m_path->setText(fieldString(m_record.szDeviceName));
  const QString placeholder = QString::fromUtf16(kPasswordPlaceholder);
  // The stored password goes into m_password and not into the box, which shows only the
  // placeholder. A stored user name is the sign that there is a password to decrypt.
  if (!m_user->text().isEmpty()) {
    WCHAR plain[common::kWidePlainSize] = {};
    // A text that is not cipher text is kept as it stands.
    m_password = common::DecryptStringW(m_record.szPassword, plain) > 0
                     ? fieldString(plain)
                     : fieldString(m_record.szPassword);
    m_passwordBox->setText(placeholder);
  } else {
    // The box stays empty in this case and so differs from the placeholder, which makes save()
    // replace this value with whatever the box holds, even if that is nothing.
    m_password = placeholder;
  }
}

bool CPrtJobDlg::save() {
  QString path = m_path->text();
  const QString user = m_user->text();
  // Checked before the backslashes are added, because a prefixed path would no longer be empty. A
  // missing password does not lead to the question.
  if ((user.isEmpty() || path.isEmpty()) && !acceptIncomplete()) return false;
  if (!path.isEmpty() && !path.startsWith(u'\\')) path.prepend(QStringLiteral("\\\\"));
  // A box that still shows the placeholder means the password was not touched, and the one read in
  // the constructor is encrypted again. Clearing the box stores an empty password.
  if (m_passwordBox->text() != QString::fromUtf16(kPasswordPlaceholder))
    m_password = m_passwordBox->text();
  PrinterNotifyConfig record{};
  setFieldString(record.szDeviceName, path);
  setFieldString(record.szUserName, user);
  WCHAR plain[129] = {};
  setFieldString(plain, m_password);
  // A result of 0 means the text could not be encrypted into the field. The caller's record is
  // still unchanged here.
  if (common::EncryptStringW(plain, record.szPassword) == 0) {
    (void)UserPrompts::current().messageBox(
        tr("The password is too long to be stored. Please enter a shorter password."), {},
        BoxIcon::Error, BoxButtons::Ok);
    return false;
  }
  m_record = record;
  // Save and Test leaves the dialog open, so the edit shows the path with the backslashes as it
  // was stored.
  m_path->setText(path);
  return true;
}

// A missing logon account is the one error that can be cured on the spot: the account is asked for
// server by server and the test repeated there. The success message appears only if every selected
// server has passed in the end.
void CPrtJobDlg::testSent(DWORD result, const std::vector<FailedServer>& failed) {
  auto done = [] {
    (void)UserPrompts::current().messageBox(resString(kStrPrinterTestDone), {},
                                            BoxIcon::Information, BoxButtons::Ok);
  };
  if (result == 0) {
    done();
    return;
  }
  // Any other overall result is reported once, without going through the servers.
  if (result != kNeedsLogonAccount) {
    ShowCommandError(result);
    return;
  }
  // Counts the servers whose test worked, at once or on the second try. With three servers, of
  // which one passes, one passes after the account is entered and one is declined, the count is 2
  // and no success message is shown.
  std::size_t counted = 0;
  for (const structServerName& server : context().servers) {
    DWORD own = 0;
    // A server that is not in the failed list keeps 0 and counts as passed. Names are compared
    // through sameServerName(), as the two lists hold different record types.
    for (const FailedServer& entry : failed)
      if (sameServerName(entry.name, serverRecordName(server))) own = entry.result;
    if (own == 0) {
      ++counted;
      continue;
    }
    // Skipped servers are not counted, which is enough to hold back the success message at the
    // end.
    if (own != kNeedsLogonAccount || server.ServerType != nodelink::kServerTypeWindows) continue;
    const auto& ensure = ChannelDialogServices::current().ensureImpersonateUser;
    // The hook may be unset, and false means no account was set up; in both cases a second test is
    // left out.
    if (!ensure || !ensure(this, server)) continue;
    // Sent to this one server, so those that already passed do not print again. No failed list is
    // needed because the result belongs to a single server.
    const DWORD again = sendTestAlert(testCode(), {server}, nullptr, nullptr, false);
    if (again == 0)
      ++counted;
    else
      ShowCommandError(again, 0, &server);
  }
  if (counted == context().servers.size()) done();
}

// ---- Internet mail ----------------------------------------------------------------------------

CSMTPDlg::CSMTPDlg(MailNotifyConfig& record, ChannelDialogContext context, QWidget* parent)
    : ChannelRecordDialog(11131, tr("Configure Internet Email Alerts"), std::move(context),
                          CMD_SET_NOTIFY_INTERNET_MAIL_CONFIG, CMD_DO_NOTIFY_INTERNET_MAIL,
                          CMD_DO_OBA_NOTIFY_INTERNET_MAIL, 31, parent),
      m_record(record) {
  auto* layout = new QVBoxLayout(this);
  auto* grid = new QGridLayout();
  grid->addWidget(new QLabel(tr("&Mail server:"), this), 0, 0);
  m_server = makeEdit(this, 1223);
  grid->addWidget(m_server, 0, 1, 1, 2);
  grid->addWidget(new QLabel(tr("&Subject field:"), this), 1, 0);
  m_subject = makeEdit(this, 1224, 32);
  grid->addWidget(m_subject, 1, 1, 1, 2);
  grid->addWidget(new QLabel(tr("&From field:"), this), 2, 0);
  m_from = makeEdit(this, 1226);
  grid->addWidget(m_from, 2, 1, 1, 2);
  grid->addWidget(new QLabel(tr("To &user:"), this), 3, 0);
  m_to = makeEdit(this, 1227);
  grid->addWidget(m_to, 4, 0);
  QPushButton* add = makeButton(this, 1167, tr("Add &>>"));
  m_remove = makeButton(this, 1168, tr("&<< Remove"));
  grid->addWidget(add, 4, 1);
  grid->addWidget(m_remove, 5, 1);
  grid->addWidget(new QLabel(tr("User(s) &list:"), this), 3, 2);
  m_list = makeList(this, 1264);
  m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  grid->addWidget(m_list, 4, 2, 3, 1);
  layout->addLayout(grid);
  addButtonRow(layout, 1229, 1228);
  wireRemove(m_list, m_remove);
  // Entries are not compared with those already listed, unlike in the message box dialog, so an
  // address can be added twice.
  connect(add, &QPushButton::clicked, this, [this] {
    if (m_to->text().isEmpty()) return;
    m_list->addItem(m_to->text());
    m_to->clear();
  });
  m_server->setText(fieldString(m_record.szServer));
  m_subject->setText(fieldString(m_record.szSubject));
  m_from->setText(fieldString(m_record.szFrom));
  m_list->addItems(readMultiString(m_record.szTo));
}

bool CSMTPDlg::save() {
  const QStringList recipients = entriesOf(m_list);
  // One question covers all four fields, however many of them are empty. After a Yes the record is
  // stored with the gaps.
  if ((m_from->text().isEmpty() || recipients.isEmpty() || m_subject->text().isEmpty() ||
       m_server->text().isEmpty()) &&
      !acceptIncomplete())
    return false;
  MailNotifyConfig record{};
  // The recipients come first because they alone can make the save fail. The limit applies to the
  // joined list, so many short addresses can exceed it just as a few long ones can.
  if (writeMultiString(record.szTo, recipients, kRecipientAnsiLimit) >= 0) {
    (void)UserPrompts::current().messageBox(resString(kStrRecipientsTooLong), {}, BoxIcon::Error,
                                            BoxButtons::Ok);
    return false;
  }
  setFieldString(record.szFrom, m_from->text());
  setFieldString(record.szSubject, m_subject->text());
  setFieldString(record.szServer, m_server->text());
  m_record = record;
  return true;
}

// ---- SNMP trap --------------------------------------------------------------------------------

CSNMPBoxDlg::CSNMPBoxDlg(SnmpNotifyConfig& record, ChannelDialogContext context, QWidget* parent)
    : ChannelRecordDialog(11132, tr("Configure SNMP Trap Alerts"), std::move(context),
                          CMD_SET_NOTIFY_SNMP_TRAP_CONFIG, CMD_DO_NOTIFY_SNMP_TRAP,
                          CMD_DO_OBA_NOTIFY_SNMP_TRAP, 32, parent),
      m_record(record) {
  auto* layout = new QVBoxLayout(this);
  auto* grid = new QGridLayout();
  grid->addWidget(new QLabel(tr("Commun&ity name: "), this), 0, 0);
  m_community = makeEdit(this, 1204, 256);
  grid->addWidget(m_community, 0, 1, 1, 2);
  grid->addWidget(new QLabel(tr("&URL or IP address: "), this), 1, 0);
  m_destination = makeEdit(this, 1237, 256);
  grid->addWidget(m_destination, 2, 0);
  QPushButton* add = makeButton(this, 601, tr("&Add ->"));
  m_remove = makeButton(this, 602, tr("&Remove"));
  grid->addWidget(add, 2, 1);
  grid->addWidget(m_remove, 3, 1);
  grid->addWidget(new QLabel(tr("&Send SNMP trap to:"), this), 1, 2);
  m_list = makeList(this, 1238);
  grid->addWidget(m_list, 2, 2, 3, 1);
  layout->addLayout(grid);
  addButtonRow(layout, 3, 1201);
  wireRemove(m_list, m_remove);
  connect(add, &QPushButton::clicked, this, [this] {
    if (m_destination->text().isEmpty()) return;
    m_list->addItem(m_destination->text());
    m_destination->clear();
  });
  m_community->setText(fieldString(m_record.szCommunity));
  // Destinations matter only for Windows servers. Without one, the stored destinations are not
  // loaded and the controls for them are disabled, while the community name can still be edited.
  if (hasWindows()) {
    // Repeated destinations are shown once; the match is exact, so spellings that differ in case
    // count as different entries.
    for (const QString& destination : readMultiString(m_record.szReceivers))
      if (m_list->findItems(destination, Qt::MatchExactly).isEmpty()) m_list->addItem(destination);
  } else {
    // The casts give the braced list a single element type, without which the loop would not
    // compile. Remove needs no entry: it starts disabled, and the list is empty.
    for (QWidget* widget : {static_cast<QWidget*>(m_list), static_cast<QWidget*>(m_destination),
                            static_cast<QWidget*>(add)})
      widget->setEnabled(false);
  }
}

bool CSNMPBoxDlg::save() {
  const QStringList destinations = entriesOf(m_list);
  // The same condition as in buildChannelMask(): destinations are required only when a Windows
  // server is selected. Here the user may go on regardless, whereas the channel check refuses.
  if ((m_community->text().isEmpty() || (hasWindows() && destinations.isEmpty())) &&
      !acceptIncomplete())
    return false;
  SnmpNotifyConfig record{};
  // Stored under the same byte limit as the message box names. The index returned names the first
  // destination that did not fit, and the caller's record stays unchanged in that case.
  const int leftOut = writeMultiString(record.szReceivers, destinations, kNameListAnsiLimit);
  if (leftOut >= 0) {
    refuseOverflow(tr("Send SNMP trap to"), destinations[leftOut]);
    return false;
  }
  setFieldString(record.szCommunity, m_community->text());
  m_record = record;
  return true;
}

}  // namespace vg::console
