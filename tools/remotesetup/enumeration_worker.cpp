// The tree's enumeration thread.
#include "tools/remotesetup/enumeration_worker.h"

#include <utility>

#include "platform/core/error.h"

namespace vg::remotesetup {
namespace {

// The test's answers for a computer that another information server, or only its own, manages.
constexpr DWORD kManagedByAnotherServer = 0x20120424;
constexpr DWORD kManagedLocallyOnly = 0x20120425;

}  // namespace

// Any other code, a network error included, counts as not running the product.
bool runsProduct(DWORD testResult) {
  return testResult == err::kSuccess || testResult == kManagedByAnotherServer ||
         testResult == kManagedLocallyOnly;
}

// The enumeration's result is dropped, so names gathered before a failure are still tested.
std::vector<DomainComputer> listDomainComputers(NetworkSource& source, const std::u16string& domain,
                                                const ProductTest& test,
                                                const CEnumNetwork::StopTest& stopped) {
  std::vector<std::u16string> names;
  (void)enumerateComputers(source, domain, stopped, names);
  std::vector<DomainComputer> computers;
  computers.reserve(names.size());
  for (std::u16string& name : names) {
    // Asked before each test, so a stop costs at most the test under way and leaves a shortened
    // list.
    if (stopped && stopped()) break;
    const bool product = test ? runsProduct(test(name)) : false;
    computers.push_back({std::move(name), product});
  }
  return computers;
}

// The source and the sink are held by reference and must outlive the worker.
EnumerationWorker::EnumerationWorker(NetworkSource& source, ProductTest test,
                                     EnumerationSink& sink, CEnumNetwork::StopTest stopped)
    : m_source(source), m_test(std::move(test)), m_sink(sink), m_stopped(std::move(stopped)) {}

EnumerationWorker::~EnumerationWorker() {
  {
    // The lock is released before the join, because the thread needs it to see m_quit and leave.
    std::lock_guard lock(m_lock);
    m_quit = true;
  }
  m_wake.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

void EnumerationWorker::start() {
  // A second call does nothing; assigning over a running std::thread would end the program.
  if (!m_thread.joinable()) m_thread = std::thread([this] { run(); });
}

void EnumerationWorker::listDomain(const std::u16string& domain) {
  {
    std::lock_guard lock(m_lock);
    m_pending.push_back(domain);
  }
  m_wake.notify_all();
}

bool EnumerationWorker::stopped() const {
  {
    // Released before m_stopped is called, so that callback never runs under the lock.
    std::lock_guard lock(m_lock);
    if (m_quit) return true;
  }
  return m_stopped && m_stopped();
}

void EnumerationWorker::run() {
  const auto stop = [this] { return stopped(); };
  const DWORD result = enumerateDomains(
      m_source, stop, [this](const std::u16string& provider) { m_sink.rootFound(provider); },
      [this](const std::u16string& domain) { m_sink.domainFound(domain); },
      [this](DWORD error) { m_sink.providerNameFailed(error); });
  if (!stopped()) m_sink.domainsDone(result);
  for (;;) {
    std::u16string domain;
    {
      std::unique_lock lock(m_lock);
      // The predicate also catches domains queued before this wait began, during the top level for
      // instance.
      m_wake.wait(lock, [this] { return m_quit || !m_pending.empty(); });
      // Quitting discards whatever is still queued.
      if (m_quit) return;
      domain = std::move(m_pending.front());
      m_pending.pop_front();
    }
    // An outside stop only drops this request; the thread goes back to waiting until the
    // destructor sets m_quit.
    if (m_stopped && m_stopped()) continue;
    std::vector<DomainComputer> computers = listDomainComputers(m_source, domain, m_test, stop);
    // A stop during the listing may have cut it short, so it is not reported.
    if (!stopped()) m_sink.domainListed(domain, computers);
  }
}

}  // namespace vg::remotesetup
