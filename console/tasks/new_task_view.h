// The new-task view (template 11138, right-pane key "VGNewTask") with its "&Create..." button,
// the "Create New Tasks" dialog (the item kinds in run order, scheduled or not; also the
// definition change of an existing task) and the "Modify Task" dialog.
#pragma once

#include <QDialog>

#include <vector>

#include "console/frame/form_view.h"
#include "console/tasks/task_entry.h"

class QCheckBox;
class QListWidget;
class QPushButton;

namespace vg::console {

class ConsoleState;
struct TaskModifyDialogs;

class CVGCreateNewTask : public QDialog {
  Q_OBJECT

 public:
  enum : int {
    kExisting = 1133, kSelected = 1134, kUp = 1147, kDown = 1148, kRemove = 1168, kAdd = 1167,
    kScheduled = 1090, kOk = 1, kCancel = 2, kHelp = 1053
  };
  explicit CVGCreateNewTask(QWidget* parent = nullptr);
  // Modify mode: the task's kinds in run order and its schedule flag (before exec).
  void SetModifyMode(const std::vector<DWORD>& kinds, bool scheduled);

  // After OK.
  const std::vector<DWORD>& chosenKinds() const { return m_kinds; }
  bool scheduled() const { return m_scheduled; }

  void add();
  void remove();
  void moveUp();
  void moveDown();
  void accept() override;
  void UpdateCreateTaskButtons();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void fill();
  void KeepDeployLast();

  bool m_modify = false;
  bool m_filled = false;
  bool m_scheduled = false;
  std::vector<DWORD> m_kinds;
  QListWidget* m_existing;
  QListWidget* m_selected;
  QCheckBox* m_schedule;
  QPushButton* m_add;
  QPushButton* m_remove;
  QPushButton* m_up;
  QPushButton* m_down;
  QPushButton* m_ok;
};

class CVGModifyTaskDlg : public QDialog {
  Q_OBJECT

 public:
  enum : int { kDefinition = 1150, kServers = 1151, kOk = 1, kCancel = 2, kHelp = 1053 };
  CVGModifyTaskDlg(QWidget* parent, bool definitionAllowed);
  bool definition() const;
  bool servers() const;

 private:
  void update();
  QCheckBox* m_definition;
  QCheckBox* m_servers;
  QPushButton* m_ok;
};

class CVGNewTask : public CVGFormViewEx {
  Q_OBJECT

 public:
  enum : int { kCreate = 1132, kHelp = 1183 };
  CVGNewTask(ConsoleState& state, QWidget* parent = nullptr);
  void RefreshView() override;
  void onCreate();
  int refreshCount() const { return m_refreshes; }

 private:
  ConsoleState& m_state;
  int m_refreshes = 0;
  QPushButton* m_create;
};

// The dialogs and the wizard that the existing-tasks view's Modify uses.
TaskModifyDialogs taskModifyDialogs(ConsoleState& state);

}  // namespace vg::console
