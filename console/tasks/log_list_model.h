// The log viewer's rows as a Qt model: one row per entry, columns in the displayed order, texts
// made when a cell is shown. Lives on the UI thread; the reader's batches are appended there.
#pragma once

#include <QIcon>

#include "console/lists/record_list_model.h"
#include "console/tasks/log_reader.h"

namespace vg::console {

// The columns' names are string 61637.
class LogListModel : public RecordListModel<LogRow> {
 public:
  explicit LogListModel(QObject* parent = nullptr);

 protected:
  QString cellText(const LogRow& row, int column) const override;
  QVariant image(const LogRow& row) const override;
  bool sortsBefore(const LogRow& a, const LogRow& b, int column, bool ascending) const override;

 private:
  QIcon m_images[4];
};

}  // namespace vg::console
