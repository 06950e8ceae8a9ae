// The report print dialog.
#include "console/tasks/print_chooser_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace vg::console {

// Shows the given printer names in a list and lets the user accept one with OK or a double click,
// or cancel. The constructor builds the window and settles the starting choice; after the dialog
// closes, the caller reads the choice back as plain text through printer().
CPrintChooserDlg::CPrintChooserDlg(const std::vector<std::string>& printers,
                                   const std::string& preselected, QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("PrintDialog"));
  setWindowTitle(tr("Print"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(tr("&Printer:"), this));
  m_list = new QListWidget(this);
  m_list->setObjectName(QStringLiteral("1139"));
  for (const std::string& name : printers) {
    auto* item = new QListWidgetItem(QString::fromStdString(name), m_list);
    // The comparison is exact, letter case included.
    if (name == preselected) m_list->setCurrentItem(item);
  }
  // A preselected name that is not listed falls back to the first row; an empty list keeps no
  // current row.
  if (!m_list->currentItem() && m_list->count() > 0) m_list->setCurrentRow(0);
  layout->addWidget(m_list);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("1"));
  buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("2"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(m_list, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
  layout->addWidget(buttons);
}

std::string CPrintChooserDlg::printer() const {
  const QListWidgetItem* item = m_list->currentItem();
  // Without a current row the answer is an empty string.
  return item ? item->text().toStdString() : std::string();
}

}  // namespace vg::console
