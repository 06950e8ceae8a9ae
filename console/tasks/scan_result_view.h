// The scan-result view (template 141): the infections that one kind of scan found on the
// servers selected in the tree, one server at a time, read by the shared reader thread; rows
// are purged or handed to the infection detail dialog. Right-pane keys "VGServerStatus"
// (real-time, with the status line and totals), "VGTaskScanLog" and "VGScanNowLog".
#pragma once

#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "console/bus/message.h"
#include "console/frame/form_view.h"
#include "console/lists/record_list.h"
#include "console/tasks/scan_result_model.h"
#include "console/tasks/scan_result_rows.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeView;

namespace vg::console {

class ConsoleState;
class MessageBus;
class ScanResultReader;
class CVGServerStatus;

inline constexpr UINT WM_SET_ROW_IMAGE = 0x7FD;         // wParam the row, lParam the image
inline constexpr UINT WM_SCAN_RESULT_ROWS = 0x832;      // data: LogInfectionRecord records
inline constexpr UINT WM_SCAN_RESULT_CLEAR = 0x833;     // the reader starts a new list
inline constexpr UINT WM_SCAN_RESULT_READ_DONE = 0x834; // wParam 1: sort again

// Opens the infection detail dialog over the view's list at `row` for `server`; true when an
// action on the infection succeeded. None installed: Take Action stays greyed and a double click
// opens nothing.
using TakeActionHook =
    std::function<bool(CVGServerStatus& view, const structServerNameEx& server, int row)>;
void setTakeActionHook(TakeActionHook hook);
bool hasTakeActionHook();

class CVGServerStatus : public CVGFormViewEx {
  Q_OBJECT

 public:
  enum : int {
    kServerName = 1014, kPrevious = 1023, kNext = 1034, kList = 1010, kTakeAction = 1124,
    kPurge = 1123, kPurgeAll = 1125, kHelp = 3, kRealTimeGroup = 1158, kSinceLabel = 1137,
    kSince = 1176, kVirusLabel = 1178, kVirusTotal = 1173, kSpywareLabel = 1350,
    kSpywareTotal = 1351
  };

  // `frame` receives the row counts (WM_STATUS_COUNT); the reader is shared by the three views
  // and outlives none of them unstopped.
  CVGServerStatus(ConsoleState& state, MessageBus& bus, Endpoint frame, ScanResultMode mode,
                  std::shared_ptr<ScanResultReader> reader, QWidget* parent = nullptr);
  ~CVGServerStatus() override;
  void RefreshView() override;

  void onPrevious();
  void onNext();
  void onTakeAction();
  void onPurge();
  void onPurgeAll();
  void sortByPosition(int position);

  ScanResultMode mode() const { return m_mode; }
  ScanResultModel& model() { return *m_model; }
  QTreeView* list() const { return m_list; }
  const ScanResultReader& reader() const { return *m_reader; }
  Endpoint endpoint() const { return m_endpoint; }
  std::optional<structServerNameEx> currentServer() const;
  // Reads handed over to the list (UI thread), reloads and appends alike.
  int readsShown() const { return m_readsShown; }

 signals:
  void readShown();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  class Sink;
  LRESULT handle(const Message& message);
  void buildControls();
  void step(bool next);
  void showServer();
  void updateStatusLine();
  void updateCounts();
  void noticeTree();
  void saveColumns();

  ConsoleState& m_state;
  MessageBus& m_bus;
  Endpoint m_frame;
  const ScanResultMode m_mode;
  std::shared_ptr<ScanResultReader> m_reader;
  std::unique_ptr<Sink> m_sink;
  Endpoint m_endpoint = kNoEndpoint;
  std::atomic<bool> m_active{false};

  mutable std::mutex m_serversLock;  // guards the servers and the index
  std::vector<structServerNameEx> m_servers;
  std::size_t m_index = 0;

  ScanResultModel* m_model = nullptr;
  QTreeView* m_list = nullptr;
  QLineEdit* m_serverName = nullptr;
  QPushButton* m_previous = nullptr;
  QPushButton* m_next = nullptr;
  QPushButton* m_takeAction = nullptr;
  QPushButton* m_purge = nullptr;
  QPushButton* m_purgeAll = nullptr;
  QGroupBox* m_realTime = nullptr;
  QLabel* m_since = nullptr;
  QLabel* m_virusTotal = nullptr;
  QLabel* m_spywareTotal = nullptr;
  int m_actionRow = -1;
  ListSort m_sort;
  int m_readsShown = 0;
};

}  // namespace vg::console
