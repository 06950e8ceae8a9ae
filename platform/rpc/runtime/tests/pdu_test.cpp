// Packet encoding and decoding, fragmentation and reassembly.
#include "platform/rpc/runtime/pdu.h"

#include <gtest/gtest.h>

#include "platform/rpc/runtime/nv_rpc_io.h"

namespace vg::platform::rpc {
namespace {

// Exercises the packet codecs in memory, with no server. Most tests encode a packet, decode it and
// compare, or change a byte and expect a particular error code. For reassembly, each packet goes
// through decodeHeader first, and the header and the whole packet are then handed to
// FragmentAssembler, which keeps the state of one call between additions.
TEST(Pdu, UuidTextRoundTripsInWireOrder) {
  auto uuid = parseUuid("25288888-bd5b-11d1-9d53-0080c83a5c2c").value();
  EXPECT_EQ(uuid[0], 0x88);  // first field little-endian
  EXPECT_EQ(uuid[3], 0x25);
  EXPECT_EQ(uuid[8], 0x9d);  // last fields in text order
  EXPECT_EQ(uuidText(uuid), "25288888-bd5b-11d1-9d53-0080c83a5c2c");
  // This text is one digit short and fails on its length; the next has the right length but a '+'
  // where the first dash belongs.
  EXPECT_EQ(parseUuid("25288888-bd5b-11d1-9d53-0080c83a5c2").code(), 1705u);
  EXPECT_EQ(parseUuid("25288888+bd5b-11d1-9d53-0080c83a5c2c").code(), 1705u);
}

TEST(Pdu, BindAndAckRoundTrip) {
  BindBody bind;
  bind.maxTransmit = 4280;
  bind.contexts.push_back({0, nvRpcInterface(), {ndrTransferSyntax()}});
  // Two transfer syntaxes in one context check that the decoder follows a list of varying length;
  // the second is just another distinct identifier.
  bind.contexts.push_back({1, oldRpcInterface(), {ndrTransferSyntax(), nvRpcInterface()}});
  const auto packet = encodeBind(PduType::Bind, 9, bind);
  auto header = decodeHeader(packet).value();
  EXPECT_EQ(header.type, PduType::Bind);
  // The fragment length counts the whole packet, header included.
  EXPECT_EQ(header.fragmentLength, packet.size());
  EXPECT_EQ(header.callId, 9u);
  auto decoded = decodeBind(packet).value();
  ASSERT_EQ(decoded.contexts.size(), 2u);
  EXPECT_EQ(decoded.maxTransmit, 4280);
  EXPECT_EQ(decoded.contexts[1].abstractSyntax, oldRpcInterface());
  EXPECT_EQ(decoded.contexts[1].transferSyntaxes.size(), 2u);

  BindAckBody ack;
  ack.secondaryAddress = "5168";
  ack.results.push_back({kContextProviderRejection, kReasonAbstractSyntax, {}});
  auto ackDecoded = decodeBindAck(encodeBindAck(PduType::BindAck, 9, ack)).value();
  EXPECT_EQ(ackDecoded.secondaryAddress, "5168");
  ASSERT_EQ(ackDecoded.results.size(), 1u);
  EXPECT_EQ(ackDecoded.results[0].reason, kReasonAbstractSyntax);
}

TEST(Pdu, HeaderChecks) {
  auto good = encodeFault(1, 0, kNcaOpRangeError);
  EXPECT_EQ(decodeFault(good).value(), kNcaOpRangeError);
  struct Case {
    const char* name;
    std::size_t index;
    BYTE value;
  };
  // Each case damages one header byte of a good fault: 0 is the version, 4 the data
  // representation, 8 the low byte of the fragment length and 10 that of the authentication
  // length. A fragment length of 8 is less than the 16-byte header.
  for (const Case& c : {Case{"version 4", 0, 4}, Case{"big-endian data", 4, 0x00},
                        Case{"EBCDIC", 4, 0x11}, Case{"fragment shorter than header", 8, 8},
                        Case{"authentication beyond fragment", 10, 200}}) {
    auto packet = good;
    packet[c.index] = c.value;
    EXPECT_EQ(decodeHeader(packet).code(), err::kRpcProtocolError) << c.name;
  }
  EXPECT_EQ(decodeHeader(std::span(good).first(10)).code(), err::kRpcProtocolError);
  // A body cut short is an error, not a read past the end.
  auto shortFault = good;
  // The length field is lowered together with the span, so the two agree and only four body bytes
  // remain, too few to reach the fault status.
  shortFault[8] = 20;
  EXPECT_EQ(decodeFault(std::span(shortFault).first(20)).code(), err::kRpcProtocolError);
}

TEST(Pdu, FragmentsReassembleInOrderOnly) {
  std::vector<BYTE> stub(20000);
  for (std::size_t i = 0; i < stub.size(); ++i) stub[i] = static_cast<BYTE>(i * 7);
  const auto packets = fragmentRequest(5, 0, 3, stub, kMinFragment);
  ASSERT_GT(packets.size(), 10u);
  FragmentAssembler assembler;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    ASSERT_LE(packets[i].size(), kMinFragment);
    auto done = assembler.add(decodeHeader(packets[i]).value(), packets[i]).value();
    // Only the last fragment completes the call; opnum and stub are read after that.
    EXPECT_EQ(done, i + 1 == packets.size());
  }
  EXPECT_EQ(assembler.opnum(), 3);
  EXPECT_EQ(assembler.take(), stub);

  FragmentAssembler middleFirst;
  EXPECT_EQ(middleFirst.add(decodeHeader(packets[1]).value(), packets[1]).code(),
            err::kRpcProtocolError);
  FragmentAssembler otherCall;
  ASSERT_TRUE(otherCall.add(decodeHeader(packets[0]).value(), packets[0]));
  // Same stub, opnum and position as the fragment that would fit; only the call id differs, 6
  // instead of 5.
  auto foreign = fragmentRequest(6, 0, 3, stub, kMinFragment)[1];
  EXPECT_EQ(otherCall.add(decodeHeader(foreign).value(), foreign).code(), err::kRpcProtocolError);
  FragmentAssembler twoFirsts;
  ASSERT_TRUE(twoFirsts.add(decodeHeader(packets[0]).value(), packets[0]));
  EXPECT_EQ(twoFirsts.add(decodeHeader(packets[0]).value(), packets[0]).code(),
            err::kRpcProtocolError);
}

TEST(Pdu, ReassemblyStopsAtTheSizeCap) {
  // A request carries 24 bytes before its stub, the 16-byte header and 8 bytes of request fields,
  // so each packet here is exactly kMaxFragment long.
  std::vector<BYTE> piece(kMaxFragment - 24);
  auto first = encodeRequest(1, kFirstFragment, 0, 0, 0, piece);
  // With neither the first nor the last flag, this packet can be added again and again without
  // ending the call.
  auto middle = encodeRequest(1, 0, 0, 0, 0, piece);
  FragmentAssembler assembler;
  ASSERT_TRUE(assembler.add(decodeHeader(first).value(), first));
  DWORD code = 0;
  // total starts at the first fragment's bytes. The bound lies past the cap, so the loop ends even
  // if no addition is refused, and the check below then fails on code 0.
  for (std::size_t total = piece.size(); total <= kMaxStubSize + piece.size() && code == 0;
       total += piece.size())
    code = assembler.add(decodeHeader(middle).value(), middle).code();
  EXPECT_EQ(code, err::kProductOutOfMemory);
}

TEST(Pdu, IoStubChecksTheArrayCountAgainstInLen) {
  const std::vector<BYTE> input{1, 2, 3, 4, 5};
  auto stub = encodeIoRequest(0x3000D, input, 40);
  auto request = decodeIoRequest(stub).value();
  EXPECT_EQ(request.code, 0x3000Du);
  EXPECT_EQ(request.input.size(), 5u);
  EXPECT_EQ(request.outLen, 40u);
  // Lowers the low byte of inLen from 5 to 4 while the array still counts 5.
  stub[stub.size() - 8] = 4;  // inLen no longer matches the array
  EXPECT_EQ(decodeIoRequest(stub).code(), err::kRpcBadStubData);

  std::vector<BYTE> out(3);
  EXPECT_EQ(decodeIoResponse(encodeIoResponse(std::vector<BYTE>{7, 8, 9}, 1764), out).value(),
            1764u);
  EXPECT_EQ(out, (std::vector<BYTE>{7, 8, 9}));
  // Two bytes of room for a three-byte array is an error; the reply is not cut to fit.
  std::vector<BYTE> wrongSize(2);
  EXPECT_EQ(decodeIoResponse(encodeIoResponse(std::vector<BYTE>{7, 8, 9}, 0), wrongSize).code(),
            err::kRpcBadStubData);
}

}  // namespace
}  // namespace vg::platform::rpc
