// The pager configuration dialog.
#include "console/alerts/pager_dialog.h"

#include <algorithm>
#include <cstring>

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/alerts/alert_strings.h"
#include "console/alerts/multi_string.h"
#include "console/channel/server_key.h"
#include "console/frame/form_view.h"
#include "console/messages/command_errors.h"
#include "console/messages/help_topic.h"
#include "console/messages/user_prompts.h"
#include "console/resources/resource_strings.h"
#include "console/settings/controls.h"
#include "console/tree/server_tree_model.h"
#include "console/tree/server_tree_view.h"
#include "platform/core/error.h"

namespace vg::console {
namespace {

// When the constructor's first query returns either this or kAgentMissing, the server lists are
// never filled. Other failures still leave the user lists to choose from.
constexpr DWORD kUnknownCommand = 0x20120403;
constexpr DWORD kAgentMissing = 0x20120408;
// The result a server that could not be reached counts with.
constexpr DWORD kNotReachable = 1722;
// Caps the modem string, the number being typed and the text to send at 32 characters in the input
// widgets themselves, so save() does no length check of its own.
constexpr int kPagerTextChars = 32;

// The resource id becomes the object name, which is how a control can be found from outside. A
// maxLength of 0 keeps Qt's own limit rather than forbidding input.
QLineEdit* makeEdit(QWidget* parent, int id, int maxLength = 0) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::number(id));
  if (maxLength > 0) edit->setMaxLength(maxLength);
  return edit;
}

QComboBox* makeCombo(QWidget* parent, int id) {
  auto* combo = new QComboBox(parent);
  combo->setObjectName(QString::number(id));
  return combo;
}

// The order matters: the row index is stored as wPagerPort, so COM1 is 0 and COM4 is 3. Inserting
// or sorting entries would change the meaning of ports already saved.
QComboBox* makePortCombo(QWidget* parent, int id) {
  QComboBox* combo = makeCombo(parent, id);
  combo->addItems({QStringLiteral("COM1"), QStringLiteral("COM2"), QStringLiteral("COM3"),
                   QStringLiteral("COM4")});
  return combo;
}

}  // namespace

// Takes a snapshot of the tree, so a dialog built from it does not see servers that come or go
// later. Without a tree view the result is empty, and the dialog can then offer just the
// information server.
std::vector<PagerCandidate> pagerCandidatesFromTree() {
  std::vector<PagerCandidate> table;
  ServerTreeView* view = treeView();
  if (view == nullptr) return table;
  for (const structServerNodeInfo* record : view->treeModel().tree().records()) {
    if (record == nullptr) continue;
    // A record that has no tree node is not held to be unavailable; its bReachable flag alone
    // decides. With a node, both the flag and the node's state must allow it.
    const bool available =
        record->hTreeNode == nullptr || !ServerTree::isNodeUnavailable(record->hTreeNode);
    table.push_back({std::string(serverRecordName(record->ServerName)),
                     record->ServerName.ServerType, record->bReachable && available});
  }
  return table;
}

// Runs the dialog modally on the stack. Without a ConsoleState the information server stays
// default-constructed, and fillServerLists() adds no entry for it if its name is empty.
int openPagerDialog(QWidget* parent, structOutbreakAlertInfo* outbreak) {
  InformationServer server;
  if (ConsoleState* state = ConsoleState::instance()) server = state->server();
  CPagerDialog dialog(outbreak, pagerCandidatesFromTree(), server, parent);
  return dialog.exec();
}

// Builds the controls, connects them, and then loads the saved settings. The loading comes last
// because it writes into the widgets. The outbreak pointer is kept, not copied, but is only ever
// compared with null.
CPagerDialog::CPagerDialog(structOutbreakAlertInfo* outbreak, std::vector<PagerCandidate> table,
                           InformationServer informationServer, QWidget* parent)
    : QDialog(parent),
      m_outbreak(outbreak),
      m_table(std::move(table)),
      m_informationServer(std::move(informationServer)) {
  setObjectName(QStringLiteral("190"));
  setWindowTitle(tr("Pager Configuration"));
  auto* layout = new QVBoxLayout(this);
  // Builds one server group and hands its three widgets back through the reference parameters, so
  // the main and the backup group share one layout and differ in ids, texts and the members they
  // fill.
  auto addServerGroup = [this, layout](const QString& title, int comboId, const QString& portText,
                                       int portId, const QString& modemText, int modemId,
                                       QComboBox*& combo, QComboBox*& port, QLineEdit*& modem) {
    auto* group = new QGroupBox(title, this);
    auto* grid = new QGridLayout(group);
    combo = makeCombo(group, comboId);
    grid->addWidget(combo, 0, 0, 1, 2);
    grid->addWidget(new QLabel(portText, group), 1, 0);
    port = makePortCombo(group, portId);
    grid->addWidget(port, 1, 1);
    grid->addWidget(new QLabel(modemText, group), 2, 0);
    modem = makeEdit(group, modemId, kPagerTextChars);
    grid->addWidget(modem, 2, 1);
    layout->addWidget(group);
  };
  addServerGroup(tr("Pager server &1"), 1289, tr("&Port:"), 1221, tr("&Modem initial string:"),
                 1222, m_main, m_mainPort, m_mainModem);
  addServerGroup(tr("Pager server &2"), 1290, tr("Po&rt:"), 1229, tr("Mo&dem initial string:"),
                 1230, m_backup, m_backupPort, m_backupModem);
  auto* numbers = new QGridLayout();
  numbers->addWidget(new QLabel(tr("P&ager number:"), this), 0, 0);
  m_number = makeEdit(this, 1195, kPagerTextChars);
  numbers->addWidget(m_number, 1, 0);
  QPushButton* add = makeButton(this, 1167, tr("Add &>>"));
  m_remove = makeButton(this, 1168, tr("&<<Remove"));
  numbers->addWidget(add, 1, 1);
  numbers->addWidget(m_remove, 2, 1);
  numbers->addWidget(new QLabel(tr("Pager number &list:"), this), 0, 2);
  m_numbers = new QListWidget(this);
  m_numbers->setObjectName(QStringLiteral("1192"));
  m_numbers->setSelectionMode(QAbstractItemView::ExtendedSelection);
  numbers->addWidget(m_numbers, 1, 2, 3, 1);
  numbers->addWidget(new QLabel(tr("&Numbers to send:"), this), 4, 0);
  m_toSend = makeEdit(this, 1223, kPagerTextChars);
  numbers->addWidget(m_toSend, 4, 1, 1, 2);
  layout->addLayout(numbers);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  QPushButton* ok = makeButton(this, 1, tr("&OK"));
  ok->setDefault(true);
  QPushButton* test = makeButton(this, 4, tr("Save && &Test"));
  QPushButton* cancel = makeButton(this, 2, tr("&Cancel"));
  QPushButton* help = makeButton(this, 3, tr("&Help"));
  for (QPushButton* button : {ok, test, cancel, help}) buttons->addWidget(button);
  layout->addLayout(buttons);

  // Nothing is selected at first, and itemSelectionChanged fires only on a change, so the initial
  // state has to be set by hand.
  m_remove->setEnabled(false);
  connect(m_numbers, &QListWidget::itemSelectionChanged, this,
          [this] { m_remove->setEnabled(!m_numbers->selectedItems().isEmpty()); });
  connect(m_remove, &QPushButton::clicked, this, [this] {
    // Goes from the last row to the first, because takeItem() moves the later rows up. With rows 1
    // and 2 selected, removing 1 first would turn row 2 into row 1 and skip it. takeItem() also
    // gives up ownership, hence the delete.
    for (int row = m_numbers->count() - 1; row >= 0; --row)
      if (m_numbers->item(row)->isSelected()) delete m_numbers->takeItem(row);
  });
  connect(add, &QPushButton::clicked, this, &CPagerDialog::onAdd);
  // The dialog closes only when save() returns true; after a refusal it stays open with the input
  // intact.
  connect(ok, &QPushButton::clicked, this, [this] {
    if (save()) accept();
  });
  connect(test, &QPushButton::clicked, this, &CPagerDialog::onSaveAndTest);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(help, &QPushButton::clicked, this, [this] { ShowHelpTopic(this, 30); });

  // The query runs synchronously in the constructor, so the dialog appears only after it and the
  // reads that follow have finished.
  PagerServerInfo info{};
  const DWORD result = getPagerServer(info);
  if (result == kUnknownCommand || result == kAgentMissing) {
    ShowCommandError(result);
    return;
  }
  // Must run before the saved names are selected, since choose() can only pick entries that are
  // already in the combo boxes.
  fillServerLists();
  if (result == 0) {
    // Selects a saved name if the list has it. The name is upper-cased and then compared exactly,
    // so "srv1" finds the entry "SRV1". A false result leaves the blank entry selected and skips
    // reading that server's settings.
    auto choose = [](QComboBox* combo, const QString& name) {
      if (name.isEmpty()) return false;
      const int index = combo->findText(name.toUpper(), Qt::MatchExactly | Qt::MatchCaseSensitive);
      if (index < 0) return false;
      combo->setCurrentIndex(index);
      return true;
    };
    // Main goes before backup: readPagerServer() lets the backup server fill the shared numbers
    // and text only if they are still empty, so the reverse order would give the backup server
    // precedence.
    if (choose(m_main, fieldString(info.szMainServer))) readPagerServer(m_main, true);
    if (choose(m_backup, fieldString(info.szBackupServer))) readPagerServer(m_backup, false);
  }
}

// Fills both combo boxes alike from the Windows servers of the table, and then adds the
// information server. If its upper-cased name is already listed, that entry stays and keeps the
// Windows type, so the name does not appear twice.
void CPagerDialog::fillServerLists() {
  for (QComboBox* combo : {m_main, m_backup}) {
    // The blank first entry means "no server". Being the first item of an empty combo box, it also
    // becomes the current one. Its -1 never reaches a command, because the callers pass over an
    // empty name.
    combo->addItem(QString(), -1);
    for (const PagerCandidate& server : m_table)
      if (server.type == nodelink::kServerTypeWindows)
        combo->addItem(QString::fromStdString(server.name), static_cast<int>(server.type));
    const QString own = QString::fromStdString(m_informationServer.strISName).toUpper();
    if (!own.isEmpty() && combo->findText(own, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0)
      combo->addItem(own, static_cast<int>(nodelink::kServerTypeInformationServer));
  }
}

// Turns the selected entry into the record the pager commands take: the text gives the name, the
// item data gives the server type. The record starts zeroed and at most 51 bytes of the UTF-8 name
// are copied, so a shorter name is followed by zeros.
structServerName CPagerDialog::recordOf(QComboBox* combo) const {
  structServerName record{};
  const QByteArray name = combo->currentText().toUtf8();
  std::memcpy(record.szServerName, name.constData(),
              std::min<std::size_t>(static_cast<std::size_t>(name.size()), 51));
  record.ServerType = static_cast<BYTE>(combo->currentData().toInt());
  return record;
}

// Loads one pager server's settings into the dialog. Port and modem string belong to the server's
// own group, while numbers and text are shared by both. If the server cannot be read, the widgets
// keep their present contents and no message appears.
void CPagerDialog::readPagerServer(QComboBox* combo, bool main) {
  PagerNotifyConfig config{};
  if (getPagerConfig(recordOf(combo), config) != 0) return;
  QComboBox* port = main ? m_mainPort : m_backupPort;
  // Keeps a port from the server inside the four entries: 2 selects COM3, while 9 is shown as COM4
  // and would be saved as 3.
  port->setCurrentIndex(std::clamp<int>(config.wPagerPort, 0, 3));
  (main ? m_mainModem : m_backupModem)->setText(fieldString(config.szModemInitString));
  // The backup server's numbers count only when the main server gave none.
  if (!main && (m_numbers->count() > 0 || !m_toSend->text().isEmpty())) return;
  m_toSend->setText(fieldString(config.szPagerString));
  // Unused slots of the fixed array come back as empty strings and are left out of the list.
  for (const auto& number : config.szPagerNumber) {
    const QString text = fieldString(number);
    if (!text.isEmpty()) m_numbers->addItem(text);
  }
}

// Moves the typed number into the list. With eight numbers there, the ninth is refused with a
// warning and stays in the input field. Duplicates are accepted as they are.
void CPagerDialog::onAdd() {
  if (m_number->text().isEmpty()) return;
  if (m_numbers->count() >= kMaxPagerNumbers) {
    (void)UserPrompts::current().messageBox(resString(kStrTooManyPagerNumbers), {},
                                            BoxIcon::Warning, BoxButtons::Ok);
    return;
  }
  m_numbers->addItem(m_number->text());
  m_number->clear();
}

// Writes the settings to the pager servers first and announces the pair only when no write failed,
// so the other servers are not pointed at a pager server that refused its configuration. A true
// result means that those writes succeeded or were not needed; servers that could not be told the
// pair are listed in a message but do not turn it into false.
bool CPagerDialog::save() {
  const QString mainName = m_main->currentText();
  const QString backupName = m_backup->currentText();
  // Missing input is a question, not an error: Yes saves the incomplete settings anyway. An index
  // below 0 occurs when the lists were never filled.
  if ((mainName.isEmpty() && backupName.isEmpty()) ||
      (m_main->currentIndex() < 0 && m_backup->currentIndex() < 0) || m_toSend->text().isEmpty() ||
      m_numbers->count() == 0) {
    if (UserPrompts::current().messageBox(resString(kStrFieldsMissing), {}, BoxIcon::Error,
                                          BoxButtons::YesNo) != IDYES)
      return false;
  }
  // Holds what both servers share. It is copied for each below, so the main and backup records
  // differ only in port and modem string.
  PagerNotifyConfig config{};
  int slot = 0;
  // Blank rows take no slot: the rows "11", "" and "22" end up in slots 0 and 1. The slot limit
  // keeps the writes inside the array, and the zeroed rest reads back as empty.
  for (int row = 0; row < m_numbers->count() && slot < kMaxPagerNumbers; ++row) {
    const QString number = m_numbers->item(row)->text();
    if (number.isEmpty()) continue;
    setFieldString(config.szPagerNumber[slot++], number);
  }
  setFieldString(config.szPagerString, m_toSend->text());
  PagerNotifyConfig mainConfig = config;
  // A combo box without a selection has index -1, which would become 65535 as a WORD; it is saved
  // as 0, that is COM1.
  mainConfig.wPagerPort = static_cast<WORD>(std::max(0, m_mainPort->currentIndex()));
  setFieldString(mainConfig.szModemInitString, m_mainModem->text());
  PagerNotifyConfig backupConfig = config;
  backupConfig.wPagerPort = static_cast<WORD>(std::max(0, m_backupPort->currentIndex()));
  setFieldString(backupConfig.szModemInitString, m_backupModem->text());

  bool mainFailed = false;
  if (!mainName.isEmpty()) {
    const structServerName server = recordOf(m_main);
    const DWORD result = setPagerConfig(server, mainConfig);
    if (result != 0) {
      ShowCommandError(result, 0, &server);
      // Only noted here, so that the backup server still gets its settings in the same attempt.
      // The failure is acted on after that.
      mainFailed = true;
    }
  }
  if (!backupName.isEmpty()) {
    const structServerName server = recordOf(m_backup);
    const DWORD result = setPagerConfig(server, backupConfig);
    if (result != 0) {
      ShowCommandError(result, 0, &server);
      return false;
    }
  }
  // The backup server may already hold the new settings at this point, but the pair is not
  // distributed and the dialog stays open. Saving again rewrites both.
  if (mainFailed) return false;
  PagerServerInfo info{};
  setFieldString(std::span<char16_t>(info.szMainServer, 49), mainName);
  setFieldString(std::span<char16_t>(info.szBackupServer, 49), backupName);
  const std::vector<FailedServer> failed = distribute(info);
  if (!failed.empty()) {
    QString list;
    for (const FailedServer& server : failed) {
      if (!list.isEmpty()) list += QStringLiteral(", ");
      list += QString::fromStdString(server.name) + GetErrorMsg(server.result);
    }
    (void)UserPrompts::current().messageBox(resFormat(kStrPagerServerNotSet, list), {},
                                            BoxIcon::Error, BoxButtons::Ok);
  }
  return true;
}

// Collects the targets on the calling thread, sends to them one after the other, and returns the
// failures with the unreachable servers first. An empty result means that all targets accepted the
// pair.
std::vector<FailedServer> CPagerDialog::distribute(const PagerServerInfo& info) {
  std::vector<structServerName> targets;
  std::vector<FailedServer> failed;
  for (const PagerCandidate& server : m_table) {
    if (server.type != nodelink::kServerTypeWindows) continue;
    structServerName record{};
    std::memcpy(record.szServerName, server.name.data(),
                std::min<std::size_t>(server.name.size(), 51));
    record.ServerType = server.type;
    // An unreachable server is reported as failed without being contacted, which saves waiting for
    // its time-out.
    if (server.reachable)
      targets.push_back(record);
    else
      failed.push_back({server.name, kNotReachable});
  }
  const std::string own =
      QString::fromStdString(m_informationServer.strISName).toUpper().toStdString();
  // The information server is added whatever its state, after the Windows servers, and so is told
  // last.
  targets.push_back(informationServerRecord(own));
  // A connection of its own, so that a slow server holds neither the shared connection nor the
  // window; each request waits at most the distribution's time-out.
  std::vector<FailedServer> refused;
  // The time-out applies to one request, so six silent targets could take about 60 seconds in
  // total. The lambda must touch no widgets, and it uses locals by reference, so it relies on this
  // call returning only once the work is done.
  runOnOwnConnection(kPagerDistributionTimeOutMs, [&](CSendSocket* socket) {
    for (const structServerName& target : targets) {
      const DWORD result = setPagerServer(target, info, socket);
      if (result != 0) refused.push_back({std::string(serverRecordName(target)), result});
    }
  });
  failed.insert(failed.end(), refused.begin(), refused.end());
  return failed;
}

// Tests what the servers have stored, not what the widgets show, so it saves first and stops if
// that fails. The dialog stays open afterwards, and the main server is tested before the backup.
void CPagerDialog::onSaveAndTest() {
  if (!save()) return;
  for (QComboBox* combo : {m_main, m_backup}) {
    if (combo->currentText().isEmpty()) continue;
    const structServerName server = recordOf(combo);
    DWORD serverResult = 0;
    (void)testPager(server, m_outbreak != nullptr, serverResult);
    if (serverResult != 0)
      (void)UserPrompts::current().messageBox(resFormat(kStrPagerTestFailed, combo->currentText()),
                                              {}, BoxIcon::Error, BoxButtons::Ok);
  }
}

}  // namespace vg::console
