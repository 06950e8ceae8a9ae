// The two filer interfaces: the served one through the RPC runtime's client, the called one
// against a scripted filer.
#include <gtest/gtest.h>

#include <mutex>

#include "filer/filer_interfaces.h"
#include "filer/filer_list.h"
#include "filer/rpc_endpoints.h"
#include "filer/tests/filer_test_support.h"
#include "filer/tests/recording_filer.h"
#include "filer/addresses.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/rpc/runtime/ndr.h"
#include "platform/rpc/runtime/server.h"
#include "testing/child_program.h"
#include "testing/poll.h"

namespace vg::filer::testing {
namespace {

using platform::rpc::RpcBinding;

// Checks the filer RPC traffic in both directions: the byte layout of stubs and the refusal of
// malformed ones, the served interface as called over TCP and the named pipe, and the VS_ client
// functions against a RecordingFiler. Expected stubs are written as hex text with little-endian
// words. The served tests share the global filer list, which they fill themselves and TearDown
// empties; the port entry has to be written before the server starts.
std::vector<BYTE> hex(std::string_view text) {
  std::vector<BYTE> bytes;
  // Blanks are skipped ahead of a pair, so they may part bytes but not split one: 6100 0000 gives
  // 61 00 00 00.
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    while (text[i] == ' ') ++i;
    bytes.push_back(static_cast<BYTE>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

TEST(FilerWire, StubDataHasTheFixedLayout) {
  // Request 7, then the string as maximum count 2, offset 0 and actual count 2, the letter and its
  // terminating zero; the counts include that zero.
  EXPECT_EQ(wire::encodeScanRequest(7, u"a"),
            hex("07000000 02000000 00000000 02000000 6100 0000"));
  // Three [in,out] unique buffers, each followed by its length.
  EXPECT_EQ(wire::encodeGetClientInfo(1, {std::u16string(1, u'x'), std::u16string(2, u'y'),
                                          std::u16string(1, u'z')}),
            hex("01000000 00000200 01000000 7800 0000 01000000"
                " 04000200 02000000 79007900 02000000"
                " 08000200 01000000 7a00 0000 01000000"));
  // Five pairs, each length before its buffer.
  EXPECT_EQ(wire::encodeGetClientInfo2(1, {std::u16string(1, u'x')}),
            hex("01000000 01000000 00000200 01000000 7800"));
  // Word 9, length 2, then the array's size 4, offset 0 and count 2. The two data bytes are
  // followed by two of padding, because the result after them is a four-byte word and has to be
  // aligned.
  EXPECT_EQ(wire::encodeShimStatusReply(4, 9, hex("aabb"), 0),
            hex("09000000 02000000 04000000 00000000 02000000 aabb 0000 00000000"));
}

TEST(FilerWire, MalformedRepliesAreBadStubData) {
  wire::ClientInfoBuffers buffers{std::u16string(2, u'\0')};
  // More characters than the buffer holds.
  auto longer = wire::encodeClientInfoReply({std::u16string(3, u'x')}, 0);
  // The buffer holds two characters and the reply carries three: it is refused as a whole, not cut
  // to fit.
  EXPECT_EQ(wire::decodeClientInfoReply(longer, buffers).code(), err::kRpcBadStubData);
  EXPECT_EQ(wire::decodeResult(hex("0100")).code(), err::kRpcBadStubData);
  // A transmitted length other than the second word, or beyond the size.
  EXPECT_EQ(wire::decodeShimStatusReply(hex("00000000 03000000 04000000 00000000 02000000 aabb"), 4)
                .code(),
            err::kRpcBadStubData);
  EXPECT_EQ(wire::decodeShimStatusReply(wire::encodeShimStatusReply(2, 0, hex("aabbcc"), 0), 2)
                .code(),
            err::kRpcBadStubData);
}

TEST(FilerWire, ShimStatusStringsEndWithinTheReturnedLength) {
  struct Case {
    std::string bytes;
    std::vector<std::string> strings;
  };
  // A list ends at an empty string, so junk behind two zeros is not read and a leading zero gives
  // no strings. The lengths are given because a plain literal would end at its first zero: the
  // first case has 13 bytes, with junk in the last four.
  const Case cases[] = {
      {std::string("svm1\0up\0\0junk", 13), {"svm1", "up"}},
      {std::string("a\0b", 3), {"a", "b"}},  // the last one is cut at the length
      {std::string("\0a\0", 3), {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    const std::vector<BYTE> data(c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(wire::shimStatusStrings(data), c.strings) << c.bytes.size();
  }
}

class ServedInterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ensureDirectory(platform::configDir());
    m_port = vg::testing::freeTcpPort();
    ASSERT_TRUE(platform::ini::writeString(platform::productConfigFile(), "RpcPorts",
                                           std::to_string(wire::kScanRequestPort),
                                           std::to_string(m_port)));
    ASSERT_EQ(StartRpcServer(), 0u);
    m_tcp = std::make_unique<RpcBinding>(platform::rpc::Protseq::Tcp, u"127.0.0.1",
                                         platform::toUtf16(std::to_string(wire::kScanRequestPort)));
    m_pipe = std::make_unique<RpcBinding>(platform::rpc::Protseq::NamedPipe, u"",
                                          wire::kScanRequestPipe);
  }
  void TearDown() override {
    // Stopped before the list is freed, so that no handler works on a filer being deleted. The
    // list is global and would carry its filers into the next test.
    StopRpcServer();
    g_FilerList().FreeFilerList();
  }
  Expected<std::vector<BYTE>> call(RpcBinding& binding, WORD opnum, std::vector<BYTE> stub) {
    return binding.call(wire::scanRequestInterface(), opnum, stub);
  }

  vg::testing::TempHostRoot m_root;
  TableResolver m_resolver;
  platform::ScopedResolver m_scoped{m_resolver};
  std::uint16_t m_port = 0;
  std::unique_ptr<RpcBinding> m_tcp, m_pipe;
};

TEST_F(ServedInterfaceTest, EveryProcedureAnswersWithItsReply) {
  g_FilerList().add(std::make_unique<CFiler>(kShimName));
  CFiler* shim = g_FilerList().GetFilerByName(kShimName, true);
  ASSERT_NE(shim, nullptr);
  // The caller is matched by address: this host's makes the calls below count as the shim's.
  shim->m_szFilerIPAddress = u"127.0.0.1";
  for (RpcBinding* binding : {m_tcp.get(), m_pipe.get()}) {
    EXPECT_EQ(*call(*binding, wire::kVsScannerStatus, {}), hex("00000000"));
    EXPECT_EQ(shim->m_fFilerOnLine, 1u);
    // Set by hand, so that the shutdown has something to clear; the second pass starts again from
    // the state the first one left.
    shim->m_fScannerRegistered = 1;
    EXPECT_EQ(*call(*binding, wire::kVsShutdownCP2, wire::encodeShutdownReason(u"reboot")),
              hex("00000000"));
    EXPECT_EQ(shim->m_fFilerOnLine, 0u);
    EXPECT_EQ(shim->m_fScannerRegistered, 0u);
    EXPECT_EQ(*call(*binding, wire::kVsScanRequest, wire::encodeScanRequest(5, u"/vol/a")),
              hex("00000000"));
    EXPECT_EQ(*call(*binding, wire::kVsScanRequestStatus, wire::encodeScanRequest(5, u"/vol/a")),
              hex("00000000 00000000"));
    EXPECT_EQ(*call(*binding, wire::kVsShutdownCP, {}), hex("00000000"));
  }
}

TEST_F(ServedInterfaceTest, MalformedStubsBadOpnumsAndStrangers) {
  // A string whose counts promise more than the data holds; a varying string with an offset.
  EXPECT_EQ(call(*m_tcp, wire::kVsScanRequest, hex("07000000 64000000 00000000 64000000 6100"))
                .code(),
            err::kRpcBadStubData);
  EXPECT_EQ(call(*m_tcp, wire::kVsShutdownCP2, hex("02000000 01000000 01000000 6100 0000")).code(),
            err::kRpcBadStubData);
  // Opnums count from zero and the interface serves five procedures, so 5 is the first past the
  // end.
  EXPECT_EQ(call(*m_tcp, 5, {}).code(), err::kRpcProcnumOutOfRange);

  // Two filers elsewhere: a caller on this host is neither of them, and changes nothing.
  m_resolver.names["nas1"] = {"10.1.2.3"};
  m_resolver.names["nas2"] = {"10.1.2.4"};
  for (const char16_t* name : {u"nas1", u"nas2"}) {
    auto filer = std::make_unique<CFiler>(name);
    filer->m_szFilerIPAddress = name == std::u16string_view(u"nas1") ? u"10.1.2.3" : u"10.1.2.4";
    g_FilerList().add(std::move(filer));
  }
  EXPECT_EQ(*call(*m_tcp, wire::kVsScannerStatus, {}), hex("00000000"));
  g_FilerList().forEach([](CFiler& filer) { EXPECT_EQ(filer.m_fFilerOnLine, 0u); });
}

TEST(CompletionInterface, EveryCallReachesTheFilerAndADeadFilerGives1722) {
  vg::testing::TempHostRoot root;
  RecordingFiler recording;
  // Each procedure answers its own number, 100 for opnum 0 up to 108 for opnum 8, so a call that
  // reached the wrong one would show in the result.
  for (WORD opnum = 0; opnum < 9; ++opnum) recording.script(opnum, {100 + opnum});
  recording.setClient({u"v416", u"v92", u"v512", u"v512", u"v512"});
  recording.setShimStatus(9, {1, 2, 3});
  struct {
    RecordingFiler& filer;
    std::uint16_t port() const { return filer.port(); }
    std::string last() const { return filer.calls().back(); }
    void stop() { filer.stop(); }
  } filer{recording};
  RpcBinding binding(platform::rpc::Protseq::Tcp, u"127.0.0.1",
                     platform::toUtf16(std::to_string(filer.port())));
  EXPECT_EQ(VS_ScanCompletion(binding, u"nas", 7, 2, u"/vol/x", u"EICAR"), 100);
  EXPECT_EQ(filer.last(), "0 7 2 /vol/x EICAR");
  EXPECT_EQ(VS_Registration(binding, u"nas", 4, u"\\\\SCAN\\CORP"), 101);
  EXPECT_EQ(filer.last(), "1 4 \\\\SCAN\\CORP");
  EXPECT_EQ(VS_ShutdownRQ(binding, u"nas"), 102);
  EXPECT_EQ(VS_FilerStatus(binding, u"nas"), 103);
  EXPECT_EQ(VS_ScannerUpdated(binding, u"nas", 16, 234), 104);
  EXPECT_EQ(filer.last(), "4 16 234");
  wire::ClientInfoBuffers three{std::u16string(416, u'\0'), std::u16string(92, u'\0'),
                                std::u16string(512, u'\0')};
  // The lengths of the buffers are what the filer is told as their sizes. The buffers keep their
  // length when filled, which is why the checks compare a prefix.
  EXPECT_EQ(VS_GetClientInfo(binding, u"nas", 8, three), 105);
  EXPECT_EQ(filer.last(), "5 8 416 92 512");
  EXPECT_EQ(three[1].substr(0, 3), u"v92");
  // The literal is split after \x1f, as a hex escape takes in as many hex digits as follow and
  // would swallow the 16.
  EXPECT_EQ(VS_ShimRegistration(binding, u"nas", 5, 9, u"NorvaleSoft\x1f" u"16.234"), 106);
  EXPECT_EQ(filer.last(), "6 5 9 NorvaleSoft\x1f" "16.234");
  wire::ClientInfoBuffers five{std::u16string(416, u'\0'), std::u16string(92, u'\0'),
                               std::u16string(512, u'\0'), std::u16string(512, u'\0'),
                               std::u16string(512, u'\0')};
  EXPECT_EQ(VS_GetClientInfo2(binding, u"nas", 9, five), 107);
  EXPECT_EQ(filer.last(), "7 9 416 92 512 512 512");
  EXPECT_EQ(five[4].substr(0, 4), u"v512");
  wire::ShimStatusOut status;
  EXPECT_EQ(VS_ShimStatus(binding, u"nas", 64, status), 108);
  EXPECT_EQ(filer.last(), "8 64");
  EXPECT_EQ(status.word, 9u);
  EXPECT_EQ(status.data, (std::vector<BYTE>{1, 2, 3}));

  filer.stop();
  // The binding worked until now, so this covers a filer lost in mid-use: the function returns the
  // RPC code 1722, server unavailable, in place of the filer's result.
  EXPECT_EQ(VS_FilerStatus(binding, u"nas"), 1722);
}

}  // namespace
}  // namespace vg::filer::testing
