// The move, backup and restore dialog and the progress window.
#include "console/tree/move_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

#include "console/messages/help_topic.h"
#include "console/messages/user_prompts.h"
#include "console/resources/resource_strings.h"
#include "console/tree/add_server_dialogs.h"

namespace vg::console {
namespace {

// Builds one dialog that serves the move, backup and restore of an information server, and a
// progress window for remote operations. The mode given to the dialog's constructor decides which
// controls exist; the pointers of absent ones stay null, and the later steps test for that. Stored
// settings come in through load, and Do and Save copy the controls into the result members before
// the dialog closes, so the getters are read after that. Two converters translate between the
// stored 24-hour schedule and the 12-hour fields on screen.
constexpr int kWeekly = 0;
constexpr int kDaily = 1;
constexpr int kNone = 2;
constexpr int kCredentialChars = 127;
constexpr int kStatusChars = 260;

// The numeric control id becomes the Qt object name, so a control can be looked up with findChild.
// Returning T* keeps the concrete widget type, which lets the call wrap a new expression in place.
template <typename T>
T* named(T* widget, int id) {
  widget->setObjectName(QString::number(id));
  return widget;
}

}  // namespace

// An Enable of 0 wins over whatever Frequency holds. For an enabled schedule, 2 means weekly and
// any other value is shown as daily. Day and minute are cut at 6 and 59 so that they fit their
// controls.
ScheduleFields scheduleFields(const protocol::structScheduleSetting& schedule) {
  ScheduleFields fields;
  fields.frequency = schedule.Enable == 0 ? kNone : (schedule.Frequency == 2 ? kWeekly : kDaily);
  fields.weekDay = std::min<int>(schedule.WeekDay, 6);
  fields.pm = schedule.Hour > 11;
  fields.minute = std::min<int>(schedule.Minute, 59);
  // The remainder of 12 gives the clock hour, with 0 shown as 12: hour 0 is 12 AM, 12 is 12 PM and
  // 15 is 3 PM.
  int hour = schedule.Hour % 12;
  if (hour == 0) hour = 12;
  fields.hour = std::clamp(hour, 1, 12);
  return fields;
}

// Reverse of scheduleFields. With None the day and time are still written and Frequency becomes 2,
// as for weekly; Enable 0 alone marks the schedule as off.
void storeSchedule(const ScheduleFields& fields, protocol::structScheduleSetting* schedule) {
  schedule->Enable = fields.frequency != kNone ? 1 : 0;
  schedule->Frequency = fields.frequency == kDaily ? 1 : 2;
  schedule->WeekDay = static_cast<std::uint16_t>(fields.weekDay);
  // Twelve on the clock counts as 0 before the PM half day is added: 12 AM gives 0, 12 PM gives 12
  // and 11 PM gives 23.
  const int hour = fields.hour == 12 ? 0 : fields.hour;
  schedule->Hour = static_cast<std::uint16_t>((fields.pm ? 12 : 0) + hour);
  schedule->Minute = static_cast<std::uint16_t>(fields.minute);
}

// Clamps while the value is still a long long, so a huge percent cannot wrap when narrowed to int:
// 250 gives 100 and -5 gives 0.
int clampPercent(long long percent) {
  return static_cast<int>(std::clamp<long long>(percent, 0, 100));
}

// Qt owns the widgets through their parents, so the members are plain pointers. The prompts object
// is held by reference and must outlive the dialog, while request and prompt are moved on into the
// browse list.
CVGMoveISDlg::CVGMoveISDlg(int mode, const QString& informationServer, BrowseRequest request,
                           CredentialPrompt prompt, UserPrompts& prompts, QWidget* parent)
    : QDialog(parent), m_mode(mode), m_prompts(prompts) {
  setObjectName(QStringLiteral("11168"));
  setWindowTitle(mode == kBackup    ? tr("Backup Information Server(s)")
                 : mode == kRestore ? tr("Restore Information Server(s)")
                                    : tr("Move Information Server "));
  auto* top = new QHBoxLayout(this);
  auto* left = new QVBoxLayout();
  top->addLayout(left, 1);
  auto* grid = new QGridLayout();
  auto* server = named(new QLineEdit(informationServer, this), 1198);
  server->setReadOnly(true);
  grid->addWidget(new QLabel(tr("Information Server:"), this), 0, 0);
  grid->addWidget(server, 0, 1);
  const QString targetLabel = mode == kBackup    ? tr("&Backup To Target Folder:")
                              : mode == kRestore ? tr("&Restore From:")
                                                 : tr("&Target server:");
  m_targetEdit = named(new QLineEdit(this), 1197);
  auto* label = named(new QLabel(targetLabel, this), 1196);
  label->setBuddy(m_targetEdit);
  grid->addWidget(label, 1, 0);
  grid->addWidget(m_targetEdit, 1, 1);
  left->addLayout(grid);
  // Mode 9: the Windows network without shares; 10 and 11: both networks with shares.
  const bool shares = mode != kMove;
  m_browse = named(new NetworkBrowseList({false, shares, shares, true}, std::move(request),
                                         std::move(prompt), this),
                   1209);
  left->addWidget(m_browse, 1);
  // A double click copies the entry's name into the target field. Backup and restore take a
  // network path, so a bare SRV becomes \\SRV there; a move keeps the name as it is.
  connect(m_browse, &QListWidget::itemDoubleClicked, this, [this] {
    QString name = m_browse->selectedName();
    if (name.isEmpty()) return;
    if (m_mode != kMove && !name.startsWith(QLatin1Char('\\'))) name.prepend(QStringLiteral("\\\\"));
    m_targetEdit->setText(name);
  });
  auto* account = new QGridLayout();
  m_userEdit = named(new QLineEdit(this), 1199);
  // The limit also cuts text that load sets. A stored password is held apart from its field and so
  // keeps its full length.
  m_userEdit->setMaxLength(kCredentialChars);
  m_passwordEdit = named(new QLineEdit(this), 1084);
  m_passwordEdit->setMaxLength(kCredentialChars);
  m_passwordEdit->setEchoMode(QLineEdit::Password);
  account->addWidget(new QLabel(tr("User name:"), this), 0, 0);
  account->addWidget(m_userEdit, 0, 1);
  account->addWidget(new QLabel(tr("Password:"), this), 1, 0);
  account->addWidget(m_passwordEdit, 1, 1);
  if (mode == kMove) {
    m_driveBox = named(new QComboBox(this), 1240);
    // readFields adds the chosen index to 'C', so these entries must stay consecutive letters
    // starting at C.
    m_driveBox->addItems({QStringLiteral("C:"), QStringLiteral("D:"), QStringLiteral("E:"),
                          QStringLiteral("F:")});
    account->addWidget(named(new QLabel(tr("Target drive:"), this), 1239), 2, 0);
    account->addWidget(m_driveBox, 2, 1);
  }
  left->addLayout(account);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  auto* doButton = named(new QPushButton(tr("&Do"), this), IDOK);
  doButton->setDefault(true);
  buttons->addWidget(doButton);
  // QDialog::accept is virtual, so the click reaches this class's override and its checks.
  connect(doButton, &QPushButton::clicked, this, &QDialog::accept);
  auto* cancel = named(new QPushButton(tr("Cancel"), this), IDCANCEL);
  buttons->addWidget(cancel);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  const int help = mode == kBackup ? 101 : mode == kRestore ? 102 : 77;
  auto* helpButton = named(new QPushButton(tr("&Help"), this), IDHELP);
  buttons->addWidget(helpButton);
  connect(helpButton, &QPushButton::clicked, this, [this, help] { ShowHelpTopic(this, help); });
  left->addLayout(buttons);

  // The schedule part exists in the backup mode only.
  if (mode == kBackup) {
    auto* group = named(new QGroupBox(tr("Schedule"), this), 1097);
    auto* form = new QGridLayout(group);
    m_frequency = named(new QComboBox(group), 1148);
    // The index is used directly as the frequency, so the order must match kWeekly, kDaily and
    // kNone.
    m_frequency->addItems({tr("Weekly"), tr("Daily"), tr("None")});
    m_day = named(new QComboBox(group), 1149);
    m_day->addItems({tr("Sunday"), tr("Monday"), tr("Tuesday"), tr("Wednesday"), tr("Thursday"),
                     tr("Friday"), tr("Saturday")});
    m_hour = named(new QSpinBox(group), 1059);
    m_hour->setRange(1, 12);
    m_minute = named(new QSpinBox(group), 1060);
    m_minute->setRange(0, 59);
    m_ampm = named(new QComboBox(group), 1156);
    m_ampm->addItems({tr("AM"), tr("PM")});
    m_auto = named(new QCheckBox(tr("Back up whenever the servers or tasks change"), group), 1281);
    form->addWidget(new QLabel(tr("Frequency:"), group), 0, 0);
    form->addWidget(m_frequency, 0, 1, 1, 3);
    form->addWidget(new QLabel(tr("Day of week:"), group), 1, 0);
    form->addWidget(m_day, 1, 1, 1, 3);
    form->addWidget(new QLabel(tr("Time:"), group), 2, 0);
    form->addWidget(m_hour, 2, 1);
    form->addWidget(m_minute, 2, 2);
    form->addWidget(m_ampm, 2, 3);
    form->addWidget(m_auto, 3, 0, 1, 4);
    top->addWidget(group);
    // Connected once the day, time and AM/PM controls exist, because refreshSchedule touches them.
    connect(m_frequency, &QComboBox::currentIndexChanged, this, [this] { refreshSchedule(); });
    m_frequency->setCurrentIndex(kNone);
    // "&Save" stores the settings only; "&Do" backs up at once as well.
    auto* save = named(new QPushButton(tr("&Save"), this), kSaveButton);
    // Position 0 holds the stretch, so Save lands right after it and before Do.
    buttons->insertWidget(1, save);
    connect(save, &QPushButton::clicked, this, [this] {
      // Result 3 differs from Accepted (1) and Rejected (0), so the caller can tell a save from a
      // Do. This path bypasses accept and therefore checks the fields itself.
      if (checkFields()) done(kSaveButton);
    });
    refreshSchedule();
  }
  m_browse->attach();
}

// The day matters for a weekly schedule only, the time for weekly and daily. Without the schedule
// group there is nothing to update.
void CVGMoveISDlg::refreshSchedule() {
  if (m_frequency == nullptr) return;
  const int frequency = m_frequency->currentIndex();
  m_day->setEnabled(frequency == kWeekly);
  const bool timed = frequency != kNone;
  m_hour->setEnabled(timed);
  m_minute->setEnabled(timed);
  m_ampm->setEnabled(timed);
}

void CVGMoveISDlg::load(const QString& folder, const QString& user, const QString& password,
                        const protocol::structScheduleSetting& schedule, bool automatic) {
  m_targetEdit->setText(folder);
  m_userEdit->setText(user);
  // The real password stays in the member and the field shows the mask; readFields swaps it back
  // if the mask is still there.
  m_storedPassword = password;
  m_passwordEdit->setText(QString::fromLatin1(kStoredPasswordMask));
  // The whole record is copied, so the parts without a control survive when storeSchedule later
  // writes over the others.
  m_schedule = schedule;
  if (m_frequency != nullptr) {
    const ScheduleFields fields = scheduleFields(schedule);
    m_frequency->setCurrentIndex(fields.frequency);
    m_day->setCurrentIndex(fields.weekDay);
    m_hour->setValue(fields.hour);
    m_minute->setValue(fields.minute);
    m_ampm->setCurrentIndex(fields.pm ? 1 : 0);
    m_auto->setChecked(automatic);
    refreshSchedule();
  }
}

// Copies the controls into the members behind the getters. Only the target is trimmed; spaces in
// the user name and password are kept.
bool CVGMoveISDlg::readFields() {
  m_target = m_targetEdit->text().trimmed();
  m_user = m_userEdit->text();
  // Any edit makes the text differ from the mask, and then the field's text as a whole is the new
  // password.
  m_password = m_passwordEdit->text() == QString::fromLatin1(kStoredPasswordMask)
                   ? m_storedPassword
                   : m_passwordEdit->text();
  if (m_driveBox != nullptr) m_drive = static_cast<char>('C' + m_driveBox->currentIndex());
  if (m_frequency != nullptr) {
    ScheduleFields fields;
    fields.frequency = m_frequency->currentIndex();
    fields.weekDay = m_day->currentIndex();
    fields.hour = m_hour->value();
    fields.minute = m_minute->value();
    fields.pm = m_ampm->currentIndex() == 1;
    storeSchedule(fields, &m_schedule);
    m_automatic = m_auto->isChecked();
  }
  return true;
}

// The members are refreshed even when the check fails. An empty or blank target is the one thing
// refused, and false keeps the dialog open.
bool CVGMoveISDlg::checkFields() {
  readFields();
  if (m_target.isEmpty()) {
    (void)m_prompts.messageBox(resString(kStrFillAllFields), {}, BoxIcon::Warning, BoxButtons::Ok);
    return false;
  }
  return true;
}

// With the focus in the browse list, Enter presses the default button and arrives here. If the
// list reports that it expanded the selection, the key is used up and the dialog stays open.
void CVGMoveISDlg::accept() {
  if (auto* list = qobject_cast<NetworkBrowseList*>(focusWidget());
      list != nullptr && list->expandSelection() != 0) {
    return;
  }
  if (checkFields()) QDialog::accept();
}

CRemoteSetupStatusDlg::CRemoteSetupStatusDlg(const QString& caption, QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("11179"));
  setModal(false);
  setWindowTitle(caption.isEmpty() ? tr("Remote Installation Progress") : caption);
  auto* layout = new QVBoxLayout(this);
  m_server = named(new QLabel(this), 1180);
  m_status = named(new QLabel(tr("Please wait..."), this), 1216);
  m_status->setWordWrap(true);
  m_bar = named(new QProgressBar(this), 1236);
  m_bar->setRange(0, 100);
  m_bar->setValue(0);
  // The bar's own text is off because the label beside it shows the percent.
  m_bar->setTextVisible(false);
  m_percent = named(new QLabel(QStringLiteral("0%"), this), 1237);
  layout->addWidget(m_server);
  layout->addWidget(m_status);
  auto* row = new QHBoxLayout();
  row->addWidget(m_bar, 1);
  row->addWidget(m_percent);
  layout->addLayout(row);
  setMinimumWidth(360);
}

void CRemoteSetupStatusDlg::setServer(const QString& server) { m_server->setText(server); }

// Bar and label get the same clamped value, so they cannot disagree.
void CRemoteSetupStatusDlg::showStatus(long long percent, const QString& text) {
  const int held = clampPercent(percent);
  m_percent->setText(QStringLiteral("%1%").arg(held));
  m_bar->setValue(held);
  m_status->setText(text.left(kStatusChars));
}

}  // namespace vg::console
