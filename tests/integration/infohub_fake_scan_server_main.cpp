// A scripted scan server for the information server's tests and benchmarks, on the RPC server
// runtime alone: it answers the scan-now request (0x3000D) of the engine group with a new handle
// in the reply's first word, after unpacking it under the key given (24 for a request that is
// not 1744 bytes, 13 without the console's address and port); every other engine request gets
// 1764. It also answers an information server's agent connect (0x1F0001) with 0 when the request
// unpacks under the key and carries a key's block text at 130 (13 otherwise), as a member would, so
// that a membership pass can run against it, and records user-information requests (below). Listens
// on one loopback address until SIGTERM.
//   vg_infohub_fake_scan_server <listen address> <port> <key text>
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/rpc/nv_rpc_srv/nv_rpc_srv.h"
#include "platform/rpc/rpc_cipher/rpc_cipher.h"
#include "rpc/detail/pairing_keys.h"
#include "testing/stop_signals.h"

namespace {

using vg::BYTE;
using vg::DWORD;

constexpr DWORD kNewManualScan = 0x3000D;
constexpr DWORD kAgentConnect = 0x1F0001;
constexpr DWORD kAgentConnectWithKey = 258;
constexpr std::size_t kAgentKeyOffset = 130;
constexpr DWORD kNotServed = 1764;

std::array<BYTE, 16> g_key{};
std::atomic<DWORD> g_nextHandle{1};

DWORD dispatch(DWORD code, BYTE* in, DWORD inSize, BYTE* out, DWORD outSize) {
  if (code != kNewManualScan) return kNotServed;
  std::vector<BYTE> plain(inSize);
  DWORD plainSize = inSize;
  if (UnPackRpcData(g_key.data(), in, inSize, plain.data(), &plainSize) != 0) return 87;
  // The form for a server whose key the information server holds: the console's address
  // (UTF-16) at 1708 and its callback port at 1740.
  DWORD port = 0;
  if (plainSize != 1744) return 24;
  std::memcpy(&port, plain.data() + 1740, 4);
  if (port == 0 || plain[1708] == 0) return 13;
  std::memset(out, 0, outSize);
  std::memcpy(out, plain.data(), std::min(plainSize, outSize));
  const DWORD handle = g_nextHandle++;
  if (outSize >= 4) std::memcpy(out, &handle, 4);
  return 0;
}

DWORD agentDispatch(DWORD code, BYTE* in, DWORD inSize, BYTE*, DWORD) {
  if (code != kAgentConnect) return kNotServed;
  std::vector<BYTE> plain(inSize);
  DWORD plainSize = inSize;
  if (UnPackRpcData(g_key.data(), in, inSize, plain.data(), &plainSize) != 0) return 87;
  if (plainSize != kAgentConnectWithKey) return 13;
  const auto* key = reinterpret_cast<const char*>(plain.data() + kAgentKeyOffset);
  const std::string block(key, ::strnlen(key, 127));
  return vg::rpc::detail::isValidKeyText(vg::rpc::detail::decipherKeyText(block)) ? 0 : 13;
}

// User-information requests (0x11111001 to 0x11111003): each unpacked request is recorded as a
// line "<code hex> <size> <bytes hex>" in "user_info.txt" of the host root; a block comes back
// with its first byte set to 0xEE.
DWORD userInfoDispatch(DWORD code, BYTE* in, DWORD inSize, BYTE* out, DWORD outSize) {
  if (code < 0x11111001 || code > 0x11111003) return kNotServed;
  std::vector<BYTE> plain(inSize);
  DWORD plainSize = inSize;
  if (UnPackRpcData(g_key.data(), in, inSize, plain.data(), &plainSize) != 0) return 87;
  std::string line;
  char hex[16];
  std::snprintf(hex, sizeof(hex), "%08X %u ", code, plainSize);
  line += hex;
  for (DWORD i = 0; i < plainSize; ++i) {
    std::snprintf(hex, sizeof(hex), "%02X", plain[i]);
    line += hex;
  }
  std::ofstream(vg::platform::hostRoot() / "user_info.txt", std::ios::app) << line << '\n';
  std::memset(out, 0, outSize);
  std::memcpy(out, plain.data(), std::min(plainSize, outSize));
  if (plainSize > 4 && outSize > 0) out[0] = 0xEE;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  vg::testing::StopSignals stop;
  namespace platform = vg::platform;
  platform::ensureDirectory(platform::configDir());
  const auto config = platform::productConfigFile();
  if (!platform::ini::writeString(config, "RpcPorts", "5168", argv[2]) ||
      !platform::ini::writeString(config, "RpcPorts", "ListenAddress", argv[1])) {
    return 3;
  }
  g_key = vg::rpc::detail::keyBytes(argv[3]);
  if (NvRpcServerSetDispatcher(0x30001, dispatch) != 0 ||
      NvRpcServerSetDispatcher(0x1F0000, agentDispatch) != 0 ||
      NvRpcServerSetDispatcher(0x11110000, userInfoDispatch) != 0) {
    return 4;
  }
  if (NvRpcServerStart(u"FAKESCAN", u"5168") != 0) return 5;
  (void)stop.wait();
  (void)NvRpcServerStop();
  return 0;
}
