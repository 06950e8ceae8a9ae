// The alert channel choice of the selected servers.
#include "console/alerts/alert_method_dialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/alerts/channel_checks.h"
#include "console/alerts/channel_dialogs.h"
#include "console/alerts/pager_dialog.h"
#include "console/channel/server_key.h"
#include "console/frame/busy_count.h"
#include "console/messages/command_errors.h"
#include "console/messages/help_topic.h"
#include "console/settings/controls.h"
#include "console/text/console_trace.h"
#include "protocol/is_commands.h"

namespace vg::console {
namespace {

using namespace protocol;

// Shows which channels deliver alerts and lets each one be configured, working on one alert block
// read from the first selected server. The constructor builds a row per table entry and ticks the
// boxes from the block's mask. Configuring a channel sends that channel's part at once, while OK
// sends the whole block with the new mask. Both go to every selected server, so the first server's
// settings become those of all. A failed read blocks OK.
struct ChannelRow {
  DWORD bit;
  int check;
  int button;  // 0: none
};
// The order must match the captions in the constructor, which are paired with these rows by
// position.
constexpr ChannelRow kRows[] = {{kChannelMessageBox, 604, 1197}, {kChannelPrinter, 607, 1193},
                                {kChannelPager, 608, 1194},      {kChannelMail, 609, 1195},
                                {kChannelSnmp, 610, 1196},       {kChannelEventLog, 1046, 0}};

}  // namespace

// The controls come before the read, because a failed read reports through the label and disables
// OK.
CVGNotificationDlg::CVGNotificationDlg(std::vector<structServerName> servers, bool hasWindows,
                                       QWidget* parent)
    : QDialog(parent), m_servers(std::move(servers)), m_hasWindows(hasWindows) {
  setObjectName(QStringLiteral("11166"));
  setWindowTitle(tr("Set Alert Method"));
  auto* layout = new QVBoxLayout(this);
  QLabel* readState = makeReadStateLabel(this);
  layout->addWidget(readState);
  auto* grid = new QGridLayout();
  const QString texts[] = {tr("&Message box"),    tr("&Printer"),   tr("P&ager"),
                           tr("&Internet email"), tr("&SNMP trap"), tr("&Windows event log")};
  int row = 0;
  for (const ChannelRow& channel : kRows) {
    QCheckBox* box = makeCheck(this, channel.check, texts[row]);
    m_checks[channel.bit] = box;
    grid->addWidget(box, row, 0);
    // clicked comes from the user's action and not from setChecked, so ticking the boxes from the
    // block below does not run this.
    connect(box, &QCheckBox::clicked, this, [this] { evaluateButtons(); });
    if (channel.button != 0) {
      QPushButton* configure = makeButton(this, channel.button, tr("Configure..."));
      m_buttons[channel.bit] = configure;
      grid->addWidget(configure, row, 1);
      // The bit is copied into the handler, which runs long after the loop variable is gone.
      connect(configure, &QPushButton::clicked, this,
              [this, bit = channel.bit] { onConfigure(bit); });
    }
    ++row;
  }
  layout->addLayout(grid);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  m_ok = makeButton(this, 1, tr("&OK"));
  m_ok->setDefault(true);
  QPushButton* cancel = makeButton(this, 2, tr("&Cancel"));
  QPushButton* help = makeButton(this, 1183, tr("&Help"));
  for (QPushButton* button : {m_ok, cancel, help}) buttons->addWidget(button);
  layout->addLayout(buttons);
  connect(m_ok, &QPushButton::clicked, this, &CVGNotificationDlg::onOk);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(help, &QPushButton::clicked, this, [this] { ShowHelpTopic(this, 59); });

  if (!m_servers.empty()) {
    m_readResult = readFromServer(CMD_GET_ALL_NOTIFY_CONFIG, m_servers.front(), {},
                                  {&m_block, sizeof(m_block)});
    // A server that never stored alert settings counts as read, with an empty block, so OK stays
    // available for a first setup.
    if (m_readResult == kNothingStored) {
      m_block = {};
      m_readResult = 0;
    }
    if (m_readResult != 0) {
      m_block = {};
      TracePrintf("GetAllNotifyConfig() Error!\n");
      // An empty block written back would switch every channel off on every selected server.
      const auto name = serverRecordName(m_servers.front());
      readState->setText(
          tr("The alert methods of [%1] could not be read%2. OK stays unavailable until they are "
             "read.")
              .arg(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())),
                   GetErrorMsg(m_readResult)));
      readState->show();
      m_ok->setEnabled(false);
    }
  }
  for (const ChannelRow& channel : kRows)
    m_checks[channel.bit]->setChecked((m_block.dwChannelMask & channel.bit) != 0);
  // Only the box is disabled; its tick stays as read, and onOk still collects it and passes
  // m_hasWindows along.
  m_checks[kChannelEventLog]->setEnabled(m_hasWindows);
  // Needed once here, since setting the ticks has not updated the Configure buttons.
  evaluateButtons();
}

// Goes through the buttons, not the checks, because the event log has no button. Each button's bit
// was given a check box in the same loop, so the lookup finds an existing one.
void CVGNotificationDlg::evaluateButtons() {
  for (const auto& [bit, button] : m_buttons) {
    button->setEnabled(m_checks[bit]->isChecked());
  }
}

// Each case gives its dialog one part of m_block and notes the command that stores that part; the
// common end sends it. The mask is not sent here, so a changed tick waits for OK, and cancelling
// the main dialog does not take back a part already sent.
void CVGNotificationDlg::onConfigure(DWORD channel) {
  BusyScope busy;
  ChannelDialogContext context{m_servers, nullptr};
  DWORD code = 0;
  CommandBlock part;
  int answer = QDialog::Rejected;
  switch (channel) {
    case kChannelMessageBox: {
      CMsgBoxDlg dialog(m_block.ServerList, context, this);
      answer = dialog.exec();
      code = CMD_SET_NOTIFY_MESSAGEBOX_CONFIG;
      // Points into the member block, not into the dialog, which is gone when the case ends.
      part = {&m_block.ServerList, sizeof(m_block.ServerList)};
      break;
    }
    case kChannelPrinter: {
      CPrtJobDlg dialog(m_block.Printer, context, this);
      answer = dialog.exec();
      code = CMD_SET_NOTIFY_PRINT_JOBS_CONFIG;
      part = {&m_block.Printer, sizeof(m_block.Printer)};
      break;
    }
    case kChannelMail: {
      CSMTPDlg dialog(m_block.Mail, context, this);
      answer = dialog.exec();
      code = CMD_SET_NOTIFY_INTERNET_MAIL_CONFIG;
      part = {&m_block.Mail, sizeof(m_block.Mail)};
      break;
    }
    case kChannelSnmp: {
      CSNMPBoxDlg dialog(m_block.Snmp, context, this);
      answer = dialog.exec();
      code = CMD_SET_NOTIFY_SNMP_TRAP_CONFIG;
      part = {&m_block.Snmp, sizeof(m_block.Snmp)};
      break;
    }
    case kChannelPager:
      // The pager dialog stores its settings itself.
      (void)openPagerDialog(this, nullptr);
      return;
    default:
      return;
  }
  // Without servers the dialog can still be opened, but nothing is sent.
  if (answer != QDialog::Accepted || m_servers.empty()) return;
  const DWORD result = writeToServers(code, m_servers, part);
  if (result != 0) ShowCommandError(result);
}

// With no servers there is nothing to store and the dialog just closes.
void CVGNotificationDlg::onOk() {
  if (m_servers.empty()) {
    accept();
    return;
  }
  // Backs up the disabled button: after a failed read m_block is empty and must not be written.
  if (m_readResult != 0) return;
  DWORD ticked = 0;
  for (const auto& [bit, box] : m_checks)
    if (box->isChecked()) ticked |= bit;
  DWORD mask = 0;
  // When no mask can be built, the dialog stays open and the block keeps its old one.
  if (!buildChannelMask(ticked, {m_block.ServerList, m_block.Printer, m_block.Mail, m_block.Snmp},
                        m_hasWindows, mask))
    return;
  m_block.dwChannelMask = mask;
  // The block carries the settings of the channels beside the mask, so servers that differed from
  // the first one take over its settings too.
  const DWORD result =
      writeToServers(CMD_SET_ALL_NOTIFY_CONFIG, m_servers, {&m_block, sizeof(m_block)});
  // The dialog closes as accepted even after an error, so the message is the only sign that a
  // server was not updated.
  if (result != 0) ShowCommandError(result);
  accept();
}

}  // namespace vg::console
