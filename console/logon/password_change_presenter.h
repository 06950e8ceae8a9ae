// Changing the information server's log-on password.
#pragma once

#include <QObject>
#include <QString>

#include <cstddef>

#include "platform/core/types.h"

namespace vg::console {

class UserPrompts;

// The request block: two wide fields of 128 characters, the original's CryptText and the new
// one's, each zero-terminated.
inline constexpr std::size_t kPasswordFieldChars = 128;
inline constexpr std::size_t kPasswordChangeBlockSize = 2 * kPasswordFieldChars * 2;
inline constexpr UINT kStrFailedToSetPassword = 3579;

// No widgets: the dialog (11183) forwards OK here. The request goes through IOCommand on the
// main connection.
class PasswordChangePresenter : public QObject {
  Q_OBJECT

 public:
  PasswordChangePresenter(QString serverName, UserPrompts& prompts);

  const QString& serverName() const { return m_serverName; }

  // IDOK to close, or kStayOpen (0).
  int accept(const QString& original, const QString& password, const QString& confirmation);

 signals:
  // The original password was wrong: empty its field and give it the focus.
  void originalRejected();

 private:
  QString m_serverName;
  UserPrompts& m_prompts;
};

}  // namespace vg::console
