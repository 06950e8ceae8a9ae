// The alert settings of the scan servers behind the fake information server: categories, pattern
// days, templates, the channel block, the outbreak record, the pager settings and pair, and the
// test alerts each server was asked to send. Faults (a result per command) per server.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "console/alerts/alert_records.h"
#include "console/testing/fake_info_server.h"

namespace vg::console::testing {

struct FakeAlertServer {
  std::string name;
  DWORD categories = 0;
  DWORD virusDays = 14;
  DWORD spywareDays = 14;
  std::map<DWORD, std::u16string> templates;  // by category bit
  NotifyConfigBlock block{};                  // the pager part as the pager commands keep it
  structOutbreakAlertInfo outbreak{};
  PagerServerInfo pagerServer{};
  std::vector<DWORD> tests;       // the test commands received, in order
  std::map<DWORD, DWORD> faults;  // command code → result the server gives
  int writes = 0;                 // set commands that changed it
};

class FakeAlertServers {
 public:
  // Installs the command handlers on `server` (which must outlive this object's use).
  explicit FakeAlertServers(FakeInfoServer& server);

  FakeAlertServer& add(const std::string& name);
  bool change(const std::string& name, const std::function<void(FakeAlertServer&)>& change);
  FakeAlertServer snapshot(const std::string& name) const;
  // The information server's own pager pair (0x3020; 0x3021 to type 2).
  PagerServerInfo pagerServer() const;
  void setPagerServer(const PagerServerInfo& info);

 private:
  FakeReply onGet(const FakeRequest& request);
  FakeReply onSet(const FakeRequest& request);
  FakeReply onPagerServer(const FakeRequest& request);
  FakeAlertServer* find(const std::string& name);

  mutable std::mutex m_mutex;
  std::map<std::string, FakeAlertServer> m_servers;  // by lower-cased name
  PagerServerInfo m_pagerServer{};
};

}  // namespace vg::console::testing
