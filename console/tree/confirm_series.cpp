// The per-node question of the tree commands.
#include "console/tree/confirm_series.h"

#include "console/messages/confirm_dialog.h"
#include "console/messages/user_prompts.h"

namespace vg::console {

// Keeps its state across calls, so a command must put all its questions through one object: once
// IDOK has set the flag, later calls return Yes without showing a dialog.
ConfirmAnswer ConfirmSeries::ask(const QString& text) {
  if (m_all) return ConfirmAnswer::Yes;
  if (!m_several)
    return m_prompts.messageBox(text, {}, BoxIcon::Question, BoxButtons::YesNo) == IDYES
               ? ConfirmAnswer::Yes
               : ConfirmAnswer::Cancel;
  CComfirmActDlg dialog(m_parent);
  dialog.m_strMessage = text;
  switch (dialog.exec()) {
    case IDYES:
      return ConfirmAnswer::Yes;
    case IDOK:
      m_all = true;
      return ConfirmAnswer::Yes;
    case IDNO:
      return ConfirmAnswer::No;
    // Any other result, such as the 0 of QDialog::reject(), ends the whole command instead of
    // skipping one node.
    default:
      return ConfirmAnswer::Cancel;
  }
}

}  // namespace vg::console
