// The service layer's start, settings and token builders.
#include "mgmt/router/service_layer.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "mgmt/router/router_context.h"
#include "mgmt/router/router_logs.h"
#include "mgmt/router/sdk_channel.h"
#include "mgmt/router/sl_dispatch.h"
#include "mgmt/sdk/err_trace.h"
#include "mgmt/sdk/khv_errors.h"
#include "mgmt/sdk/msgbuf.h"
#include "platform/core/clock.h"

namespace vg::mgmt::router {

namespace {

// The longest host id a token builder takes (the token text's fixed part fills the rest).
constexpr std::size_t kMaxTokenHostId = 234;

// The default arguments are evaluated where the function is called, so the trace names the failing
// step's own file and line. KHV_ERROR comes back so that a caller can trace and leave in one
// return statement.
int traced(const char* text, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  setInherentError(KHV_ERROR, (std::string(text) + ", " + khvHere(file, line)).c_str());
  return KHV_ERROR;
}

// The call site's file and line are passed on explicitly; left to its defaults, traced would
// record the line inside this helper.
int printedAndTraced(const char* text, const char* file = __builtin_FILE(),
                     int line = __builtin_LINE()) {
  std::printf("%s\n", text);
  std::fflush(stdout);
  return traced(text, file, line);
}

void info(const std::string& text, const char* file = __builtin_FILE(),
          int line = __builtin_LINE()) {
  BQX_writeInfoLog(text.c_str(), file, line);
}

}  // namespace

// Members are built in their declaration order, not in this list's: the header declares
// m_dispatcher before m_channel because the channel is given *m_dispatcher.
ServiceLayer::ServiceLayer(RouterContext& router)
    : m_router(router),
      m_servers(router.parameters().defaultTimeout),
      m_dispatcher(std::make_unique<Dispatcher>(router)),
      m_channel(std::make_unique<SdkChannel>(router, *m_dispatcher)),
      m_ft(router),
      m_registrations(router),
      m_heartbeats(router),
      m_workHours(router),
      m_hostChange(router),
      m_fileTransfer(router) {
  m_dispatcher->setChannel(m_channel.get());
  m_registrations.install();
  m_heartbeats.install();
  m_workHours.install();
  m_hostChange.install();
  // m_ipMonitorEvent is declared after m_hostChange, but in the constructor's body both exist, so
  // the waker may lock it from here on.
  m_hostChange.setWaker([this] { wakeIpMonitor(); });
  m_fileTransfer.install();
  // These adapters drop what the m_ft methods do not take: the token, and for the host status
  // query the request as well. They capture this, so the dispatcher must not run them once the
  // layer is gone.
  m_dispatcher->setRequestHandler(
      MR_QUERY_STATE_REQUEST, [this](const BQX_Token&, KHV_MsgbufDesc* request, KHV_MsgbufDesc* reply) {
        return m_ft.BQX_receiveStateQuery(request, reply);
      });
  m_dispatcher->setRequestHandler(
      MR_QUERY_HOST_STATUS_REQUEST,
      [this](const BQX_Token&, KHV_MsgbufDesc*, KHV_MsgbufDesc* reply) {
        return m_ft.BQX_receiveHostStatusQuery(reply);
      });
  m_dispatcher->setRequestHandler(
      MR_QUERY_SLAVEHOST_REQUEST,
      [this](const BQX_Token&, KHV_MsgbufDesc* request, KHV_MsgbufDesc* reply) {
        return m_ft.BQX_receiveSlaveHostQuery(request, reply);
      });
}

// stop joins the threads first, because destroying a joinable std::thread terminates the process.
// The channel is then released by hand: it is declared before m_ft and the modules after it, so by
// member order alone it would be destroyed after them.
ServiceLayer::~ServiceLayer() {
  stop();
  m_channel.reset();
}

void ServiceLayer::startThreads() {
  // A missing key, text that is no number, zero and negative numbers all give nullopt. The setter
  // is then not called and the channel keeps its own default.
  const auto positive = [&](const char* key) -> std::optional<std::int32_t> {
    const auto value = m_router.config().source().get(key);
    const auto number = value ? convertDecimal(*value) : std::nullopt;
    return number && *number > 0 ? number : std::nullopt;
  };
  if (const auto bytes = positive("SDK_MAX_FRAME_SIZE"))
    m_channel->setMaxFrame(static_cast<std::uint32_t>(*bytes));
  // The cap is one day: 86400 s becomes 86400000 ms, which fits 32 bits. A setting of 30 becomes
  // 30000.
  if (const auto seconds = positive("SDK_FRAME_TIMEOUT"))
    m_channel->setFrameTimeout(static_cast<std::uint32_t>(std::min(*seconds, 86400)) * 1000u);
  if (const auto count = positive("SDK_MAX_CONNECTIONS"))
    m_channel->setMaxConnections(static_cast<std::size_t>(*count));
  std::uint16_t port = m_innerPort;
  auto listener = SdkChannel::bindListener(port);
  // The bind comes before any of the four threads is started, so a failure ends the process
  // without one of them running. The error stack is printed here because no caller gets to see it.
  if (!listener) {
    std::printf("BQX_listenIn_thr Error: bind!\n");
    std::fflush(stdout);
    setInitialError(KHV_ERROR, khvHere().c_str());
    printErrStack();
    clearErrStack();
    std::exit(-1);
  }
  // Stored only after a successful bind, so innerPort() gives the value the bind left in the
  // variable.
  m_innerPort = port;
  m_channel->start(std::move(*listener));
  m_heartbeatThread = std::thread([this] {
    (void)m_heartbeats.heartbeatPass(true);
    // loop runs its pass before it waits, so the first regular pass follows the start-up pass at
    // once; the wait that the start-up pass answered is not used.
    loop(m_heartbeatEvent, [this] { return m_heartbeats.heartbeatPass(false); });
  });
  m_watchdogThread = std::thread([this] { loop(m_watchdogEvent, [this] { return m_heartbeats.watchdogPass(); }); });
  m_workHourThread = std::thread([this] {
    // The flag lives on this thread's stack and loop runs on the same thread, so capturing it by
    // reference holds for the whole run. The first round calls checkerStart, whose answer sets the
    // first wait, and later rounds call checkerPass.
    bool first = true;
    loop(m_workHourEvent, [this, &first] {
      const std::uint32_t t = localSecondsOfDay();
      if (!first) return m_workHours.checkerPass(t);
      first = false;
      return m_workHours.checkerStart(t);
    });
  });
  m_ipMonitorThread = std::thread([this] {
    if (m_hostChange.monitorStart() != KHV_OK) {
      setInherentError(KHV_ERROR, khvHere().c_str());
      printErrStack();
      clearErrStack();
      std::exit(1);
    }
    loop(m_ipMonitorEvent, [this] { return m_hostChange.monitorPass(); });
  });
}

// The pass runs without the event's lock, so a wake function never waits for a pass to end. A wake
// that comes during the pass stays in woken and makes the following wait return at once; several
// such wakes merge into one further pass.
void ServiceLayer::loop(Event& event, const std::function<std::uint32_t()>& pass) {
  while (!m_stopping) {
    const std::uint32_t seconds = pass();
    // The seconds are widened to 64 bits before the multiplication: 5000000 s is 5000000000 ms,
    // which would wrap in 32 bits. The cap at kInfinite - 1 keeps a long finite wait from turning
    // into an endless one.
    std::unique_lock guard(event.lock);
    // 50000000 s and more: until woken.
    const DWORD timeout = seconds >= 50000000u ? kInfinite
                                               : static_cast<DWORD>(std::min<std::uint64_t>(
                                                     std::uint64_t{seconds} * 1000u, kInfinite - 1));
    // The condition filters out spurious wake-ups and also looks at m_stopping, because stop
    // notifies without setting woken.
    platform::clock().waitFor(guard, event.changed, timeout,
                              [&] { return event.woken || m_stopping.load(); });
    // Cleared while the lock is still held, so a wake that arrives after this line counts for the
    // next wait.
    event.woken = false;
  }
}

// The flag is set under the lock the waiting thread holds while it tests its condition, so that
// thread either sees the flag or is already waiting for the notification. The other three wake
// functions follow the same rule.
void ServiceLayer::wakeHeartbeats() {
  std::lock_guard guard(m_heartbeatEvent.lock);
  m_heartbeatEvent.woken = true;
  m_heartbeatEvent.changed.notify_all();
}

void ServiceLayer::wakeWorkHours() {
  std::lock_guard guard(m_workHourEvent.lock);
  m_workHourEvent.woken = true;
  m_workHourEvent.changed.notify_all();
}

void ServiceLayer::wakeIpMonitor() {
  std::lock_guard guard(m_ipMonitorEvent.lock);
  m_ipMonitorEvent.woken = true;
  m_ipMonitorEvent.changed.notify_all();
}

void ServiceLayer::wakeWatchdog() {
  std::lock_guard guard(m_watchdogEvent.lock);
  m_watchdogEvent.woken = true;
  m_watchdogEvent.changed.notify_all();
}

// The order matters: the flag is set first so that a woken loop ends, then the threads are joined,
// and only then do the file transfer, the channel and the data files end. A second call, such as
// the destructor's after an explicit stop, finds no thread left to join.
void ServiceLayer::stop() {
  m_stopping = true;
  // A heartbeat or work-hour exchange under way gives up rather than hold the stop for its time-out.
  m_dispatcher->replies().close();
  for (Event* event : {&m_heartbeatEvent, &m_watchdogEvent, &m_workHourEvent, &m_ipMonitorEvent}) {
    // m_stopping is set outside the event locks. Taking each lock before notifying closes the gap
    // in which a thread has tested its condition but does not wait yet; without it the
    // notification could be lost and the join would hang on an endless wait.
    std::lock_guard guard(event->lock);
    event->changed.notify_all();
  }
  if (m_heartbeatThread.joinable()) m_heartbeatThread.join();
  if (m_watchdogThread.joinable()) m_watchdogThread.join();
  if (m_workHourThread.joinable()) m_workHourThread.join();
  if (m_ipMonitorThread.joinable()) m_ipMonitorThread.join();
  m_fileTransfer.stop();
  m_channel->stop();
  // m_files is null until BQX_initSL has created it.
  if (m_files) m_files->close();
}

// ---- Key readers ---------------------------------------------------------------------------------

int ServiceLayer::readInnerPort() {
  const auto value = m_router.config().source().get("InnerPort");
  if (!value) return recordFailure(KHV_ERROR);
  m_innerPort = static_cast<std::uint16_t>(convertDecimal(*value).value_or(0));
  return KHV_OK;
}

int ServiceLayer::readSaveFilePath(bool start) {
  const auto value = m_router.config().source().get("SaveFilePath");
  std::lock_guard guard(m_savePathLock);
  // The lock covers the replacement only, since saveFilePath may copy the string on another
  // thread.
  if (value) {
    std::string folder = *value;
    std::replace(folder.begin(), folder.end(), '\\', '/');
    m_savePath = std::move(folder);
  } else if (!start) {
    // On a reload a missing key removes the earlier path; at start there is nothing to remove.
    m_savePath.reset();
  }
  return KHV_OK;
}

std::optional<std::string> ServiceLayer::saveFilePath() const {
  std::lock_guard guard(m_savePathLock);
  return m_savePath;
}

// A missing key leaves the member's initial value at start and sets reloadDefault on a reload.
// Both callers pass the same value as the initialiser in the header, so deleting
// EnableRemoteConnect=1 and reloading gives false again. Text other than 0 or 1 is a failure and
// leaves the value unchanged.
int ServiceLayer::readSwitch(const char* key, bool start, bool reloadDefault,
                             std::atomic<bool>& value) {
  const auto text = m_router.config().source().get(key);
  if (!text) {
    if (!start) value = reloadDefault;
    return KHV_OK;
  }
  if (*text == "1") {
    value = true;
  } else if (*text == "0") {
    value = false;
  } else {
    return recordFailure(KHV_ERROR);
  }
  return KHV_OK;
}

int ServiceLayer::readIpTransparency(bool start) {
  return readSwitch("EnableIPTransparency", start, true, m_ipTransparency);
}

int ServiceLayer::readRemoteConnect(bool start) {
  return readSwitch("EnableRemoteConnect", start, false, m_remoteConnect);
}

// ---- Start -------------------------------------------------------------------------------------

int ServiceLayer::BQX_initSL() {
  ConfigSource& config = m_router.config().source();
  if (readInnerPort() != KHV_OK) return printedAndTraced("BQX_initSL: Inner port error");

  if (const auto version = config.get("KHVVersion")) {
    // Without a point, substr takes the whole text as the major number and the minor is 0. For
    // "12.10" the major is 12 and "10" goes to threeDigitMinor. A negative or unreadable major
    // counts as 0.
    const std::size_t point = version->find('.');
    m_khvMajor = static_cast<std::uint32_t>(
        std::max(0, convertDecimal(version->substr(0, point)).value_or(0)));
    m_khvMinor = point == std::string::npos ? 0 : threeDigitMinor(version->substr(point + 1));
  }

  // These branches only report. The fallback to the current directory is made by dataDirectoryOf
  // below, which applies the same length limit, so the two tests must stay in step.
  const auto dataPath = config.get("BQX_DAT_PATH");
  if (!dataPath) {
    info("BQX_initSL: Cannot get BQX_DAT_PATH from KHV.cfg, use current dir");
  } else if (dataPath->size() >= kMaxDataPath) {
    char text[128];
    std::snprintf(text, sizeof text,
                  "BQX_initSL: BQX_DATA_PATH exceeds MAX_PATH_LEN(%d), use current dir",
                  static_cast<int>(kMaxDataPath));
    std::printf("%s\n", text);
    std::fflush(stdout);
    info(text);
  } else {
    info("BQX_DATA_PATH=" + *dataPath);
  }
  const std::string directory = dataDirectoryOf(dataPath);

  m_facts = writeHostFacts(config, m_router.resolver(), m_router.hostLookupLock());

  if (readSaveFilePath(true) != KHV_OK) return traced("BQX_initSL: Save file path error");
  if (readIpTransparency(true) != KHV_OK) return traced("BQX_initSL: Enable IP transparency error");
  if (readRemoteConnect(true) != KHV_OK) return traced("BQX_initSL: Enable remote connect error");

  // The facts were gathered above but are checked only now, so a bad key is reported ahead of a
  // missing fact. A missing host name is traced without being printed, unlike the other two.
  if (!m_facts.hostName) return traced("HOST_NAME is not set");
  if (!m_facts.codePage) return printedAndTraced("CODE_PAGE is not set");
  if (!m_facts.fqdn) return printedAndTraced("AGENT_FQDN is not set");

  std::vector<std::uint32_t> addresses;
  if (m_router.BQX_getLocalIPList(kMaxLocalAddresses, addresses) != KHV_OK) {
    // A failed address lookup does not stop the start: the list stays empty and the recorded error
    // is dropped.
    addresses.clear();
    clearErrStack();
  }
  m_localAddresses.assign(addresses.rbegin(), addresses.rend());

  m_ft.start();

  // DataFiles works on this layer's own tables, and open fills them. It has already printed and
  // traced its failure, so nothing is added here.
  m_files = std::make_unique<DataFiles>(directory, m_servers, m_entities);
  if (m_files->open() != KHV_OK) return KHV_ERROR;
  return m_fileTransfer.initFileTransfer();
}

void ServiceLayer::BQX_recordData(int kind, int index) {
  if (m_files) m_files->BQX_recordData(kind, index);
}

// ---- Tokens ------------------------------------------------------------------------------------

int ServiceLayer::makeToken(const char* hostId, std::int32_t id, BQX_Token** token) {
  if (!hostId || !token) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  std::string host = hostId;
  // The length test below applies to the name after this replacement, so "localhost" is measured
  // by the configured host id.
  if (::strcasecmp(hostId, "localhost") == 0) host = m_router.config().settings()->hostId;
  if (host.size() > kMaxTokenHostId) return KHV_ERR_MAX_TOKEN_LEN;
  auto* record = static_cast<BQX_Token*>(nv_mp_malloc(sizeof(BQX_Token)));
  auto* text = static_cast<char*>(nv_mp_malloc(host.size() + 1));
  if (!record || !text) {
    nv_mp_free(record);
    nv_mp_free(text);
    return recordFailure(KHV_ERR_RES_UNAVAILABLE);
  }
  // The extra byte copies the terminating zero. The caller's pointer is written only after both
  // blocks are filled, so a failed call leaves it untouched.
  std::memcpy(text, host.c_str(), host.size() + 1);
  *record = BQX_Token{kTokenKind, kTokenMagic, id, id, text};
  *token = record;
  return KHV_OK;
}

// The three builders differ only in the module id they hand to makeToken, which holds all checks
// and the ownership rule.
int ServiceLayer::BQX_getDMToken(const char* hostId, BQX_Token** token) {
  return makeToken(hostId, kTokenDirectoryModule, token);
}

int ServiceLayer::BQX_getBQXToken(const char* hostId, BQX_Token** token) {
  return makeToken(hostId, kTokenRouterCore, token);
}

int ServiceLayer::BQX_getOVToken(const char* hostId, BQX_Token** token) {
  return makeToken(hostId, kTokenManagementServer, token);
}

}  // namespace vg::mgmt::router
