// The MAC file and exclusion entry dialogs of other-OS servers.
#include "console/settings/other_os_dialogs.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "console/messages/user_prompts.h"
#include "console/settings/controls.h"

namespace vg::console {
namespace {

// Two dialogs that edit settings in memory and send nothing to a server, with the conversion
// between an expiry in seconds and its days, hours and minutes. The caller passes the current
// values to a constructor, runs the dialog and then reads the result from its accessors. The MAC
// dialog works its mode out from the checked radio whenever asked, while the exception dialog
// stores its result only in accept(), so after Cancel it still returns the values it was given.
constexpr DWORD kDay = 86400;
constexpr DWORD kHour = 3600;

QSpinBox* spin(QWidget* parent, int id, int maximum, int minimum = 0) {
  auto* box = new QSpinBox(parent);
  box->setObjectName(QString::number(id));
  box->setRange(minimum, maximum);
  return box;
}

void addButtons(QDialog* dialog, QBoxLayout* layout) {
  auto* row = new QHBoxLayout;
  auto* ok = makeButton(dialog, IDOK, QObject::tr("OK"));
  auto* cancel = makeButton(dialog, IDCANCEL, QObject::tr("Cancel"));
  ok->setDefault(true);
  row->addStretch();
  row->addWidget(ok);
  row->addWidget(cancel);
  layout->addLayout(row);
  // accept is virtual, so this pointer to the base method still reaches an override such as
  // CVGNWException::accept.
  QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
}

}  // namespace

// Each remainder feeds the next smaller unit: 93784 seconds is 1 day (86400), the remaining 7384
// give 2 hours, the remaining 184 give 3 minutes, and the last 4 seconds are dropped. The never
// value is tested first, as it would otherwise split into 24855 days.
ExpiryParts expiryParts(DWORD seconds) {
  if (seconds == kExpiryNever) return {true, 0, 0, 0};
  return {false, static_cast<int>(seconds / kDay), static_cast<int>(seconds % kDay / kHour),
          static_cast<int>(seconds % kHour / 60)};
}

// The largest expiry the dialog can enter, 100 days 23 hours 59 minutes, is 8726340 seconds, far
// below kExpiryNever, so a finite entry can't be taken for one that never ends.
DWORD expirySeconds(const ExpiryParts& parts) {
  if (parts.never) return kExpiryNever;
  return static_cast<DWORD>(parts.minutes) * 60 + static_cast<DWORD>(parts.hours) * kHour +
         static_cast<DWORD>(parts.days) * kDay;
}

CVGNWMAC::CVGNWMAC(QWidget* parent, DWORD mode) : QDialog(parent) {
  setObjectName(QStringLiteral("11171"));
  setWindowTitle(tr("MAC File Scanning Settings"));
  auto* layout = new QVBoxLayout(this);
  m_group = new QButtonGroup(this);
  const std::pair<int, QString> choices[] = {{1210, tr("&No MAC files")},
                                             {1211, tr("MAC &application files")},
                                             {1212, tr("MAC &files with resource fork")}};
  for (const auto& [id, text] : choices) {
    QRadioButton* radio = makeRadio(this, id, text);
    m_group->addButton(radio, id);
    layout->addWidget(radio);
  }
  // A mode above 2 has no radio; -1 is not an id of this group.
  checkRadio(m_group, mode <= 2 ? 1210 + static_cast<int>(mode) : -1);
  addButtons(this, layout);
}

// checkedId() is -1 while no radio is checked, which gives mode 0; otherwise 1210 to 1212 map back
// to 0 to 2.
DWORD CVGNWMAC::mode() const {
  const int id = m_group->checkedId();
  return id < 1210 ? 0 : static_cast<DWORD>(id - 1210);
}

CVGNWException::CVGNWException(QWidget* parent, WORD connection, DWORD expiry)
    : QDialog(parent), m_connection(connection), m_expiry(expiry) {
  setObjectName(QStringLiteral("11172"));
  setWindowTitle(tr("Exception Folder (File) Settings"));
  auto* layout = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  m_connections = new QButtonGroup(this);
  QRadioButton* all = makeRadio(this, 1211, tr("&All connection numbers"));
  QRadioButton* one = makeRadio(this, 1212, tr("On&e connection number"));
  m_connections->addButton(all, 1211);
  m_connections->addButton(one, 1212);
  // The range starts at 1 because connection number 0 stands for all connections.
  m_number = spin(this, 1213, 32767, 1);
  grid->addWidget(all, 0, 0, 1, 2);
  grid->addWidget(one, 1, 0);
  grid->addWidget(m_number, 1, 1);
  m_expires = new QButtonGroup(this);
  QRadioButton* days = makeRadio(this, 1298, tr("&Days:"));
  QRadioButton* never = makeRadio(this, 1297, tr("&Never expires"));
  m_expires->addButton(days, 1298);
  m_expires->addButton(never, 1297);
  m_days = spin(this, 1215, 100);
  m_hours = spin(this, 1217, 23);
  m_minutes = spin(this, 1219, 59);
  grid->addWidget(days, 2, 0);
  grid->addWidget(m_days, 2, 1);
  grid->addWidget(new QLabel(tr("Hours:"), this), 3, 0);
  grid->addWidget(m_hours, 3, 1);
  grid->addWidget(new QLabel(tr("Minutes:"), this), 4, 0);
  grid->addWidget(m_minutes, 4, 1);
  grid->addWidget(never, 5, 0, 1, 2);
  layout->addLayout(grid);
  addButtons(this, layout);

  checkRadio(m_connections, connection != 0 ? 1212 : 1211);
  m_number->setValue(connection != 0 ? connection : 1);
  const ExpiryParts parts = expiryParts(expiry);
  checkRadio(m_expires, parts.never ? 1297 : 1298);
  m_days->setValue(parts.days);
  m_hours->setValue(parts.hours);
  m_minutes->setValue(parts.minutes);
  connect(m_connections, &QButtonGroup::idClicked, this, &CVGNWException::applyEnabling);
  // The enabling runs first because a disabled spin box can't take the focus.
  connect(m_expires, &QButtonGroup::idClicked, this, [this] {
    applyEnabling();
    if (m_expires->checkedId() == 1298) m_days->setFocus();
  });
  // idClicked fires on user clicks only, so the initial choice needs this direct call.
  applyEnabling();
}

void CVGNWException::applyEnabling() {
  m_number->setEnabled(m_connections->checkedId() == 1212);
  const bool days = m_expires->checkedId() == 1298;
  for (QSpinBox* box : {m_days, m_hours, m_minutes}) box->setEnabled(days);
}

// The results must be stored before the base call closes the dialog. The number box counts only
// with "One connection number" checked; otherwise the connection becomes 0, whatever the box
// holds.
void CVGNWException::accept() {
  m_connection = m_connections->checkedId() == 1212 ? static_cast<WORD>(m_number->value()) : 0;
  m_expiry = expirySeconds({m_expires->checkedId() == 1297, m_days->value(), m_hours->value(),
                            m_minutes->value()});
  QDialog::accept();
}

}  // namespace vg::console
