// A scan-result view's rows as a Qt model: one infection record per row with its envelope image,
// columns in the displayed order, texts made when a cell is shown. UI thread only.
#pragma once

#include <QIcon>

#include <vector>

#include "console/lists/record_list_model.h"
#include "console/tasks/scan_result_rows.h"

namespace vg::console {

// The data columns: file path, risk name, user name, action result, date, time.
inline constexpr int kScanResultColumnCount = 6;

class ScanResultModel : public RecordListModel<ScanResultRow> {
 public:
  explicit ScanResultModel(QObject* parent = nullptr);

  // The time-zone bias of the server the rows come from (minutes, UTC minus local).
  void setServerBias(LONG bias) { m_bias = bias; }
  // Appends the records, each with the image of its level.
  void appendRecords(const std::vector<LogInfectionRecord>& records);
  // The row's image, or -1 outside the rows.
  int imageOf(int row) const;
  void setImage(int row, int image);

 protected:
  QString cellText(const ScanResultRow& row, int column) const override;
  QVariant image(const ScanResultRow& row) const override;
  bool sortsBefore(const ScanResultRow& a, const ScanResultRow& b, int column,
                   bool ascending) const override;

 private:
  LONG m_bias = 0;
  QIcon m_envelopes[2];
};

}  // namespace vg::console
