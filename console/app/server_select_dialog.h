// Choosing the information server to manage: from the servers that answer the network
// discovery, or by a typed name or address.
#pragma once

#include <QDialog>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/state/console_state.h"
#include "platform/core/types.h"

class QLineEdit;
class QListWidget;
class QPushButton;
class QTimer;

namespace vg::console {

// One information server that answered a discovery search.
struct DiscoveredServer {
  std::string name;  // its computer name
  std::string address;
  std::string hostName;
  DWORD port = 0;
};

struct ServerSearchServices {
  // One discovery pass that waits `searchMs` for answers: the servers that answered. Runs on the
  // dialog's search thread.
  std::function<std::vector<DiscoveredServer>(DWORD searchMs)> search;
  // The addresses of a typed name (none when it does not resolve).
  std::function<std::vector<std::string>(const std::string& name)> resolve;
  // How long the closing dialog waits for a pass under way (it ends on its own afterwards).
  std::chrono::milliseconds closeWait{5100};
  // The node link's broadcast search and host lookup.
  static ServerSearchServices defaults();
};

// Dialog 177 "Select Information Server" (help topic 82): the servers found (list 1171), the
// name (edit 1172), "&Refresh" (4). A search thread runs passes of 1 s, 2 s, 3 s … of search
// time, each on "&Refresh" (the first two at once); what it finds is shown from the dialog's
// own thread. The thread shares only its own state with the dialog, so the dialog may close
// while a pass still runs.
class ServerSelectDialog : public QDialog {
  Q_OBJECT

 public:
  explicit ServerSelectDialog(ServerSearchServices services = ServerSearchServices::defaults(),
                              QWidget* parent = nullptr);
  ~ServerSelectDialog() override;

  // After OK: the chosen server (port 5000 for a typed one: the search finds the real one).
  InformationServer selection() const { return m_selection; }
  // Passes the list shows the results of.
  int passesShown() const { return m_passesShown; }
  // Starts a pass unless one runs.
  void refresh();

  void accept() override;

 private:
  struct Search;
  void showResults();

  ServerSearchServices m_services;
  std::shared_ptr<Search> m_search;
  QListWidget* m_list;
  QLineEdit* m_name;
  QPushButton* m_refresh;
  QTimer* m_poll;
  InformationServer m_selection;
  int m_passesShown = 0;
};

// Dialog 11199 "Select IP from the list": the name (1180) and its addresses (list 1282, the first
// selected). The chosen index, or nothing for Cancel.
std::optional<int> selectAddress(QWidget* parent, const QString& name,
                                 const std::vector<std::string>& addresses);

// Runs the dialog: the chosen server, or nothing for Cancel.
std::optional<InformationServer> selectInformationServer();

}  // namespace vg::console
