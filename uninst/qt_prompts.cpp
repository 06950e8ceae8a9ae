// Message boxes through Qt.
#include "uninst/qt_prompts.h"

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QThread>

namespace vg::uninst {
namespace {

// Shows boxes and password questions on the application's thread and hands the answer to whichever
// thread asked. A request without an application object gets a default answer. On the
// application's own thread the box runs directly; from another thread it is posted and the caller
// blocks until it closes, so the application's thread must be processing events and must not be
// waiting for the caller.
QMessageBox::Icon qtIcon(BoxIcon icon) {
  switch (icon) {
    case BoxIcon::Error:
      return QMessageBox::Critical;
    case BoxIcon::Warning:
      return QMessageBox::Warning;
    case BoxIcon::Information:
      return QMessageBox::Information;
    case BoxIcon::Question:
      return QMessageBox::Question;
    case BoxIcon::None:
      break;
  }
  return QMessageBox::NoIcon;
}

int showBox(QWidget* owner, const std::string& text, const std::string& caption, BoxIcon icon,
            BoxButtons buttons) {
  // Starts without buttons, so the box has just those added below, each with its own object name.
  QMessageBox box(qtIcon(icon), QString::fromStdString(caption), QString::fromStdString(text),
                  QMessageBox::NoButton, owner);
  box.setObjectName(QStringLiteral("MessageBox"));
  if (buttons == BoxButtons::YesNo) {
    box.addButton(QMessageBox::Yes)->setObjectName(QStringLiteral("6"));
    // Esc counts as No here: Qt takes the only button with the No role as the escape button.
    box.addButton(QMessageBox::No)->setObjectName(QStringLiteral("7"));
  } else {
    box.addButton(QMessageBox::Ok)->setObjectName(QStringLiteral("1"));
  }
  const int pressed = box.exec();
  if (pressed == QMessageBox::Yes) return kAnswerYes;
  if (pressed == QMessageBox::No) return kAnswerNo;
  return kAnswerOk;
}

}  // namespace

int QtPrompts::messageBox(const std::string& text, const std::string& caption, BoxIcon icon,
                          BoxButtons buttons) {
  auto* application = QCoreApplication::instance();
  // With nobody to ask, a question is answered with No, so that nothing is agreed to on the user's
  // behalf.
  if (application == nullptr) return buttons == BoxButtons::YesNo ? kAnswerNo : kAnswerOk;
  // A blocking queued call to the current thread would deadlock, hence the direct call.
  if (QThread::currentThread() == application->thread())
    return showBox(m_owner, text, caption, icon, buttons);
  int answer = kAnswerOk;
  QWidget* owner = m_owner;
  // Capturing locals by reference works because the call returns only after the box has closed.
  QMetaObject::invokeMethod(
      application, [&] { answer = showBox(owner, text, caption, icon, buttons); },
      Qt::BlockingQueuedConnection);
  return answer;
}

std::optional<std::string> QtPrompts::askPassword(const std::string& text,
                                                  const std::string& caption) {
  auto* application = QCoreApplication::instance();
  if (application == nullptr) return std::nullopt;
  std::optional<std::string> answer;
  QWidget* owner = m_owner;
  auto ask = [&] {
    QInputDialog dialog(owner);
    dialog.setObjectName(QStringLiteral("PasswordBox"));
    dialog.setWindowTitle(QString::fromStdString(caption));
    dialog.setLabelText(QString::fromStdString(text));
    dialog.setTextEchoMode(QLineEdit::Password);
    // Cancel and an empty entry both leave the answer unset, so a password that is returned is
    // never empty.
    if (dialog.exec() == QDialog::Accepted && !dialog.textValue().isEmpty())
      answer = dialog.textValue().toStdString();
  };
  if (QThread::currentThread() == application->thread()) {
    ask();
  } else {
    QMetaObject::invokeMethod(application, ask, Qt::BlockingQueuedConnection);
  }
  return answer;
}

void QtPrompts::beep() {
  QApplication::beep();
}

}  // namespace vg::uninst
