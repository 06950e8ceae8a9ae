// The help call.
#include "console/messages/help_topic.h"

#include <QBoxLayout>
#include <QDesktopServices>
#include <QDialog>
#include <QPushButton>
#include <QUrl>

#include <mutex>

#include "console/messages/user_prompts.h"

namespace vg::console {
namespace {

// Opens help topics through a replaceable opener, or through the desktop when none is set. The
// file name and the opener are shared by the whole process and read or written only under this
// mutex. ShowHelpTopic takes the stored file and passes it to openHelpFile, which other callers
// can use with a file of their own.
std::mutex g_mutex;
QString g_file;
HelpOpener g_opener;

void openWithDesktop(const QString& file, int context) {
  QUrl url = QUrl::fromLocalFile(file);
  url.setFragment(QStringLiteral("context-%1").arg(context));
  (void)QDesktopServices::openUrl(url);
}

}  // namespace

void setHelpOpener(HelpOpener opener) {
  std::lock_guard lock(g_mutex);
  g_opener = std::move(opener);
}

void setHelpFile(const QString& file) {
  std::lock_guard lock(g_mutex);
  g_file = file;
}

// Returns a copy made under the lock, so a later setHelpFile does not affect it.
QString helpFile() {
  std::lock_guard lock(g_mutex);
  return g_file;
}

void ShowHelpTopic(QWidget* /*owner*/, int context) {
  const QString file = helpFile();
  if (!file.isEmpty()) openHelpFile(file, context);
}

void openHelpFile(const QString& file, int context) {
  // The opener is copied and then called with the lock released. The mutex is not recursive, so an
  // opener that called setHelpFile or helpFile would otherwise deadlock.
  HelpOpener opener;
  {
    std::lock_guard lock(g_mutex);
    opener = g_opener;
  }
  if (opener)
    opener(file, context);
  else
    openWithDesktop(file, context);
}

void addOkCancelHelpButtons(QDialog& dialog, QBoxLayout& layout, int helpContext) {
  constexpr int kHelpButton = 1053;
  auto* row = new QHBoxLayout();
  row->addStretch(1);
  auto* ok = new QPushButton(QObject::tr("OK"), &dialog);
  ok->setObjectName(QString::number(IDOK));
  ok->setDefault(true);
  auto* cancel = new QPushButton(QObject::tr("Cancel"), &dialog);
  cancel->setObjectName(QString::number(IDCANCEL));
  auto* help = new QPushButton(QObject::tr("&Help"), &dialog);
  help->setObjectName(QString::number(kHelpButton));
  row->addWidget(ok);
  row->addWidget(cancel);
  row->addWidget(help);
  layout.addLayout(row);
  // The dialog is the receiver of all three connections, so they end with it and the Help lambda's
  // reference to it cannot outlive it.
  QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
  QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
  QObject::connect(help, &QPushButton::clicked, &dialog,
                   [&dialog, helpContext] { ShowHelpTopic(&dialog, helpContext); });
}

}  // namespace vg::console
