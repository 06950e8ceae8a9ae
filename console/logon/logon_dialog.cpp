// The logon dialog's widgets.
#include "console/logon/logon_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/app/console_icons.h"
#include "console/logon/logon_presenter.h"
#include "console/messages/user_prompts.h"
#include "console/resources/resource_strings.h"

namespace vg::console {

// Shows the server's name, a request text and a password field under a painted banner, and leaves
// every logon decision to the presenter. OK passes the typed text to the presenter's accept(), and
// the returned code closes the dialog or keeps it open. A refused password comes back separately,
// as a signal that empties the field. The presenter is held by reference and has to outlive the
// dialog.
LogonDialog::LogonDialog(LogonPresenter& presenter, QWidget* parent)
    : QDialog(parent), m_presenter(presenter) {
  setObjectName(QStringLiteral("106"));
  setWindowTitle(resString(kStrAppTitle));
  setWindowIcon(consoleIcon(16));

  auto* name = new QLabel(presenter.serverName(), this);
  name->setObjectName(QStringLiteral("1250"));
  QFont bold = name->font();
  bold.setBold(true);
  bold.setPointSizeF(bold.pointSizeF() * 1.3);
  name->setFont(bold);
  QPalette colours = name->palette();
  colours.setColor(QPalette::WindowText, QColor(0x00, 0x33, 0x99));
  name->setPalette(colours);

  auto* request = new QLabel(resString(3110), this);
  request->setObjectName(QStringLiteral("1006"));
  request->setWordWrap(true);

  auto* label = new QLabel(tr("&Password:"), this);
  m_password = new QLineEdit(this);
  m_password->setObjectName(QStringLiteral("1005"));
  m_password->setEchoMode(QLineEdit::Password);
  m_password->setMaxLength(120);
  // The buddy makes the label's Alt+P shortcut move the focus to the field.
  label->setBuddy(m_password);

  m_ok = new QPushButton(tr("OK"), this);
  m_ok->setObjectName(QString::number(IDOK));
  m_ok->setDefault(true);
  auto* cancel = new QPushButton(tr("Cancel"), this);
  cancel->setObjectName(QString::number(IDCANCEL));

  auto* field = new QHBoxLayout();
  field->addWidget(label);
  field->addWidget(m_password, 1);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  buttons->addWidget(m_ok);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  // The banner strip at the top is painted, not laid out.
  layout->setContentsMargins(18, 64, 18, 14);
  layout->addWidget(name);
  layout->addWidget(request);
  layout->addSpacing(6);
  layout->addLayout(field);
  layout->addSpacing(6);
  layout->addLayout(buttons);
  setMinimumWidth(420);

  connect(m_ok, &QPushButton::clicked, this, &LogonDialog::onOk);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // The presenter emits this from inside accept(), so the field is already empty when onOk()
  // enables the button again. Passing this as the context ends the connection with the dialog, as
  // the presenter may live longer.
  connect(&m_presenter, &LogonPresenter::passwordRejected, this, [this] {
    m_password->clear();
    m_password->setFocus();
  });
  m_password->setFocus();
}

void LogonDialog::onOk() {
  // The presenter keeps the UI running while it registers, so clicks still arrive during the call
  // below. The disabled button keeps a second OK from starting another registration inside the
  // first.
  m_ok->setEnabled(false);
  const int answer = m_presenter.accept(m_password->text());
  m_ok->setEnabled(true);
  // kStayOpen matches neither branch, which leaves the dialog open for another try.
  if (answer == IDOK)
    accept();
  else if (answer == IDCANCEL)
    reject();
}

void LogonDialog::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  // The banner is 52 pixels high and the layout's top margin is 64, so the widgets start 12 pixels
  // below it.
  const QRect banner(0, 0, width(), 52);
  QLinearGradient gradient(banner.topLeft(), banner.topRight());
  gradient.setColorAt(0.0, QColor(0x0B, 0x3D, 0x91));
  gradient.setColorAt(1.0, QColor(0x4F, 0x9D, 0xDE));
  painter.fillRect(banner, gradient);
  painter.drawPixmap(14, 10, consoleIcon(32).pixmap(32, 32));
  painter.setPen(Qt::white);
  QFont font = this->font();
  font.setBold(true);
  font.setPointSizeF(font.pointSizeF() * 1.2);
  painter.setFont(font);
  // The icon covers x 14 to 46, so text starting at 56 leaves a gap of 10 pixels.
  painter.drawText(banner.adjusted(56, 0, -12, 0), Qt::AlignVCenter | Qt::AlignLeft,
                   tr("Management Console"));
  QDialog::paintEvent(event);
}

}  // namespace vg::console
