// Browsing a real smbd (with its RPC daemon): a server's shares and printers, and whose
// credentials reach it.
#include "platform/smb/share_browse.h"

#include <algorithm>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/error.h"
#include "platform/core/text.h"
#include "testing/host_root.h"
#include "testing/smb_server.h"

namespace vg::platform::shares {
namespace {

// Runs browseNetwork against a real smbd, and checks readListing and the thread credentials
// without one. The fixture starts a server with two shares and a printer for each test, and Browse
// returns the call's result with the entries its callback received. The server tests differ in
// where the credentials come from: the calling thread or the session of a connection. Both outlive
// a single call, so the tests use scopes and cancel their connections to leave nothing behind for
// the next one.
class ShareBrowseTest : public ::testing::Test {
 protected:
  ShareBrowseTest()
      : m_server(m_root.path() / "smb", {"data", "other"},
                 vg::testing::SmbServerOptions{{"laser"}, true}) {}
  // ASSERT cannot be used in a constructor, so the start is checked here; a fatal failure in SetUp
  // also keeps the test body from running.
  void SetUp() override { ASSERT_TRUE(m_server.started()); }

  Credentials Account(std::string password = vg::testing::SmbServer::password()) const {
    return {toUtf16(m_server.user()), toUtf16(password)};
  }

  struct Listing {
    DWORD result;
    std::vector<NetworkEntry> entries;
  };
  static Listing Browse(std::u16string_view container) {
    Listing listing;
    listing.result = browseNetwork(container, [&](const NetworkEntry& entry) {
      listing.entries.push_back(entry);
    });
    // Sorted by name so that the tests can compare by index, whatever order the server lists its
    // shares in.
    std::sort(listing.entries.begin(), listing.entries.end(),
              [](const auto& a, const auto& b) { return a.remoteName < b.remoteName; });
    return listing;
  }

  // Must stay declared before m_server, whose initialiser takes its folder from it. It is also
  // destroyed after the server.
  vg::testing::TempHostRoot m_root;
  vg::testing::SmbServer m_server;
};

TEST_F(ShareBrowseTest, AServerListsItsSharesAndPrintersWithTheThreadsCredentials) {
  const std::u16string server = u"\\\\127.0.0.1";
  EXPECT_EQ(Browse(server).result, err::kLogonFailure) << "no credentials at all";
  {
    const ScopedThreadCredentials wrong(Account("not-the-password"));
    EXPECT_EQ(Browse(server).result, err::kLogonFailure);
  }
  const ScopedThreadCredentials account(Account());
  const Listing listing = Browse(server);
  ASSERT_EQ(listing.result, 0u);
  // Two shares and one printer. The check is fatal because the loop below indexes three entries.
  ASSERT_EQ(listing.entries.size(), 3u) << "IPC$ is left out";
  const struct {
    const char16_t* name;
    DWORD type;
  } expected[] = {{u"\\\\127.0.0.1\\data", kResourceTypeDisk},
                  {u"\\\\127.0.0.1\\laser", kResourceTypePrint},
                  {u"\\\\127.0.0.1\\other", kResourceTypeDisk}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(listing.entries[i].remoteName, expected[i].name);
    EXPECT_EQ(listing.entries[i].resourceType, expected[i].type);
    EXPECT_EQ(listing.entries[i].displayType, kDisplayShare);
    EXPECT_EQ(listing.entries[i].usage, kUsageConnectable);
  }
  EXPECT_EQ(Browse(server + u"\\data").entries.size(), 0u) << "a share has no children";
}

TEST_F(ShareBrowseTest, AConnectionsSessionServesWithoutThreadCredentials) {
  const Credentials account = Account();
  ASSERT_EQ(addConnection(u"\\\\127.0.0.1\\IPC$", &account), 0u);
  EXPECT_EQ(Browse(u"\\\\127.0.0.1").entries.size(), 3u);
  EXPECT_EQ(cancelConnection(u"\\\\127.0.0.1\\IPC$"), 0u);
  // The call that listed three entries now fails, which shows that the log-on came from the
  // connection's session and ended with it.
  EXPECT_EQ(Browse(u"\\\\127.0.0.1").result, err::kLogonFailure);
}

TEST_F(ShareBrowseTest, ContainersOfBadFormAndUnreachableServers) {
  // With a valid account set, the refusals below come from the form of the container and not from
  // the log-on.
  const ScopedThreadCredentials account(Account());
  for (const char16_t* bad : {u"\\\\", u"a\\b", u"\\\\x/y", u"\\\\\\share"}) {
    EXPECT_EQ(Browse(bad).result, err::kInvalidParameter) << toUtf8(bad);
  }
  // Nothing listens on the default port of this address.
  EXPECT_EQ(Browse(u"\\\\127.0.0.2").result, err::kBadNetPath);
}

// The library's listings as a far browse master or server may send them: only names that name
// one entry of their level are handed on, in the listing's order.
TEST(ReadListing, EachLevelKeepsItsKindsAndLeavesOutNamesThatCannotBeEntries) {
  // The library's entry types: workgroup 1, server 2, file share 3, printer 4, pipe share 6, dir 7.
  const std::vector<ListedName> listed = {
      {1, "SALES"}, {2, "alpha"}, {3, "data"}, {4, "laser"}, {3, "admin$"}, {6, "IPC$"},
      {7, "folder"}, {2, ""}, {2, "a\\b"}, {1, "x/y"}, {3, std::string("d\0e", 3)}, {2, "b\xc3"}};
  // One listing is read for four containers. Workgroups and servers pass in the first three,
  // shares and printers need a server as the container, and the pipe share and the folder pass in
  // none. "b\xc3" ends in an incomplete UTF-8 character, which comes out as U+FFFD instead of
  // dropping the entry.
  struct Case {
    std::u16string container;
    std::vector<std::u16string> names;
  } cases[] = {
      {u"", {u"SALES", u"\\\\alpha", u"\\\\b\uFFFD"}},
      {u"SALES", {u"SALES", u"\\\\alpha", u"\\\\b\uFFFD"}},
      {u"\\\\srv", {u"SALES", u"\\\\alpha", u"\\\\srv\\data", u"\\\\srv\\laser", u"\\\\b\uFFFD"}},
      {u"\\\\srv\\data", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::u16string> names;
    EXPECT_EQ(readListing(c.container, listed,
                          [&](const NetworkEntry& entry) { names.push_back(entry.remoteName); }),
              err::kSuccess);
    EXPECT_EQ(names, c.names) << toUtf8(c.container);
  }
  // A container of bad form is refused even though the listing holds usable entries.
  EXPECT_EQ(readListing(u"a\\b", listed, [](const NetworkEntry&) {}), err::kInvalidParameter);
}

TEST(ThreadCredentials, EachThreadHasItsOwnAndScopesRestoreTheEarlierOnes) {
  EXPECT_EQ(threadCredentials(), nullptr);
  const Credentials first{u"one", u"pw1"};
  setThreadCredentials(&first);
  {
    const ScopedThreadCredentials second(Credentials{u"two", u"pw2"});
    EXPECT_EQ(threadCredentials()->user, u"two");
    // Joined inside the block, so the new thread looks while this one still has "two" set, and
    // finds none of its own.
    std::thread([] { EXPECT_EQ(threadCredentials(), nullptr); }).join();
  }
  ASSERT_NE(threadCredentials(), nullptr);
  EXPECT_EQ(threadCredentials()->user, u"one");
  // Without this the credentials would stay set for tests that run later on the same thread.
  setThreadCredentials(nullptr);
  EXPECT_EQ(threadCredentials(), nullptr);
}

}  // namespace
}  // namespace vg::platform::shares
