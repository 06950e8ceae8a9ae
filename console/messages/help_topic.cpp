// The help call.
#include "console/messages/help_topic.h"

#include <QDesktopServices>
#include <QUrl>

#include <mutex>

namespace vg::console {
namespace {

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

QString helpFile() {
  std::lock_guard lock(g_mutex);
  return g_file;
}

void ShowHelpTopic(QWidget* /*owner*/, int context) {
  const QString file = helpFile();
  if (!file.isEmpty()) openHelpFile(file, context);
}

void openHelpFile(const QString& file, int context) {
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

}  // namespace vg::console
