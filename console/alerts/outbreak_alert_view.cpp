// The outbreak alert view's controls and commands.
#include "console/alerts/outbreak_alert_view.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "console/alerts/alert_message_dialog.h"
#include "console/alerts/alert_settings.h"
#include "console/alerts/alert_strings.h"
#include "console/alerts/channel_checks.h"
#include "console/alerts/channel_dialogs.h"
#include "console/alerts/multi_string.h"
#include "console/alerts/number_edit.h"
#include "console/alerts/pager_dialog.h"
#include "console/channel/server_key.h"
#include "console/frame/busy_count.h"
#include "console/messages/command_errors.h"
#include "console/messages/help_topic.h"
#include "console/messages/user_prompts.h"
#include "console/resources/resource_strings.h"
#include "console/resources/scan_view_strings.h"
#include "console/settings/controls.h"
#include "console/text/console_trace.h"

namespace vg::console {
namespace {

// Shows one outbreak alert record, lets the user edit it and sends it to the selected servers.
// RefreshView takes the selection, reads the record of the first server into m_record and fills
// the controls from it. Edits reach m_record through collectEdits before a channel dialog opens,
// through the dialogs themselves, or in onApply, which validates and writes to all selected
// servers. m_servers and m_readResult together decide whether Apply can become available, so a
// failed read blocks writing. Each row below ties a channel bit to its check box and its Configure
// button.
struct ChannelRow {
  DWORD bit;
  int check;
  int button;
};
constexpr ChannelRow kRows[] = {{kChannelMessageBox, 604, 1197},
                                {kChannelPrinter, 607, 1193},
                                {kChannelPager, 608, 1194},
                                {kChannelMail, 609, 1195},
                                {kChannelSnmp, 610, 1196}};
constexpr int kCountEdit = 1047, kCountSpin = 1060, kPeriodEdit = 1151, kPeriodSpin = 1059;
constexpr int kEventLog = 1046, kMessage = 1203, kApply = 1, kHelp = 1183, kHelpTopic = 35;

}  // namespace

// Keeps the shown number within the range the edits accept: 0 gives 1, 10000 stays 10000 and 10001
// gives 1.
DWORD shownOutbreakValue(DWORD stored) {
  return stored == 0 || stored > kMaxOutbreakValue ? 1 : stored;
}

CVGOutbreakAlert::CVGOutbreakAlert(QWidget* parent) : CVGFormViewEx(parent) {
  setObjectName(QStringLiteral("VGOutbreakAlert"));  // template 11130
  buildControls();
}

void CVGOutbreakAlert::buildControls() {
  QVBoxLayout* layout = makeScrollingForm(this);
  m_readState = makeReadStateLabel(this);
  layout->addWidget(m_readState);
  layout->addWidget(
      new QLabel(tr("Signal an outbreak alert when the number of viruses found"), this));
  auto* numbers = new QHBoxLayout();
  numbers->addWidget(new QLabel(tr("exceeds"), this));
  m_count = makeNumberEdit(this, kCountEdit, kCountSpin, static_cast<int>(kMinOutbreakValue),
                           static_cast<int>(kMaxOutbreakValue), [this] { markChanged(); });
  numbers->addWidget(m_count.edit);
  numbers->addWidget(m_count.spin);
  numbers->addWidget(new QLabel(tr("within"), this));
  m_period = makeNumberEdit(this, kPeriodEdit, kPeriodSpin, static_cast<int>(kMinOutbreakValue),
                            static_cast<int>(kMaxOutbreakValue), [this] { markChanged(); });
  numbers->addWidget(m_period.edit);
  numbers->addWidget(m_period.spin);
  numbers->addWidget(new QLabel(tr("hours."), this));
  numbers->addStretch(1);
  layout->addLayout(numbers);
  auto* grid = new QGridLayout();
  // Matched to kRows by position through `row`, so both lists must keep the same order and length.
  const QString texts[] = {tr("&Message box"), tr("&Printer"), tr("Pa&ger"), tr("&Internet email"),
                           tr("&SNMP trap")};
  int row = 0;
  for (const ChannelRow& channel : kRows) {
    QCheckBox* box = makeCheck(this, channel.check, texts[row]);
    QPushButton* button = makeButton(this, channel.button, tr("Configure..."));
    m_checks[channel.bit] = box;
    m_buttons[channel.bit] = button;
    grid->addWidget(box, row, 0);
    grid->addWidget(button, row, 1);
    // clicked fires on user action but not on setChecked, so filling the boxes in RefreshView does
    // not mark the view as changed.
    connect(box, &QCheckBox::clicked, this, [this] {
      evaluateButtons();
      markChanged();
    });
    connect(button, &QPushButton::clicked, this, [this, bit = channel.bit] { onConfigure(bit); });
    ++row;
  }
  QCheckBox* eventLog = makeCheck(this, kEventLog, tr("&Windows event log"));
  // The event log box shares m_checks but has no entry in m_buttons. evaluateButtons walks
  // m_buttons and so leaves this box alone, and its state is stored in a field of its own instead
  // of the channel mask.
  m_checks[kChannelEventLog] = eventLog;
  grid->addWidget(eventLog, row, 0);
  connect(eventLog, &QCheckBox::clicked, this, [this] { markChanged(); });
  layout->addLayout(grid);
  auto* buttons = new QHBoxLayout();
  m_message = makeButton(this, kMessage, tr("&Configure Message"));
  buttons->addWidget(m_message);
  buttons->addStretch(1);
  m_apply = makeButton(this, kApply, tr("&Apply"));
  QPushButton* help = makeButton(this, kHelp, tr("&Help"));
  buttons->addWidget(m_apply);
  buttons->addWidget(help);
  layout->addLayout(buttons);
  layout->addStretch(1);
  connect(m_message, &QPushButton::clicked, this, &CVGOutbreakAlert::onConfigureMessage);
  connect(m_apply, &QPushButton::clicked, this, &CVGOutbreakAlert::onApply);
  connect(help, &QPushButton::clicked, this, [this] { ShowHelpTopic(this, kHelpTopic); });
}

void CVGOutbreakAlert::RefreshView() {
  m_apply->setEnabled(false);
  std::vector<structServerName> servers;
  // With nothing selected the Windows flag is cleared too, since both the event log box and the
  // mask built in onApply depend on it.
  if (GetSelectedServers(servers) == 0) {
    servers.clear();
    m_bHasWindows = m_bHasOtherOS = m_bHasCurrentVersion = 0;
  }
  m_pSelectedServers = servers;
  m_nSelectedServers = static_cast<int>(servers.size());
  m_servers = servers;
  // Starting from an empty record keeps the previous selection's settings from showing when
  // nothing is selected.
  m_record = {};
  m_readResult = 0;
  const bool any = !m_servers.empty();
  if (any) {
    // Only the first server is read, yet onApply writes to the whole selection, so its settings
    // replace those of the other servers.
    m_readResult = getOutbreakAlertInfo(m_servers.front(), m_record);
    // A server with nothing stored counts as a successful read: the empty record is shown, both
    // numbers appear as 1, and Apply can be used to store a first record.
    if (m_readResult == kNothingStored) m_readResult = 0;
    if (m_readResult != 0) TracePrintf("CMD_GET_OUTBREAK_ALERT_INFO --- Error!\n");
  }
  for (const ChannelRow& channel : kRows)
    m_checks[channel.bit]->setChecked((m_record.dwNotifyChannelIDs & channel.bit) != 0);
  m_checks[kChannelEventLog]->setChecked(m_record.bWriteToNT_EventLog != 0);
  for (QWidget* widget : {static_cast<QWidget*>(m_message), static_cast<QWidget*>(m_count.edit),
                          static_cast<QWidget*>(m_period.edit), static_cast<QWidget*>(m_count.spin),
                          static_cast<QWidget*>(m_period.spin)})
    widget->setEnabled(any);
  for (const auto& [bit, box] : m_checks) box->setEnabled(any);
  // Must follow the loop above, which enables the event log box along with the rest; here it also
  // needs a Windows server in the selection.
  m_checks[kChannelEventLog]->setEnabled(any && m_bHasWindows != 0);
  // m_record keeps the stored value even when another is shown: a stored 0 appears as 1 and is
  // replaced once collectEdits or onApply takes the number from the edit.
  showNumber(m_count, shownOutbreakValue(m_record.dwNumberOfViruses));
  showNumber(m_period, shownOutbreakValue(m_record.dwHours));
  evaluateButtons();
  showReadState();
  m_apply->setEnabled(false);
}

// A Configure button needs both a selected server and its own box ticked. It has to run after the
// boxes are set, as in RefreshView, and again on each click of a channel box.
void CVGOutbreakAlert::evaluateButtons() {
  const bool any = !m_servers.empty();
  for (const auto& [bit, button] : m_buttons) button->setEnabled(any && m_checks[bit]->isChecked());
}

// Edits made after a failed read do not enable Apply, because the record behind the controls was
// not read from the server.
void CVGOutbreakAlert::markChanged() {
  m_apply->setEnabled(!m_servers.empty() && m_readResult == 0);
}

void CVGOutbreakAlert::showReadState() {
  if (m_readResult == 0) {
    m_readState->hide();
    return;
  }
  // m_readResult is nonzero only after a read was tried, which needs a selected server, so front()
  // has an element here.
  const auto name = serverRecordName(m_servers.front());
  m_readState->setText(
      tr("The outbreak alert settings of [%1] could not be read%2. They are not shown, and Apply "
         "stays unavailable until they are read.")
          .arg(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())),
               GetErrorMsg(m_readResult)));
  m_readState->show();
}

// Takes over what is valid without any message: a number that is out of range or not an integer
// leaves the record's earlier value in place, for instance an edit holding "0" or "abc". The
// refusal with a message is left to onApply. The ticks of the other channels are not copied here;
// onApply turns them into the mask.
void CVGOutbreakAlert::collectEdits() {
  bool ok = false;
  const int count = m_count.edit->text().trimmed().toInt(&ok);
  if (ok && count >= static_cast<int>(kMinOutbreakValue) &&
      count <= static_cast<int>(kMaxOutbreakValue))
    m_record.dwNumberOfViruses = static_cast<DWORD>(count);
  const int period = m_period.edit->text().trimmed().toInt(&ok);
  if (ok && period >= static_cast<int>(kMinOutbreakValue) &&
      period <= static_cast<int>(kMaxOutbreakValue))
    m_record.dwHours = static_cast<DWORD>(period);
  m_record.bWriteToNT_EventLog = m_checks[kChannelEventLog]->isChecked() ? 1 : 0;
}

void CVGOutbreakAlert::onConfigure(DWORD channel) {
  BusyScope busy;
  // A Save & Test in the channel dialog sends the whole record as edited so far.
  collectEdits();
  // The context points at m_record itself, not at a copy, so it has to be current before a dialog
  // opens.
  ChannelDialogContext context{m_servers, &m_record};
  switch (channel) {
    case kChannelMessageBox: {
      CMsgBoxDlg dialog(m_record.ServerList, context, this);
      (void)dialog.exec();
      break;
    }
    case kChannelPrinter: {
      CPrtJobDlg dialog(m_record.Printer, context, this);
      (void)dialog.exec();
      break;
    }
    case kChannelPager:
      (void)openPagerDialog(this, &m_record);
      break;
    case kChannelMail: {
      CSMTPDlg dialog(m_record.Mail, context, this);
      (void)dialog.exec();
      break;
    }
    case kChannelSnmp: {
      CSNMPBoxDlg dialog(m_record.Snmp, context, this);
      (void)dialog.exec();
      break;
    }
    default:
      break;
  }
}

void CVGOutbreakAlert::onConfigureMessage() {
  BusyScope busy;
  // The text is cut to the template limit before the dialog gets it, so a longer stored message is
  // not offered in full.
  const QString text = cutToAnsiBytes(fieldString(m_record.szMessage), kTemplateChars);
  CVGAlertMessage dialog(kOutbreakMessage, text, this);
  if (dialog.exec() == QDialog::Accepted) {
    // Only an accepted dialog changes the record; after Cancel the message and the Apply state
    // stay as they were.
    setFieldString(m_record.szMessage, dialog.text());
    markChanged();
  }
  m_buttons[kChannelMessageBox]->setFocus();
}

void CVGOutbreakAlert::onApply() {
  BusyScope busy;
  if (m_servers.empty()) {
    (void)UserPrompts::current().messageBox(resString(kStrSelectTargetServers), {},
                                            BoxIcon::Warning, BoxButtons::Ok);
    return;
  }
  // An empty record shown after a failed read would switch the alert off on every server.
  if (m_readResult != 0) return;
  // Both numbers are checked before the record is touched. 0 can only mean refused, as the range
  // starts at 1, and the user has then already seen the message. A refused count ends the command
  // before the period is looked at, so one message appears at a time.
  const DWORD count = numberOrRefuse(m_count);
  if (count == 0) return;
  const DWORD period = numberOrRefuse(m_period);
  if (period == 0) return;
  DWORD ticked = 0;
  for (const ChannelRow& channel : kRows)
    if (m_checks[channel.bit]->isChecked()) ticked |= channel.bit;
  DWORD mask = 0;
  // The ticks become the stored mask only if buildChannelMask agrees, judging them with the
  // channel settings and the Windows flag. When it returns false nothing is sent and
  // dwNotifyChannelIDs keeps its earlier value.
  if (!buildChannelMask(ticked,
                        {m_record.ServerList, m_record.Printer, m_record.Mail, m_record.Snmp},
                        m_bHasWindows != 0, mask))
    return;
  m_record.dwNotifyChannelIDs = mask;
  m_record.bWriteToNT_EventLog = m_checks[kChannelEventLog]->isChecked() ? 1 : 0;
  m_record.dwNumberOfViruses = count;
  m_record.dwHours = period;
  // One call covers the whole selection. On failure Apply stays enabled, so the same edits can be
  // sent again.
  const DWORD result = setOutbreakAlertInfo(m_servers, m_record);
  if (result == 0)
    m_apply->setEnabled(false);
  else
    ShowCommandError(result);
}

}  // namespace vg::console
