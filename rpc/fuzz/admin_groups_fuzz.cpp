// Fuzz target: the outbreak-prevention and administration groups on arbitrary request bytes, as
// the common frame hands them over after unpacking. The first byte picks the code (its low 6 bits
// the function, its top bit the group), the next two the reply size; the rest is the request.
// Codes that start programs, log on, launch the updater or change this process's trace settings
// are left out: what they read of a request is the same bounded texts the others read.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "rpc/server/groups.h"
#include "rpc/server/request_frame.h"

using vg::DWORD;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  static const std::set<DWORD> kSkipped = {0xA0002, 0xA0008, 0xA0009, 0xA000D, 0xA000E, 0xA0010,
                                           0xA0011, 0xA0014, 0xA0016, 0xA0017, 0xA0020, 0x50001};
  const bool outbreak = (data[0] & 0x80) != 0;
  const DWORD code = (outbreak ? 0x50000u : 0xA0000u) | (data[0] & 0x3F);
  if (kSkipped.count(code) != 0) return 0;
  const DWORD replySize = static_cast<DWORD>(data[1] | data[2] << 8);
  vg::rpc::RequestFrame frame(code, {data + 3, size - 3}, replySize);
  (void)(outbreak ? vg::rpc::outbreakOperations(frame) : vg::rpc::administrationOperations(frame));
  std::vector<vg::BYTE> out(replySize);
  frame.copyOut(out.data());
  return 0;
}
