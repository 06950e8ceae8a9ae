// `CQxuninstDlg`: the uninstaller's window during an interactive removal. It shows the progress
// bar (1000), the status line (1001), the picture (1002) and OK (1), runs the removal sequence
// on a worker thread, and is changed by that thread only through messages to its own thread.
#pragma once

#include <QDialog>

#include <atomic>
#include <thread>

#include "uninst/label.h"
#include "uninst/removal_ui.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace vg::uninst {

class Prompts;
class RemovalSequence;
class ResourceTexts;

class CQxuninstDlg final : public QDialog, public RemovalUi {
 public:
  // The sequence is shown by this dialog from now on; boxes go through `prompts`.
  CQxuninstDlg(RemovalSequence& sequence, const ResourceTexts& texts, Prompts& prompts,
               QWidget* parent = nullptr);
  // Waits for the worker (serving its messages meanwhile).
  ~CQxuninstDlg() override;

  // True once the worker thread ran the whole sequence.
  bool sequenceEnded() const { return m_ended.load(); }

  void showStatusText(const std::string& text) override;
  void showProgress(int position) override;
  void enableOk() override;
  void closeDialog() override;
  void bringToTop() override;
  int messageBox(const std::string& text, const std::string& caption, BoxIcon icon,
                 BoxButtons buttons) override;
  std::optional<std::string> askPassword(const std::string& address) override;

  // Esc and the close box do nothing: only OK ends the dialog.
  void reject() override {}

 protected:
  void showEvent(QShowEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void startRemoval();

  RemovalSequence& m_sequence;
  Prompts& m_prompts;
  QProgressBar* m_progress = nullptr;
  QLabel* m_status = nullptr;
  QLabel* m_picture = nullptr;
  QPushButton* m_ok = nullptr;
  CLabel m_label;  // not bound to a control
  int m_startTimer = 0;
  int m_paintTimer = 0;
  bool m_initialised = false;
  std::thread m_worker;
  std::atomic<bool> m_ended{false};
};

// Shows the dialog modally over the sequence and returns when the user closed it.
void runProgressDialog(RemovalSequence& sequence, const ResourceTexts& texts, Prompts& prompts);

// The picture of the dialog (bitmap 133) and the program's icon (128), drawn in code.
QPixmap uninstallPicture();
QIcon uninstallIcon();

}  // namespace vg::uninst
