// The "Notice" box and the notices shown until the user asks not to see them again.
#pragma once

#include <QDialog>

#include <functional>
#include <string_view>

#include "platform/core/types.h"

class QCheckBox;

namespace vg::console {

// Dialog 11176 "Notice": the text (1223, read-only, several lines), the check box "Don't show
// this message again." (1217), OK (1) and Cancel (2). Without the check-box flag the box is
// hidden; when either flag is off, Cancel is hidden and OK takes its place.
class NoticeDialog : public QDialog {
  Q_OBJECT

 public:
  NoticeDialog(const QString& text, bool showCheckBox, bool showCancel, QWidget* parent = nullptr);
  bool dontShowAgain() const;

 private:
  QCheckBox* m_dontShow;
};

// How a notice was answered.
struct NoticeAnswer {
  int button = 2;  // IDOK or IDCANCEL
  bool dontShowAgain = false;
};
// Shows the notice box (the application installs one running NoticeDialog).
using NoticeRunner = std::function<NoticeAnswer(const QString& text, bool showCancel)>;
void setNoticeRunner(NoticeRunner runner);

// Shows string `stringId` in the notice box unless ADMIN.INI section/key reads 0 (absent reads
// -1); returns 1 at once in that case. When the user presses OK with the check box ticked,
// writes 0 to the key. 1 for OK, 0 otherwise.
int ShowNoticeOnce(std::string_view section, std::string_view key, UINT stringId, bool showCancel);

}  // namespace vg::console
