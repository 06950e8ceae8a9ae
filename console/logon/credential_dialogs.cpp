// The credential dialogs' widgets.
#include "console/logon/credential_dialogs.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/logon/dialog_layout.h"
#include "console/messages/user_prompts.h"
#include "console/resources/resource_strings.h"

namespace vg::console {
namespace {

// Builds two credential prompts from the shared field and button-row helpers, each showing its
// target as plain text above a user name and a password. The constructors do all the wiring, and
// the accessors read straight from the edit widgets, so the typed text can be fetched after the
// dialog has closed for as long as the dialog object exists. The two differ in what OK does: one
// is connected directly to accept(), the other goes through a check first.
constexpr int kHelpNetworkPassword = 61;
constexpr int kHelpAdminPassword = 209;

QLabel* shownText(QFormLayout* form, QWidget* parent, const QString& label, const QString& text) {
  auto* shown = new QLabel(text, parent);
  shown->setObjectName(QStringLiteral("1180"));
  form->addRow(label, shown);
  return shown;
}

}  // namespace

NetworkPasswordDialog::NetworkPasswordDialog(const QString& path, QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("11165"));
  setWindowTitle(tr("Enter Network Password"));
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout();
  shownText(form, this, tr("Network path:"), path);
  m_user = addField(form, this, tr("&Connected as:"), 1007);
  // The 0 sets no length limit of its own and true masks the typed characters.
  m_password = addField(form, this, tr("&Password:"), 1005, 0, true);
  layout->addLayout(form);
  QPushButton* ok = addButtonRow(layout, this, kHelpNetworkPassword);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

QString NetworkPasswordDialog::userName() const {
  return m_user->text();
}
QString NetworkPasswordDialog::password() const {
  return m_password->text();
}

AdminPasswordDialog::AdminPasswordDialog(const QString& server, UserPrompts& prompts,
                                         QWidget* parent)
    : QDialog(parent), m_prompts(prompts) {
  setObjectName(QStringLiteral("11196"));
  setWindowTitle(tr("Enter Administrator Password"));
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout();
  shownText(form, this, tr("Server:"), server);
  m_user = addField(form, this, tr("&User name:"), 1007);
  // With the name filled in beforehand, the check on OK fails only after the user has cleared the
  // field.
  m_user->setText(QStringLiteral("Administrator"));
  m_password = addField(form, this, tr("&Password:"), 1005, 0, true);
  layout->addLayout(form);
  QPushButton* ok = addButtonRow(layout, this, kHelpAdminPassword);
  connect(ok, &QPushButton::clicked, this, [this] {
    // Returning before accept() keeps the dialog open with the typed password intact, so only the
    // name has to be entered again.
    if (m_user->text().isEmpty()) {
      (void)m_prompts.messageBox(resString(kStrFillAllFields), {}, BoxIcon::Warning,
                                 BoxButtons::Ok);
      return;
    }
    accept();
  });
}

QString AdminPasswordDialog::userName() const {
  return m_user->text();
}
QString AdminPasswordDialog::password() const {
  return m_password->text();
}

}  // namespace vg::console
