// "Detailed Information" (template 11143): one log entry's details, asked afresh of its server,
// stepping through the viewer's rows with wrap-around.
#pragma once

#include <QDialog>

#include <map>
#include <vector>

#include "console/datetime/date_time.h"

class QLineEdit;
class QPlainTextEdit;

namespace vg::console {

class LogListModel;

class CVGLogDetailDlg : public QDialog {
  Q_OBJECT

 public:
  enum : int {
    kDate = 1102, kTime = 1355, kUser = 1104, kServer = 1105, kCategory = 1107, kType = 1108,
    kDescription = 1101, kPrevious = 1099, kNext = 1100, kHelp = 1053
  };
  CVGLogDetailDlg(const LogListModel& rows, int row, std::vector<ServerTimeZoneRecord> servers,
                  QWidget* parent = nullptr);
  int row() const { return m_row; }
  QString text(int id) const;

  void onPrevious();
  void onNext();

 signals:
  // The viewer moves its selection the same way (true: next).
  void stepped(bool next);

 private:
  void loadRow();

  const LogListModel& m_rows;
  int m_row;
  std::vector<ServerTimeZoneRecord> m_servers;
  std::map<int, QLineEdit*> m_fields;
  QPlainTextEdit* m_description = nullptr;
};

}  // namespace vg::console
