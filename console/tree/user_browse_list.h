// The user list control: the users and containers of an other-OS server.
#pragma once

#include <QListWidget>
#include <QString>

#include <memory>

#include "console/tree/browse_reader.h"
#include "console/tree/user_browse.h"
#include "nodelink/records.h"

namespace vg::console {

// The items of a UserBrowseModel, indented by level. attach() reads the top level on the list's
// reader thread, over a connection of its own when one can be made; a double-click or Enter
// (expandSelection) opens or closes a container; a typed character selects the next item whose
// shown name begins with it.
class UserBrowseList : public QListWidget {
  Q_OBJECT

 public:
  // Without `requests` the list asks the information server about `server` itself.
  UserBrowseList(const nodelink::structServerName& server, UserInfoRequests requests = {},
                 QWidget* parent = nullptr);
  ~UserBrowseList() override;

  void attach();
  bool loading() const { return !m_reader.idle(); }
  // Toggles the selected container: 1 when toggled.
  int expandSelection();
  UserBrowseModel& model() { return *m_model; }
  bool IsUserItem(int index) const { return m_model->isUserItem(index); }

 signals:
  void loaded();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void reload(int select);

  nodelink::structServerName m_server;
  bool m_ownRequests;
  std::shared_ptr<CSendSocket> m_socket;
  std::unique_ptr<UserBrowseModel> m_model;
  // Last: it joins its thread before the rest goes.
  BrowseReader m_reader;
};

}  // namespace vg::console
