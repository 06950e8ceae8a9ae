// "View Task Information" (caption string 330): one task in three read-only pages, each made
// when first shown: its targets with their scan folders, its items' settings (each record read
// once), and its state per target server, kept current by the pushed working-task events.
#pragma once

#include <QDialog>

#include <array>
#include <map>
#include <vector>

#include "console/bus/message.h"
#include "console/tasks/task_entry.h"

class QLineEdit;
class QListWidget;
class QTabWidget;
class QTreeView;
class QTreeWidget;

namespace vg::console {

class ConsoleState;
class MessageBus;
class TaskStatusModel;

// "Apply Task to Server" (181): name, owner and the target tree.
class CTASKViewP1 : public QWidget {
  Q_OBJECT
 public:
  enum : int { kTree = 1119, kName = 1082, kOwner = 1083 };
  CTASKViewP1(const TaskEntry& entry, QWidget* parent = nullptr);
  QTreeWidget* tree() const { return m_tree; }

 private:
  void FillTargetTree(const TaskEntry& entry);
  QTreeWidget* m_tree = nullptr;
};

// "Task Contents" (182): the item icons and the clicked item's attributes.
class CTASKViewP2 : public QWidget {
  Q_OBJECT
 public:
  enum : int { kSequence = 1230, kAttributes = 1121, kTitle = 1152 };
  CTASKViewP2(const TaskEntry& entry, QWidget* parent = nullptr);
  void ShowTaskItem(int icon);
  QListWidget* sequence() const { return m_sequence; }
  QTreeWidget* attributes() const { return m_attributes; }
  QString title() const;

 private:
  const TaskEntry& m_entry;
  QListWidget* m_sequence = nullptr;
  QTreeWidget* m_attributes = nullptr;
  QLineEdit* m_title = nullptr;
  // Per kind, the record once read.
  std::map<DWORD, std::vector<std::byte>> m_records;
};

// "Task Status" (11190): the task's state per target; the console's open task-status page.
class CTASKViewP3 : public QWidget {
  Q_OBJECT
 public:
  enum : int { kList = 1277 };
  CTASKViewP3(ConsoleState& state, MessageBus& bus, const TaskEntry& entry, QWidget* parent = nullptr);
  ~CTASKViewP3() override;
  QTreeWidget* list() const { return m_list; }
  // Rows re-read since the page was made (the first fill included).
  int rowsRead() const { return m_rowsRead; }

 private:
  LRESULT handle(const Message& message);
  void UpdateServerStatusRow(int target);

  ConsoleState& m_state;
  MessageBus& m_bus;
  const TaskEntry& m_entry;
  Endpoint m_endpoint = kNoEndpoint;
  QTreeWidget* m_list = nullptr;
  int m_rowsRead = 0;
};

class CTASKView : public QDialog {
  Q_OBJECT
 public:
  // The entry must outlive the sheet.
  CTASKView(ConsoleState& state, MessageBus& bus, const TaskEntry& entry, QWidget* parent = nullptr);
  QTabWidget* tabs() const { return m_tabs; }
  CTASKViewP1* page1() const { return m_page1; }
  CTASKViewP2* page2() const { return m_page2; }
  CTASKViewP3* page3() const { return m_page3; }

 private:
  void makePage(int index);

  ConsoleState& m_state;
  MessageBus& m_bus;
  const TaskEntry& m_entry;
  QTabWidget* m_tabs = nullptr;
  CTASKViewP1* m_page1 = nullptr;
  CTASKViewP2* m_page2 = nullptr;
  CTASKViewP3* m_page3 = nullptr;
};

}  // namespace vg::console
