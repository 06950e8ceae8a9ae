// The alert template dialog.
#include "console/alerts/alert_message_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/alerts/alert_settings.h"
#include "console/messages/help_topic.h"
#include "console/resources/resource_strings.h"
#include "console/settings/controls.h"

namespace vg::console {

// Lets the user edit one alert template and allows OK only while there is text. The category bit
// picks both the legend shown under the editor and the help topic. Nothing is stored here: the
// caller reads text() after the dialog was accepted.
CVGAlertMessage::CVGAlertMessage(DWORD bit, const QString& text, QWidget* parent)
    : QDialog(parent), m_bit(bit) {
  setObjectName(QStringLiteral("11167"));
  setWindowTitle(tr("Configure Alert Message"));
  auto* layout = new QVBoxLayout(this);
  m_text = new QPlainTextEdit(this);
  m_text->setObjectName(QStringLiteral("1211"));
  m_text->setPlainText(text);
  layout->addWidget(m_text);
  // The doubled backslash shows the user the two characters to type, not a line break.
  layout->addWidget(new QLabel(tr("\\n : To start a new line"), this));
  // A category without a legend still gets the label, only empty.
  const UINT legend = legendOfTemplate(bit);
  QLabel* legendLabel = makeLabel(this, 1231, legend != 0 ? resString(legend) : QString());
  layout->addWidget(legendLabel);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  m_ok = makeButton(this, 1, tr("&OK"));
  m_ok->setDefault(true);
  QPushButton* cancel = makeButton(this, 2, tr("&Cancel"));
  QPushButton* help = makeButton(this, 1201, tr("&Help"));
  buttons->addWidget(m_ok);
  buttons->addWidget(cancel);
  buttons->addWidget(help);
  layout->addLayout(buttons);
  connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(help, &QPushButton::clicked, this,
          [this] { ShowHelpTopic(this, helpOfTemplate(m_bit)); });
  connect(m_text, &QPlainTextEdit::textChanged, this,
          [this] { m_ok->setEnabled(!m_text->toPlainText().isEmpty()); });
  // The text was set before the handler was connected, so the button's first state has to be set
  // here.
  m_ok->setEnabled(!text.isEmpty());
}

// The editor itself sets no limit; text beyond kTemplateChars is cut only here, when it is read.
QString CVGAlertMessage::text() const {
  return m_text->toPlainText().left(kTemplateChars);
}

}  // namespace vg::console
