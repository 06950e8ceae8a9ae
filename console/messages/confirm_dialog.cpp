// The confirmation box.
#include "console/messages/confirm_dialog.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "console/messages/user_prompts.h"

namespace vg::console {
namespace {

// Asks a question with four answers and returns the pressed button's id as the dialog result. The
// constructor builds the labels and buttons, naming each by its control number, and the message
// label is later found again by that name. The caller sets m_strMessage after construction; it is
// copied to the label when the dialog is run or shown. Buttons, Enter and Esc all end in done()
// with one of the four ids.
constexpr int kMessageText = 1216;
constexpr int kBitmap = 183;

}  // namespace

CComfirmActDlg::CComfirmActDlg(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("11185"));
  setWindowTitle(tr("Confirmation"));
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout();
  auto* bitmap = new QLabel(this);
  bitmap->setObjectName(QString::number(kBitmap));
  bitmap->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(32, 32));
  auto* text = new QLabel(this);
  text->setObjectName(QString::number(kMessageText));
  text->setWordWrap(true);
  text->setMinimumWidth(280);
  top->addWidget(bitmap, 0, Qt::AlignTop);
  top->addWidget(text, 1);
  layout->addLayout(top);
  auto* row = new QHBoxLayout();
  row->addStretch(1);
  const struct {
    int id;
    const char* label;
  } buttons[] = {{IDYES, QT_TR_NOOP("&Yes")},
                 {IDOK, QT_TR_NOOP("Yes to &All")},
                 {IDNO, QT_TR_NOOP("&No")},
                 {IDCANCEL, QT_TR_NOOP("&Cancel")}};
  for (const auto& each : buttons) {
    auto* button = new QPushButton(tr(each.label), this);
    button->setObjectName(QString::number(each.id));
    // No default button: Enter is answered by keyPressEvent.
    button->setAutoDefault(false);
    button->setDefault(false);
    row->addWidget(button);
    // Copied because the lambda runs long after the loop and its local array are gone.
    const int id = each.id;
    connect(button, &QPushButton::clicked, this, [this, id] { done(id); });
  }
  layout->addLayout(row);
}

// Covers a dialog opened with show() or open(), which does not pass through exec().
void CComfirmActDlg::showEvent(QShowEvent* event) {
  if (auto* text = findChild<QLabel*>(QString::number(kMessageText))) text->setText(m_strMessage);
  QDialog::showEvent(event);
}

int CComfirmActDlg::exec() {
  if (auto* text = findChild<QLabel*>(QString::number(kMessageText))) text->setText(m_strMessage);
  return QDialog::exec();
}

// QDialog's own reject would give 0, which is none of the four answers.
void CComfirmActDlg::reject() {
  done(IDCANCEL);
}

void CComfirmActDlg::keyPressEvent(QKeyEvent* event) {
  // Enter on the numeric keypad arrives with KeypadModifier, so both cases count as plain Enter;
  // with Ctrl, Shift or Alt the key goes to QDialog.
  if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
      done(IDOK);
      return;
    }
  }
  QDialog::keyPressEvent(event);
}

}  // namespace vg::console
