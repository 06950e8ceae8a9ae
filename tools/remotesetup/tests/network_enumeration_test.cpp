// The enumeration object and the tree's thread over a scripted network: batches of 16 KB, the
// provider's network only, the stop test, and the product test of each computer.
#include "tools/remotesetup/network_enumeration.h"

#include <atomic>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "platform/core/text.h"
#include "testing/poll.h"
#include "tools/remotesetup/enumeration_worker.h"

namespace vg::remotesetup {
namespace {

// Builds a container entry; the provider defaults to the Windows network, so a test names one just
// for a foreign entry.
NetResource entry(DWORD displayType, std::u16string name, std::u16string provider = kWindowsNetworkProvider) {
  NetResource resource;
  resource.displayType = displayType;
  resource.usage = kUsageContainer;
  resource.remoteName = std::move(name);
  resource.provider = std::move(provider);
  return resource;
}

// Two networks (another provider's first), the Windows network's workgroups, their servers.
class ScriptedNetwork : public NetworkSource {
 public:
  // The parent picks the level: null gives the networks, a network its workgroups, anything else
  // the servers of the workgroup with that name.
  DWORD list(const NetResource* parent, DWORD, std::vector<NetResource>& entries) override {
    ++lists;
    if (parent == nullptr) {
      // The foreign network comes first, so code that simply took the first entry would be caught.
      entries = {entry(kDisplayNetwork, u"Other Network", u"Other Network"),
                 entry(kDisplayNetwork, u"Microsoft Windows Network")};
      return 0;
    }
    if (parent->displayType == kDisplayNetwork) {
      // Records a failure without leaving the function, which has to return a value.
      if (parent->provider != kWindowsNetworkProvider) ADD_FAILURE() << "other network listed";
      // The stray server between the two workgroups must not be reported as a domain.
      entries = {entry(kDisplayDomain, u"SALES"), entry(kDisplayServer, u"\\\\stray"),
                 entry(kDisplayDomain, u"LAB")};
      return 0;
    }
    const auto found = servers.find(parent->remoteName);
    // A workgroup the test did not script, such as LAB, fails with 53.
    if (found == servers.end()) return 53;
    for (const auto& name : found->second) entries.push_back(entry(kDisplayServer, u"\\\\" + name));
    return 0;
  }
  DWORD providerName(std::u16string& name) override {
    if (providerError != 0) return providerError;
    name = kWindowsNetworkProvider;
    return 0;
  }

  // Fill this before a worker starts: it has no lock, unlike the atomic counter below.
  std::map<std::u16string, std::vector<std::u16string>> servers;
  DWORD providerError = 0;
  std::atomic<int> lists{0};
};

TEST(NetworkEnumerationTest, BatchesHoldAtMost16KilobytesAndAtLeastOneEntry) {
  std::vector<NetResource> entries;
  // 200 entries of 32 + 101 + 26 bytes: 103 fit in 16 KB.
  for (int i = 0; i < 200; ++i) entries.push_back(entry(kDisplayServer, std::u16string(100, u'a')));
  // An entry takes 159 bytes: 103 of them make 16377, and one more would pass 16384. The result is
  // the index after the batch, not a count, so the next call starts at 103 and ends at 200.
  EXPECT_EQ(batchEnd(entries, 0, kEnumBufferBytes), 103u);
  EXPECT_EQ(batchEnd(entries, 103, kEnumBufferBytes), 200u);
  // An entry larger than the buffer is a batch of its own.
  entries.insert(entries.begin(), entry(kDisplayServer, std::u16string(20000, u'b')));
  // 20000 characters exceed the buffer alone. Without the rule of at least one entry, the batch
  // would be empty and the enumeration could not move on.
  EXPECT_EQ(batchEnd(entries, 0, kEnumBufferBytes), 1u);

  class Many : public NetworkSource {
   public:
    explicit Many(std::vector<NetResource> all) : m_all(std::move(all)) {}
    DWORD list(const NetResource*, DWORD, std::vector<NetResource>& out) override {
      out = m_all;
      return 0;
    }
    DWORD providerName(std::u16string&) override { return 0; }
    std::vector<NetResource> m_all;
  } many(entries);
  CEnumNetwork enumeration(many, kScopeGlobalNet, kTypeAny, kUsageContainer, nullptr);
  int seen = 0;
  // The callback returns true to go on; this one does so for every entry. The empty function means
  // there is no stop test.
  EXPECT_EQ(enumeration.Enumerate([&](const NetResource&) { return ++seen > 0; }, {}), 0u);
  EXPECT_EQ(seen, 201);
  // The large entry alone, then 103, then the last 97: 201 entries in three batches.
  EXPECT_EQ(enumeration.batches(), 3u);
  // The stop test ends it before the next batch; the callback ends it at once.
  seen = 0;
  EXPECT_EQ(enumeration.Enumerate([&](const NetResource&) { return ++seen > 0; },
                                  [&] { return seen > 0; }),
            0u);
  // The first batch is the single large entry, so the stop test ends the run after one.
  EXPECT_EQ(seen, 1);
  seen = 0;
  EXPECT_EQ(enumeration.Enumerate([&](const NetResource&) { return ++seen < 5; }, {}), 0u);
  // The fifth entry is counted before the callback refuses to go on; ending early this way still
  // returns 0.
  EXPECT_EQ(seen, 5);
}

TEST(NetworkEnumerationTest, DomainsOfTheWindowsNetworkAndTheirComputers) {
  ScriptedNetwork network;
  network.servers[u"SALES"] = {u"alpha", u"beta"};
  std::vector<std::u16string> roots, domains;
  EXPECT_EQ(enumerateDomains(network, {}, [&](const std::u16string& name) { roots.push_back(name); },
                             [&](const std::u16string& name) { domains.push_back(name); }),
            0u);
  EXPECT_EQ(roots, std::vector<std::u16string>{kWindowsNetworkProvider});
  EXPECT_EQ(domains, (std::vector<std::u16string>{u"SALES", u"LAB"}));

  std::vector<std::u16string> names;
  // The names come back without the leading "\\" that the network source puts before them.
  EXPECT_EQ(enumerateComputers(network, u"SALES", {}, names), 0u);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"alpha", u"beta"}));
  EXPECT_EQ(enumerateComputers(network, u"GONE", {}, names), 53u);
  // `names` still held alpha and beta from the call before, so a failed listing has to clear it.
  EXPECT_TRUE(names.empty());

  // A failed provider look-up ends the enumeration with its error.
  network.providerError = 1222;
  // Emptied so that the last check shows no root was reported in the failing run.
  roots.clear();
  EXPECT_EQ(enumerateDomains(network, {}, [&](const std::u16string& name) { roots.push_back(name); },
                             [](const std::u16string&) {}),
            1222u);
  EXPECT_TRUE(roots.empty());
}

TEST(NetworkEnumerationTest, EachComputerIsTestedForTheProduct) {
  ScriptedNetwork network;
  network.servers[u"SALES"] = {u"free", u"mine", u"other", u"local", u"down"};
  // The codes fall into two groups: 0, 0x20120424 and 0x20120425 count as running the product,
  // 0x20120426 and 1722 do not. The look-up uses at(), which throws for a name not in the table,
  // for instance one still carrying its "\\".
  const std::map<std::u16string, DWORD> answers = {
      {u"free", 0x20120426}, {u"mine", 0}, {u"other", 0x20120424}, {u"local", 0x20120425},
      {u"down", 1722}};
  const auto computers = listDomainComputers(
      network, u"SALES", [&](const std::u16string& name) { return answers.at(name); }, {});
  // Stops the test on a wrong size, because the loop indexes the five-element `runs` by it.
  ASSERT_EQ(computers.size(), 5u);
  const bool runs[] = {false, true, true, true, false};
  for (std::size_t i = 0; i < computers.size(); ++i)
    EXPECT_EQ(computers[i].runsProduct, runs[i]) << platform::toUtf8(computers[i].name);
}

// Turns each callback into one line of text, so a test can compare order and content in a single
// step.
class RecordingSink : public EnumerationSink {
 public:
  void rootFound(const std::u16string& provider) override { add(u"root " + provider); }
  void domainFound(const std::u16string& domain) override { add(u"domain " + domain); }
  void providerNameFailed(DWORD error) override {
    add(u"provider " + platform::toUtf16(std::to_string(error)));
  }
  void domainsDone(DWORD error) override { add(u"done " + platform::toUtf16(std::to_string(error))); }
  void domainListed(const std::u16string& domain,
                    const std::vector<DomainComputer>& computers) override {
    add(u"listed " + domain + u" " + platform::toUtf16(std::to_string(computers.size())));
  }
  void add(std::u16string line) {
    // The worker reports while the test polls lines(), so both sides take the lock; lines() hands
    // out a copy for the same reason.
    std::lock_guard lock(m_lock);
    m_lines.push_back(std::move(line));
  }
  std::vector<std::u16string> lines() const {
    std::lock_guard lock(m_lock);
    return m_lines;
  }

 private:
  mutable std::mutex m_lock;
  std::vector<std::u16string> m_lines;
};

TEST(EnumerationWorkerTest, ListsTheTopThenDomainsAskedForAndStopsOnTheStopTest) {
  ScriptedNetwork network;
  network.servers[u"SALES"] = {u"alpha", u"beta"};
  RecordingSink sink;
  std::atomic<bool> stop{false};
  std::atomic<int> tests{0};
  {
    // The worker lives in an inner block, so it is destroyed before the final checks and while the
    // network and sink it uses still exist.
    EnumerationWorker worker(network, [&](const std::u16string&) { ++tests; return DWORD{1722}; },
                             sink, [&] { return stop.load(); });
    worker.start();
    // Asked for right after the start, yet its result is expected behind "done 0": the top level
    // is listed first.
    worker.listDomain(u"SALES");
    ASSERT_TRUE(testing::becomes([&] { return sink.lines().size() == 5; }, std::chrono::minutes(2)));
    EXPECT_EQ(sink.lines(),
              (std::vector<std::u16string>{u"root Microsoft Windows Network", u"domain SALES",
                                           u"domain LAB", u"done 0", u"listed SALES 2"}));
    // One test each for alpha and beta; both answered 1722 and are still counted in "listed SALES
    // 2".
    EXPECT_EQ(tests.load(), 2);
    // Once stopped, a listing asked for reports nothing and tests nothing.
    stop = true;
    worker.listDomain(u"SALES");
  }
  // Read after the worker is gone, so a late report would show up here as a sixth line.
  EXPECT_EQ(sink.lines().size(), 5u);
  EXPECT_EQ(tests.load(), 2);
}

TEST(EnumerationWorkerTest, AFailedProviderLookUpIsReportedAndEndsTheTopLevel) {
  ScriptedNetwork network;
  network.providerError = 1222;
  RecordingSink sink;
  {
    // The product test may be empty here, as no domain is listed and so no computer gets tested.
    EnumerationWorker worker(network, {}, sink, [] { return false; });
    worker.start();
    ASSERT_TRUE(
        testing::becomes([&] { return sink.lines().size() == 2; }, std::chrono::minutes(2)));
  }
  // The error is reported twice, as the failed look-up and as the result of the whole level, with
  // no root or domain line between.
  EXPECT_EQ(sink.lines(), (std::vector<std::u16string>{u"provider 1222", u"done 1222"}));
}

}  // namespace
}  // namespace vg::remotesetup
