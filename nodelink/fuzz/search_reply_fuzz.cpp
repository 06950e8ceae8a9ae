// Fuzz target: the discovery readers over any datagram — search answers and the IP datagrams a
// raw ICMP socket receives (the first byte chooses which).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "nodelink/discovery.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const vg::BYTE> datagram(data + 1, size - 1);
  if (data[0] & 1) {
    if (auto judged = vg::nodelink::JudgeEchoReply(datagram, 0x1234)) {
      if (*judged != 0 && *judged != -1) std::abort();
    }
  } else if (auto reply = vg::nodelink::ReadSearchReply(datagram, "10.1.2.3")) {
    if (datagram.size() != 112) std::abort();
    if (std::strlen(reply->szComputerName) >= sizeof(reply->szComputerName)) std::abort();
    if (std::strlen(reply->szHostName) >= sizeof(reply->szHostName)) std::abort();
  }
  return 0;
}
