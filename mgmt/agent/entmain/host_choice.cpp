// The choice of a reachable server for a download address, and the cache that keeps it.
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>

#include "mgmt/agent/common/router_client.h"
#include "mgmt/agent/entmain/agent_log.h"
#include "mgmt/agent/entmain/message_loop.h"
#include "mgmt/agent/entmain/message_util.h"
#include "mgmt/agent/entmain/settings.h"
#include "mgmt/agent/logger/ent_logger.h"
#include "mgmt/cfgapi/khv_records_api.h"
#include "mgmt/sdk/msgbuf.h"
#include "platform/core/clock.h"

namespace vg::agent {
namespace {

// Picks the server for a download: EN_TestHost returns the cached host while it lasts, otherwise
// asks EN_GuidToIPList for the hosts behind a token and tries them in order. The choice goes into
// one process-wide cache, which expireAndTest empties by time and resetHostCache on demand. The
// time-out is a setting, with this default when there is none.
constexpr int kDefaultWebServerTimeout = 900;  // seconds
constexpr std::size_t kHostText = 256;

// The host last chosen, and when the cache was last reset; the web-server lock guards both.
struct HostCache {
  std::mutex lock;
  std::string host;
  std::optional<platform::MonoTime> resetAt;
};

HostCache& hostCache() {
  // Never deleted, so the lock stays usable for threads still running while the process exits.
  static auto* cache = new HostCache;
  return *cache;
}

// The time-out rule: the cache empties once the time-out has passed since its last reset (not
// since the host was stored). True when a host is cached afterwards.
bool expireAndTest() {
  HostCache& cache = hostCache();
  std::lock_guard lock(cache.lock);
  const platform::MonoTime now = platform::clock().monotonic();
  // The first call after the start or after resetHostCache begins the period.
  if (!cache.resetAt) cache.resetAt = now;
  int timeout = kDefaultWebServerTimeout;
  if (const SettingValue value = entityValue("ENTITY_try_websrv_timeout"))
    timeout = settingNumber(*value);
  else
    writeEntityValue("ENTITY_try_websrv_timeout", kDefaultWebServerTimeout);
  // With 900 seconds and a reset at 0, a host stored at 890 is dropped by the first call from 900
  // on, after 10 seconds. A time-out of 0 empties the cache on each call.
  if (now - *cache.resetAt >= std::chrono::seconds(timeout)) {
    cache.host.clear();
    cache.resetAt = now;
  }
  return !cache.host.empty();
}

void storeHost(const std::string& host) {
  std::lock_guard lock(hostCache().lock);
  hostCache().host = host;
}

std::string cachedHost() {
  std::lock_guard lock(hostCache().lock);
  return hostCache().host;
}

}  // namespace

void resetHostCache() {
  std::lock_guard lock(hostCache().lock);
  hostCache().host.clear();
  hostCache().resetAt.reset();
}

// Appends to the hosts already in the vector and does not clear it; EN_TestHost relies on that to
// keep its own host in front.
int EN_GuidToIPList(const mgmt::BQX_Token* token, std::vector<std::string>& hosts) {
  constexpr const char* kFunction = "EN_GuidToIPList";
  messageUtilLog(kLogInfo, __LINE__, kFunction,
                 formatText("step in. ptkn=%d, vips=%zu", token ? 1 : 0, hosts.size()));
  const RouterClient* router = messageRouter();
  if (!router || !router->tokenToHost) return -1;
  char* hostId = nullptr;
  if (const int result = router->tokenToHost(token, &hostId); result != 0) {
    mgmt::nv_mp_free(hostId);
    return result;
  }
  char relay[kHostText] = {}, proxies[kHostText] = {}, list[kHostText] = {};
  const int split = mgmt::KHV_splitHostString(relay, proxies, list, hostId);
  messageUtilLog(kLogInfo, __LINE__, kFunction,
                 formatText("OutBuf=%s, ProxyHost=%s, Host=%s, pszHost=%s", relay, proxies, list,
                            hostId ? hostId : ""));
  // Freed before the split result is looked at, so that both ways out release the text; the parts
  // used below are copies.
  mgmt::nv_mp_free(hostId);
  if (split != 0) return split;
  const int count = mgmt::KHV_getHostCount(list);
  messageUtilLog(kLogInfo, __LINE__, kFunction, formatText("Total hosts=%d", count));
  // The list's items are numbered from 1; one that cannot be read is skipped and does not fail the
  // call.
  for (int i = 1; i <= count; ++i) {
    char host[kHostText] = {};
    unsigned short port = 0;
    if (mgmt::KHV_getHostItem(i, host, &port, list) == 0) hosts.emplace_back(host);
  }
  messageUtilLog(kLogInfo, __LINE__, kFunction,
                 formatText("step out. ptkn=%d, vips=%zu", 1, hosts.size()));
  return 0;
}

// The cache is not tied to the host or port asked for: while it holds a host, each caller gets
// that one. The token is needed only when the cache is empty.
int EN_TestHost(const std::string& host, int port, const mgmt::BQX_Token* token, std::string& out) {
  constexpr const char* kFunction = "EN_TestHost";
  messageUtilLog(
      kLogInfo, __LINE__, kFunction,
      formatText("step in. HostIn=%s, port=%d, ptkn=%d", host.c_str(), port, token ? 1 : 0));
  out.clear();
  if (expireAndTest()) {
    out = cachedHost();
    messageUtilLog(kLogInfo, __LINE__, kFunction,
                   formatText("reuse last host name = %s", out.c_str()));
    return 0;
  }
  if (!token) return -1;
  // The asked-for host goes first, so it wins over the listed ones when it can be reached.
  std::vector<std::string> hosts{host};
  if (const int listed = EN_GuidToIPList(token, hosts); listed != 0) return listed;
  // Two entries are the asked-for host and a single listed one: the asked-for host is taken
  // without a connection test and is not cached.
  if (hosts.size() == 2) {
    out = host;
  } else {
    // Stays the answer when no candidate accepts a connection; it is then cached all the same, and
    // the result is still 0.
    out = host;
    for (const std::string& candidate : hosts)
      if (EN_TCPConnect(candidate, port) == 0) {
        out = candidate;
        break;
      }
    storeHost(out);
  }
  messageUtilLog(kLogInfo, __LINE__, kFunction, formatText("get new host name = %s", out.c_str()));
  messageUtilLog(kLogInfo, __LINE__, kFunction,
                 formatText("step out. hostin=%s, port=%d, ptkn=%d, hostout=%s", host.c_str(), port,
                            1, out.c_str()));
  return 0;
}

}  // namespace vg::agent
