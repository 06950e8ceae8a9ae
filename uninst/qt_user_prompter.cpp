// The uninstaller's prompter for loaded libraries, through Qt.
#include "uninst/qt_user_prompter.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMetaObject>
#include <QThread>

namespace vg::uninst {

namespace {

// Runs `work` on the user-interface thread and waits for it.
template <typename Work>
void onUserInterfaceThread(Work work) {
  // Without an application the work is dropped, so a caller cannot count on it having run.
  // Otherwise it has finished on return, which lets callers capture locals by reference.
  auto* application = QCoreApplication::instance();
  if (application == nullptr) return;
  if (QThread::currentThread() == application->thread()) {
    work();
    return;
  }
  QMetaObject::invokeMethod(application, work, Qt::BlockingQueuedConnection);
}

}  // namespace

// The window has to be deleted on the user-interface thread, so this goes through closeProgress
// and needs the application to be still there.
QtUserPrompter::~QtUserPrompter() { closeProgress(); }

int QtUserPrompter::messageBox(const void*, std::string_view text, std::string_view caption,
                               platform::PromptIcon icon, platform::PromptButtons buttons) {
  // The library's owner handle is ignored, and m_boxes is given no owner in this class, so these
  // boxes have none.
  return m_boxes.messageBox(std::string(text), std::string(caption), icon, buttons);
}

void QtUserPrompter::showProgress(int dialogId, std::string_view text) {
  const QString shown = QString::fromUtf8(text.data(), static_cast<int>(text.size()));
  onUserInterfaceThread([&] {
    // Built on the first call and reused: later calls change only the text, and the first dialogId
    // stays the object name until closeProgress.
    if (m_progress == nullptr) {
      m_progress = new QDialog(nullptr, Qt::Dialog | Qt::WindowTitleHint);
      m_progress->setObjectName(QString::number(dialogId));
      m_progress->setWindowTitle(QString());
      m_progress->setFont(QFont(QStringLiteral("Arial"), 9));
      // 287 x 38 dialog units at this font: about 431 x 62 pixels.
      m_progress->setFixedSize(431, 62);
      auto* label = new QLabel(QStringLiteral("Message here."), m_progress);
      label->setObjectName(QStringLiteral("1001"));
      label->setAlignment(Qt::AlignCenter);
      label->setWordWrap(true);
      label->setGeometry(9, 10, 420, 41);
    }
    // Finds the label by the object name set above; the two names must stay equal, or findChild
    // returns null.
    m_progress->findChild<QLabel*>(QStringLiteral("1001"))->setText(shown);
    m_progress->show();
    // Lets the window paint now, since the caller may keep this thread busy afterwards.
    QCoreApplication::processEvents();
  });
}

void QtUserPrompter::closeProgress() {
  onUserInterfaceThread([&] {
    delete m_progress;
    // The null pointer makes the next showProgress build a new window and a second close harmless.
    m_progress = nullptr;
  });
}

void QtUserPrompter::dispatchMessages() {
  onUserInterfaceThread([] { QCoreApplication::processEvents(); });
}

int QtUserPrompter::runPage(platform::SetupPage&) { return -1; }

}  // namespace vg::uninst
