// The router's side of the product start and stop handshake: a product's setup or removal puts
// its name into "AddProduct" or "RemoveProduct" of KHV.cfg and waits for "OK" in the matching
// result key.
#pragma once

#include <string>

#include "platform/os/thread.h"

namespace vg::mgmt::router {
class ConfigSource;
}

namespace vg::mgmt::bqx {

// One look at the requests: each non-empty request key is emptied first, then "OK" is written
// into its result key (so a product that reads "OK" finds the router idle again) and an info
// line names the product. Returns how many requests were answered.
int answerProductRequests(router::ConfigSource& config);

// Looks at KHV.cfg every `periodMs` of clock time, reading it only when the file changed (its
// inode, size or modification time), until stopped. The configuration source is used only by
// the watcher's thread.
class ProductHandshakeWatcher {
 public:
  ProductHandshakeWatcher(router::ConfigSource& config, unsigned periodMs = 200);
  ~ProductHandshakeWatcher();
  ProductHandshakeWatcher(const ProductHandshakeWatcher&) = delete;
  ProductHandshakeWatcher& operator=(const ProductHandshakeWatcher&) = delete;

  void stop();

 private:
  platform::WorkerThread m_thread;
};

}  // namespace vg::mgmt::bqx
