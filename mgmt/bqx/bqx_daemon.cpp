// The router's entry point and its control tool.
#include "mgmt/bqx/bqx_daemon.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "mgmt/bqx/product_handshake.h"
#include "mgmt/bqxcommon/bqx_common.h"
#include "mgmt/cfgapi/khv_cfg_api.h"
#include "mgmt/router/router_config.h"
#include "mgmt/router/router_context.h"
#include "mgmt/router/router_logs.h"
#include "mgmt/sdk/err_trace.h"
#include "mgmt/sdk/khv_errors.h"
#include "platform/core/clock.h"
#include "platform/os/resolver.h"
#include "platform/os/socket.h"
#include "platform/os/thread_messages.h"

namespace vg::mgmt::bqx {

namespace {

using router::ConfigSource;

constexpr const char* kVersion = "1.12";
constexpr const char* kBuild = "1161";
constexpr const char* kPortLockStem = "bqx_chkfile_";
constexpr std::size_t kMaxPortLockPath = 255;

void print(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

bool isOne(const std::optional<std::string>& value) {
  return value && router::convertDecimal(*value).value_or(0) == 1;
}

// Whether a router already answers on the SDK channel's port: a client connect through the
// channel's own library, released again at once.
bool anotherRouterListens(std::uint16_t port) {
  const int result = MR_connect("localhost", port);
  clearErrStack();
  if (result == KHV_OK) {
    (void)MR_disconnect(nullptr);
    clearErrStack();
    return true;
  }
  // A router that refused us (a remote-only rule) still listens there.
  return result == KHV_ERR_CONNECT_REJECTED;
}

void makeFolders(ConfigSource& config, const char* key) {
  if (const auto folder = config.get(key)) (void)KHV_makeDirectory(folder->c_str());
}

void openLogs(ConfigSource& config) {
  if (isOne(config.get("BQX_LogInfo"))) BQX_openInfoLog(nullptr);
  if (isOne(config.get("BQX_LogWarning"))) BQX_openWarningLog(nullptr);
  if (isOne(config.get("BQX_LogMsg"))) {
    const auto number = [&](const char* key) {
      const auto value = config.get(key);
      return static_cast<std::uint16_t>(value ? router::convertDecimal(*value).value_or(0) : 0);
    };
    const std::uint16_t first = number("BQX_LogMsg_Begin");
    const std::uint16_t last = number("BQX_LogMsg_End");
    if (first != 0 && last != 0 && last >= first) {
      BQX_setMsgLogRange(first, last);
      BQX_openMsgLog(nullptr);
    } else {
      BQX_setMsgLogRange(0, 0);
    }
  }
  initErrTrace();
  if (isOne(config.get("BQX_LogError"))) BQX_openErrorLog(nullptr);
}

// The port lock: "<HomeDirectory>/bqx_chkfile_-<OuterPort>", locked for the life of the process.
// 0 (also when HomeDirectory is missing: the start goes on without a lock), or -1 when another
// router of the same outer port holds it.
int takePortLock(ConfigSource& config, std::uint16_t outerPort) {
  auto home = config.get("HomeDirectory");
  if (!home) {
    print("Can not create file lock to prevent multiple instance\n");
    setInitialError(KHV_ERROR,
                    ("Can not create file lock to prevent multiple instance, " + khvHere()).c_str());
    printErrStack();
    clearErrStack();
    return KHV_OK;
  }
  std::replace(home->begin(), home->end(), '\\', '/');
  const std::string path =
      *home + "/" + kPortLockStem + "-" + std::to_string(static_cast<int>(outerPort));
  if (path.size() > kMaxPortLockPath) return recordFailure(KHV_ERROR);
  // Deliberately never closed: the lock ends with the process.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
  if (descriptor < 0) return recordSystemFailure(KHV_ERROR, static_cast<unsigned>(errno));
  if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
    ::close(descriptor);
    return recordSystemFailure(KHV_ERROR, static_cast<unsigned>(errno));
  }
  return KHV_OK;
}

// Writes one published id; false when the key could not be written.
bool publish(ConfigSource& config, const char* key, const std::string& value, const char* logFormat) {
  const int result = config.set(key, value);
  if (result != 0) {
    setInitialError(result, ("[FATAL] Cannot set config data, " + khvHere()).c_str());
    return false;
  }
  char line[96];
  std::snprintf(line, sizeof line, logFormat, value.c_str());
  BQX_writeInfoLog(line, __FILE__, __LINE__);
  return true;
}


// The end of a run: the layers stop in order (local programs first, data files closed, queues
// delivered or counted), the last lines are written and the logs closed.
void stopInOrder(router::RouterContext& context) {
  BQX_writeInfoLog("BQX: exit message received, stopping", __FILE__, __LINE__);
  context.stop();
  const char* stars = "     **************************************     ";
  BQX_writeInfoLog(stars, __FILE__, __LINE__);
  BQX_writeInfoLog("     *            KHV Stops               *     ", __FILE__, __LINE__);
  BQX_writeInfoLog(stars, __FILE__, __LINE__);
  BQX_closeMsgLog();
  BQX_closeWarningLog();
  BQX_closeErrorLog();
  BQX_closeInfoLog();
}

}  // namespace

int runBqx(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-v") == 0) {
      std::printf("KHV-BQX version: %s, build: %s\n", kVersion, kBuild);
      return 0;
    }
  }
  router::KhvConfigSource config;

  const auto innerText = config.get("InnerPort");
  if (!innerText) {
    print("KHV configuration [InnerPort] not set, exiting...\n");
    return 1;
  }
  const auto innerPort = router::convertDecimal(*innerText);
  if (!innerPort || *innerPort < 0 || *innerPort > 65535) {
    print("KHV configuration [InnerPort] over range 65535 or negative, exiting...\n");
    return 1;
  }
  // The probe below speaks through the channel's client library, which takes the level first;
  // a level above 5 is refused by it and again, fatally, by the global settings.
  if (const auto maxSecurity = config.get("MaxSecurity")) {
    const auto level = static_cast<std::uint16_t>(router::convertDecimal(*maxSecurity).value_or(0));
    if (level <= 5 && MR_setMaxSecurity(level) != KHV_OK) {
      print("KHV configuration [MaxSecurity] setting error, exiting...\n");
      return 1;
    }
    clearErrStack();
  }
  if (anotherRouterListens(static_cast<std::uint16_t>(*innerPort))) {
    print("Another bqx is running, exiting...\n");
    return 1;
  }

  makeFolders(config, "DebugLogPath");
  makeFolders(config, "SaveFilePath");
  setLogConfigLookup([&config](const char* key) { return config.get(key); });
  openLogs(config);
  const char* stars = "     **************************************     ";
  BQX_writeInfoLog(stars, __FILE__, __LINE__);
  BQX_writeInfoLog("     *            KHV Starts              *     ", __FILE__, __LINE__);
  BQX_writeInfoLog(stars, __FILE__, __LINE__);

  auto context =
      std::make_unique<router::RouterContext>(config, platform::resolver(), platform::clock());
  router::RouterContext::StartOptions options;
  options.serviceLayer = true;
  options.serviceThreads = true;
  options.transport = true;
  options.portLock = [&] { return takePortLock(config, context->config().settings()->outerPort); };
  if (context->start(options) != KHV_OK) {
    printErrStack();
    clearErrStack();
    return 1;
  }

  auto queue = platform::ThreadMessageQueue::create();
  if (!queue) {
    setInitialError(KHV_ERROR, ("[FATAL] No thread message queue, " + khvHere()).c_str());
    printErrStack();
    return -1;
  }
  (*queue)->postOnTerminationSignal({platform::kMessageApp, 0, 0});
  publish(config, "BQX_Thread_ID", std::to_string((*queue)->threadId()), "BQX main thread id=%s");
  if (!publish(config, "BQX_Process_ID", std::to_string(::getpid()), "BQX process id=%s")) {
    setInherentError(KHV_ERROR, ("[FATAL] Connot write PID to config, force BQX stop, " + khvHere()).c_str());
    printErrStack();
    return 1;
  }

  // Product setups and removals announce themselves in KHV.cfg and wait for our answer.
  router::KhvConfigSource handshakeConfig;
  ProductHandshakeWatcher handshake(handshakeConfig);

  for (;;) {
    auto message = (*queue)->get();
    if (!message) return -1;
    if (message->message == platform::kMessageQuit ||
        (message->message == platform::kMessageApp && message->wParam == 0 &&
         message->lParam == 0)) {
      queue->reset();
      handshake.stop();
      stopInOrder(*context);
      return 0;
    }
    BQX_writeWarningLog("Unknown user wants to kill me", __FILE__, __LINE__);
  }
}

int runBqxctl(int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], "stop") != 0) {
    std::fprintf(stderr, "usage: bqxctl stop\n");
    return 2;
  }
  router::KhvConfigSource config;
  const auto thread = config.get("BQX_Thread_ID");
  const auto id = thread ? router::convertDecimal(*thread) : std::nullopt;
  if (!id || *id == 0) {
    std::fprintf(stderr, "bqxctl: no BQX_Thread_ID in KHV.cfg\n");
    return 1;
  }
  const auto posted =
      platform::postThreadMessage(static_cast<std::uint32_t>(*id), {platform::kMessageApp, 0, 0});
  if (!posted) {
    std::fprintf(stderr, "bqxctl: cannot post to thread %u (error %u)\n",
                 static_cast<unsigned>(*id), static_cast<unsigned>(posted.code()));
    return 1;
  }
  return 0;
}

}  // namespace vg::mgmt::bqx
