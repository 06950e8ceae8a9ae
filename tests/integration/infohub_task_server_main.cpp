// A scripted scan server for the task store's tests, on the RPC server runtime alone. It keeps a
// task list in memory and serves the task requests of the engine group (0x30101 new task,
// 0x30102 count, 0x30103 list, 0x30104 delete; every item and schedule request is answered 0)
// and the task synchronisation (0xA0012) of the administration group as scan servers do: its own
// tasks missing from the list are deleted, and the names it lacks are answered back. Every request
// is appended to the log file as {u32 code, u32 size, plain bytes}. Listens on one loopback
// address until SIGTERM.
//   infohub_task_server <listen address> <port> <key text> <log file> [task names...]
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/rpc/nv_rpc_srv/nv_rpc_srv.h"
#include "platform/rpc/rpc_cipher/rpc_cipher.h"
#include "rpc/detail/pairing_keys.h"
#include "testing/stop_signals.h"

namespace {

using vg::BYTE;
using vg::DWORD;

constexpr DWORD kHeaderSize = 196;
constexpr DWORD kNameBytes = 96;
constexpr DWORD kMaxSyncNames = 10000;

std::array<BYTE, 16> g_key{};
std::string g_logFile;
std::mutex g_lock;
std::vector<std::array<BYTE, kHeaderSize>> g_tasks;


std::u16string NameAt(const BYTE* at) {
  std::u16string name(48, u'\0');
  std::memcpy(name.data(), at, kNameBytes);
  name.resize(std::char_traits<char16_t>::length(name.c_str()));
  return name;
}

void Log(DWORD code, const std::vector<BYTE>& plain) {
  std::FILE* file = std::fopen(g_logFile.c_str(), "ab");
  if (file == nullptr) return;
  const DWORD size = static_cast<DWORD>(plain.size());
  std::fwrite(&code, 4, 1, file);
  std::fwrite(&size, 4, 1, file);
  std::fwrite(plain.data(), 1, plain.size(), file);
  std::fclose(file);
}

auto FindTask(const std::u16string& name) {
  return std::find_if(g_tasks.begin(), g_tasks.end(), [&](const auto& header) {
    return vg::platform::equalsNoCase(NameAt(header.data()), name);
  });
}

DWORD Sync(std::vector<BYTE>& list, BYTE* out, DWORD outSize) {
  if (list.size() < 4) return static_cast<DWORD>(-1);
  DWORD count = 0;
  std::memcpy(&count, list.data(), 4);
  if (count > kMaxSyncNames || 4 + std::size_t{count} * kNameBytes > list.size())
    return static_cast<DWORD>(-1);
  for (auto it = g_tasks.begin(); it != g_tasks.end();) {
    const std::u16string own = NameAt(it->data());
    DWORD found = count;
    for (DWORD i = 0; i < count; ++i) {
      if (vg::platform::equalsNoCase(NameAt(list.data() + 4 + i * kNameBytes), own)) found = i;
    }
    if (found == count) {
      it = g_tasks.erase(it);
      continue;
    }
    std::memmove(list.data() + 4 + found * kNameBytes, list.data() + 4 + (count - 1) * kNameBytes,
                 kNameBytes);
    --count;
    ++it;
  }
  std::memcpy(list.data(), &count, 4);
  std::memcpy(out, list.data(), std::min<std::size_t>(outSize, list.size()));
  return 0;
}

DWORD dispatch(DWORD code, BYTE* in, DWORD inSize, BYTE* out, DWORD outSize) {
  std::vector<BYTE> plain(inSize);
  DWORD plainSize = inSize;
  if (UnPackRpcData(g_key.data(), in, inSize, plain.data(), &plainSize) != 0) return 87;
  plain.resize(plainSize);
  std::lock_guard lock(g_lock);
  Log(code, plain);
  std::memset(out, 0, outSize);
  if (code == 0xA0012) return Sync(plain, out, outSize);
  if (code == 0x30102) {
    const DWORD count = static_cast<DWORD>(g_tasks.size());
    if (outSize >= 4) std::memcpy(out, &count, 4);
    return 0;
  }
  if (code == 0x30103) {
    DWORD count = 0;
    if (plainSize >= 4) std::memcpy(&count, plain.data(), 4);
    for (DWORD i = 0; i < count && i < g_tasks.size(); ++i) {
      if (4 + (i + 1) * std::size_t{kHeaderSize} > outSize) break;
      std::memcpy(out + 4 + i * kHeaderSize, g_tasks[i].data(), kHeaderSize);
    }
    return 0;
  }
  if (plainSize < kHeaderSize) return 87;
  const std::u16string name = NameAt(plain.data());
  if (code == 0x30101) {
    if (FindTask(name) != g_tasks.end()) return 0x2012010E;
    std::array<BYTE, kHeaderSize> header{};
    std::memcpy(header.data(), plain.data(), kHeaderSize);
    g_tasks.push_back(header);
    return 0;
  }
  if (code == 0x30104) {
    auto task = FindTask(name);
    if (task == g_tasks.end()) return 0x2012011F;
    g_tasks.erase(task);
    return 0;
  }
  return FindTask(name) == g_tasks.end() ? 0x2012011F : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  vg::testing::StopSignals stop;
  namespace platform = vg::platform;
  platform::ensureDirectory(platform::configDir());
  const auto config = platform::productConfigFile();
  if (!platform::ini::writeString(config, "RpcPorts", "5168", argv[2]) ||
      !platform::ini::writeString(config, "RpcPorts", "ListenAddress", argv[1])) {
    return 3;
  }
  g_key = vg::rpc::detail::keyBytes(argv[3]);
  g_logFile = argv[4];
  for (int i = 5; i < argc; ++i) {
    std::array<BYTE, kHeaderSize> header{};
    const std::u16string name = platform::toUtf16(argv[i]);
    std::memcpy(header.data(), name.data(), std::min<std::size_t>(name.size(), 47) * 2);
    g_tasks.push_back(header);
  }
  if (NvRpcServerSetDispatcher(0x30001, dispatch) != 0) return 4;
  if (NvRpcServerSetDispatcher(0xA0000, dispatch) != 0) return 4;
  if (NvRpcServerStart(u"TASKSCAN", u"5168") != 0) return 5;
  (void)stop.wait();
  (void)NvRpcServerStop();
  return 0;
}
