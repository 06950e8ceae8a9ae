// The alert settings view's controls, enabling rules and dialogs.
#include "console/alerts/notification_view.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "console/alerts/alert_message_dialog.h"
#include "console/alerts/alert_method_dialog.h"
#include "console/alerts/alert_strings.h"
#include "console/alerts/number_edit.h"
#include "console/channel/server_key.h"
#include "console/frame/busy_count.h"
#include "console/messages/command_errors.h"
#include "console/messages/help_topic.h"
#include "console/messages/user_prompts.h"
#include "console/resources/resource_strings.h"
#include "console/settings/controls.h"

namespace vg::console {
namespace {

// Builds the alert settings form once, then carries settings between its controls and m_presenter,
// which holds the selected servers, the category mask, the expiry days and the outcome of the last
// read. RefreshView loads the presenter and fills the controls; user edits pass through
// evaluateEnabling and markChanged to the Apply button; onApply collects the controls and hands
// them back. Message texts and alert methods are edited in dialogs of their own. The control maps
// are keyed by the ids below, so buildControls has to run before anything else looks a control up.
constexpr int kSetAlertMethod = 102, kApply = 1, kHelp = 1183, kHelpTopic = 34;
constexpr int kVirusDaysLabel = 1232, kVirusDaysEdit = 1234, kVirusDaysSpin = 1233;
constexpr int kSpywareDaysLabel = 1356, kSpywareDaysEdit = 1008, kSpywareDaysSpin = 1357;
constexpr int kVirusPatternCheck = 1186, kSpywarePatternCheck = 1354;

// Returns the untranslated source text: the macro only marks it for extraction, and buildControls
// passes it through tr(). A bit without a case of its own gets the spyware/grayware label.
const char* labelOf(DWORD bit) {
  switch (bit) {
    case 1:
      return QT_TRANSLATE_NOOP("vg::console::CVGNotification", "V&irus/Malware detected");
    case 2:
      return QT_TRANSLATE_NOOP("vg::console::CVGNotification",
                               "Atte&mpt to change write-protected file");
    case 4:
      return QT_TRANSLATE_NOOP("vg::console::CVGNotification", "&Service load/unload");
    case 8:
      return QT_TRANSLATE_NOOP("vg::console::CVGNotification",
                               "Real-time Scan &configuration change");
    case 16:
      return QT_TRANSLATE_NOOP("vg::console::CVGNotification", "&Virus pattern out-of-date");
    case 256:
      return QT_TRANSLATE_NOOP("vg::console::CVGNotification",
                               "Device RPC Connection Success/&Failure");
    case 512:
      return QT_TRANSLATE_NOOP("vg::console::CVGNotification", "Sp&yware pattern out-of-date");
    default:
      return QT_TRANSLATE_NOOP("vg::console::CVGNotification", "S&pyware/Grayware detected");
  }
}

}  // namespace

CVGNotification::CVGNotification(QWidget* parent) : CVGFormViewEx(parent) {
  setObjectName(QStringLiteral("VGNotification"));  // template 184
  buildControls();
}

void CVGNotification::buildControls() {
  QVBoxLayout* layout = makeScrollingForm(this);
  m_readState = makeReadStateLabel(this);
  layout->addWidget(m_readState);
  auto* group = new QGroupBox(tr("Alert when"), this);
  auto* grid = new QGridLayout(group);
  int row = 0;
  // The row counter moves once per category and once more after a pattern category, whose days row
  // goes directly beneath it. If the virus pattern box sits in row 4, its days take row 5 and the
  // next category row 6.
  for (const AlertCategory& category : kAlertCategories) {
    QCheckBox* box = makeCheck(group, category.check, tr(labelOf(category.bit)));
    m_checks[category.check] = box;
    QPushButton* button = makeButton(group, category.button, tr("Configure Message..."));
    m_buttons[category.button] = button;
    grid->addWidget(box, row, 0);
    grid->addWidget(button, row, 2);
    // clicked is emitted for user action but not for setChecked, so filling the boxes in
    // RefreshView does not count as an edit.
    connect(box, &QCheckBox::clicked, this, [this] {
      evaluateEnabling();
      markChanged();
    });
    // The bit is captured by value, so the slot keeps its own category after the loop has moved
    // on.
    connect(button, &QPushButton::clicked, this,
            [this, bit = category.bit] { onConfigureMessage(bit); });
    ++row;
    if (category.check == kVirusPatternCheck)
      addDaysRow(grid, row++, kVirusDaysLabel, tr("E&xpiry days:"), kVirusDaysEdit, kVirusDaysSpin);
    if (category.check == kSpywarePatternCheck)
      addDaysRow(grid, row++, kSpywareDaysLabel, tr("Expiry &days:"), kSpywareDaysEdit,
                 kSpywareDaysSpin);
  }
  layout->addWidget(group);
  auto* buttons = new QHBoxLayout();
  QPushButton* method = makeButton(this, kSetAlertMethod, tr("S&et Alert Method"));
  m_buttons[kSetAlertMethod] = method;
  buttons->addWidget(method);
  buttons->addStretch(1);
  m_buttons[kApply] = makeButton(this, kApply, tr("&Apply"));
  m_buttons[kHelp] = makeButton(this, kHelp, tr("&Help"));
  buttons->addWidget(m_buttons[kApply]);
  buttons->addWidget(m_buttons[kHelp]);
  layout->addLayout(buttons);
  layout->addStretch(1);
  connect(method, &QPushButton::clicked, this, &CVGNotification::onSetAlertMethod);
  connect(m_buttons[kApply], &QPushButton::clicked, this, &CVGNotification::onApply);
  connect(m_buttons[kHelp], &QPushButton::clicked, this,
          [this] { ShowHelpTopic(this, kHelpTopic); });
}

// Registers the row twice: m_controls lets evaluateEnabling grey all three widgets by id, while
// m_days keeps the edit and spin pair for showing and reading the number.
void CVGNotification::addDaysRow(QGridLayout* grid, int row, int labelId, const QString& label,
                                 int editId, int spinId) {
  QWidget* parent = grid->parentWidget();
  QLabel* text = makeLabel(parent, labelId, label);
  const NumberEdit days =
      makeNumberEdit(parent, editId, spinId, static_cast<int>(kMinPatternDays),
                     static_cast<int>(kMaxPatternDays), [this] { markChanged(); });
  // The buddy makes the label's mnemonic move the focus to the edit field.
  text->setBuddy(days.edit);
  auto* cell = new QHBoxLayout();
  cell->addSpacing(24);
  cell->addWidget(text);
  cell->addWidget(days.edit);
  cell->addWidget(days.spin);
  cell->addStretch(1);
  grid->addLayout(cell, row, 0);
  m_controls[labelId] = text;
  m_controls[editId] = days.edit;
  m_controls[spinId] = days.spin;
  m_days[editId] = days;
}

void CVGNotification::RefreshView() {
  std::vector<nodelink::structServerName> servers;
  // With nothing selected the platform flags are cleared too, so the reload below gets false
  // instead of a value left from the previous selection.
  if (GetSelectedServers(servers) == 0) {
    servers.clear();
    m_bHasWindows = m_bHasCurrentVersion = m_bHasOtherOS = 0;
  }
  m_pSelectedServers = servers;
  m_nSelectedServers = static_cast<int>(servers.size());
  m_presenter.reload(servers, m_bHasWindows != 0 && m_bHasCurrentVersion != 0);
  const DWORD mask = m_presenter.mask();
  for (const AlertCategory& category : kAlertCategories) {
    // Holds back the box's signals until the end of this pass. A mask of 20, for example, ticks
    // the boxes of bits 4 and 16 and clears the others.
    const QSignalBlocker block(m_checks[category.check]);
    m_checks[category.check]->setChecked((mask & category.bit) != 0);
  }
  showNumber(m_days[kVirusDaysEdit], m_presenter.virusDays());
  showNumber(m_days[kSpywareDaysEdit], m_presenter.spywareDays());
  // Must follow the filling of the boxes, because the enabling depends on which of them are
  // ticked.
  evaluateEnabling();
  showReadState();
  // Comes last so that Apply ends up greyed even if filling the controls has called markChanged;
  // the view now shows what was loaded.
  m_buttons[kApply]->setEnabled(false);
}

// A category's box needs a selected server, and a spyware category also needs spywareAvailable().
// The message button and the days controls further require their box to be ticked, so unticking
// the virus pattern box greys its button, label, edit and spin together.
void CVGNotification::evaluateEnabling() {
  const bool any = !m_presenter.servers().empty();
  const bool spyware = any && m_presenter.spywareAvailable();
  for (const AlertCategory& category : kAlertCategories) {
    const bool rowOn = any && (!category.spyware || spyware);
    m_checks[category.check]->setEnabled(rowOn);
    m_buttons[category.button]->setEnabled(rowOn && m_checks[category.check]->isChecked());
  }
  const bool virusDays = any && m_checks[kVirusPatternCheck]->isChecked();
  for (int id : {kVirusDaysLabel, kVirusDaysEdit, kVirusDaysSpin})
    m_controls[id]->setEnabled(virusDays);
  const bool spywareDays = spyware && m_checks[kSpywarePatternCheck]->isChecked();
  for (int id : {kSpywareDaysLabel, kSpywareDaysEdit, kSpywareDaysSpin})
    m_controls[id]->setEnabled(spywareDays);
  m_buttons[kSetAlertMethod]->setEnabled(any);
}

// Edits made after a failed read leave Apply greyed, which matches the refusal in onApply.
void CVGNotification::markChanged() {
  m_buttons[kApply]->setEnabled(!m_presenter.servers().empty() && !m_presenter.readFailed());
}

void CVGNotification::showReadState() {
  if (!m_presenter.readFailed()) {
    m_readState->hide();
    return;
  }
  // front() requires a non-empty server list, so a failed read must imply at least one server.
  // Only the first one is named.
  const auto name = serverRecordName(m_presenter.servers().front());
  // Both values go into a single arg() call, so a percent sign followed by a digit in the server
  // name is not taken for the second placeholder.
  m_readState->setText(
      tr("The alert settings of [%1] could not be read%2. They are not shown, and Apply stays "
         "unavailable until they are read.")
          .arg(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())),
               GetErrorMsg(m_presenter.readResult())));
  m_readState->show();
}

void CVGNotification::onApply() {
  BusyScope busy;
  if (m_presenter.servers().empty()) {
    (void)m_presenter.apply(0, 0, 0);  // says that no server is selected
    return;
  }
  // Defaults shown after a failed read would overwrite every selected server's settings.
  if (m_presenter.readFailed()) return;
  // Zero stands for a refused entry: the method ends before anything is applied, and Apply keeps
  // its state for another try.
  const DWORD virusDays = numberOrRefuse(m_days[kVirusDaysEdit]);
  if (virusDays == 0) return;
  // When spyware settings are not available, the loaded value is passed on unchanged and the
  // greyed field is not checked, so its content cannot block Apply.
  DWORD spywareDays = m_presenter.spywareDays();
  if (m_presenter.spywareAvailable()) {
    spywareDays = numberOrRefuse(m_days[kSpywareDaysEdit]);
    if (spywareDays == 0) return;
  }
  DWORD ticked = 0;
  // Ticks count even in greyed rows, so a spyware bit loaded from the mask survives when its box
  // is disabled. Ticked boxes of bits 1 and 16 give 17.
  for (const AlertCategory& category : kAlertCategories)
    if (m_checks[category.check]->isChecked()) ticked |= category.bit;
  // Success greys Apply until the next edit, while a failure leaves it available for another
  // attempt.
  m_buttons[kApply]->setEnabled(!m_presenter.apply(ticked, virusDays, spywareDays));
}

// The text is read when the dialog opens and written as soon as it is accepted, independently of
// Apply; cancelling writes nothing.
void CVGNotification::onConfigureMessage(DWORD bit) {
  BusyScope busy;
  CVGAlertMessage dialog(bit, m_presenter.readTemplate(bit), this);
  if (dialog.exec() != QDialog::Accepted) return;
  (void)m_presenter.writeTemplate(bit, dialog.text());
}

void CVGNotification::onSetAlertMethod() {
  BusyScope busy;
  CVGNotificationDlg dialog(m_presenter.servers(), m_bHasWindows != 0, this);
  // Accepting counts as an edit of this view and goes through markChanged, so Apply still stays
  // greyed after a failed read.
  if (dialog.exec() == QDialog::Accepted) markChanged();
}

}  // namespace vg::console
