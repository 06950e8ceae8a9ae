// Fuzz target: the console's own, tree, setting, status, log, list, task, profile, remote-file,
// update and extended command handlers over any package,
// with a relay that answers each request with the input's remaining bytes as the server's reply.
//   input: u32 server result, u16 package length, the package, the servers' reply bytes
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

#include "infohub/console_registry.h"
#include "infohub/data/information_server_store.h"
#include "infohub/home_key.h"
#include "infohub/request_object.h"
#include "infohub/tests/fake_data_manage.h"
#include "nodelink/records.h"
#include "platform/core/clock.h"
#include "protocol/is_commands.h"
#include "testing/host_root.h"

namespace {

using namespace vg;
using vg::infohub::CConsoleInfo;
using vg::nodelink::structCommandHeader;
using vg::nodelink::structServerName;

void check(bool condition) {
  if (!condition) std::abort();
}

class FuzzRequest final : public infohub::CReqObject {
 public:
  FuzzRequest(DWORD result, const BYTE* answer, std::size_t answerSize)
      : CReqObject(nodelink::kInvalidSocketHandle),
        m_console(u"FUZZ", "127.0.0.1", 0, 1, 1),
        m_result(result),
        m_answer(answer),
        m_answerSize(answerSize) {}

 protected:
  CConsoleInfo* FindSession(const structCommandHeader&) override { return &m_console; }
  DWORD RelayCommand(CConsoleInfo&, const structServerName&, DWORD, BYTE* buffer,
                     DWORD size) override {
    check(size <= infohub::kMaxPackageSize);
    if (buffer != nullptr && m_answerSize != 0) {
      for (DWORD i = 0; i < size; ++i) buffer[i] = m_answer[i % m_answerSize];
    }
    return m_result;
  }
  bool IsCurrentGeneration(const structServerName& server) override {
    return (server.szServerName[0] & 1) != 0;
  }
  // Events and the watchdog stay in the process; the console is named as registered.
  int BroadcastInfo(DWORD, std::string_view, DWORD, BYTE* package, DWORD length) override {
    check(package != nullptr && length >= sizeof(structCommandHeader));
    return 1;
  }
  DWORD PingWatchdog(const std::string&) override { return m_result; }
  // Uninstalled servers are gone at once.
  DWORD PingTarget(CConsoleInfo&, const structServerName&) override { return 1722; }
  DWORD ConsoleNameBySocket(std::u16string* name) override {
    *name = u"FUZZ";
    return 0;
  }

 private:
  CConsoleInfo m_console;
  DWORD m_result;
  const BYTE* m_answer;
  std::size_t m_answerSize;
};

infohub::testing::FakeDataManage& dataManager() {
  // The task and profile stores write below a host root of the target's own.
  static vg::testing::TempHostRoot root;
  static infohub::testing::FakeDataManage* made = [] {
    auto* manager = new infohub::testing::FakeDataManage;
    auto* tree = new infohub::InformationServerStore(*manager);
    check(tree->InitRegistryKey(false) != 0);
    manager->SetInformationServer(tree);
    infohub::g_DataMan.Install(manager);
    // The policy file is written into the home folder of the root; waits between pings and
    // installation steps pass at once.
    std::filesystem::create_directories(root.path() / "home");
    auto home = infohub::OpenHomeKey();
    check(home.ok() &&
          home->setString(std::string_view("HomeDirectory"), (root.path() / "home").string()).ok());
    static platform::ScaledClock fast(1e6);
    platform::setClock(&fast);
    // A scan-server update pending keeps the self-update of the information server from running.
    manager->PatchWave().IncPTWVServerNum();
    return manager;
  }();
  return *made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 6 + sizeof(structCommandHeader)) return 0;
  (void)dataManager();
  DWORD result = 0;
  std::memcpy(&result, data, 4);
  result &= 0x3;  // success or one of a few failures
  const DWORD failures[] = {0, 5, 1722, 0x20120400};
  std::uint16_t packageLength = 0;
  std::memcpy(&packageLength, data + 4, 2);
  data += 6;
  size -= 6;
  const std::size_t length =
      std::clamp<std::size_t>(packageLength, sizeof(structCommandHeader), size);
  std::vector<BYTE> package(data, data + length);
  structCommandHeader header{};
  std::memcpy(&header, package.data(), sizeof(header));
  // Only the groups of these handlers; the check word is made right so the package is served.
  static constexpr DWORD kGroups[] = {0x0000, 0x1000, 0x2000, 0x3000, 0x4000, 0x5000, 0x6000,
                                      0x9000, 0xA000, 0xD000, 0xE000, 0x10000, 0x11000};
  header.CheckID = nodelink::CMD_CHECK_ID;
  header.Command = kGroups[(header.Command >> 12) % std::size(kGroups)] | (header.Command & 0xFFF);
  // Scan now starts sender threads on the network; the information server's own status reads
  // this host's settings.
  if (header.Command == protocol::CMD_PERFORM_SCAN_NOW) return 0;
  // The console registry's commands and the ping of a server's cached connection reach the
  // network.
  if (header.Command <= protocol::CMD_PING_NS) return 0;
  if (header.Command == protocol::CMD_GET_SERVER_STATUS_INFO &&
      (length < 28 + 56 || package[28 + 52] == nodelink::kServerTypeInformationServer)) {
    return 0;
  }
  // The update library's runs and duplications send progress to the console over the network;
  // the information server's own service account is this host's.
  switch (header.Command) {
    case protocol::CMD_PTWV_UPDATE:
    case protocol::CMD_PTWV_GET_SERVER:
    case protocol::CMD_PTWV_DUPLICATE:
    case protocol::CMD_PTWV_DUPLICATE_NOW:
    case protocol::CMD_SET_IS_IMPERSONATE_USER:
    case protocol::CMD_CHECK_IS_IMPERSONATE_USER:
    case protocol::CMD_TRACE_SET_CFG:
      return 0;
    default:
      break;
  }
  std::memcpy(package.data(), &header, sizeof(header));

  FuzzRequest request(failures[result], data + length, size - length);
  infohub::ReplyBuffer reply;
  check(request.DoRequest(package.data(), static_cast<DWORD>(package.size()), &reply) == 1);
  check(reply.length >= sizeof(structCommandHeader) && reply.length <= infohub::kMaxPackageSize);
  check(reply.length <= reply.bytes.size());
  return 0;
}
