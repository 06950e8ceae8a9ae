// This process's table of remote-administration connections and the connectors over it.
#include "platform/remote/remote_connections.h"

#include <sys/fsuid.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/registry/registry.h"
#include "platform/remote/detail/remote_backends.h"
#include "platform/remote/remote_protocol.h"
#include "platform/service/frames.h"
#include "platform/service/service_manager.h"

namespace vg::platform::remote {
namespace {

struct Entry {
  std::shared_ptr<Session> session;
  int uses = 0;
};

struct Table {
  std::mutex lock;
  std::map<std::u16string, Entry> hosts;  // host (lower case) -> its connection
};

// Never destroyed: connections still open at exit end with the process, not in a static
// destructor that would run after the crypto library has been torn down.
Table& table() {
  static Table* instance = new Table;
  return *instance;
}

bool sameAccount(const Session& session, const Account* account) {
  if (account == nullptr) return true;  // the current credentials: whatever the session uses
  std::u16string_view user = account->user;
  if (const auto slash = user.rfind(u'\\'); slash != std::u16string_view::npos) {
    user.remove_prefix(slash + 1);
  } else if (const auto at = user.rfind(u'@'); at != std::u16string_view::npos) {
    user = user.substr(0, at);
  }
  return session.withPassword() && session.user() == user;
}

// The session's settings, host keys and key pair are this process's: a thread that
// impersonates an account (per-thread file-system ids) makes the session with the process's
// own ids and takes the account's back afterwards.
class ProcessFileIdentity {
 public:
  ProcessFileIdentity()
      : m_uid(static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1)))),
        m_gid(static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1)))) {
    if (m_uid == ::geteuid() && m_gid == ::getegid()) return;
    m_changed = true;
    ::setfsgid(::getegid());
    ::setfsuid(::geteuid());
  }
  ~ProcessFileIdentity() {
    if (!m_changed) return;
    ::setfsgid(m_gid);
    ::setfsuid(m_uid);
  }
  ProcessFileIdentity(const ProcessFileIdentity&) = delete;
  ProcessFileIdentity& operator=(const ProcessFileIdentity&) = delete;

 private:
  uid_t m_uid;
  gid_t m_gid;
  bool m_changed = false;
};

// False when the host's end of the session is gone (its sshd restarted, the host rebooted).
bool answers(Session& session) {
  FrameWriter hello;
  hello.word(static_cast<DWORD>(RemoteOp::Hello));
  auto reply = session.call(hello);
  return reply || reply.code() != err::kNetNameDeleted;
}

Expected<std::shared_ptr<Session>> openAsProcess(std::u16string_view host, const Account* account) {
  ProcessFileIdentity asProcess;
  return Session::open(host, account);
}

}  // namespace

DWORD connectHost(std::u16string_view host, const Account* account) {
  const std::u16string key = toLower(host);
  Table& connections = table();
  std::shared_ptr<Session> existing;
  {
    std::lock_guard lock(connections.lock);
    const auto found = connections.hosts.find(key);
    if (found != connections.hosts.end()) {
      if (!sameAccount(*found->second.session, account)) return err::kSessionCredentialConflict;
      existing = found->second.session;
    }
  }
  // A connection whose host went away is made anew: its users keep their uses.
  if (existing != nullptr && answers(*existing)) {
    std::lock_guard lock(connections.lock);
    const auto found = connections.hosts.find(key);
    if (found != connections.hosts.end() && found->second.session == existing) {
      ++found->second.uses;
      return err::kSuccess;
    }
  }
  // The log-on runs without the table's lock: another host's connection need not wait for it.
  auto session = openAsProcess(host, account);
  if (!session) return session.code();
  std::lock_guard lock(connections.lock);
  auto& entry = connections.hosts[key];
  if (entry.session != nullptr && entry.session != existing) {
    // Another thread connected meanwhile: its session serves.
    if (!sameAccount(*entry.session, account)) return err::kSessionCredentialConflict;
  } else {
    entry.session = std::move(*session);
  }
  ++entry.uses;
  return err::kSuccess;
}

DWORD disconnectHost(std::u16string_view host) {
  std::shared_ptr<Session> last;
  {
    Table& connections = table();
    std::lock_guard lock(connections.lock);
    const auto found = connections.hosts.find(toLower(host));
    if (found == connections.hosts.end()) return err::kNotConnected;
    if (--found->second.uses > 0) return err::kSuccess;
    last = std::move(found->second.session);
    connections.hosts.erase(found);
  }
  // The session closes outside the lock (a goodbye to a slow host holds up nobody else).
  last.reset();
  return err::kSuccess;
}

Expected<std::shared_ptr<Session>> sessionFor(std::u16string_view host) {
  {
    Table& connections = table();
    std::lock_guard lock(connections.lock);
    const auto found = connections.hosts.find(toLower(host));
    if (found != connections.hosts.end()) return found->second.session;
  }
  return openAsProcess(host, nullptr);
}

void installRemoteConnectors() {
  setRemoteRegistryConnector(
      [](std::u16string_view host) -> Expected<std::shared_ptr<RegistryBackend>> {
        auto session = sessionFor(host);
        if (!session) return fail(session.code());
        return detail::makeRegistryBackend(std::move(*session));
      });
  setRemoteServiceConnector(
      [](std::u16string_view host) -> Expected<std::shared_ptr<ServiceControlBackend>> {
        auto session = sessionFor(host);
        if (!session) return fail(session.code());
        return detail::makeServiceBackend(std::move(*session));
      });
}

}  // namespace vg::platform::remote
