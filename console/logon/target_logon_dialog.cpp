// The target-server logon dialog's widgets.
#include "console/logon/target_logon_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/logon/dialog_layout.h"

namespace vg::console {
namespace {

// Fills the target-server logon form from the presenter's starting values and gives the edited
// data back through logon(). The presenter decides which rows are visible; hidden fields still
// exist and are read on OK like the others. The result is replaced only after the presenter has
// accepted it, so a refused OK leaves the earlier data in place.
constexpr int kHelpTargetLogon = 86;

}  // namespace

TargetLogonDialog::TargetLogonDialog(TargetLogonPresenter& presenter, QWidget* parent)
    : QDialog(parent), m_presenter(presenter), m_logon(presenter.initial()) {
  setObjectName(QStringLiteral("223"));
  setWindowTitle(tr("Logon to target servers"));
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout();
  auto* server = new QLabel(m_logon.serverName, this);
  server->setObjectName(QStringLiteral("1252"));
  form->addRow(tr("Server:"), server);
  m_domain = addField(form, this, tr("&Domain or tree:"), 1243, 63);
  m_user = addField(form, this, tr("&User name:"), 1240, 63);
  m_password = addField(form, this, tr("&Password:"), 1241, 127, true);
  m_domain->setText(m_logon.domain);
  m_user->setText(m_logon.userName);
  m_password->setText(m_logon.password);
  layout->addLayout(form);

  auto* separator = new QFrame(this);
  separator->setFrameShape(QFrame::HLine);
  separator->setVisible(presenter.showsSeparator());
  layout->addWidget(separator);

  auto* extra = new QFormLayout();
  m_drive = new QComboBox(this);
  m_drive->setObjectName(QStringLiteral("1242"));
  m_drive->addItems(TargetLogonPresenter::driveChoices());
  // The index counts from "C:", so 3 selects "F:". It fits only while the list is the one from
  // driveChoices().
  m_drive->setCurrentIndex(presenter.initialDriveIndex());
  extra->addRow(tr("Default &drive:"), m_drive);
  m_unload = addField(extra, this, tr("U&nload password:"), 1244, 14, true);
  m_volume = addField(extra, this, tr("&Volume:"), 1008, 17);
  m_volume->setText(m_logon.volume);
  m_unload->setText(m_logon.unloadPassword);
  // Hides the label together with its field, which needs the row to be in the layout already.
  extra->setRowVisible(m_drive, presenter.showsDrive());
  extra->setRowVisible(m_unload, presenter.showsUnloadPassword());
  extra->setRowVisible(m_volume, presenter.showsVolume());
  layout->addLayout(extra);

  m_applyToAll = new QCheckBox(tr("Apply to all the remaining servers"), this);
  // The box starts clear whatever the initial data says, and onOk() takes the flag from the box.
  m_applyToAll->setObjectName(QStringLiteral("1261"));
  layout->addWidget(m_applyToAll);
  QPushButton* ok = addButtonRow(layout, this, kHelpTargetLogon);
  connect(ok, &QPushButton::clicked, this, &TargetLogonDialog::onOk);
}

void TargetLogonDialog::onOk() {
  // Starts from the stored data to carry the server name along, which no field here edits.
  TargetLogon logon = m_logon;
  logon.domain = m_domain->text();
  logon.userName = m_user->text();
  logon.password = m_password->text();
  logon.unloadPassword = m_unload->text();
  logon.volume = m_volume->text();
  logon.applyToAll = m_applyToAll->isChecked();
  // On success this also writes the default drive into the local copy. On a refusal the dialog
  // stays open with the typed texts.
  if (!m_presenter.accept(logon, m_drive->currentIndex())) return;
  // Stored before accept(), so code that reacts to the dialog's closing already reads the new
  // data.
  m_logon = logon;
  accept();
}

}  // namespace vg::console
