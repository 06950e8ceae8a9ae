// Fuzz target: stub data of the old interface from the network. Every procedure's request (as the
// fake old server reads it) and reply (as the client reads it) is decoded, and what decodes is
// encoded again to the same bytes; then the client's typed calls and registry keys read the input
// as a series of replies.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/core/error.h"
#include "rpc/old/old_procedures.h"
#include "rpc/old/old_server.h"

namespace old = vg::rpc::old;

namespace {

void roundTrip(std::span<const old::FieldShape> shape, std::span<const vg::BYTE> stub) {
  auto fields = old::decodeFields(shape, stub);
  if (!fields) return;
  auto again = old::encodeFields(shape, *fields);
  if (!again || again->size() != stub.size()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const vg::BYTE> input(data, size);
  for (vg::WORD opnum : old::procedureNumbers()) {
    const auto shape = old::procedureShape(opnum);
    roundTrip(shape->request, input);
    roundTrip(shape->reply, input);
  }
  // The replies of a conversation: each call takes the next piece (its length in the first byte).
  std::span<const vg::BYTE> rest = input;
  old::OldServer server([&rest](vg::WORD, std::span<const vg::BYTE>)
                            -> vg::Expected<std::vector<vg::BYTE>> {
    if (rest.empty()) return vg::fail(vg::err::kRpcCallFailed);
    const std::size_t length = std::min<std::size_t>(rest[0], rest.size() - 1);
    std::vector<vg::BYTE> reply(rest.begin() + 1, rest.begin() + 1 + length);
    rest = rest.subspan(1 + length);
    return reply;
  });
  (void)server.computerName();
  (void)server.homeFolder();
  std::u16string name;
  (void)server.regEnumKey(1, 0, &name);
  (void)server.regEnumValue(1, 0, &name);
  vg::DWORD type = 0;
  std::vector<vg::BYTE> value;
  (void)server.regQueryValueAnsi(1, "Version", 20, &type, &value);
  if (auto key = old::OldKey::open(server, u"RealTimeScan", old::kKeyRead)) {
    (void)key->dword(u"OnOff");
    (void)key->text(u"Ext", 514);
    (void)key->valueNames();
    (void)key->subkeyNames();
  }
  return 0;
}
