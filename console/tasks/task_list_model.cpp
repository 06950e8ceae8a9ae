// The existing-tasks list model.
#include "console/tasks/task_list_model.h"

#include <QBrush>
#include <QFont>
#include <QPainter>
#include <QPixmap>

#include "console/tasks/task_rows.h"
#include "console/tree/tree_lookups.h"

namespace vg::console {
namespace {

// Only the last-run cell is in the server's zone; the tree is asked for no other cell.
LONG firstTargetBias(const TaskRow& row, int column) {
  LONG bias = 0;
  if (column != kTaskLastRunColumn) return bias;
  // A task without targets is looked up with an all-zero server name. The lookup's result is
  // ignored: `bias` starts at 0, which stands unless the call sets it.
  if (!row.targets.empty())
    (void)GetServerTimeZone(row.targets.front(), bias);
  else
    (void)GetServerTimeZone(nodelink::structServerName{}, bias);
  return bias;
}

}  // namespace

// `image` indexes the colour table unchecked and must be 0 to 4. The symbol on the square is a
// clock for 2 and 3, a cross for 4 and two lines for 0 and 1.
QIcon TaskListModel::statusImage(int image) {
  // Unscheduled and ordinary, unscheduled default task, scheduled and ordinary, scheduled
  // default task, not available; drawn in code.
  static const QColor kColours[5] = {QColor(90, 140, 200), QColor(60, 90, 160),
                                     QColor(70, 160, 90), QColor(30, 110, 50),
                                     QColor(160, 160, 160)};
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(kColours[image]);
  painter.drawRoundedRect(2, 2, 12, 12, 2, 2);
  painter.setPen(Qt::white);
  if (image == 2 || image == 3) {
    painter.drawEllipse(QPointF(8, 8), 4, 4);
    painter.drawLine(QPointF(8, 8), QPointF(8, 5));
    painter.drawLine(QPointF(8, 8), QPointF(10, 8));
  } else if (image == 4) {
    painter.drawLine(5, 5, 11, 11);
    painter.drawLine(11, 5, 5, 11);
  } else {
    painter.drawLine(5, 6, 11, 6);
    painter.drawLine(5, 9, 11, 9);
  }
  // The default-task dot is painted last so that it lies over the square, and the white pen must
  // be cleared first or the dot would get an outline.
  if (image == 1 || image == 3) {
    painter.setBrush(QColor(240, 200, 40));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(10, 10, 5, 5);
  }
  return QIcon(pixmap);
}

// The five images are drawn once here; image() then only picks one by the index from taskRowImage,
// which must stay within 0 to 4.
TaskListModel::TaskListModel(QObject* parent) : RecordListModel<TaskRow>(parent) {
  for (int i = 0; i < 5; ++i) m_images[i] = statusImage(i);
}

// The text keeps its colour and bold marker here; cellText strips it.
QString TaskListModel::rawCell(int row, int column) const {
  const TaskRow* entry = rowAt(row);
  if (entry == nullptr) return {};
  return QString::fromStdString(taskCellText(*entry, column, firstTargetBias(*entry, column)));
}

QString TaskListModel::cellText(const TaskRow& row, int column) const {
  return QString::fromStdString(
      splitMarker(taskCellText(row, column, firstTargetBias(row, column))).text);
}

// Font and colour are taken from the marker in the cell's own text, so the two roles are answered
// here and the rest by the base class. An empty result leaves the view's default look.
QVariant TaskListModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::FontRole && role != Qt::ForegroundRole)
    return RecordListModel<TaskRow>::data(index, role);
  const TaskRow* row = rowAt(index.row());
  if (row == nullptr) return {};
  const MarkedText marked =
      splitMarker(taskCellText(*row, columnAt(index.column()),
                                        firstTargetBias(*row, columnAt(index.column()))));
  if (role == Qt::FontRole) {
    if (marked.bold == 0) return {};
    QFont font;
    font.setBold(true);
    return font;
  }
  switch (marked.colour) {
    case 'B': return QBrush(QColor(0, 0, 128));
    case 'G': return QBrush(QColor(0, 128, 0));
    case 'R': return QBrush(QColor(128, 0, 0));
    default: return {};
  }
}

QVariant TaskListModel::image(const TaskRow& row) const {
  return m_images[taskRowImage(row)];
}

// Descending order tests for > 0 instead of negating the ascending test, so equal rows come before
// each other in neither direction, as a sort requires.
bool TaskListModel::sortsBefore(const TaskRow& a, const TaskRow& b, int column,
                                bool ascending) const {
  const int order = compareTaskRows(a, b, column);
  return ascending ? order < 0 : order > 0;
}

int TaskListModel::rowOfId(int id) const {
  for (int row = 0; row < rowCount(); ++row)
    if (rowAt(row)->id == id) return row;
  return -1;
}

// Copies only the run state, the schedule and the next-run fields; targets, item kinds and
// contents stay as they were. The row is found by its id because sorting can move it, and false
// means that it is no longer listed. The row is not moved here, even if the list is sorted by a
// changed column.
bool TaskListModel::updateStatus(const TaskRow& changed) {
  const int row = rowOfId(changed.id);
  if (row < 0) return false;
  TaskRow* entry = mutableRow(row);
  entry->state = changed.state;
  entry->schedule = changed.schedule;
  entry->nextRun = changed.nextRun;
  entry->nextRunUtc = changed.nextRunUtc;
  entry->nextRunBias = changed.nextRunBias;
  // Only the status, last-run and next-run cells and the image change.
  for (int position = 0; position < columnCount(); ++position) {
    const int column = columnAt(position);
    // The range test relies on the status, last-run and next-run columns having consecutive
    // numbers. The signal carries the view position, not the column number.
    if (column >= kTaskStatusColumn && column <= kTaskNextRunColumn) {
      emit dataChanged(index(row, position), index(row, position));
      ++m_statusCells;
    }
  }
  emit dataChanged(index(row, 0), index(row, 0), {Qt::DecorationRole});
  return true;
}

}  // namespace vg::console
