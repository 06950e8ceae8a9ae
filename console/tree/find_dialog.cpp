// The find dialog.
#include "console/tree/find_dialog.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include "console/messages/help_topic.h"
#include "console/messages/user_prompts.h"
#include "console/resources/resource_strings.h"

namespace vg::console {
namespace {

// Asks for one name in a single edit field. accept() refuses an empty field and otherwise closes
// the dialog, after which the caller reads the text through name().
constexpr int kNameEdit = 1200;
constexpr int kNameChars = 50;
constexpr int kHelpFind = 76;

}  // namespace

CVGFindDlg::CVGFindDlg(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("11170"));
  setWindowTitle(tr("Find"));
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout();
  m_name = new QLineEdit(this);
  m_name->setObjectName(QString::number(kNameEdit));
  m_name->setMaxLength(kNameChars);
  form->addRow(tr("&Name:"), m_name);
  layout->addLayout(form);
  addOkCancelHelpButtons(*this, *layout, kHelpFind);
}

QString CVGFindDlg::name() const {
  return m_name->text();
}

// Nothing is trimmed, so blanks alone count as a name here and reach the caller unchanged.
void CVGFindDlg::accept() {
  if (m_name->text().isEmpty()) {
    (void)UserPrompts::current().messageBox(resString(kStrFillAllFields), {}, BoxIcon::Warning,
                                            BoxButtons::Ok);
    // Runs after the message box has closed, so the user can type at once.
    m_name->setFocus();
    return;
  }
  QDialog::accept();
}

}  // namespace vg::console
