// The server runtime stand-in: routing by group, ping, limits, exceptions and the caller's address.
#include "platform/rpc/nv_rpc_srv/nv_rpc_srv.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <stdexcept>

#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/rpc/runtime/nv_rpc_io.h"
#include "testing/child_program.h"
#include "testing/host_root.h"

namespace {

using vg::BYTE;
using vg::DWORD;
namespace prpc = vg::platform::rpc;

// Starts the server once in a temporary host root and calls it over TCP, the local endpoint and
// the named pipe. The dispatcher echoes what it was given, so the replies show the routing and the
// sizes; the globals carry out what a reply cannot. The steps depend on their order, from
// registration through start and calls to stop.
std::atomic<int> g_filterCalls{0};
std::u16string g_caller;

// Group 3: writes the code and the sizes into the reply and the caller's address aside.
DWORD engineGroup(DWORD code, BYTE* in, DWORD inSize, BYTE* out, DWORD outSize) {
  if (code == 0x3DEAD) throw std::runtime_error("dispatcher failure");
  vg::WCHAR address[64] = {};
  if (NvRpcServerGetCallerAddress(address, 64) == 0) g_caller = address;
  const DWORD words[] = {code, inSize, outSize};
  // The smaller size keeps the copy inside the reply: an 8-byte reply gets only the code and the
  // input size.
  std::memcpy(out, words, std::min<std::size_t>(outSize, sizeof words));
  // Returning the first input byte lets the test see that a dispatcher's status comes back
  // unchanged, here 42.
  return inSize != 0 ? in[0] : 0;
}

DWORD filter(DWORD, BYTE*, DWORD, BYTE*, DWORD, const NvRpcExceptionInfo* info) {
  // Counts only the expected text, so the count also shows that the exception's message reached
  // the filter.
  if (info != nullptr && std::strcmp(info->description, "dispatcher failure") == 0) ++g_filterCalls;
  return 0;
}

TEST(NvRpcSrv, ServesRegisteredGroupsOnEveryEndpoint) {
  vg::testing::TempHostRoot root;
  vg::platform::ensureDirectory(vg::platform::configDir());
  const auto port = vg::testing::freeTcpPort();
  // Maps port 5168 to a free one, so the test can name 5168 throughout without needing that port
  // on the host.
  ASSERT_TRUE(vg::platform::ini::writeString(vg::platform::productConfigFile(), "RpcPorts", "5168",
                                             std::to_string(port)));
  ASSERT_EQ(NvRpcServerSetExceptFilter(filter), 0u);
  // The low bits of the key do not matter: this registers group 3, which also receives 0x30007 and
  // 0x3DEAD.
  ASSERT_EQ(NvRpcServerSetDispatcher(0x30001, engineGroup), 0u);
  ASSERT_EQ(NvRpcServerStart(u"VGLRSVC", u"5168"), 0u);
  EXPECT_EQ(NvRpcServerStart(u"VGLRSVC", u"5168"), 1713u);
  EXPECT_EQ(NvRpcServerSetDispatcher(0x10001, engineGroup), 1713u);

  for (const char16_t* text : {u"ncacn_ip_tcp:127.0.0.1[5168]", u"ncalrpc:[VGLRSVC]",
                               u"ncacn_np:[\\pipe\\NVRPC\\VGLRSVC]"}) {
    auto binding = prpc::RpcBinding::fromStringBinding(text).value();
    EXPECT_EQ(prpc::callNvRpcIo(*binding, 0, nullptr, 0, nullptr, 0), 0u);
    BYTE in[4] = {42, 0, 0, 0};
    DWORD out[3] = {};
    EXPECT_EQ(prpc::callNvRpcIo(*binding, 0x30007, in, 4, reinterpret_cast<BYTE*>(out), 12), 42u);
    EXPECT_EQ(out[0], 0x30007u);
    EXPECT_EQ(out[1], 4u);
    EXPECT_EQ(g_caller, u"127.0.0.1");
  }
  auto binding = prpc::RpcBinding::fromStringBinding(u"ncacn_ip_tcp:127.0.0.1[5168]").value();
  // A group without a dispatcher, a raising dispatcher, sizes beyond the limit.
  BYTE small[8] = {};
  EXPECT_EQ(prpc::callNvRpcIo(*binding, 0x50001, small, 8, small, 8), 1764u);
  EXPECT_EQ(prpc::callNvRpcIo(*binding, 0x3DEAD, small, 8, small, 8), vg::err::kRpcCallFailed);
  EXPECT_EQ(g_filterCalls.load(), 1);
  // Encoded by hand, so that a 9 MB reply can be asked for without a buffer that large. The
  // refusal arrives as the call's own error, not as a status in a reply.
  const auto huge = prpc::encodeIoRequest(0x30001, {}, 9 * 1024 * 1024);
  EXPECT_EQ(binding->call(prpc::nvRpcInterface(), 0, huge).code(), vg::err::kProductOutOfMemory);
  // The server still serves after all of that.
  EXPECT_EQ(prpc::callNvRpcIo(*binding, 0, nullptr, 0, nullptr, 0), 0u);
  // No request is being served on this thread, and that is checked before the null buffer, hence
  // 1725 and not 122.
  EXPECT_EQ(NvRpcServerGetCallerAddress(nullptr, 0), 1725u);
  EXPECT_EQ(NvRpcServerStop(), 0u);
  // Any error will do, as only the lack of an answer matters after the stop.
  EXPECT_EQ(prpc::callNvRpcIo(*binding, 0, nullptr, 0, nullptr, 0) != 0, true);
}

}  // namespace
