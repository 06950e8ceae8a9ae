// The router's answers to product start and stop requests in KHV.cfg.
#include "mgmt/bqx/product_handshake.h"

#include <sys/stat.h>

#include <string>

#include "mgmt/router/router_logs.h"
#include "mgmt/cfgapi/khv_cfg_api.h"
#include "mgmt/router/router_config.h"
#include "platform/os/paths.h"

namespace vg::mgmt::bqx {

namespace {

// Polls the configuration file from a worker thread and answers product requests found in it. Each
// round compares a stamp of the file with the last one seen, and only a difference leads to
// reading the request keys and writing the answers. The loop runs until the watcher is stopped,
// explicitly or by its destructor.
struct FileStamp {
  ino_t inode = 0;
  off_t size = -1;
  long long modified = 0;
  bool operator==(const FileStamp&) const = default;
};

// A file that cannot be examined gives the default stamp, whose size of -1 no existing file has.
FileStamp stampOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  return {info.st_ino, info.st_size,
          static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec};
}

// Returns an empty path when the folder is unknown; stat then fails on every look, so the watcher
// reads nothing.
std::string configFile() {
  char folder[1024];
  unsigned short size = sizeof folder;
  if (KHV_getCfgDir(folder, &size) != 0) return {};
  return platform::joinPath(folder, "KHV.cfg");
}

}  // namespace

int answerProductRequests(router::ConfigSource& config) {
  struct Request {
    const char* requestKey;
    const char* resultKey;
    const char* logText;
  };
  static constexpr Request kRequests[] = {
      {"AddProduct", "AddProductResult", "BQX: product added: "},
      {"RemoveProduct", "RemoveProductResult", "BQX: product removed: "},
  };
  int answered = 0;
  for (const Request& request : kRequests) {
    const auto product = config.get(request.requestKey);
    if (!product) continue;
    // The order matters: if emptying the request fails, || skips the second write, so no "OK"
    // appears beside a request that still stands.
    if (config.set(request.requestKey, "") != 0 || config.set(request.resultKey, "OK") != 0) {
      BQX_writeWarningLog((std::string("Cannot answer ") + request.requestKey).c_str(), __FILE__,
                          __LINE__);
      // A failed answer does not keep the other kind of request from being handled.
      continue;
    }
    BQX_writeInfoLog((request.logText + *product).c_str(), __FILE__, __LINE__);
    ++answered;
  }
  return answered;
}

// The thread holds a reference to config, which must outlive it. The first look comes before the
// first wait, and an existing file differs from the default stamp, so requests made before the
// start are found at once.
ProductHandshakeWatcher::ProductHandshakeWatcher(router::ConfigSource& config, unsigned periodMs)
    : m_thread([&config, periodMs](const platform::StopEvent& stop) {
        const std::string file = configFile();
        FileStamp seen;
        do {
          // The stamp is taken before the read: a request written while we read or answer
          // changes the file again and is seen on the next look (our own answers cost one
          // more read).
          const FileStamp now = stampOf(file);
          if (!(now == seen)) {
            seen = now;
            answerProductRequests(config);
          }
        } while (!stop.waitFor(periodMs));
      }) {}

ProductHandshakeWatcher::~ProductHandshakeWatcher() { stop(); }

void ProductHandshakeWatcher::stop() {
  // Lets the destructor call stop() again after an explicit stop has joined the thread.
  if (!m_thread.joinable()) return;
  m_thread.requestStop();
  (void)m_thread.joinWithin(std::chrono::seconds(10));
}

}  // namespace vg::mgmt::bqx
