// The log viewer (template 11128, right-pane key "VGViewLog"): the event logs of the servers
// selected in the tree, filtered by category and date range, read by its reader thread, sorted,
// purged, printed, exported, with an entry's details and the infection statistics.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QPointer>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "console/bus/console_messages.h"
#include "console/bus/message.h"
#include "console/frame/form_view.h"
#include "console/lists/record_list.h"
#include "console/tasks/log_list_model.h"
#include "console/tasks/log_query.h"
#include "console/tasks/log_report.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTreeView;

namespace vg::console {

class CCalEdit;
class ConsoleState;
class MessageBus;
class LogReader;

// The view's private messages.
inline constexpr UINT WM_SELECT_ADJACENT = 0x7F2;  // wParam 1 next row, 0 previous (wrapping)
inline constexpr UINT WM_LOG_ROWS = 0x830;   // data: LogRow records to append
inline constexpr UINT WM_LOG_CLEAR = 0x831;  // the reader starts a new list

// The dialogs the view asks for; tests replace them. A null or empty answer cancels.
struct LogViewDialogs {
  // A printer among `printers`, `preselected` first chosen.
  std::function<std::string(QWidget*, const std::vector<std::string>& printers,
                            const std::string& preselected)>
      choosePrinter;
  // The file to export into (the default name given).
  std::function<std::filesystem::path(QWidget*, const QString& defaultName)> chooseExportFile;
  static LogViewDialogs defaults();
};
// The dialogs installed with CVGViewLog::setDialogs, else the defaults.
LogViewDialogs currentLogViewDialogs();

class CVGViewLog : public CVGFormViewEx {
  Q_OBJECT

 public:
  // Control ids.
  enum : int {
    kVirus = 1028, kSpyware = 1352, kUpdate = 1030, kScanSummary = 1029, kSystem = 1033,
    kAlert = 1031, kTask = 1032, kSubmit = 1124, kRange = 1067, kFromLabel = 1074,
    kToLabel = 1075, kFromDate = 1081, kToDate = 1082, kList = 1073, kDisplay = 1070,
    kPurge = 1025, kPurgeAll = 1034, kPrint = 1026, kExport = 1027, kStatistics = 1071,
    kHelp = 1053
  };

  // `frame` receives the row counts (WM_STATUS_COUNT).
  CVGViewLog(ConsoleState& state, MessageBus& bus, Endpoint frame, QWidget* parent = nullptr);
  ~CVGViewLog() override;
  void RefreshView() override;

  static void setDialogs(LogViewDialogs dialogs);
  // The deploy log: only the Update category, the past 7 days (shown from the next refresh).
  void presetDeployLog();

  void onDisplay();
  void onPurge();
  void onPurgeAll();
  void onPrint();
  void onExport();
  void onStatistics();
  void openDetails(int row);
  void sortByPosition(int position);

  LogListModel& model() { return *m_model; }
  QTreeView* list() const { return m_list; }
  LogReader& reader() { return *m_reader; }
  LogQuery lastQuery() const;
  std::vector<ServerTimeZoneRecord> servers() const;
  Endpoint endpoint() const { return m_endpoint; }
  // Reads finished and handed over to the list (UI thread).
  int readsShown() const { return m_readsShown; }
  // The outcome of the last print or export.
  const LogReportOutcome& lastReport() const { return m_lastReport; }

 signals:
  void readShown();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  LRESULT handle(const Message& message);
  void buildControls();
  void showQuery();
  LogCategoryChecks checks() const;
  void applyRangeChoice();
  void disableUntilDisplay();
  void updateCountState();
  std::vector<LogEventRecord> rowRecords() const;
  void reportMissingRows(const LogReportOutcome& outcome);
  void saveSettings();

  ConsoleState& m_state;
  MessageBus& m_bus;
  Endpoint m_frame;
  Endpoint m_endpoint = kNoEndpoint;
  class Sink;
  std::unique_ptr<Sink> m_sink;
  std::unique_ptr<LogReader> m_reader;
  LogListModel* m_model = nullptr;
  QTreeView* m_list = nullptr;
  std::map<int, QCheckBox*> m_checks;
  std::map<int, QPushButton*> m_buttons;
  QComboBox* m_range = nullptr;
  QLabel* m_fromLabel = nullptr;
  QLabel* m_toLabel = nullptr;
  // The selected range's ends, bound to the two date fields.
  QDateTime m_fromDate;
  QDateTime m_toDate;
  CCalEdit* m_from = nullptr;
  CCalEdit* m_to = nullptr;
  QStringList m_printColumns;
  mutable std::mutex m_serversLock;
  std::vector<ServerTimeZoneRecord> m_servers;
  LogCategoryChecks m_shownChecks;
  int m_shownRange = 0;
  LogQuery m_query;
  ListSort m_sort;
  bool m_noticeShown = false;
  int m_readsShown = 0;
  LogReportOutcome m_lastReport;
};

}  // namespace vg::console
