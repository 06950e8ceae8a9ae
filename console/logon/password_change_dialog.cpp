// The password change dialog's widgets.
#include "console/logon/password_change_dialog.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/logon/dialog_layout.h"
#include "console/logon/password_change_presenter.h"
#include "console/messages/user_prompts.h"

namespace vg::console {

// Builds the password change form and hands its three texts to the presenter, which does the
// checking, the sending and the message boxes. The OK button closes the dialog when accept()
// returns IDOK; any other result leaves the window open for another try. The presenter is held by
// reference, so it must outlive the dialog.
PasswordChangeDialog::PasswordChangeDialog(PasswordChangePresenter& presenter, QWidget* parent)
    : QDialog(parent), m_presenter(presenter) {
  setObjectName(QStringLiteral("11183"));
  setWindowTitle(tr("Change Information Server Password"));
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout();
  auto* name = new QLabel(presenter.serverName(), this);
  name->setObjectName(QStringLiteral("1250"));
  form->addRow(tr("Information Server:"), name);
  m_original = addField(form, this, tr("&Original password:"), 1005, 0, true);
  m_password = addField(form, this, tr("&New password:"), 1007, 0, true);
  m_confirmation = addField(form, this, tr("&Confirm new password:"), 1008, 0, true);
  layout->addLayout(form);
  QPushButton* ok = addButtonRow(layout, this);
  connect(ok, &QPushButton::clicked, this, [this] {
    if (m_presenter.accept(m_original->text(), m_password->text(), m_confirmation->text()) == IDOK)
      accept();
  });
  // The presenter emits this from inside accept(), so the field is emptied before the OK handler
  // above sees kStayOpen. The new password and its confirmation stay as typed.
  connect(&m_presenter, &PasswordChangePresenter::originalRejected, this, [this] {
    m_original->clear();
    m_original->setFocus();
  });
}

}  // namespace vg::console
