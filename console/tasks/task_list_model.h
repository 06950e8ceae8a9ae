// The existing-tasks list as a Qt model: one row per task, cells by the list's rules (markers
// shown as bold and colours), the five status images. UI thread only.
#pragma once

#include <QIcon>

#include "console/lists/record_list_model.h"
#include "console/tasks/task_entry.h"

namespace vg::console {

// The columns' names are string 61636.
class TaskListModel : public RecordListModel<TaskRow> {
 public:
  explicit TaskListModel(QObject* parent = nullptr);

  QVariant data(const QModelIndex& index, int role) const override;
  // The cell of a column kind with its markers, as the list rules make it.
  QString rawCell(int row, int column) const;
  // The row of this id (-1 when none).
  int rowOfId(int id) const;
  // Rewrites the state, last run and next run of the row with the entry's id; false when no
  // row has it.
  bool updateStatus(const TaskRow& changed);
  // Cells rewritten by updateStatus since the start.
  int statusCellsWritten() const { return m_statusCells; }
  static QIcon statusImage(int image);

 protected:
  QString cellText(const TaskRow& row, int column) const override;
  QVariant image(const TaskRow& row) const override;
  bool sortsBefore(const TaskRow& a, const TaskRow& b, int column, bool ascending) const override;

 private:
  QIcon m_images[5];
  int m_statusCells = 0;
};

}  // namespace vg::console
