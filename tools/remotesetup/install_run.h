// Install Now's requests and texts: the source's service account, one install request per
// target in order, and the summary of what succeeded and failed.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/core/types.h"
#include "protocol/remote_operation_records.h"

namespace vg::console {
class CommandChannel;
}

namespace vg::remotesetup {

struct InstallFailure {
  std::u16string name;
  DWORD result = 0;
};

struct InstallSummary {
  std::vector<std::u16string> succeeded;
  std::vector<InstallFailure> failed;
};

// Message 120 with the targets joined by ", ".
std::string confirmText(const std::vector<std::u16string>& targets);
// Message 124 for the source followed by the result's error text.
std::string sourceLogonFailureText(const std::string& source, DWORD result);
// One box: message 118 with the successes (when any), then 119 with the failures (when any):
// each a name followed by its result's error text, lines joined by "\r\n".
std::string summaryText(const InstallSummary& summary);

// CMD_SET_SVC_IMPERSONATE_USER for the source with the service account record: its Result.
DWORD setSourceAccount(console::CommandChannel& channel, const std::u16string& source,
                       const std::u16string& userName, const std::u16string& passwordText);

// The install thread's work: the main connection's receive time-out raised to an hour (it stays
// so), then for each target `announce(name)`, its name written into the record and
// CMD_REMOTE_INSTALL_VGLR sent (not repeated after a time-out). Failed targets do not stop the
// run. The record is wiped before returning.
InstallSummary runInstall(console::CommandChannel& channel, protocol::AgentMoveRequest& record,
                          const std::vector<std::u16string>& targets,
                          const std::function<void(const std::u16string&)>& announce);

}  // namespace vg::remotesetup
