// The computers an infected file's user is connected from.
#include "notify/connected_computers.h"

#include <mutex>

#include "notify/notify_trace.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/system_info.h"
#include "platform/os/user_sessions.h"

namespace vg::notify {
namespace {

// Works out the computers an infected file's user may be at: listSessionComputers puts this
// computer first and adds the clients that the session source reports, and formatServerList turns
// the names into a text of limited length. The source is shared by the whole process and can be
// replaced, so it is read and set under this lock.
std::mutex g_sourceLock;
std::shared_ptr<SessionSource> g_source;

// Creates the default source on first use and again after setSessionSource(nullptr). The returned
// reference keeps a source alive for its caller while another one replaces it.
std::shared_ptr<SessionSource> currentSource() {
  std::lock_guard lock(g_sourceLock);
  if (!g_source) g_source = std::make_shared<LoginSessionSource>();
  return g_source;
}

}  // namespace

Expected<std::vector<std::u16string>> LoginSessionSource::clientComputers(
    std::u16string_view user) {
  auto sessions = platform::userSessions();
  if (!sessions) return fail(sessions.code());
  std::vector<std::u16string> computers;
  for (const auto& session : *sessions) {
    // Local logins have no host; X displays show as ":0".
    if (session.host.empty() || session.host.front() == ':') continue;
    if (!platform::equalsNoCase(platform::toUtf16(session.user), user)) continue;
    computers.push_back(platform::toUtf16(session.host));
  }
  return computers;
}

void setSessionSource(std::shared_ptr<SessionSource> source) {
  std::lock_guard lock(g_sourceLock);
  g_source = std::move(source);
}

const std::u16string& thisComputerName() {
  static const std::u16string name = [] {
    auto computer = platform::computerName();
    return computer ? platform::toUtf16(*computer) : std::u16string();
  }();
  return name;
}

std::vector<std::u16string> listSessionComputers(std::u16string_view user) {
  std::vector<std::u16string> computers;
  const std::u16string& self = thisComputerName();
  if (!self.empty()) computers.push_back(self);
  auto clients = currentSource()->clientComputers(user);
  notifyTrace(kTraceProgress, "NetSessionEnum[%s, %d] ==> %d", user, 0, clients.code());
  // When the sessions cannot be read, the list still holds this computer if its name is known.
  if (!clients) return computers;
  for (auto& client : *clients) {
    if (!self.empty() && platform::equalsNoCase(client, self)) continue;
    computers.push_back(std::move(client));
  }
  return computers;
}

std::u16string formatServerList(std::span<const std::u16string> names) {
  std::u16string list;
  for (const auto& name : names) {
    const std::size_t separator = list.empty() ? 0 : 2;
    // With 250 characters in the list, a name of 3 gives 250 + 2 + 3 = 255, which reaches the
    // limit, so the name is left out. The list has at most 254 characters here, and ",..." brings
    // it to 258 at most.
    if (list.size() + separator + name.size() >= kComputerListLimit) {
      list += u",...";
      break;
    }
    if (separator != 0) list += u", ";
    list += name;
  }
  notifyTrace(kTraceProgress, "FormatServerList[%s]", list);
  notifyTrace(kTraceProgress, "wszComputerList is [%s]", list);
  return list;
}

}  // namespace vg::notify
