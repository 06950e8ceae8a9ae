// The central-management agent view's controls and commands.
#include "console/alerts/ov_agent_view.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <cerrno>

#include "console/app/notice_dialog.h"
#include "console/channel/command_channel.h"
#include "console/channel/send_socket.h"
#include "console/messages/help_topic.h"
#include "console/messages/user_prompts.h"
#include "console/resources/resource_strings.h"
#include "console/settings/controls.h"
#include "console/state/console_state.h"
#include "console/text/console_trace.h"
#include "protocol/is_commands.h"

namespace vg::console {
namespace {

using namespace protocol;

// Shows whether the information server's agent is registered with central management, and
// registers, unregisters or tests it. RefreshView reads the registration record over the shared
// channel and sets the fields, the status and the button from it; register, unregister and test
// each use a connection of their own. m_bRegister decides what the register button does, while
// m_fields holds the values last taken from a record. Filling the edits has to come before
// enableInputs, which reads the proxy box to decide on the proxy controls.
constexpr int kStatus = 11302, kServer = 11305, kGroup = 11307, kEntity = 11309, kOvServer = 11312;
constexpr int kPort = 11314, kHttps = 11315, kUser = 11318, kPassword = 11320, kProxy = 11322;
constexpr int kHttp = 11324, kSocks4 = 11325, kSocks5 = 11326, kProxyServer = 11328;
constexpr int kProxyPort = 11330, kProxyUser = 11333, kProxyPassword = 11335;
constexpr int kRegister = 11336, kTest = 11337, kHelp = 11338, kHelpTopic = 207;
// These edits are enabled together with the protocol radios, and cleared whenever the user clicks
// the proxy box.
constexpr int kProxyEdits[] = {kProxyServer, kProxyPort, kProxyUser, kProxyPassword};

// Cleared once the agent-missing notice was offered in this console run.
bool g_noticeDue = true;

// One command on a connection of its own to the information server, with the wait window and
// without retry. -1 (and nothing sent) when the connection could not be made.
DWORD ownConnectionCommand(DWORD code, const void* data, DWORD length, void* out, DWORD outLength,
                           bool& connected) {
  // `connected` lets the caller tell a connection that never came about from a command that failed
  // afterwards, as both return kResultNotResponding.
  connected = false;
  ConsoleState* state = ConsoleState::instance();
  CommandChannel* channel = CommandChannel::instance();
  if (state == nullptr || channel == nullptr) return kResultNotResponding;
  const InformationServer server = state->server();
  CSendSocket socket;
  if (socket.Initial(server.strISAddress, static_cast<int>(server.nISPort),
                     kOvConnectionTimeOutMs) != 0) {
    TracePrintf("CVGOVAgentSetting: cannot connect to the information server\n");
    return kResultNotResponding;
  }
  connected = true;
  CommandRequest request;
  request.code = code;
  request.socket = &socket;
  // Unregistering passes no data, and the input slot then stays unset.
  if (length > 0) request.in[0] = {data, length};
  request.out1 = {out, outLength};
  request.showWaitWindow = true;
  const CommandOutcome outcome = channel->execute(request);
  // A result is meaningful only if the exchange took place; otherwise the command counts as
  // unanswered, with `connected` already true, so the caller reports it.
  return outcome.exchanged ? outcome.result : kResultNotResponding;
}

int lastSystemError() {
  return errno;
}

}  // namespace

// The flag belongs to the process and not to a view, so this makes the notice due again for any
// view created later as well.
void CVGOVAgentSetting::resetNoticeForRun() {
  g_noticeDue = true;
}

CVGOVAgentSetting::CVGOVAgentSetting(QWidget* parent) : CFormViewEx(parent) {
  setObjectName(QStringLiteral("VGOVAgentSetting"));  // template 283
  buildControls();
}

QLineEdit* CVGOVAgentSetting::addEdit(QGridLayout* grid, int row, int labelId, UINT label,
                                      int editId) {
  // Works only when the grid is already installed on its group box, since the label and the edit
  // take that box as their parent.
  QWidget* parent = grid->parentWidget();
  grid->addWidget(makeLabel(parent, labelId, resString(label)), row, 0);
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::number(editId));
  grid->addWidget(edit, row, 1);
  // The other methods find edits by control id, so an id must be added here before it is used:
  // m_edits[id] with an unknown id would insert a null pointer, and at() would throw.
  m_edits[editId] = edit;
  return edit;
}

void CVGOVAgentSetting::buildControls() {
  QVBoxLayout* layout = makeScrollingForm(this);
  auto* statusGroup = new QGroupBox(resString(61735), this);
  statusGroup->setObjectName(QStringLiteral("11301"));
  auto* statusRow = new QHBoxLayout(statusGroup);
  m_status = makeLabel(statusGroup, kStatus, QString());
  statusRow->addWidget(m_status);
  layout->addWidget(statusGroup);

  auto* connection = new QGroupBox(resString(61739), this);
  connection->setObjectName(QStringLiteral("11303"));
  auto* grid = new QGridLayout(connection);
  addEdit(grid, 0, 11308, 61740, kEntity);
  addEdit(grid, 1, 11306, 61741, kGroup);
  addEdit(grid, 2, 11304, 61742, kServer);
  layout->addWidget(connection);

  auto* ov = new QGroupBox(resString(61743), this);
  ov->setObjectName(QStringLiteral("11310"));
  auto* ovGrid = new QGridLayout(ov);
  addEdit(ovGrid, 0, 11311, 61744, kOvServer);
  QLineEdit* port = addEdit(ovGrid, 1, 11313, 61745, kPort);
  m_https = makeCheck(ov, kHttps, resString(61746));
  ovGrid->addWidget(m_https, 2, 0, 1, 2);
  ovGrid->addWidget(makeLabel(ov, 11316, resString(61747)), 3, 0, 1, 2);
  addEdit(ovGrid, 4, 11317, 61748, kUser);
  QLineEdit* password = addEdit(ovGrid, 5, 11319, 61749, kPassword);
  layout->addWidget(ov);

  auto* proxy = new QGroupBox(resString(61750), this);
  proxy->setObjectName(QStringLiteral("11321"));
  auto* proxyGrid = new QGridLayout(proxy);
  m_proxy = makeCheck(proxy, kProxy, resString(61751));
  proxyGrid->addWidget(m_proxy, 0, 0, 1, 2);
  proxyGrid->addWidget(makeLabel(proxy, 11323, resString(61752)), 1, 0);
  auto* radios = new QHBoxLayout();
  m_protocol = new QButtonGroup(this);
  const std::pair<int, UINT> protocols[] = {{kHttp, 61793}, {kSocks4, 61794}, {kSocks5, 61795}};
  int index = 0;
  for (const auto& [id, text] : protocols) {
    QRadioButton* radio = makeRadio(proxy, id, resString(text));
    // The group ids 0, 1 and 2 are the values of OvFields::protocol, so the order of `protocols`
    // matters. checkedId() gives -1 with nothing chosen, which matches that field's default.
    m_protocol->addButton(radio, index++);
    radios->addWidget(radio);
  }
  proxyGrid->addLayout(radios, 1, 1);
  addEdit(proxyGrid, 2, 11327, 61756, kProxyServer);
  QLineEdit* proxyPort = addEdit(proxyGrid, 3, 11329, 61757, kProxyPort);
  proxyGrid->addWidget(makeLabel(proxy, 11331, resString(61758)), 4, 0, 1, 2);
  addEdit(proxyGrid, 5, 11332, 61759, kProxyUser);
  QLineEdit* proxyPassword = addEdit(proxyGrid, 6, 11334, 61760, kProxyPassword);
  layout->addWidget(proxy);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  m_register = makeButton(this, kRegister, resString(61763));
  m_test = makeButton(this, kTest, resString(61764));
  QPushButton* help = makeButton(this, kHelp, resString(61792));
  for (QPushButton* button : {m_register, m_test, help}) buttons->addWidget(button);
  layout->addLayout(buttons);
  layout->addStretch(1);

  // Limits typing to digits, which rules out signs and letters. An empty or too large port can
  // still be entered and is refused in buildOvRecord.
  static const QRegularExpression digits(QStringLiteral("[0-9]*"));
  for (QLineEdit* edit : {port, proxyPort})
    edit->setValidator(new QRegularExpressionValidator(digits, edit));
  for (QLineEdit* edit : {password, proxyPassword}) edit->setEchoMode(QLineEdit::Password);
  // The server's own name and address come from the record and are not for typing; enableInputs
  // keeps this edit disabled in both directions.
  m_edits[kServer]->setEnabled(false);

  // Both boxes are connected through clicked, which setChecked does not emit. With toggled,
  // showFields would trigger the handlers, replacing a stored port with 443 or 80 and clearing the
  // proxy edits.
  connect(m_https, &QCheckBox::clicked, this, &CVGOVAgentSetting::onHttps);
  connect(m_proxy, &QCheckBox::clicked, this, &CVGOVAgentSetting::onProxy);
  connect(m_register, &QPushButton::clicked, this, &CVGOVAgentSetting::onRegister);
  connect(m_test, &QPushButton::clicked, this, &CVGOVAgentSetting::onTest);
  connect(help, &QPushButton::clicked, this, [this] { ShowHelpTopic(this, kHelpTopic); });
  m_fields.port = QStringLiteral("80");
}

void CVGOVAgentSetting::showFields(const OvFields& fields) {
  m_edits[kEntity]->setText(fields.entity);
  m_edits[kGroup]->setText(fields.group);
  m_edits[kServer]->setText(fields.server);
  m_edits[kOvServer]->setText(fields.ovServer);
  m_edits[kPort]->setText(fields.port);
  m_edits[kUser]->setText(fields.user);
  m_edits[kPassword]->setText(fields.password);
  m_https->setChecked(fields.https);
  m_proxy->setChecked(fields.proxy);
  checkRadio(m_protocol, fields.protocol);
  m_edits[kProxyServer]->setText(fields.proxyServer);
  m_edits[kProxyPort]->setText(fields.proxyPort);
  m_edits[kProxyUser]->setText(fields.proxyUser);
  m_edits[kProxyPassword]->setText(fields.proxyPassword);
}

// Takes the fields from the controls and not from m_fields, so what is registered or tested is
// what the user sees. at() is needed because the method is const.
OvFields CVGOVAgentSetting::takeFields() const {
  OvFields fields;
  fields.entity = m_edits.at(kEntity)->text();
  fields.group = m_edits.at(kGroup)->text();
  fields.server = m_edits.at(kServer)->text();
  fields.ovServer = m_edits.at(kOvServer)->text();
  fields.port = m_edits.at(kPort)->text();
  fields.user = m_edits.at(kUser)->text();
  fields.password = m_edits.at(kPassword)->text();
  fields.https = m_https->isChecked();
  fields.proxy = m_proxy->isChecked();
  fields.protocol = m_protocol->checkedId();
  // The proxy fields count only while a proxy is used.
  if (fields.proxy) {
    fields.proxyServer = m_edits.at(kProxyServer)->text();
    fields.proxyPort = m_edits.at(kProxyPort)->text();
    fields.proxyUser = m_edits.at(kProxyUser)->text();
    fields.proxyPassword = m_edits.at(kProxyPassword)->text();
  }
  return fields;
}

// Updates the state and the status text but not the edits; callers follow it with showFields. A
// status value other than the three known ones leaves m_bRegister as it was.
void CVGOVAgentSetting::updateMembers(const OVRegisterInfo& record) {
  if (ovRegistered(record.eRegister))
    m_bRegister = true;
  else if (record.eRegister == protocol::kOVNotRegistered ||
           record.eRegister == protocol::kOVNotRegisteredAgentStopped)
    m_bRegister = false;
  // The protocol held so far is passed in so that a record without a proxy does not lose the
  // chosen radio.
  m_fields = fieldsOfRecord(record, m_fields.protocol);
  m_status->setText(ovStatusText(record.eRegister));
}

void CVGOVAgentSetting::enableInputs(bool on) {
  for (int id : {kEntity, kGroup, kOvServer, kPort, kUser, kPassword}) m_edits[id]->setEnabled(on);
  m_https->setEnabled(on);
  m_proxy->setEnabled(on);
  // The proxy controls need both the inputs switched on and the proxy box ticked, so the box must
  // have its final state before this method is called.
  const bool proxy = on && m_proxy->isChecked();
  for (QAbstractButton* radio : m_protocol->buttons()) radio->setEnabled(proxy);
  for (int id : kProxyEdits) m_edits[id]->setEnabled(proxy);
  m_register->setEnabled(on);
  m_test->setEnabled(on);
  m_edits[kServer]->setEnabled(false);
}

void CVGOVAgentSetting::disableAll() {
  m_status->setText(resString(61766));
  enableInputs(false);
}

// A successful read fills the view from the record. Any other result, including no channel at all,
// resets the fields to blanks with port 80 and disables the inputs and both command buttons.
void CVGOVAgentSetting::RefreshView() {
  OVRegisterInfo record{};
  record.eRegister = protocol::kOVNotRegistered;
  DWORD result = kResultNotResponding;
  if (CommandChannel* channel = CommandChannel::instance()) {
    CommandRequest request;
    request.code = CMD_GET_OV_REGISTER_INFO;
    request.out1 = {&record, sizeof(record)};
    request.retryOnTimeout = true;
    const CommandOutcome outcome = channel->execute(request);
    result = outcome.exchanged ? outcome.result : kResultNotResponding;
  }
  if (result == 0) {
    updateMembers(record);
    showFields(m_fields);
    m_agentMissing = false;
    // Registered: only UnRegister is offered. Not registered, also with the agent stopped (the
    // registration starts it), or a value this console does not know: the inputs and Register.
    const bool registered = ovRegistered(record.eRegister);
    m_register->setText(resString(registered ? 61765 : 61763));
    enableInputs(!registered);
    // enableInputs(false) has just disabled this button along with the inputs, so it has to be
    // enabled again afterwards, or a registered agent could not be unregistered here.
    if (registered) m_register->setEnabled(true);
    return;
  }
  m_agentMissing = true;
  m_bRegister = false;
  m_fields = OvFields{};
  m_fields.port = QStringLiteral("80");
  showFields(m_fields);
  m_edits[kProxyPort]->clear();
  m_register->setText(resString(61763));
  disableAll();
  // Just these two results bring up the notice; a server that does not respond leaves it due for a
  // later refresh. The flag drops before the notice opens, so a refresh in the meantime cannot
  // open a second one.
  if ((result == kOvUnknownCommand || result == kOvAgentMissing) && g_noticeDue) {
    g_noticeDue = false;
    (void)ShowNoticeOnce("ADMINServer", "DisplayOVAgentInfo", 61791, false);
  }
}

// Returns true only for a complete record. Otherwise the edit at fault gets the focus before the
// message appears, with its text selected if it is too long or an invalid port; a missing entry
// has nothing to select. The refusal's control numbers are the keys of m_edits.
bool CVGOVAgentSetting::buildRecord(OVRegisterInfo& record) {
  const OvRefusal refusal = buildOvRecord(takeFields(), record);
  if (refusal.control == 0) return true;
  QLineEdit* edit = m_edits[refusal.control];
  edit->setFocus();
  if (refusal.selectText) edit->selectAll();
  (void)UserPrompts::current().messageBox(refusal.message, {}, BoxIcon::None, BoxButtons::Ok);
  return false;
}

// If the agent is missing, the view is refreshed first, so the controls already reflect the
// server's current answer when the message shows. Other failures give the command code in
// hexadecimal (255 would read "ff"), the result as a signed number and the system error.
void CVGOVAgentSetting::commandFailed(DWORD code, DWORD result) {
  if (result == kOvAgentMissing) {
    RefreshView();
    (void)UserPrompts::current().messageBox(resString(61789), {}, BoxIcon::Error, BoxButtons::Ok);
    return;
  }
  (void)UserPrompts::current().messageBox(
      formatNumbered(61767, {QString::number(code, 16), QString::number(static_cast<LONG>(result)),
                             QString::number(lastSystemError())}),
      {}, BoxIcon::Error, BoxButtons::Ok);
}

// One button serves both directions: m_bRegister selects registering or unregistering, and the
// button's text is changed along with it.
void CVGOVAgentSetting::onRegister() {
  if (!m_bRegister) {
    OVRegisterInfo record{};
    if (!buildRecord(record)) return;
    // Preset to a failure, so a reply that does not fill it in is not taken for success.
    std::int32_t registerResult = -1;
    bool connected = false;
    const DWORD result = ownConnectionCommand(CMD_REGISTE_OVAGENT, &record, sizeof(record),
                                              &registerResult, sizeof(registerResult), connected);
    if (!connected) return;
    // Two results have to be zero: the command's own, and the registration result delivered in the
    // reply. They lead to different messages.
    if (result != 0) {
      commandFailed(CMD_REGISTE_OVAGENT, result);
      return;
    }
    if (registerResult != 0) {
      (void)UserPrompts::current().messageBox(
          formatNumbered(61782, {QString::number(registerResult)}), {}, BoxIcon::Error,
          BoxButtons::Ok);
      return;
    }
    (void)UserPrompts::current().messageBox(resString(61783), {}, BoxIcon::Information,
                                            BoxButtons::Ok);
    // The view goes on with the record it sent instead of reading it again. Marking it registered
    // makes updateMembers switch m_bRegister and makes fieldsOfRecord replace the typed passwords
    // with the placeholder.
    record.eRegister = protocol::kOVRegistered;
    updateMembers(record);
    showFields(m_fields);
    m_register->setText(resString(61765));
    // Leaves only the button for unregistering active, the same state RefreshView sets for a
    // registered agent.
    enableInputs(false);
    m_register->setEnabled(true);
    return;
  }
  bool connected = false;
  const DWORD result =
      ownConnectionCommand(CMD_UNREGISTE_OVAGENT, nullptr, 0, nullptr, 0, connected);
  if (!connected) return;
  if (result == 0) {
    m_bRegister = false;
    // Both passwords hold the placeholder or nothing at this point, so they must be typed again
    // before the next registration. The other fields stay and can be reused.
    m_fields.password.clear();
    m_fields.proxyPassword.clear();
    m_edits[kPassword]->clear();
    m_edits[kProxyPassword]->clear();
    m_status->setText(resString(61738));
    m_register->setText(resString(61763));
    enableInputs(true);
    return;
  }
  // The agent is still taken as registered here, so neither the fields nor the button change.
  if (result == kOvServiceNotRunning) {
    (void)UserPrompts::current().messageBox(resString(61790), {}, BoxIcon::Error, BoxButtons::Ok);
    return;
  }
  commandFailed(CMD_UNREGISTE_OVAGENT, result);
}

void CVGOVAgentSetting::onTest() {
  // Testing is for entries not yet registered; once registered, the password edits hold
  // placeholders and not the real passwords.
  if (m_bRegister) return;
  OVRegisterInfo record{};
  if (!buildRecord(record)) return;
  // Zero and above mean success, so the preset -1 counts as a failure and would show the general
  // text 61773.
  std::int32_t testResult = -1;
  bool connected = false;
  const DWORD result = ownConnectionCommand(CMD_TEST_OV_CONNECTION, &record, sizeof(record),
                                            &testResult, sizeof(testResult), connected);
  if (!connected) return;
  if (result != 0) {
    commandFailed(CMD_TEST_OV_CONNECTION, result);
    return;
  }
  if (testResult >= 0) {
    (void)UserPrompts::current().messageBox(resString(61768), {}, BoxIcon::Information,
                                            BoxButtons::Ok);
    return;
  }
  (void)UserPrompts::current().messageBox(
      ovTestFailureText(testResult, m_edits[kOvServer]->text(), m_edits[kProxyServer]->text()), {},
      BoxIcon::Error, BoxButtons::Ok);
}

// Replaces whatever port was typed with the usual one for the scheme, so a port of one's own has
// to be entered after ticking the box.
void CVGOVAgentSetting::onHttps(bool ticked) {
  m_edits[kPort]->setText(ticked ? QStringLiteral("443") : QStringLiteral("80"));
}

void CVGOVAgentSetting::onProxy(bool ticked) {
  for (QAbstractButton* radio : m_protocol->buttons()) radio->setEnabled(ticked);
  // The first use of a proxy selects HTTP, so a record with a proxy has a protocol; an earlier
  // choice is kept.
  if (ticked && m_protocol->checkedId() < 0) m_protocol->button(0)->setChecked(true);
  for (int id : kProxyEdits) {
    m_edits[id]->setEnabled(ticked);
    // Clearing happens on ticking and on unticking, so proxy entries do not survive switching the
    // box off and on again.
    m_edits[id]->clear();
  }
}

}  // namespace vg::console
