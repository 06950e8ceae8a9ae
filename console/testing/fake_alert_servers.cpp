// The fake information server's alert settings per scan server.
#include "console/testing/fake_alert_servers.h"

#include <algorithm>
#include <cstring>

#include "console/testing/relayed_request.h"
#include "platform/core/text.h"
#include "protocol/is_commands.h"

namespace vg::console::testing {
namespace {

using namespace protocol;

// The request block that follows the server records of each set command.
std::size_t blockSize(DWORD code) {
  // onSet uses this size to refuse a short payload before store copies from it, so a case here
  // must match the bytes store reads for the same command.
  switch (code) {
    case CMD_SET_NOTIFY_CATEGORY:
    case CMD_SET_VIRUSPATTERN_OUTOFDATEDAYS:
    case CMD_SET_SPYWAREPATTERN_OUTOFDATEDAYS:
      return 4;
    case CMD_SET_NOTIFY_MESSAGE_CONFIG:
      return sizeof(NotifyMessageConfig);
    case CMD_SET_ALL_NOTIFY_CONFIG:
      return sizeof(NotifyConfigBlock);
    case CMD_SET_NOTIFY_MESSAGEBOX_CONFIG:
      return sizeof(MsgBoxServerList);
    case CMD_SET_NOTIFY_PRINT_JOBS_CONFIG:
      return sizeof(PrinterNotifyConfig);
    case CMD_SET_NOTIFY_INTERNET_MAIL_CONFIG:
      return sizeof(MailNotifyConfig);
    case CMD_SET_NOTIFY_SNMP_TRAP_CONFIG:
      return sizeof(SnmpNotifyConfig);
    case CMD_SET_NOTIFY_PAGER_CONFIG:
      return sizeof(PagerNotifyConfig);
    case CMD_SET_OUTBREAK_ALERT_INFO:
      return sizeof(structOutbreakAlertInfo);
    case CMD_DO_NOTIFY_PAGER:
    case CMD_DO_OBA_NOTIFY_PAGER:
      return 0;
    default:
      return 1024;  // the test alerts' text
  }
}

// A range test, and the constructor registers the same range: a test command added outside these
// two ends would be neither registered nor recorded.
bool isTest(DWORD code) {
  return (code >= CMD_DO_NOTIFY_MESSAGEBOX && code <= CMD_DO_OBA_NOTIFY_PAGER);
}

// Copies one request block into the server's settings. The caller holds the lock and has checked
// that `data` has blockSize(code) bytes; memcpy is used because the block may lie unaligned in the
// payload.
void store(FakeAlertServer& server, DWORD code, const std::byte* data) {
  switch (code) {
    case CMD_SET_NOTIFY_CATEGORY:
      std::memcpy(&server.categories, data, 4);
      break;
    case CMD_SET_VIRUSPATTERN_OUTOFDATEDAYS:
      std::memcpy(&server.virusDays, data, 4);
      break;
    case CMD_SET_SPYWAREPATTERN_OUTOFDATEDAYS:
      std::memcpy(&server.spywareDays, data, 4);
      break;
    case CMD_SET_NOTIFY_MESSAGE_CONFIG: {
      NotifyMessageConfig config{};
      std::memcpy(&config, data, sizeof(config));
      // The assignment below reads up to the first zero, so this caps an unterminated message at
      // 511 characters.
      config.szMessage[511] = 0;
      server.templates[config.dwMessageType] = config.szMessage;
      break;
    }
    case CMD_SET_ALL_NOTIFY_CONFIG: {
      // The pager part is kept by its own command.
      const PagerNotifyConfig pager = server.block.Pager;
      std::memcpy(&server.block, data, sizeof(server.block));
      server.block.Pager = pager;
      break;
    }
    case CMD_SET_NOTIFY_MESSAGEBOX_CONFIG:
      std::memcpy(&server.block.ServerList, data, sizeof(MsgBoxServerList));
      break;
    case CMD_SET_NOTIFY_PRINT_JOBS_CONFIG:
      std::memcpy(&server.block.Printer, data, sizeof(PrinterNotifyConfig));
      break;
    case CMD_SET_NOTIFY_INTERNET_MAIL_CONFIG:
      std::memcpy(&server.block.Mail, data, sizeof(MailNotifyConfig));
      break;
    case CMD_SET_NOTIFY_SNMP_TRAP_CONFIG:
      std::memcpy(&server.block.Snmp, data, sizeof(SnmpNotifyConfig));
      break;
    case CMD_SET_NOTIFY_PAGER_CONFIG:
      std::memcpy(&server.block.Pager, data, sizeof(PagerNotifyConfig));
      break;
    case CMD_SET_OUTBREAK_ALERT_INFO:
      std::memcpy(&server.outbreak, data, sizeof(server.outbreak));
      break;
    default:
      break;
  }
}

}  // namespace

// Routes each command to one of three handlers. The lambdas keep a bare `this`, so this object
// must stay alive and in place while the server can still call them.
FakeAlertServers::FakeAlertServers(FakeInfoServer& server) {
  for (DWORD code :
       {CMD_GET_NOTIFY_CATEGORY, CMD_GET_VIRUSPATTERN_OUTOFDATEDAYS,
        CMD_GET_SPYWAREPATTERN_OUTOFDATEDAYS, CMD_GET_NOTIFY_MESSAGE_CONFIG,
        CMD_GET_ALL_NOTIFY_CONFIG, CMD_GET_NOTIFY_PAGER_CONFIG, CMD_GET_OUTBREAK_ALERT_INFO})
    server.on(code, [this](const FakeRequest& request) { return onGet(request); });
  for (DWORD code :
       {CMD_SET_NOTIFY_CATEGORY, CMD_SET_VIRUSPATTERN_OUTOFDATEDAYS,
        CMD_SET_SPYWAREPATTERN_OUTOFDATEDAYS, CMD_SET_NOTIFY_MESSAGE_CONFIG,
        CMD_SET_ALL_NOTIFY_CONFIG, CMD_SET_NOTIFY_MESSAGEBOX_CONFIG,
        CMD_SET_NOTIFY_PRINT_JOBS_CONFIG, CMD_SET_NOTIFY_INTERNET_MAIL_CONFIG,
        CMD_SET_NOTIFY_SNMP_TRAP_CONFIG, CMD_SET_NOTIFY_PAGER_CONFIG, CMD_SET_OUTBREAK_ALERT_INFO})
    server.on(code, [this](const FakeRequest& request) { return onSet(request); });
  // Test alerts share onSet because they carry the same list of server records; there they are
  // recorded instead of stored.
  for (DWORD code = CMD_DO_NOTIFY_MESSAGEBOX; code <= CMD_DO_OBA_NOTIFY_PAGER; ++code)
    server.on(code, [this](const FakeRequest& request) { return onSet(request); });
  for (DWORD code : {CMD_GET_PAGER_SERVER, CMD_SET_PAGER_SERVER})
    server.on(code, [this](const FakeRequest& request) { return onPagerServer(request); });
}

// Adding a name again, in any letter case, resets that server to its defaults. The reference stays
// valid because map nodes do not move, but the lock ends on return: once requests may be running,
// alter the server through change instead.
FakeAlertServer& FakeAlertServers::add(const std::string& name) {
  std::lock_guard lock(m_mutex);
  FakeAlertServer& server = m_servers[platform::toLower(name)];
  server = FakeAlertServer{};
  server.name = name;
  return server;
}

bool FakeAlertServers::change(const std::string& name,
                              const std::function<void(FakeAlertServer&)>& change) {
  // Held while the callback runs, so the callback must not call back into this object: the mutex
  // is not recursive.
  std::lock_guard lock(m_mutex);
  FakeAlertServer* server = find(name);
  if (server == nullptr) return false;
  change(*server);
  return true;
}

FakeAlertServer FakeAlertServers::snapshot(const std::string& name) const {
  std::lock_guard lock(m_mutex);
  const auto found = m_servers.find(platform::toLower(name));
  // An unknown name gives a default server, whose 14-day values look like real ones; its empty
  // `name` tells the two apart.
  return found == m_servers.end() ? FakeAlertServer{} : found->second;
}

PagerServerInfo FakeAlertServers::pagerServer() const {
  std::lock_guard lock(m_mutex);
  return m_pagerServer;
}

void FakeAlertServers::setPagerServer(const PagerServerInfo& info) {
  std::lock_guard lock(m_mutex);
  m_pagerServer = info;
}

// Takes no lock itself: the caller must hold m_mutex and go on holding it while it uses the
// pointer.
FakeAlertServer* FakeAlertServers::find(const std::string& name) {
  const auto found = m_servers.find(platform::toLower(name));
  return found == m_servers.end() ? nullptr : &found->second;
}

FakeReply FakeAlertServers::onGet(const FakeRequest& request) {
  std::lock_guard lock(m_mutex);
  if (request.payload.size() < kTargetRecord) return FakeReply::answer(kShortRequest);
  FakeAlertServer* server = find(targetName(request.payload));
  if (server == nullptr) return FakeReply::answer(kUnreachable);
  const auto fault = server->faults.find(request.code);
  // A stored fault of 0 counts as no fault, so a test can clear one by setting it to 0.
  if (fault != server->faults.end() && fault->second != 0) return FakeReply::answer(fault->second);
  switch (request.code) {
    case CMD_GET_NOTIFY_CATEGORY:
      return FakeReply::answer(0, 1, bytesOf(server->categories));
    case CMD_GET_VIRUSPATTERN_OUTOFDATEDAYS:
      return FakeReply::answer(0, 1, bytesOf(server->virusDays));
    case CMD_GET_SPYWAREPATTERN_OUTOFDATEDAYS:
      return FakeReply::answer(0, 1, bytesOf(server->spywareDays));
    case CMD_GET_NOTIFY_MESSAGE_CONFIG: {
      NotifyMessageConfig config{};
      // The wanted message type follows the target record, and goes back in the reply along with
      // its text.
      if (!readAt(request.payload, kTargetRecord, config.dwMessageType))
        return FakeReply::answer(kShortRequest);
      // A type that was never set gets an empty entry here, so the reply is an empty text and not
      // an error.
      const std::u16string& text = server->templates[config.dwMessageType];
      // Copying at most 511 characters leaves the last one of the zeroed field as the terminator.
      std::copy_n(text.data(), std::min<std::size_t>(text.size(), 511), config.szMessage);
      return FakeReply::answer(0, 1, bytesOf(config));
    }
    case CMD_GET_ALL_NOTIFY_CONFIG:
      return FakeReply::answer(0, 1, bytesOf(server->block));
    case CMD_GET_NOTIFY_PAGER_CONFIG:
      return FakeReply::answer(0, 1, bytesOf(server->block.Pager));
    case CMD_GET_OUTBREAK_ALERT_INFO:
      return FakeReply::answer(0, 1, bytesOf(server->outbreak));
    default:
      return FakeReply::answer(0x20120403);
  }
}

// The payload is `count` target records followed by one block that applies to all of them. With a
// count of 3 and a 4-byte block, the data starts at 3 * kTargetRecord and the payload needs 4
// bytes beyond that. A short request is refused before any server changes.
FakeReply FakeAlertServers::onSet(const FakeRequest& request) {
  const std::size_t size = blockSize(request.code);
  const std::size_t dataAt = std::size_t{request.count} * kTargetRecord;
  if (request.count == 0 || request.payload.size() < dataAt + size)
    return FakeReply::answer(kShortRequest);
  std::lock_guard lock(m_mutex);
  std::vector<std::byte> failures;
  DWORD last = 0;
  DWORD failedCount = 0;
  // Each server succeeds or fails by itself, and a failure undoes nothing done for the others. If
  // the second of three is unknown, the first and third are still stored, and the reply carries
  // kUnreachable, a count of 1 and one failure record.
  for (DWORD index = 0; index < request.count; ++index) {
    const std::string name = targetName(request.payload, index);
    FakeAlertServer* server = find(name);
    DWORD result = kUnreachable;
    if (server != nullptr) {
      const auto fault = server->faults.find(request.code);
      result = fault == server->faults.end() ? 0 : fault->second;
      // Only the command code is kept, and `writes` stays as it was, so a test alert never counts
      // as a change.
      if (result == 0 && isTest(request.code)) server->tests.push_back(request.code);
      if (result == 0 && !isTest(request.code)) {
        store(*server, request.code, request.payload.data() + dataAt);
        ++server->writes;
      }
    }
    if (result != 0) {
      appendFailedServer(failures, name, result);
      // A later success does not clear this, so the reply's result is 0 only when no server
      // failed.
      last = result;
      ++failedCount;
    }
  }
  return FakeReply::answer(last, failedCount, std::move(failures));
}

FakeReply FakeAlertServers::onPagerServer(const FakeRequest& request) {
  std::lock_guard lock(m_mutex);
  // Reading gives the information server's own pair whatever the payload names; a scan server's
  // pair is seen through snapshot.
  if (request.code == CMD_GET_PAGER_SERVER) return FakeReply::answer(0, 1, bytesOf(m_pagerServer));
  PagerServerInfo info{};
  if (request.count != 1 || !readAt(request.payload, kTargetRecord, info))
    return FakeReply::answer(kShortRequest);
  // This byte of the target record decides whose pair is written. For the information server the
  // name is not looked up, and neither faults nor `writes` come into play.
  BYTE type = 0;
  (void)readAt(request.payload, 52, type);
  if (type == nodelink::kServerTypeInformationServer) {
    m_pagerServer = info;
    return FakeReply::answer(0);
  }
  FakeAlertServer* server = find(targetName(request.payload));
  if (server == nullptr) return FakeReply::answer(kUnreachable);
  const auto fault = server->faults.find(request.code);
  if (fault != server->faults.end() && fault->second != 0) return FakeReply::answer(fault->second);
  server->pagerServer = info;
  ++server->writes;
  return FakeReply::answer(0);
}

}  // namespace vg::console::testing
