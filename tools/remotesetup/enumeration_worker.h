// The tree's enumeration thread: the domains at start, then each domain's computers when the
// window asks, each computer tested for the product over the information server. The window's
// thread never waits on the network; results reach it through the sink.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/types.h"
#include "tools/remotesetup/network_enumeration.h"
#include "tools/remotesetup/target_tree.h"

namespace vg::remotesetup {

// Tests one computer (CMD_TEST_NS): the request's Result.
using ProductTest = std::function<DWORD(const std::u16string& computer)>;

// Results that mean the computer runs the product: it answered, or another information server
// (or only its own) manages it.
bool runsProduct(DWORD testResult);

// A domain's computers with their product test, in listing order; stops early when `stopped`.
std::vector<DomainComputer> listDomainComputers(NetworkSource& source, const std::u16string& domain,
                                                const ProductTest& test,
                                                const CEnumNetwork::StopTest& stopped);

// Called on the enumeration thread; an implementation hands the results to the window's thread.
class EnumerationSink {
 public:
  virtual ~EnumerationSink() = default;
  virtual void rootFound(const std::u16string& provider) = 0;
  virtual void domainFound(const std::u16string& domain) = 0;
  // The Windows network's provider name could not be had (the top level ends; domainsDone
  // follows with the same error).
  virtual void providerNameFailed(DWORD error) = 0;
  // The top level is complete (expand the root), or ended with `error`.
  virtual void domainsDone(DWORD error) = 0;
  virtual void domainListed(const std::u16string& domain,
                            const std::vector<DomainComputer>& computers) = 0;
};

class EnumerationWorker {
 public:
  EnumerationWorker(NetworkSource& source, ProductTest test, EnumerationSink& sink,
                    CEnumNetwork::StopTest stopped);
  // Ends the thread at its next entry or computer and joins it.
  ~EnumerationWorker();
  EnumerationWorker(const EnumerationWorker&) = delete;
  EnumerationWorker& operator=(const EnumerationWorker&) = delete;

  // Starts the thread: the top level, then queued domain listings.
  void start();
  // Queues one domain's listing; its result comes through domainListed.
  void listDomain(const std::u16string& domain);

 private:
  void run();
  bool stopped() const;

  NetworkSource& m_source;
  ProductTest m_test;
  EnumerationSink& m_sink;
  CEnumNetwork::StopTest m_stopped;
  mutable std::mutex m_lock;
  std::condition_variable m_wake;
  std::deque<std::u16string> m_pending;  // guarded by m_lock
  bool m_quit = false;                   // guarded by m_lock
  std::thread m_thread;
};

}  // namespace vg::remotesetup
