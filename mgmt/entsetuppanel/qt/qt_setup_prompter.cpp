// The setup's Qt prompter.
#include "mgmt/entsetuppanel/qt/qt_setup_prompter.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

#include "mgmt/entsetuppanel/qt/setup_page_dialog.h"

namespace vg::mgmt::entsetup {

// Shows a setup's message boxes, pages and file choices as Qt windows and turns the user's answers
// into the codes and texts that the platform interface expects. messageBox(), runPage() and
// choosePath() block until the user has answered, and nothing is kept between calls. A page is
// handed to a SetupPageDialog, whose result is passed on unchanged. The progress calls show
// nothing.
int QtSetupPrompter::messageBox(const void*, std::string_view text, std::string_view caption,
                                platform::PromptIcon icon, platform::PromptButtons buttons) {
  QMessageBox box;
  box.setObjectName(QStringLiteral("MessageBox"));
  box.setWindowTitle(QString::fromUtf8(caption.data(), static_cast<int>(caption.size())));
  box.setText(QString::fromUtf8(text.data(), static_cast<int>(text.size())));
  box.setIcon(icon == platform::PromptIcon::Error         ? QMessageBox::Critical
              : icon == platform::PromptIcon::Warning     ? QMessageBox::Warning
              : icon == platform::PromptIcon::Information ? QMessageBox::Information
              : icon == platform::PromptIcon::Question    ? QMessageBox::Question
                                                          : QMessageBox::NoIcon);
  if (buttons == platform::PromptButtons::YesNo) {
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    // Anything but Yes counts as No, including closing the box with Escape.
    return box.exec() == QMessageBox::Yes ? platform::kPromptYes : platform::kPromptNo;
  }
  box.setStandardButtons(QMessageBox::Ok);
  (void)box.exec();
  return platform::kPromptOk;
}

void QtSetupPrompter::showProgress(int, std::string_view) {}

void QtSetupPrompter::closeProgress() {}

void QtSetupPrompter::dispatchMessages() {
  QCoreApplication::processEvents();
}

int QtSetupPrompter::runPage(platform::SetupPage& page) {
  // Qt cannot create a widget without an application object. The -1 returned here is also what
  // pageResult() gives for a page that has not ended.
  if (QCoreApplication::instance() == nullptr) return -1;
  SetupPageDialog dialog(page);
  (void)dialog.exec();
  return dialog.pageResult();
}

std::string QtSetupPrompter::choosePath(std::string_view title, std::string_view filter,
                                        bool folder) {
  const QString caption = QString::fromUtf8(title.data(), static_cast<int>(title.size()));
  // A cancelled choice gives an empty string, here and for a file; the pages take that as "keep
  // the old path".
  if (folder) return QFileDialog::getExistingDirectory(nullptr, caption).toStdString();
  // "All Files (*.*)|*.*": the shown name before the bar.
  QString shown = QString::fromUtf8(filter.data(), static_cast<int>(filter.size()))
                      .section(QLatin1Char('|'), 0, 0);
  return QFileDialog::getOpenFileName(nullptr, caption, {}, shown).toStdString();
}

}  // namespace vg::mgmt::entsetup
