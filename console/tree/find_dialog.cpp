// The find dialog.
#include "console/tree/find_dialog.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/messages/help_topic.h"
#include "console/messages/user_prompts.h"
#include "console/resources/resource_strings.h"

namespace vg::console {
namespace {

constexpr int kNameEdit = 1200;
constexpr int kNameChars = 50;
constexpr int kHelpButton = 1053;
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
  auto* row = new QHBoxLayout();
  row->addStretch(1);
  auto* ok = new QPushButton(tr("OK"), this);
  ok->setObjectName(QString::number(IDOK));
  ok->setDefault(true);
  auto* cancel = new QPushButton(tr("Cancel"), this);
  cancel->setObjectName(QString::number(IDCANCEL));
  auto* help = new QPushButton(tr("&Help"), this);
  help->setObjectName(QString::number(kHelpButton));
  row->addWidget(ok);
  row->addWidget(cancel);
  row->addWidget(help);
  layout->addLayout(row);
  connect(ok, &QPushButton::clicked, this, &CVGFindDlg::accept);
  connect(cancel, &QPushButton::clicked, this, &CVGFindDlg::reject);
  connect(help, &QPushButton::clicked, this, [this] { ShowHelpTopic(this, kHelpFind); });
}

QString CVGFindDlg::name() const {
  return m_name->text();
}

void CVGFindDlg::accept() {
  if (m_name->text().isEmpty()) {
    (void)UserPrompts::current().messageBox(resString(kStrFillAllFields), {}, BoxIcon::Warning,
                                            BoxButtons::Ok);
    m_name->setFocus();
    return;
  }
  QDialog::accept();
}

}  // namespace vg::console
