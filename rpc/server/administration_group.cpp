// The administration group: the name under which the information server knows this server.
#include <cstring>

#include "platform/core/error.h"
#include "platform/core/text.h"
#include "rpc/detail/pairing_keys.h"
#include "rpc/detail/rpc_trace.h"
#include "rpc/event_back_records.h"
#include "rpc/rpc_func_num.h"
#include "rpc/server/groups.h"

namespace vg::rpc {
namespace {

constexpr std::size_t kNameOffset = 20;
constexpr std::size_t kNameBytes = 52;

// Records the name, whether it is an address, and the identity the information server gave.
DWORD setComputerName(RequestFrame& frame) {
  std::string name;
  for (std::size_t i = 0; i < kNameBytes - 1; ++i) {
    const char c = frame.read<char>(kNameOffset + i);
    if (c == 0) break;
    name.push_back(c);
  }
  srvTrace(kTraceInfo, "GdRpcOtherDispatch: RPCFN_SetComputerName: ServerName='%s'", name);
  const std::u16string wide = platform::toUtf16(name);
  auto service = detail::openHomeKey(detail::kHomeKeyVglrService);
  if (!service) return service.code();
  // All 16 bytes of the identity are kept.
  BYTE id[kNsIdBytes];
  std::memcpy(id, frame.reply(4 + kNsIdBytes) + 4, kNsIdBytes);
  Status written = service->setString(std::u16string_view(u"ComputerName"), wide);
  if (written)
    written = service->setDword(std::u16string_view(u"UseIPName"), frame.read<DWORD>(0) ? 1 : 0);
  if (written) written = service->setBinary(u"NS_ID", id);
  return written.code();
}

}  // namespace

DWORD administrationOperations(RequestFrame& frame) {
  switch (frame.code()) {
    case RPCFN_SetComputerName:
      return setComputerName(frame);
    default:
      return err::kRpcCannotSupport;
  }
}

}  // namespace vg::rpc
