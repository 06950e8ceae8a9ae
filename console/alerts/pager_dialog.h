// "Pager Configuration" (template 190): the main and backup pager servers, the pager numbers and
// each pager server's modem; saved on the pager servers, and the pair told to every Windows scan
// server and the information server.
#pragma once

#include <QDialog>

#include <string>
#include <vector>

#include "console/alerts/alert_commands.h"
#include "console/state/console_state.h"

class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace vg::console {

// A server of the console's table as the pager dialog offers it.
struct PagerCandidate {
  std::string name;
  BYTE type = nodelink::kServerTypeWindows;
  bool reachable = true;
};

inline constexpr int kMaxPagerNumbers = 8;
// The receive time-out of each pager server distribution request.
inline constexpr int kPagerDistributionTimeOutMs = 10000;

class CPagerDialog : public QDialog {
  Q_OBJECT

 public:
  // Reads the information server's pager pair and the pager servers' settings. `outbreak` only
  // chooses the test command. `table`: the console's servers; `informationServer`: the
  // information server whose name is offered and told the pair.
  CPagerDialog(structOutbreakAlertInfo* outbreak, std::vector<PagerCandidate> table,
               InformationServer informationServer, QWidget* parent = nullptr);

  // Saves (and, when asked, tests); true when the save succeeded.
  bool save();

 private:
  void fillServerLists();
  void readPagerServer(QComboBox* combo, bool main);
  structServerName recordOf(QComboBox* combo) const;
  // Tells every reachable Windows server and the information server the pair on a connection of
  // its own (off the user-interface thread); the servers that failed, each with its result.
  std::vector<FailedServer> distribute(const PagerServerInfo& info);
  void onAdd();
  void onSaveAndTest();

  structOutbreakAlertInfo* m_outbreak;
  std::vector<PagerCandidate> m_table;
  InformationServer m_informationServer;
  QComboBox* m_main = nullptr;
  QComboBox* m_backup = nullptr;
  QComboBox* m_mainPort = nullptr;
  QComboBox* m_backupPort = nullptr;
  QLineEdit* m_mainModem = nullptr;
  QLineEdit* m_backupModem = nullptr;
  QLineEdit* m_number = nullptr;
  QListWidget* m_numbers = nullptr;
  QLineEdit* m_toSend = nullptr;
  QPushButton* m_remove = nullptr;
};

// The console's server table as pager candidates (from the server tree).
std::vector<PagerCandidate> pagerCandidatesFromTree();

// Opens the pager dialog over the console's table and information server; the dialog's result.
int openPagerDialog(QWidget* parent, structOutbreakAlertInfo* outbreak);

}  // namespace vg::console
