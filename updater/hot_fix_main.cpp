// GdHotFix: the hot-fix installer's stand-in (a real installer comes with each hot fix from the
// publisher). The scan service starts it from its work folder <home>/HotFix.tmp. It asks the
// information server that manages this scan server for the hot fix's files (event-back 0x1F0045
// with this server's name and its home folder: the files arrive in <home>/VglrHotFix), then
// "installs" them: it appends one line per received file, "<name> <size>", and a closing
// line "installed <count>" to <home>/VglrHotFix.log. Exit code 0, or the error that stopped it
// (the information server's answer, or 2 when no file arrived).
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "common/gdcommon/gdcommon.h"
#include "platform/core/text.h"
#include "platform/os/system_info.h"
#include "platform/registry/registry.h"
#include "platform/rpc/agent_link/ag_rpc_client.h"
#include "rpc/agent_link_identity.h"

namespace {

using vg::BYTE;
using vg::DWORD;

constexpr DWORD kDoHotFix = 0x1F0045;
constexpr std::size_t kRecordBytes = 620;
constexpr std::size_t kNameChars = 48;
constexpr std::size_t kFolderOffset = 98;
constexpr std::size_t kFolderChars = 210;

// The name the information server knows this server by: "ComputerName" of the service's key,
// else the computer's name.
std::u16string ServerName() {
  vg::platform::RegistryKey key;
  if (DUDU_OpenHomeKey(vg::common::kHomeKeyVglrService, &key) == 0) {
    char16_t buffer[16] = {};
    DWORD type = 0;
    DWORD size = sizeof buffer;
    if (key.queryValue(u"ComputerName", &type, reinterpret_cast<BYTE*>(buffer), &size) &&
        type == vg::platform::kRegSz) {
      std::u16string name(vg::platform::fieldText(std::span<const char16_t>(buffer, size / 2)));
      if (!name.empty()) return name;
    }
  }
  return vg::platform::toUtf16(vg::platform::computerName().valueOr(std::string()));
}

}  // namespace

int main(int, char** argv) {
  const std::filesystem::path home =
      std::filesystem::absolute(argv[0]).parent_path().parent_path();
  const std::filesystem::path received = home / "VglrHotFix";
  std::error_code error;
  std::filesystem::remove_all(received, error);

  std::vector<BYTE> record(kRecordBytes, 0);
  (void)vg::platform::copyToField(
      std::span<char16_t>(reinterpret_cast<char16_t*>(record.data()), kNameChars), ServerName());
  (void)vg::platform::copyToField(
      std::span<char16_t>(reinterpret_cast<char16_t*>(record.data() + kFolderOffset), kFolderChars),
      vg::platform::toUtf16(home.string()));
  vg::rpc::installAgentLinkIdentity();
  DWORD result = 0;
  {
    CAgRpcClient client;
    result = static_cast<DWORD>(client.CreateBindingEx(0));
    if (result != 0) result = static_cast<DWORD>(client.CreateBindingEx(BINDING_USE_IP_ADDRESS));
    if (result == 0)
      result = client.IO(kDoHotFix, record.data(), static_cast<DWORD>(record.size()));
  }
  vg::rpc::uninstallAgentLinkIdentity();
  if (result != 0) {
    std::fprintf(stderr, "GdHotFix: the information server answered %u\n", result);
    return static_cast<int>(result);
  }
  std::ofstream log(home / "VglrHotFix.log", std::ios::app);
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(received, error)) {
    if (!entry.is_regular_file()) continue;
    log << entry.path().filename().string() << " " << entry.file_size() << "\n";
    ++count;
  }
  log << "installed " << count << "\n";
  return count == 0 ? 2 : 0;
}
