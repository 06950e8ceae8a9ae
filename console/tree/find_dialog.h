// "Find" (11170): the name of a domain or a server to look up in the server tree.
#pragma once

#include <QDialog>

class QLineEdit;

namespace vg::console {

// Name edit 1200 (at most 50 characters), OK (1), Cancel (2), Help (1053, topic 76). OK with an
// empty name says 3255 and keeps the dialog open.
class CVGFindDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CVGFindDlg(QWidget* parent = nullptr);
  // The name typed, as typed.
  QString name() const;

  void accept() override;

 private:
  QLineEdit* m_name;
};

}  // namespace vg::console
