// The task wizard's custom scan action dialog.
#include "console/settings/custom_action_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "console/messages/user_prompts.h"
#include "console/settings/controls.h"
#include "console/settings/scan_actions.h"

namespace vg::console {
namespace {

// Edits a copy of a set of scan actions through six combo boxes and one check box. The constructor
// turns each stored action code into a combo row, applyEnabling greys out what does not count for
// the present choice, and accept turns the rows back into codes before the dialog closes. The
// caller reads values() afterwards; Cancel leaves them as they were passed in.
constexpr int kIds[6] = {1141, 1142, 1324, 1325, 1327, 1328};

}  // namespace

CVGCusScanActionDlg::CVGCusScanActionDlg(QWidget* parent, const CustomScanActions& values)
    : QDialog(parent), m_values(values) {
  setObjectName(QStringLiteral("197"));
  setWindowTitle(tr("Customize Scan Actions"));
  auto* layout = new QGridLayout(this);
  const QString labels[6] = {tr("Virus/Spyware:"), tr("Action if cleaning fails:"),
                             tr("First action:"),  tr("Second action:"),
                             tr("Third action:"),  tr("Fourth action:")};
  // The order of these pointers must match kIds, labels and the same table in accept, since the
  // index i alone ties a combo to its value.
  DWORD* const codes[6] = {&m_values.file,  &m_values.fileCleanFail, &m_values.first,
                           &m_values.second, &m_values.third,        &m_values.fourth};
  for (int i = 0; i < 6; ++i) {
    auto* combo = new QComboBox(this);
    combo->setObjectName(QString::number(kIds[i]));
    // Row numbers are what gets converted to action codes and compared with kIndexClean, so moving
    // or inserting a text here changes the meaning of a choice.
    combo->addItems({tr(" Bypass"), tr(" Delete"), tr(" Rename"), tr(" Quarantine"), tr(" Clean")});
    combo->setCurrentIndex(actionIndexOfCode(*codes[i]));
    QLabel* label = i == 1 ? makeLabel(this, 1323, labels[i]) : new QLabel(labels[i], this);
    if (i == 1) m_failLabel = label;
    layout->addWidget(label, i, 0);
    layout->addWidget(combo, i, 1);
    m_combos[i] = combo;
  }
  m_switch = makeCheck(this, 1326, tr("Use the fourth action"));
  m_switch->setChecked(m_values.enabled != 0);
  layout->addWidget(m_switch, 6, 0, 1, 2);
  auto* ok = makeButton(this, IDOK, tr("OK"));
  auto* cancel = makeButton(this, IDCANCEL, tr("Cancel"));
  layout->addWidget(ok, 7, 0);
  layout->addWidget(cancel, 7, 1);
  connect(ok, &QPushButton::clicked, this, &CVGCusScanActionDlg::accept);
  connect(cancel, &QPushButton::clicked, this, &CVGCusScanActionDlg::reject);
  connect(m_switch, &QCheckBox::toggled, this, &CVGCusScanActionDlg::applyEnabling);
  connect(m_combos[0], &QComboBox::currentIndexChanged, this, &CVGCusScanActionDlg::applyEnabling);
  // The start values were set before the signals were connected, so the first enabling has to be
  // done by hand.
  applyEnabling();
}

// A disabled combo keeps its row, and accept stores that row as well; only the fourth action has a
// switch that is saved along with it.
void CVGCusScanActionDlg::applyEnabling() {
  m_combos[5]->setEnabled(m_switch->isChecked());
  const bool clean = m_combos[0]->currentIndex() == kIndexClean;
  m_combos[1]->setEnabled(clean);
  m_failLabel->setEnabled(clean);
}

void CVGCusScanActionDlg::accept() {
  DWORD* const codes[6] = {&m_values.file,  &m_values.fileCleanFail, &m_values.first,
                           &m_values.second, &m_values.third,        &m_values.fourth};
  for (int i = 0; i < 6; ++i) *codes[i] = actionCodeOfIndex(m_combos[i]->currentIndex());
  m_values.enabled = m_switch->isChecked() ? 1 : 0;
  QDialog::accept();
}

}  // namespace vg::console
