// The wait window.
#include "console/messages/wait_dialog.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QStyle>

#include "console/bus/ui_wait.h"
#include "console/resources/resource_strings.h"

namespace vg::console {

// Shows a small modeless window while the caller is busy. ShowWaitDialog creates, places and
// paints it at once, and the caller passes the pointer to CloseWaitDialog when the work is done.
// Off the application's thread no window is made and null is returned, which CloseWaitDialog
// accepts.
WaitDialog::WaitDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("11198"));
  setWindowTitle(resString(kStrAppTitle));
  setModal(false);
  auto* layout = new QHBoxLayout(this);
  auto* picture = new QLabel(this);
  picture->setObjectName(QStringLiteral("188"));
  picture->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
  m_text = new QLabel(tr("\nPlease wait..."), this);
  m_text->setObjectName(QStringLiteral("1216"));
  m_text->setAlignment(Qt::AlignCenter);
  m_text->setMinimumWidth(220);
  layout->addWidget(picture);
  layout->addWidget(m_text, 1);
}

void WaitDialog::setText(const QString& text) {
  m_text->setText(text);
}

WaitDialog* ShowWaitDialog(const QString* text) {
  if (!onApplicationThread()) return nullptr;
  QWidget* owner = QApplication::activeWindow();
  auto* window = new WaitDialog(owner);
  // CloseWaitDialog deletes the window, so closing it must not delete it as well.
  window->setAttribute(Qt::WA_DeleteOnClose, false);
  if (text) window->setText(*text);
  // Sizes the window first, because the centring below uses its rectangle.
  window->adjustSize();
  if (owner) window->move(owner->geometry().center() - window->rect().center());
  window->show();
  // Paints immediately, without waiting for an event loop that the coming work may hold up.
  window->repaint();
  if (owner) owner->repaint();
  return window;
}

void CloseWaitDialog(WaitDialog* window) {
  if (!window) return;
  window->hide();
  delete window;
}

}  // namespace vg::console
