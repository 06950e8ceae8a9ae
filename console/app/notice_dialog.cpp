// The notice box.
#include "console/app/notice_dialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <mutex>

#include "console/messages/user_prompts.h"
#include "console/resources/resource_strings.h"
#include "console/state/profile.h"

namespace vg::console {
namespace {

// Shows a message box the user can silence, and remembers that choice in the profile.
// ShowNoticeOnce reads the stored flag first, then hands the text to whatever runner
// setNoticeRunner installed, and stores 0 only after an OK with the box ticked. The runner is
// shared by all callers, so it is read and replaced under the mutex.
std::mutex g_mutex;
NoticeRunner g_runner;

}  // namespace

NoticeDialog::NoticeDialog(const QString& text, bool showCheckBox, bool showCancel, QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("11176"));
  setWindowTitle(tr("Notice"));
  auto* layout = new QVBoxLayout(this);
  auto* shown = new QPlainTextEdit(text, this);
  shown->setObjectName(QStringLiteral("1223"));
  shown->setReadOnly(true);
  layout->addWidget(shown);
  m_dontShow = new QCheckBox(tr("Don't show this message again."), this);
  m_dontShow->setObjectName(QStringLiteral("1217"));
  // Hidden, the box stays unticked unless code sets it, so dontShowAgain can be called in either
  // case.
  m_dontShow->setVisible(showCheckBox);
  layout->addWidget(m_dontShow);

  auto* row = new QHBoxLayout();
  row->addStretch(1);
  auto* ok = new QPushButton(tr("OK"), this);
  ok->setObjectName(QString::number(IDOK));
  ok->setDefault(true);
  // Created even when it is not wanted; outside the layout it has to be hidden, or it would appear
  // unplaced with the dialog.
  auto* cancel = new QPushButton(tr("Cancel"), this);
  cancel->setObjectName(QString::number(IDCANCEL));
  row->addWidget(ok);
  // OK sits where Cancel would be when Cancel is not shown: the rightmost place.
  if (showCheckBox && showCancel)
    row->addWidget(cancel);
  else
    cancel->hide();
  layout->addLayout(row);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  resize(420, 240);
}

bool NoticeDialog::dontShowAgain() const {
  return m_dontShow->isChecked();
}

void setNoticeRunner(NoticeRunner runner) {
  std::lock_guard lock(g_mutex);
  g_runner = std::move(runner);
}

int ShowNoticeOnce(std::string_view section, std::string_view key, UINT stringId, bool showCancel) {
  // Only a stored 0 silences the notice; an absent key reads -1 and still shows it.
  if (getProfileInt(section, key, -1) == 0) return 1;
  NoticeRunner runner;
  {
    // Copied under the lock and called after its release, so a box that stays open does not block
    // setNoticeRunner.
    std::lock_guard lock(g_mutex);
    runner = g_runner;
  }
  if (!runner) return 0;
  const NoticeAnswer answer = runner(resString(stringId), showCancel);
  // A tick counts only together with OK; after Cancel the notice comes again next time.
  if (answer.button != IDOK) return 0;
  if (answer.dontShowAgain) (void)writeProfileInt(section, key, 0);
  return 1;
}

}  // namespace vg::console
