// The address and host-id change monitor and the host changes told by other routers. The
// monitor follows this host's interface addresses and the HostID a configuration reload brings:
// it renames the router (tokens, KHV.cfg, key lists, connections), tells the local SDK clients,
// the local directory module and every management server (219 with the entities logged on
// there), or asks routers to refresh their name caches (53) when the HostID names hosts. Other
// routers' 53 refreshes a name-cache entry; a directory module's 308 renames a peer everywhere.
// The thread's steps (monitorStart, monitorPass) are public so that tests run the same passes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vg::mgmt {
struct KHV_MsgbufDesc;
struct BQX_Token;
}  // namespace vg::mgmt

namespace vg::mgmt::router {

class RouterContext;

inline constexpr std::uint16_t MU_REFRESH_DNS_REQUEST = 53;
inline constexpr std::uint16_t MR_IP_CHANGED_REQUEST = 123;
inline constexpr std::uint16_t MR_IP_CHANGED_REPLY = 124;
inline constexpr std::uint16_t MR_HOSTID_CHANGED_REQUEST = 138;
inline constexpr std::uint16_t MR_HOSTID_CHANGED_REPLY = 139;
inline constexpr std::uint16_t MU_IP_CHANGED_REQUEST = 219;
inline constexpr std::uint16_t MU_HOSTID_CHANGED_REQUEST = 308;
inline constexpr std::int32_t DM_ERR_AGENT_NOT_EXIST = -299;

// Seconds between address checks with EnableIPTransparency "0".
inline constexpr std::uint32_t kMonitorDailyPeriod = 86400;

class HostChange {
 public:
  // The host's IPv4 addresses (network byte order): 0 or a failure's code.
  using AddressReader = std::function<int(std::vector<std::uint32_t>&)>;

  explicit HostChange(RouterContext& router);
  // Installs the handlers of 53 and 308 on the dispatcher.
  void install();
  // Replaces the address source (the interfaces that are up).
  void setAddressReader(AddressReader reader);

  // 53: the host text's name-cache entry is looked up again. 308: the peer's old host id becomes
  // the new one in the key lists, the server table and the entity slots; each entity that knew
  // the old one is told with 308. i32 0, or -1 on a failure.
  int BQX_receiveHostChange(std::uint16_t type, KHV_MsgbufDesc* request, KHV_MsgbufDesc* reply);

  // The start of the monitor: the stored address list, PREVIOUS_HOSTID, the start-up passes for
  // an address change or a HostID changed while the router was down. -1 when the addresses
  // cannot be read (the thread ends the process), else 0.
  int monitorStart();
  // One pass after a wait: a start-up change the directory module missed is told once one has
  // declared itself; a signalled HostID or a changed address list renames the router or
  // asks for name-cache refreshes. The seconds to wait before the next pass.
  std::uint32_t monitorPass();
  // MONITOR_IP_PERIOD with EnableIPTransparency "1", a day otherwise.
  std::uint32_t period() const;

  // A reload brought a HostID: the monitor applies it at its next pass (a signal that arrives
  // while a pass runs is kept for the next one). 0.
  int BQX_signalHostIDChange();
  // Wakes the monitor without a signal (a changed period). 0.
  int BQX_wakeIPMonitor();
  // Called with the wake-up the service layer's loop waits for.
  void setWaker(std::function<void()> waker) { m_waker = std::move(waker); }

  // mode 1: this router's HostID becomes `newId` in KHV.cfg (HostID, PREVIOUS_HOSTID) and in
  // the private key list; mode 2: a peer's entries in E2EPublicKey and E2ESlavePublicKey and in
  // the public key list. 0 or the first failure (the others are still tried).
  int BQX_changeHostIDInConfig(int mode, const std::string& oldId, const std::string& newId);
  // 123 {old, new} to the local directory module (the DM token of the own HostID), repeated 10 s apart until it answers; at most
  // SYS_DEFAULT_TIMEOUT is waited for a module to declare itself (KHV_ERR_TIMEOUT). 0, -1 for a
  // refusal, or the failure.
  int BQX_notifyDMIPChange(const std::string& oldId, const std::string& newId);
  // 219 with `notice` to the directory module `directoryModule`: 0, the failure, or
  // DM_ERR_AGENT_NOT_EXIST for any non-zero result.
  int BQX_notifyIPChange(const BQX_Token& directoryModule, KHV_MsgbufDesc* notice,
                         std::int32_t timeoutSeconds);

  std::vector<std::uint32_t> storedAddresses() const;
  std::string previousHostId() const;
  bool signalled() const { return m_signal.load(); }

 private:
  int readAddresses(std::vector<std::uint32_t>& addresses);
  // Writes the 219 notice: GUID, token text, the entities logged on at `serverHost` (none
  // without one), the stored addresses last first.
  int writeNotice(KHV_MsgbufDesc* notice, const std::optional<std::string>& serverHost);
  // The host of server entry `index`, read under the server-table lock; false past the last
  // entry or when the lock cannot be had.
  bool serverHost(std::size_t index, std::optional<std::string>& host);
  // The start-up passes' notices: every server's directory module, N = 0; -299 asks for the
  // host's presence.
  void noticeServersAtStart();
  // Replaces `previous` by `current` in the server hosts and slave hosts, rewriting each record.
  int renameServers(const std::string& previous, const std::string& current, bool firstOnly);
  // This router's identity becomes `newId`: token text, settings, KHV.cfg, key list, transport.
  int adoptHostId(const std::string& oldId, const std::string& newId);
  void rename(const std::string& oldId, const std::string& newId);
  void refreshNameCaches();
  // 123 at start; unless the module refused it, a change it did not hear of is told again at
  // the next pass that finds a declared module.
  void tellDirectoryModule(const std::string& oldId, const std::string& newId);
  int request(const BQX_Token& destination, std::uint16_t type, KHV_MsgbufDesc* body,
              std::int32_t timeoutSeconds, std::int32_t* result);

  RouterContext& m_router;
  AddressReader m_reader;
  std::function<void()> m_waker;
  std::atomic<bool> m_signal{false};
  mutable std::mutex m_lock;  // the stored addresses and the previous HostID
  std::vector<std::uint32_t> m_stored;
  std::string m_previous;
  // A start-up change the local directory module has not heard of yet (the monitor's own).
  std::optional<std::pair<std::string, std::string>> m_untoldDirectoryModule;
};

}  // namespace vg::mgmt::router
