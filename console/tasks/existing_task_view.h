// The existing-tasks view (template 11139, right-pane key "VGExistingTask"): every task of the
// information server with its owner, items, targets, state, last and next run, kept current by
// its loader; runs, stops, removes, modifies and shows tasks.
#pragma once

#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "console/bus/message.h"
#include "console/frame/form_view.h"
#include "console/lists/record_list.h"
#include "console/tasks/task_entry.h"
#include "console/tasks/task_list_model.h"

class QPushButton;
class QTreeView;

namespace vg::console {

class ConsoleState;
class MessageBus;
class TaskLoader;

// The view's private messages.
inline constexpr UINT WM_TASK_VIEW_UPDATE = 0x816;  // 0 state refresh done, 1 clear, 2 load done
inline constexpr UINT WM_TASK_ROW = 0x837;          // lParam: the row to append (sent)
inline constexpr UINT WM_TASK_ROW_STATUS = 0x838;   // lParam: the row whose state changed (sent)
inline constexpr UINT WM_TASK_LISTED_ROWS = 0x839;  // lParam: the vector to fill (sent)

// What Modify needs of the task dialogs and the task wizard, which belong to the task creation
// part of the console. Until they are installed the Modify button stays greyed.
struct TaskModifyDialogs {
  struct Choice {
    bool targets = false;     // "Modify target &server(s)"
    bool definition = false;  // "Modify task &definition"
  };
  // The "Modify Task" dialog; nothing on Cancel.
  std::function<std::optional<Choice>(QWidget*, bool definitionAllowed)> chooseModify;
  // "Create New Tasks" in modify mode, then the wizard on the entry; true when it finished (the
  // entry then holds the new kinds and schedule flag; otherwise it is left as it was).
  std::function<bool(QWidget*, TaskEntry&)> modifyDefinition;
};

class CVGExistingTask : public CVGFormViewEx {
  Q_OBJECT

 public:
  enum : int {
    kList = 1087, kPerform = 1113, kStop = 1115, kModify = 1169, kRemove = 1168, kView = 1070,
    kHelp = 1114
  };

  // `frame` receives the row counts (WM_STATUS_COUNT 1).
  CVGExistingTask(ConsoleState& state, MessageBus& bus, Endpoint frame, QWidget* parent = nullptr);
  ~CVGExistingTask() override;
  void RefreshView() override;

  // The task dialogs Modify opens (process-wide; empty: Modify greyed).
  static void setModifyDialogs(TaskModifyDialogs dialogs);

  void onPerform();
  void onStop();
  void onModify();
  void onRemove();
  void onView();
  void sortByPosition(int position);
  // Runs one task now on all its targets; true when every target started it.
  bool PerformExistingTask(const TaskEntry& entry);

  TaskListModel& model() { return *m_model; }
  QTreeView* list() const { return m_list; }
  TaskLoader& loader() { return *m_loader; }
  Endpoint endpoint() const { return m_endpoint; }
  // Loads and state refreshes the view has shown.
  int loadsShown() const { return m_loadsShown; }
  int refreshesShown() const { return m_refreshesShown; }

 signals:
  void loadShown();
  void refreshShown();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  LRESULT handle(const Message& message);
  void buildControls();
  void ShowButton();
  void ShowSelectedServerToTask();
  void postCount();
  std::vector<int> selectedRows() const;
  // Asks about one of `count` selected tasks: IDYES, IDOK (yes to all), IDNO or IDCANCEL.
  int confirm(UINT questionId, const TaskRow& row, int count);
  void askStatusRefresh();

  ConsoleState& m_state;
  MessageBus& m_bus;
  Endpoint m_frame;
  Endpoint m_endpoint = kNoEndpoint;
  class Sink;
  std::unique_ptr<Sink> m_sink;
  std::unique_ptr<TaskLoader> m_loader;
  TaskListModel* m_model = nullptr;
  QTreeView* m_list = nullptr;
  std::map<int, QPushButton*> m_buttons;
  ListSort m_sort;
  bool m_started = false;
  int m_loadsShown = 0;
  int m_refreshesShown = 0;
};

}  // namespace vg::console
