// The refresh frequency dialog.
#include "console/tree/refresh_frequency_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

#include "console/messages/help_topic.h"
#include "console/messages/user_prompts.h"

namespace vg::console {
namespace {

// Builds a one-field dialog that edits a period in minutes; minutes() changes only when OK finds
// an acceptable number, so after a Cancel it still returns the earlier value.
constexpr int kMinutesEdit = 1153;
constexpr int kMinutesSpin = 1060;
constexpr int kHelpRefresh = 80;
constexpr int kMinimum = 1;
constexpr int kMaximum = 10000;

}  // namespace

CVGRefreshTreeDlg::CVGRefreshTreeDlg(int minutes, QWidget* parent)
    : QDialog(parent), m_minutes(minutes) {
  setObjectName(QStringLiteral("11178"));
  setWindowTitle(tr("Set Console Refresh Frequency"));
  auto* layout = new QVBoxLayout(this);
  auto* row = new QHBoxLayout();
  row->addWidget(new QLabel(tr("Refresh the server tree every"), this));
  m_number = makeNumberEdit(this, kMinutesEdit, kMinutesSpin, kMinimum, kMaximum, {});
  row->addWidget(m_number.edit);
  row->addWidget(m_number.spin);
  row->addWidget(new QLabel(tr("minute(s)"), this));
  layout->addLayout(row);
  showNumber(m_number, static_cast<DWORD>(minutes));
  addOkCancelHelpButtons(*this, *layout, kHelpRefresh);
}

void CVGRefreshTreeDlg::accept() {
  // Zero stands for a refused entry, which works only because kMinimum is 1: with a minimum of 0,
  // a valid 0 would keep the dialog open. On refusal m_minutes stays as it was.
  const DWORD value = numberOrRefuse(m_number);
  if (value == 0) {
    m_number.edit->setFocus();
    return;
  }
  m_minutes = static_cast<int>(value);
  QDialog::accept();
}

}  // namespace vg::console
