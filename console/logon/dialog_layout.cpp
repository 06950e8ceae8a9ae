// Dialog building helpers.
#include "console/logon/dialog_layout.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QDialog>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>

#include "console/messages/help_topic.h"
#include "console/messages/user_prompts.h"

namespace vg::console {

// Creates the labelled edits and the button row that dialogs share, naming each widget by its
// numeric control id so that it can be found by that id. The widgets are children of the dialog
// passed in, which deletes them, so callers may keep plain pointers. A maxLength of 0 leaves
// QLineEdit's own limit in place.
QLineEdit* addField(QFormLayout* form, QWidget* parent, const QString& label, int id, int maxLength,
                    bool hidden) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::number(id));
  if (maxLength > 0) edit->setMaxLength(maxLength);
  if (hidden) edit->setEchoMode(QLineEdit::Password);
  form->addRow(label, edit);
  return edit;
}

QPushButton* addButtonRow(QBoxLayout* layout, QDialog* dialog, int helpContext) {
  auto* row = new QHBoxLayout();
  row->addStretch(1);
  auto* ok = new QPushButton(QCoreApplication::translate("DialogButtons", "OK"), dialog);
  ok->setObjectName(QString::number(IDOK));
  // Enter in a field presses OK, so it runs whatever the caller connects to the returned button.
  ok->setDefault(true);
  auto* cancel = new QPushButton(QCoreApplication::translate("DialogButtons", "Cancel"), dialog);
  cancel->setObjectName(QString::number(IDCANCEL));
  row->addWidget(ok);
  row->addWidget(cancel);
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  // Topic 0 still gets a Help button; only a negative value leaves it out.
  if (helpContext >= 0) {
    auto* help = new QPushButton(QCoreApplication::translate("DialogButtons", "&Help"), dialog);
    help->setObjectName(QString::number(IDHELP));
    row->addWidget(help);
    QObject::connect(help, &QPushButton::clicked, dialog,
                     [dialog, helpContext] { ShowHelpTopic(dialog, helpContext); });
  }
  layout->addLayout(row);
  return ok;
}

}  // namespace vg::console
