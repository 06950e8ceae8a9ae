// The alert views' commands over the console's command channel.
#include "console/alerts/alert_commands.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "console/alerts/alert_strings.h"
#include "console/bus/ui_wait.h"
#include "console/channel/send_socket.h"
#include "console/channel/server_key.h"
#include "console/resources/resource_strings.h"
#include "console/state/console_state.h"
#include "console/text/console_trace.h"
#include "protocol/is_commands.h"

namespace vg::console {
namespace {

using namespace protocol;

// The most failed-server entries a reply is read for (a reply's count is never trusted further).
constexpr DWORD kMaxFailedEntries = 100000;
// 52 bytes of server name followed by a 4-byte result; a reply for two servers takes 112 bytes.
constexpr std::size_t kFailedEntryBytes = 56;

CommandBlock blockOf(const void* data, std::size_t length) {
  return {data, static_cast<DWORD>(length)};
}

// Taking the size from the record's type keeps the reply's limit equal to the memory behind it.
template <typename T>
OutputBlock outOf(T& record) {
  return {&record, static_cast<DWORD>(sizeof(T))};
}

// Folds a missing channel and a failed exchange into kResultNotResponding, so callers test one
// value. Without a channel `count` is left untouched, which is why callers set it to 0 first.
DWORD exchange(const CommandRequest& request, DWORD* count = nullptr) {
  CommandChannel* channel = CommandChannel::instance();
  if (channel == nullptr) return kResultNotResponding;
  const CommandOutcome outcome = channel->execute(request);
  if (count != nullptr) *count = outcome.exchanged ? outcome.count : 0;
  return outcome.exchanged ? outcome.result : kResultNotResponding;
}

// Replaces the list with the entries that are both announced and within the buffer: a count of 5
// with room for 2 servers yields 2.
void readFailures(const std::vector<std::byte>& reply, DWORD count,
                  std::vector<FailedServer>* failed) {
  if (failed == nullptr) return;
  failed->clear();
  const std::size_t usable = std::min<std::size_t>(count, reply.size() / kFailedEntryBytes);
  for (std::size_t i = 0; i < usable; ++i) {
    const std::byte* entry = reply.data() + i * kFailedEntryBytes;
    // One byte longer than the field and zeroed, so a name that fills all 52 bytes still ends in a
    // null.
    char name[53] = {};
    std::memcpy(name, entry, 52);
    DWORD result = 0;
    std::memcpy(&result, entry + 52, sizeof(result));
    failed->push_back({name, result});
  }
}

}  // namespace

// The server record goes first and the command's own input second; the count of 1 matches the
// single record.
DWORD readFromServer(DWORD code, const structServerName& server, CommandBlock in, OutputBlock out) {
  CommandRequest request;
  request.code = code;
  request.count = 1;
  request.in = {blockOf(&server, sizeof(server)), in};
  request.out1 = out;
  request.retryOnTimeout = true;
  return exchange(request);
}

DWORD writeToServers(DWORD code, const std::vector<structServerName>& servers, CommandBlock data,
                     std::vector<FailedServer>* failed, CSendSocket* socket, bool retryOnTimeout) {
  // Cleared before the early return, so a reused list never shows the failures of an earlier call.
  if (failed != nullptr) failed->clear();
  if (servers.empty()) return kResultNotResponding;
  // Room for one failure entry per server: 3 servers need 168 bytes, and the cap holds the buffer
  // to 5,600,000.
  const DWORD entries = std::min<DWORD>(static_cast<DWORD>(servers.size()), kMaxFailedEntries);
  std::vector<std::byte> reply(std::size_t{entries} * kFailedEntryBytes);
  CommandRequest request;
  request.code = code;
  request.socket = socket;
  request.count = static_cast<DWORD>(servers.size());
  request.in = {blockOf(servers.data(), servers.size() * sizeof(structServerName)), data};
  request.out1 = {reply.data(), static_cast<DWORD>(reply.size())};
  request.retryOnTimeout = retryOnTimeout;
  // The failed servers come with a failure result.
  request.copyOnFailure = true;
  DWORD count = 0;
  const DWORD result = exchange(request, &count);
  // Read whatever the result is. After a failed exchange the count is 0 and the list stays empty.
  readFailures(reply, count, failed);
  return result;
}

DWORD sendTestAlert(DWORD code, const std::vector<structServerName>& servers,
                    std::vector<FailedServer>* failed, CSendSocket* socket, bool retryOnTimeout) {
  // The whole zero-filled buffer is sent, not just the text; copying at most 511 characters keeps
  // the last one null.
  WCHAR text[512] = {};
  const QString test = resString(kStrTestText);
  std::copy_n(reinterpret_cast<const char16_t*>(test.utf16()),
              std::min<std::size_t>(static_cast<std::size_t>(test.size()), 511), text);
  return writeToServers(code, servers, blockOf(text, sizeof(text)), failed, socket, retryOnTimeout);
}

// The record is emptied before the call and again on failure, so a partly filled reply never
// reaches the caller. No server count or input block is set.
DWORD getPagerServer(PagerServerInfo& info, CSendSocket* socket) {
  info = {};
  CommandRequest request;
  request.code = CMD_GET_PAGER_SERVER;
  request.socket = socket;
  request.out1 = outOf(info);
  request.retryOnTimeout = true;
  const DWORD result = exchange(request);
  if (result != 0) info = {};
  return result;
}

// Sends the target's record and then the pair. There is no reply block, so a failure is known only
// by the returned code.
DWORD setPagerServer(const structServerName& server, const PagerServerInfo& info,
                     CSendSocket* socket) {
  CommandRequest request;
  request.code = CMD_SET_PAGER_SERVER;
  request.socket = socket;
  request.count = 1;
  request.in = {blockOf(&server, sizeof(server)), blockOf(&info, sizeof(info))};
  request.retryOnTimeout = true;
  return exchange(request);
}

DWORD getPagerConfig(const structServerName& server, PagerNotifyConfig& config) {
  config = {};
  const DWORD result = readFromServer(CMD_GET_NOTIFY_PAGER_CONFIG, server, {}, outOf(config));
  if (result != 0) config = {};
  return result;
}

// A list of one server, on the shared connection with retry; the failure entries are not asked
// for.
DWORD setPagerConfig(const structServerName& server, const PagerNotifyConfig& config) {
  return writeToServers(CMD_SET_NOTIFY_PAGER_CONFIG, {server}, blockOf(&config, sizeof(config)));
}

// Uses one zeroed failure entry as its reply. retryOnTimeout is not set here, unlike in the other
// commands, as sending the test again could page twice.
DWORD testPager(const structServerName& server, bool outbreak, DWORD& serverResult) {
  serverResult = 0;
  std::vector<std::byte> reply(kFailedEntryBytes);
  CommandRequest request;
  request.code = outbreak ? CMD_DO_OBA_NOTIFY_PAGER : CMD_DO_NOTIFY_PAGER;
  request.count = 1;
  request.in = {blockOf(&server, sizeof(server))};
  request.out1 = {reply.data(), static_cast<DWORD>(reply.size())};
  request.showWaitWindow = true;
  request.copyOnFailure = true;
  DWORD count = 0;
  const DWORD result = exchange(request, &count);
  // The server's own result sits after the 52 name bytes of the first entry. If the command failed
  // without listing an entry, its result stands in, so `serverResult` is 0 only if neither
  // reported an error.
  if (count > 0)
    std::memcpy(&serverResult, reply.data() + 52, sizeof(serverResult));
  else if (result != 0)
    serverResult = result;
  return result;
}

DWORD getOutbreakAlertInfo(const structServerName& server, structOutbreakAlertInfo& info) {
  info = {};
  const DWORD result = readFromServer(CMD_GET_OUTBREAK_ALERT_INFO, server, {}, outOf(info));
  if (result != 0) info = {};
  return result;
}

DWORD setOutbreakAlertInfo(const std::vector<structServerName>& servers,
                           const structOutbreakAlertInfo& info) {
  return writeToServers(CMD_SET_OUTBREAK_ALERT_INFO, servers, blockOf(&info, sizeof(info)));
}

// The server's address is copied before the work is handed over. The lambda captures by reference,
// so this relies on runKeepingUiAlive returning only once the work is done.
void runOnOwnConnection(int timeOutMs, const std::function<void(CSendSocket*)>& work) {
  InformationServer server;
  if (ConsoleState* state = ConsoleState::instance()) server = state->server();
  runKeepingUiAlive([&] {
    std::unique_ptr<CSendSocket> socket;
    if (!server.strISAddress.empty()) {
      socket = std::make_unique<CSendSocket>();
      // A failed connection is dropped, leaving the null pointer that sends the work over the
      // shared one.
      if (socket->Initial(server.strISAddress, static_cast<int>(server.nISPort), timeOutMs) != 0) {
        TracePrintf("Alerts: no connection of its own to the information server\n");
        socket.reset();
      }
    }
    // The socket is destroyed when the lambda ends, so `work` must not keep the pointer.
    work(socket.get());
  });
}

structServerName informationServerRecord(const std::string& name) {
  structServerName record{};
  // Copied onto a zeroed record and cut at 51 bytes; a 60-byte name loses its last 9.
  std::memcpy(record.szServerName, name.data(), std::min<std::size_t>(name.size(), 51));
  record.ServerType = nodelink::kServerTypeInformationServer;
  return record;
}

}  // namespace vg::console
