// The request channel's reply handling on arbitrary bytes: a loopback peer answers each request
// with the input and closes. Whatever arrives, a true result has Result 0 and the reply blocks
// are written within their lengths.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "mgmt/agent/entproduct/command_sender.h"
#include "mgmt/agent/entproduct/product_facts.h"
#include "mgmt/agent/entproduct/tests/scripted_peer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vg::entproduct::testing::ScriptedPeer;
  static ScriptedPeer* peer = new ScriptedPeer;
  static vg::entproduct::ServiceRunState* running =
      new vg::entproduct::ServiceRunState(u"NoSuchService");
  peer->replyAndClose(std::string(reinterpret_cast<const char*>(data), size));
  vg::entproduct::CCommandSender sender(peer->port(), *running);
  // Guard bytes after each block show a write past its length.
  char first[16 + 4];
  char second[40 + 4];
  std::memset(first, 0x5A, sizeof first);
  std::memset(second, 0x5A, sizeof second);
  vg::DWORD count = 0;
  vg::DWORD result = 0;
  const bool ok = sender.IOCommand(0x2023, 3, &count, "req", 3, nullptr, 0, nullptr, 0, first, 16,
                                   second, 40, &result, false, false, 5000);
  if (ok && result != 0) __builtin_trap();
  for (int i = 0; i < 4; ++i) {
    if (first[16 + i] != 0x5A || second[40 + i] != 0x5A) __builtin_trap();
  }
  return 0;
}
