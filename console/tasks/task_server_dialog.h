// "Select Server(s) to Apply Tasks" (11161): moves an existing task's target servers between
// two lists; Apply gives every newly chosen server the task (header, each item, schedule) and
// takes it from every dropped one, at the information server.
#pragma once

#include <QDialog>

#include <vector>

#include "console/tasks/task_entry.h"

class QListWidget;
class QPushButton;

namespace vg::console {

class CVGSelTaskServer : public QDialog {
  Q_OBJECT

 public:
  enum : int {
    kExisting = 1148, kSelected = 1149, kAdd = 1167, kRemove = 1168, kApply = 1, kCancel = 2,
    kHelp = 1053
  };
  // `task` is the task whose targets change; `candidates` every scan server of the tree.
  CVGSelTaskServer(const TaskEntry& task, const std::vector<nodelink::structServerName>& candidates,
                   QWidget* parent = nullptr);

  // After Apply: the new targets (the selected list's names and type bytes).
  const std::vector<nodelink::structServerName>& targets() const { return m_targets; }

  void onAdd();
  void onRemove();
  void onApply();

  // Gives the server every item of the task and its schedule; false when any did not arrive.
  static bool CopyTaskItemsToServer(const TaskEntry& task, const nodelink::structServerName& server);

 private:
  void showButtons();
  static void move(QListWidget* from, QListWidget* to);

  const TaskEntry& m_task;
  std::vector<nodelink::structServerName> m_targets;
  QListWidget* m_existing = nullptr;
  QListWidget* m_selected = nullptr;
  QPushButton* m_add = nullptr;
  QPushButton* m_remove = nullptr;
  QPushButton* m_apply = nullptr;
};

}  // namespace vg::console
