// Fuzz target: a byte stream read as a series of packets, as the server and the client read them.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/rpc/runtime/nv_rpc_io.h"
#include "platform/rpc/runtime/pdu.h"

using namespace vg::platform::rpc;

// Splits the input into packets by their own length fields and hands each to the decoder for its
// type. Requests and responses also pass through one assembler kept for the whole input, and a
// completed stub is then read both as a request and as a response.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const vg::BYTE> rest(data, size);
  FragmentAssembler assembler;
  while (rest.size() >= kHeaderSize) {
    auto header = decodeHeader(rest);
    if (!header || header->fragmentLength > rest.size()) break;
    auto packet = rest.first(header->fragmentLength);
    // decodeHeader refuses lengths below kHeaderSize, so each turn consumes input and the loop
    // ends.
    rest = rest.subspan(header->fragmentLength);
    switch (header->type) {
      case PduType::Bind:
      case PduType::AlterContext:
        (void)decodeBind(packet);
        break;
      case PduType::BindAck:
        (void)decodeBindAck(packet);
        break;
      case PduType::BindNak:
        (void)decodeBindNak(packet);
        break;
      case PduType::Fault:
        (void)decodeFault(packet);
        break;
      case PduType::Request:
      case PduType::Response: {
        auto done = assembler.add(*header, packet);
        if (done && *done) {
          auto stub = assembler.take();
          (void)decodeIoRequest(stub);
          // decodeIoResponse copies only a reply of exactly 16 bytes here; other sizes take its
          // error path.
          std::vector<vg::BYTE> out(16);
          (void)decodeIoResponse(stub, out);
        }
        break;
      }
      default:
        break;
    }
  }
  return 0;
}
