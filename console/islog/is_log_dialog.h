// "View Information Server Log": the information server's own event log in a sortable report
// list, read page by page on a worker, exported, printed and purged.
#pragma once

#include <QDialog>

#include <vector>

#include "console/islog/is_log_reader.h"
#include "console/lists/record_list.h"
#include "console/lists/record_list_model.h"

class QPushButton;

namespace vg::console {

class CListCtrlSL;
class UserPrompts;

class IsLogListModel : public RecordListModel<IsLogRow> {
 public:
  explicit IsLogListModel(QObject* parent = nullptr);

 protected:
  QString cellText(const IsLogRow& row, int column) const override;
  QVariant image(const IsLogRow& row) const override;
  bool sortsBefore(const IsLogRow& a, const IsLogRow& b, int column, bool ascending) const override;

 private:
  QIcon m_images[2];
};

// The row texts that come from the console's message tables.
IsLogResultTexts consoleResultTexts();

// Dialog 11188.
class CViewISLog : public QDialog {
  Q_OBJECT

 public:
  enum : int { kList = 1274, kClose = 1, kExport = 3, kPurgeAll = 4, kPrint = 5, kHelp = 1053 };
  static constexpr int kHelpContext = 155;

  // Starts reading at once through `send` (the main connection by default).
  explicit CViewISLog(QWidget* parent = nullptr, IsLogSend send = channelIsLogSend(),
                      UserPrompts* prompts = nullptr);
  ~CViewISLog() override;

  IsLogListModel* model() const { return m_model; }
  CListCtrlSL* list() const { return m_list; }
  bool readEnded() const { return m_readEnded; }
  const IsLogReadSummary& readSummary() const { return m_summary; }

  void onExport();
  void onPrint();
  void onPurgeAll();

 signals:
  void readFinished();

 public slots:
  void done(int result) override;

 private:
  UserPrompts& prompts() const;
  std::vector<std::string> columnNames() const;

  IsLogSend m_send;
  UserPrompts* m_prompts;
  IsLogListModel* m_model;
  CListCtrlSL* m_list;
  ListSort m_sort;
  IsLogReader m_reader;
  IsLogReadSummary m_summary;
  bool m_readEnded = false;
  bool m_closed = false;
};

}  // namespace vg::console
