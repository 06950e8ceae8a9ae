// Where servers move to: "Select Destination Domain" and "Select Destination Information Server".
#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <string>
#include <vector>

#include "console/app/server_select_dialog.h"
#include "platform/core/types.h"

class QLabel;
class QListWidget;
class QPushButton;

namespace vg::console {

class UserPrompts;

// Dialog 11207 "Select Destination Domain": the tree's domains (list 1171), then the names of
// the domain filter that the tree does not show; the note 1305 is shown exactly while a filtered
// name is selected. The first entry is selected at start.
class CVGSelectDomaintoMoveDlg : public QDialog {
  Q_OBJECT

 public:
  CVGSelectDomaintoMoveDlg(const std::vector<std::string>& domains,
                           const std::vector<std::string>& filtered, QWidget* parent = nullptr);
  // Cancel at once when there is no domain to choose, else the dialog's result.
  int run();
  // After OK: the chosen domain.
  const std::string& domainName() const { return m_name; }

  void accept() override;

 private:
  void showNote();

  QListWidget* m_list;
  QLabel* m_note;
  std::string m_name;
};

// Dialog 11206 "Select Destination Information Server" (help topic 82): one discovery search of
// 1 s at start lists the information servers that answer (list 1171), the current one left out.
// OK (enabled while a server is selected) gives the chosen server's address, host name and port.
class CVGSelectIStoMoveDlg : public QDialog {
  Q_OBJECT

 public:
  using Search = std::function<std::vector<DiscoveredServer>(DWORD searchMs)>;
  CVGSelectIStoMoveDlg(const QString& currentServer, Search search, UserPrompts& prompts,
                       QWidget* parent = nullptr);
  // After OK: the chosen server.
  const DiscoveredServer& selection() const { return m_selection; }

  void accept() override;

 private:
  UserPrompts& m_prompts;
  QListWidget* m_list;
  QPushButton* m_ok;
  std::vector<DiscoveredServer> m_found;
  DiscoveredServer m_selection;
};

}  // namespace vg::console
