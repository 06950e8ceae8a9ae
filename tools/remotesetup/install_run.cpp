// Install Now's requests and texts.
#include "tools/remotesetup/install_run.h"

#include <mutex>

#include "console/channel/command_channel.h"
#include "console/channel/send_socket.h"
#include "nodelink/records.h"
#include "platform/core/text.h"
#include "protocol/is_commands.h"
#include "tools/remotesetup/install_records.h"
#include "tools/remotesetup/texts.h"

namespace vg::remotesetup {
namespace {

// Carries out an installation run and words its messages. The caller first sets the source's
// service account, then passes one prepared record to runInstall, which rewrites the target in it
// and sends it for one computer after another. The results are collected in an InstallSummary,
// which summaryText turns into a single message. Both kinds of request report a missing exchange
// as kResultNotResponding, so that 0 stands for success.
std::string joined(const std::vector<std::u16string>& names, const char* separator) {
  std::string text;
  for (const std::u16string& name : names) {
    // Tests the text so far, not the position, so an empty leading name adds no separator: "" and
    // "A" give "A".
    if (!text.empty()) text += separator;
    text += platform::toUtf8(name);
  }
  return text;
}

std::string formatted(int id, const std::string& argument) {
  return platform::formatNarrow(text(id), argument.c_str());
}

}  // namespace

std::string confirmText(const std::vector<std::u16string>& targets) {
  return formatted(kTextConfirm, joined(targets, ", "));
}

std::string sourceLogonFailureText(const std::string& source, DWORD result) {
  return formatted(kTextSourceLogon, source) + resultErrorText(result);
}

// With A installed and B and C failed, the box holds the success message for A, then the failure
// message with B and C on separate lines. An empty summary gives an empty string.
std::string summaryText(const InstallSummary& summary) {
  std::string box;
  if (!summary.succeeded.empty()) box += formatted(kTextInstalled, joined(summary.succeeded, ", "));
  if (!summary.failed.empty()) {
    std::string lines;
    for (const InstallFailure& failure : summary.failed) {
      if (!lines.empty()) lines += "\r\n";
      lines += platform::toUtf8(failure.name) + resultErrorText(failure.result);
    }
    box += formatted(kTextNotInstalled, lines);
  }
  return box;
}

// The request holds pointers to the two local records, so both must live until execute returns;
// only then is the account wiped. The caller's passwordText is left as it was.
DWORD setSourceAccount(console::CommandChannel& channel, const std::u16string& source,
                       const std::u16string& userName, const std::u16string& passwordText) {
  nodelink::structServerName server = serverRecord(source, nodelink::kServerTypeWindows);
  protocol::ServiceAccountBlock account = makeServiceAccount(userName, passwordText);
  console::CommandRequest request;
  request.code = protocol::CMD_SET_SVC_IMPERSONATE_USER;
  request.count = 1;
  request.in[0] = {&server, sizeof(server)};
  request.in[1] = {&account, sizeof(account)};
  request.retryOnTimeout = true;
  const console::CommandOutcome outcome = channel.execute(request);
  wipe(account);
  // Without an exchange there is no answer to read, so outcome.result is not used.
  return outcome.exchanged ? outcome.result : console::kResultNotResponding;
}

InstallSummary runInstall(console::CommandChannel& channel, protocol::AgentMoveRequest& record,
                          const std::vector<std::u16string>& targets,
                          const std::function<void(const std::u16string&)>& announce) {
  if (const auto socket = channel.state().mainSocket()) {
    // The time-out is changed under the socket's exchange lock, which is released at the end of
    // this block, before the first request goes out.
    std::lock_guard exclusive(socket->exchangeLock());
    (void)socket->SetTimeOut(kInstallTimeOutMs);
  }
  InstallSummary summary;
  for (const std::u16string& target : targets) {
    if (announce) announce(target);
    setInstallTarget(record, target);
    console::CommandRequest request;
    request.code = protocol::CMD_REMOTE_INSTALL_VGLR;
    request.count = 0;
    // Points at the caller's record, which changes in place from target to target, so nothing else
    // may alter it during the run.
    request.in[0] = {&record, sizeof(record)};
    const console::CommandOutcome outcome = channel.execute(request);
    const DWORD result = outcome.exchanged ? outcome.result : console::kResultNotResponding;
    if (result == 0)
      summary.succeeded.push_back(target);
    else
      summary.failed.push_back({target, result});
  }
  // Erases the shared fields as well as the password, so another run needs a record newly built by
  // makeInstallRecord.
  wipe(record);
  return summary;
}

}  // namespace vg::remotesetup
