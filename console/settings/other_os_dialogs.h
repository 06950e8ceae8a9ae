// Dialogs of the other-OS scan servers' own settings that keep no list on the servers: the MAC
// file scanning mode, and the connection number and expiry of one exclusion entry.
#pragma once

#include <QDialog>

#include "platform/core/types.h"

class QButtonGroup;
class QSpinBox;

namespace vg::console {

// An expiry of an exclusion entry that never ends.
inline constexpr DWORD kExpiryNever = 0x7FFFFFFF;

struct ExpiryParts {
  bool never = false;
  int days = 0;
  int hours = 0;
  int minutes = 0;
};
ExpiryParts expiryParts(DWORD seconds);
DWORD expirySeconds(const ExpiryParts& parts);

// "MAC File Scanning Settings": 0 no MAC files, 1 application files, 2 files with resource fork.
class CVGNWMAC : public QDialog {
  Q_OBJECT
 public:
  CVGNWMAC(QWidget* parent, DWORD mode);
  DWORD mode() const;

 private:
  QButtonGroup* m_group = nullptr;
};

// "Exception Folder (File) Settings": the connection number (0 all) and the expiry in seconds.
class CVGNWException : public QDialog {
  Q_OBJECT
 public:
  CVGNWException(QWidget* parent, WORD connection, DWORD expiry);
  WORD connection() const { return m_connection; }
  DWORD expiry() const { return m_expiry; }
  void accept() override;

 private:
  void applyEnabling();

  WORD m_connection;
  DWORD m_expiry;
  QButtonGroup* m_connections = nullptr;
  QButtonGroup* m_expires = nullptr;
  QSpinBox* m_number = nullptr;
  QSpinBox* m_days = nullptr;
  QSpinBox* m_hours = nullptr;
  QSpinBox* m_minutes = nullptr;
};

}  // namespace vg::console
