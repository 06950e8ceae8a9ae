// The server library's two events reach the product's log through the log keeper: a server that
// cannot start, and an exception in a dispatcher.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "logstore/log_store.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/module.h"
#include "platform/registry/registry.h"
#include "platform/rpc/nv_rpc_srv/nv_rpc_srv.h"
#include "rpc/client/gd_rpc_client.h"
#include "rpc/server/gd_rpc_srv.h"
#include "rpc/tests/rpc_test_support.h"

namespace vg::rpc {
namespace {

struct LoggedEvent {
  WORD level, category, code;
  std::vector<std::string> texts;  // FP, RM, R1, R2
};

DWORD throwingDispatcher(DWORD, BYTE*, DWORD, BYTE*, DWORD) {
  throw std::runtime_error("dispatcher failure");
}

// The scan service's view: the log keeper loaded by name on this host root, and the rows of the
// log it writes, read back through the log database library.
class ServerEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto home = platform::RegistryKey::create(
        platform::RootKey::LocalMachine,
        std::string_view("SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion"));
    ASSERT_TRUE(home);
    ASSERT_TRUE(home->key.setString(std::string_view("HomeDirectory"),
                                    (m_root.path() / "home").string()));
    auto keeper = platform::loadModule("LogKeeper");
    ASSERT_TRUE(keeper) << keeper.code();
    m_keeper = *keeper;
    auto store = platform::loadModule("LogStore");
    ASSERT_TRUE(store) << store.code();
    m_store = *store;
  }
  void TearDown() override {
    GdRpcSrvExit();
    if (m_store) (void)platform::freeModule(m_store);
    if (m_keeper) (void)platform::freeModule(m_keeper);
  }

  std::vector<LoggedEvent> events() {
    const auto find = [&](const char* name) { return platform::moduleSymbol(m_store, name).value(); };
    const auto first = reinterpret_cast<decltype(&::DB_FindFirstRecord)>(find("DB_FindFirstRecord"));
    const auto next = reinterpret_cast<decltype(&::DB_FindNextRecord)>(find("DB_FindNextRecord"));
    const auto close =
        reinterpret_cast<decltype(&::DB_CloseFindRecord)>(find("DB_CloseFindRecord"));
    std::vector<LoggedEvent> found;
    LogStoreRecord row{};
    LogSearchHandle search = first(&row, 0, 0x7FFFFFFF, 0xFFFF, 0xFFFF, 0xFFFF);
    if (search == nullptr) return found;
    for (DWORD status = vg::lastError(); status == 0; status = next(search, &row)) {
      LoggedEvent event{row.LE, row.CA, row.EV, {}};
      for (const char16_t* text : {row.FP, row.RM, row.R1, row.R2})
        event.texts.push_back(platform::toUtf8(std::u16string_view(text)));
      found.push_back(std::move(event));
      row = {};
    }
    close(&search);
    return found;
  }

  vg::testing::TempHostRoot m_root;
  testing_support::FixedNameResolver m_resolver;
  platform::ScopedResolver m_scopedResolver{m_resolver};
  platform::ModuleHandle m_keeper = nullptr;
  platform::ModuleHandle m_store = nullptr;
};

TEST_F(ServerEventsTest, AServerThatCannotStartIsLoggedOnce) {
  // Its TCP port is taken.
  int port = 0;
  const int busy = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(busy, 1), 0);
  ASSERT_EQ(::getsockname(busy, reinterpret_cast<sockaddr*>(&address), &size), 0);
  port = ntohs(address.sin_port);
  testing_support::mapPort(5168, static_cast<std::uint16_t>(port));
  EXPECT_FALSE(GdRpcSrvInit());
  ::close(busy);

  const auto logged = events();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].level, 300);    // error
  EXPECT_EQ(logged[0].category, 4);   // facility of 0xC00400CB
  EXPECT_EQ(logged[0].code, 0xCB);
  EXPECT_FALSE(logged[0].texts[0].empty());  // the start's result, in decimal
  EXPECT_EQ(logged[0].texts[0].find_first_not_of("0123456789"), std::string::npos);
  EXPECT_EQ(logged[0].texts[1], "");  // no remarks
}

TEST_F(ServerEventsTest, AnExceptionInADispatcherIsLoggedWithTheRequest) {
  testing_support::mapPort(5168);
  // A spare group whose dispatcher throws (registered before the server starts).
  ASSERT_EQ(NvRpcServerSetDispatcher(0x70000, throwingDispatcher), 0u);
  ASSERT_TRUE(GdRpcSrvInit());
  CGdRpcClient client;
  ASSERT_EQ(client.CreateBinding(u"localhost", 0, 0), 0);
  std::vector<BYTE> buffer(16);
  EXPECT_NE(client.IO(0x70001, buffer.data(), 16), 0u);

  const auto logged = events();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].level, 300);
  EXPECT_EQ(logged[0].category, 4);
  EXPECT_EQ(logged[0].code, 0xCA);
  EXPECT_EQ(logged[0].texts[0], "0xe06d7363");  // the exception code
  EXPECT_EQ(logged[0].texts[1], "0x070001");    // the request code
  EXPECT_NE(logged[0].texts[2].find(" (16)"), std::string::npos);  // input address and size
  EXPECT_NE(logged[0].texts[3].find(" (16)"), std::string::npos);  // output address and size
}

}  // namespace
}  // namespace vg::rpc
