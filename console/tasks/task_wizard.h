// The task wizard (CWZSequence): one run of pages built from a task's item kinds and schedule
// flag, walked with Back and Next (with the jumps of the real-time switch and a chosen profile),
// and Finish, which saves the task at the information server. Pages and controls carry their
// template and control numbers as object names.
#pragma once

#include <QDialog>

#include <memory>
#include <vector>

#include "console/tasks/task_entry.h"
#include "console/tasks/task_save.h"
#include "console/tasks/wizard_pages.h"

class QLabel;
class QPushButton;
class QStackedWidget;

namespace vg::console {

class ConsoleState;

class CWZSequence : public QDialog {
  Q_OBJECT

 public:
  enum : int { kBack = 12323, kNext = 12324, kFinish = 12325, kCancel = 2, kHelp = 9, kTitle = 1 };
  // The result of a run that ended with Finish.
  static constexpr int kFinished = 12325;

  // Builds the pages from the entry (modify mode reads the stored records first). `state`
  // receives the task-list reload when a changed task is lost (may be null).
  CWZSequence(TaskEntry& entry, bool modify, ConsoleState* state, QWidget* parent = nullptr);
  ~CWZSequence() override;

  int pageCount() const;
  int currentIndex() const { return m_current; }
  QWidget* page(int index) const;
  QWidget* currentPage() const { return page(m_current); }
  QString bandTitle() const;
  const wizard::PagePlan& plan() const { return m_plan; }
  bool hasWindows() const { return m_windows; }
  bool hasOtherOs() const { return m_otherOs; }

  void next();
  void back();
  void finish();
  void reject() override;

 private:
  struct Pages;
  void buildPages();
  void show(int index);
  void loadPage(int index);
  // Reads the page's controls; on Next also its checks (false: stays, message shown).
  bool storePage(int index, bool forward);
  int jumpFrom(int index);
  void refreshEnabling(int index);
  void fetchProfiles(int index);
  void showProfileDetails(int index);
  void fillSummary(int index);
  void saveAsProfile(int index);
  void browseFolders(int index);
  void showRecommendedActions();
  WizardRecords buildRecords(bool& ok);
  void performNow();
  void message(const QString& text, bool error = false);

  TaskEntry& m_entry;
  TaskEntry m_original;
  bool m_modify;
  ConsoleState* m_state;
  bool m_windows = false;
  bool m_otherOs = false;
  bool m_taskRemoved = false;
  wizard::PagePlan m_plan;
  wizard::BackHistory m_history;
  int m_current = 0;
  std::unique_ptr<Pages> m_pages;

  QLabel* m_band = nullptr;
  QStackedWidget* m_stack = nullptr;
  QPushButton* m_backButton = nullptr;
  QPushButton* m_nextButton = nullptr;
  QPushButton* m_finishButton = nullptr;
};

}  // namespace vg::console
