// The console commands of the alert views and dialogs: one call per command, each returning the
// reply's result code (0 success; -1 when the information server could not be reached). All go
// through IOCommand on the shared connection unless a connection is given.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "console/alerts/alert_records.h"
#include "console/channel/command_channel.h"
#include "nodelink/records.h"

namespace vg::console {

class CSendSocket;

using nodelink::structServerName;

// What a scan server answers for a setting it has never stored: its defaults stand, which is not
// a failed read.
inline constexpr DWORD kNothingStored = 2;

// One entry of a failed-server reply.
struct FailedServer {
  std::string name;
  DWORD result = 0;
};

// A read from one server (`in` after its record; the reply into `out`), with retry on time-out.
DWORD readFromServer(DWORD code, const structServerName& server, CommandBlock in, OutputBlock out);
// A write of `data` to every server with one request; the failed servers the reply lists go into
// `failed` when given.
DWORD writeToServers(DWORD code, const std::vector<structServerName>& servers, CommandBlock data,
                     std::vector<FailedServer>* failed = nullptr, CSendSocket* socket = nullptr,
                     bool retryOnTimeout = true);

// The test alert of a channel (the test command's code) with string 3410 as its text.
DWORD sendTestAlert(DWORD code, const std::vector<structServerName>& servers,
                    std::vector<FailedServer>* failed = nullptr, CSendSocket* socket = nullptr,
                    bool retryOnTimeout = true);

// The information server's pager server pair (no server record).
DWORD getPagerServer(PagerServerInfo& info, CSendSocket* socket = nullptr);
// Tells one server (a Windows scan server, or the information server as type 2) the pair.
DWORD setPagerServer(const structServerName& server, const PagerServerInfo& info,
                     CSendSocket* socket = nullptr);
DWORD getPagerConfig(const structServerName& server, PagerNotifyConfig& config);
DWORD setPagerConfig(const structServerName& server, const PagerNotifyConfig& config);
// The pager test on one server, with the wait window and without retry: the command's result and
// the result of the reply's first failed-server entry (0 when none).
DWORD testPager(const structServerName& server, bool outbreak, DWORD& serverResult);

// The outbreak alert record.
DWORD getOutbreakAlertInfo(const structServerName& server, structOutbreakAlertInfo& info);
DWORD setOutbreakAlertInfo(const std::vector<structServerName>& servers,
                           const structOutbreakAlertInfo& info);

// Runs `work` off the user-interface thread (which keeps turning) with a connection of its own to
// the console's information server, `timeOutMs` its receive time-out; `work` gets null (the
// shared connection) when there is no console state or the connection could not be made.
void runOnOwnConnection(int timeOutMs, const std::function<void(CSendSocket*)>& work);

// The server record of the information server itself (its name, type 2).
structServerName informationServerRecord(const std::string& name);

}  // namespace vg::console
