// "Save/Delete Profile" (11163): lists the stored scan profiles of one kind, deletes one, and
// returns a new name for the caller to save its settings under.
#pragma once

#include <QDialog>

#include <string>
#include <vector>

#include "console/settings/scan_commands.h"

class QLineEdit;
class QListWidget;
class QPushButton;

namespace vg::console {

// Why a typed profile name cannot be used.
enum class ProfileNameProblem { None, Empty, Backslash, Taken };
// Checks a typed name against the listed names (letter case aside). Blanks around the name stay
// part of it.
ProfileNameProblem checkProfileName(const QString& name, const QStringList& listed);

inline constexpr int kMaxProfileNameChars = 47;

// List 1076, name edit 1176 (47 characters), Save (1), Delete (3), Close (2), Help (1053).
class CVGSaveProfileDlg : public QDialog {
  Q_OBJECT

 public:
  CVGSaveProfileDlg(ProfileKind kind, QWidget* parent);
  // The name after Save.
  QString profileName() const;
  QStringList listedNames() const;

  void accept() override;

 protected:
  // A click on the list's empty space drops the row choice.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void onRowChosen();
  void onDelete();

  ProfileKind m_kind;
  std::vector<std::vector<std::byte>> m_records;
  QListWidget* m_list;
  QLineEdit* m_name;
  QPushButton* m_delete;
};

}  // namespace vg::console
