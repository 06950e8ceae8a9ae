// The tool's main window (dialog 102): the target list, the source tree with its check boxes,
// the target's quarantine folder, the status of a run, Quarantine Now and Exit. A run goes on a
// worker thread; what it shows and asks comes to this window's thread.
#pragma once

#include <QDialog>
#include <QString>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "tools/quarantine/move_run.h"
#include "tools/quarantine/server_lists.h"
#include "tools/quarantine/source_tree.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace vg::console {
class CommandChannel;
class ConsoleState;
class UserPrompts;
}  // namespace vg::console

namespace vg::quarantine {

// The name-clash question (dialog 130): ends with the id of the button pressed, 2 on Escape.
class CAskOverWrite : public QDialog {
  Q_OBJECT

 public:
  explicit CAskOverWrite(QWidget* parent = nullptr);
  void reject() override { done(2); }
};

class QuarantineDialog : public QDialog {
  Q_OBJECT

 public:
  QuarantineDialog(console::ConsoleState& state, console::CommandChannel& channel,
                   console::UserPrompts& prompts, QWidget* parent = nullptr);
  ~QuarantineDialog() override;

  // The initialisation after the window is up: the logon (false: stays idle), the target list
  // (empty: message 113), the first target chosen, the source tree, the buttons.
  bool start(const std::function<bool()>& logOn);

  // A pushed status (any thread): the status line and the progress.
  void postStatus(const QString& text, int percent);

  // For the tests and the tree's clicks: a click on a source node's check box, image or label.
  void clickSource(QTreeWidgetItem* item);
  QTreeWidgetItem* itemOf(const SourceNode* node) const;
  const SourceTree& sources() const { return m_tree; }
  bool busy() const { return m_busy; }
  // Chooses the target row of this name as a click on it does.
  void clickTarget(const QString& name);

  // Replaces the question of a name clash (tests); default: CAskOverWrite.
  void setOverwriteQuestion(std::function<int(const QString& targetPath)> ask) {
    m_ask = std::move(ask);
  }

  // Enter and Escape start a run, as the Quarantine Now button does.
  void reject() override;

 signals:
  void runFinished();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  class RunObserver;

  QString message(int id) const;
  void fillTargetList();
  void fillSourceTree();
  void selectTarget();
  void updateButtons();
  void onQuarantineNow();
  void onExit();
  void finishRun(const MoveRunResult& result);
  void showAbout();
  int askOverwrite(const QString& targetPath);

  console::ConsoleState& m_state;
  console::CommandChannel& m_channel;
  console::UserPrompts& m_prompts;
  QTreeWidget* m_targets = nullptr;
  QTreeWidget* m_sourceTree = nullptr;
  QLineEdit* m_targetName = nullptr;
  QLineEdit* m_folder = nullptr;
  QLineEdit* m_sourceServer = nullptr;
  QLabel* m_status = nullptr;
  QLabel* m_progressLabel = nullptr;
  QProgressBar* m_progress = nullptr;
  QPushButton* m_quarantine = nullptr;
  QPushButton* m_exit = nullptr;
  SourceTree m_tree;
  std::map<const SourceNode*, QTreeWidgetItem*> m_items;
  QString m_targetText;
  bool m_busy = false;
  std::function<int(const QString&)> m_ask;
  // The run's thread, and its wait for an answer of this window's thread.
  std::thread m_run;
  std::mutex m_answerMutex;
  std::condition_variable m_answered;
  std::optional<int> m_answer;
  bool m_closing = false;
};

}  // namespace vg::quarantine
