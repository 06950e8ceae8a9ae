// Fuzz target: the central-management agent codes of group 0x0000 (with an agent installed but
// no agent service), the older servers' group 0x12000 (shares always connect; the list is this
// host root's registry) and the user-information group 0x11111000, over any request body.
//   input: u8 code selector, then the request body (after the 28-byte header)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "infohub/console_registry.h"
#include "infohub/data/wnet_util.h"
#include "infohub/home_key.h"
#include "infohub/older_is_list.h"
#include "infohub/ov_agent.h"
#include "infohub/request_object.h"
#include "infohub/tests/fake_data_manage.h"
#include "nodelink/records.h"
#include "platform/core/clock.h"
#include "platform/registry/registry.h"
#include "platform/service/service_manager.h"
#include "protocol/is_commands.h"
#include "testing/host_root.h"

namespace {

using namespace vg;
using vg::infohub::CConsoleInfo;
using vg::nodelink::structCommandHeader;
using vg::nodelink::structServerName;

// Aborting ends the process, which the fuzzer records as a crash together with the input, and
// unlike assert it stays active in builds that define NDEBUG.
void check(bool condition) {
  if (!condition) std::abort();
}

// Counts connects less cancels, so the target can tell after a request whether every share it
// opened was closed again. Nothing resets the count between inputs.
class AcceptingShares final : public infohub::ShareConnector {
 public:
  DWORD Connect(std::u16string_view, std::u16string_view, std::u16string_view,
                std::u16string_view) override {
    ++m_open;
    return 0;
  }
  DWORD Cancel(std::u16string_view, std::u16string_view) override {
    --m_open;
    return 0;
  }
  Expected<std::u16string> Folder(std::u16string_view, std::u16string_view) override {
    return std::u16string();
  }
  int Open() const { return m_open; }

 private:
  int m_open = 0;
};

class FuzzRequest final : public infohub::CReqObject {
 public:
  FuzzRequest()
      : CReqObject(nodelink::kInvalidSocketHandle), m_console(u"FUZZ", "127.0.0.1", 0, 1, 1) {}

 protected:
  // Any header resolves to the one console, whatever its fields hold, so the lookup itself never
  // turns a request away.
  CConsoleInfo* FindSession(const structCommandHeader&) override { return &m_console; }
  DWORD RelayCommand(CConsoleInfo&, const structServerName&, DWORD, BYTE* buffer,
                     DWORD size) override {
    check(size <= infohub::kMaxPackageSize);
    // Touches the far end of the buffer, so a size larger than the real allocation shows up under
    // a memory checker. The XOR also makes the answer differ from what was sent: a last byte of
    // 0x00 comes back as 0x5A.
    if (buffer != nullptr && size != 0) buffer[size - 1] ^= 0x5A;
    return 0;
  }

 private:
  CConsoleInfo m_console;
};

// The function statics make this run once per process, at the first input. The registry keys and
// files below are not rebuilt afterwards, so what one request changes there is still changed for
// the next.
AcceptingShares& setUp() {
  static vg::testing::TempHostRoot root;
  static AcceptingShares shares;
  static bool done = [] {
    auto* manager = new infohub::testing::FakeDataManage;
    manager->SetShareConnector(&shares);
    infohub::g_DataMan.Install(manager);
    const auto home = root.path() / "home";
    std::filesystem::create_directories(home / "OVAgent");
    std::ofstream(home / "OVAgent" / "Product.ini") << "[Product_Info]\n";
    auto homeKey = infohub::OpenHomeKey();
    check(homeKey.ok() &&
          homeKey->setString(std::string_view("HomeDirectory"), home.string()).ok());
    check(platform::RegistryKey::create(platform::RootKey::LocalMachine, infohub::kOVAgentKeyPath)
              .ok());
    auto list = platform::RegistryKey::create(platform::RootKey::LocalMachine,
                                              infohub::kOlderServerListKey);
    check(list.ok());
    // Two domains of different shape: EAST has a $DomainConfig$ entry beside its server, WEST has
    // a server alone.
    for (const char* key : {"EAST\\$DomainConfig$", "EAST\\ALPHA", "WEST\\BRAVO"}) {
      check(list->key.createSubkey(std::string_view(key)).ok());
    }
    // The registration's waits pass at once.
    static platform::ScaledClock fast(1e6);
    platform::setClock(&fast);
    // The agent codes start this root's service manager; it is shut down at exit, on the real
    // clock, before the clock above and the root go.
    std::atexit([] {
      // Exit handlers and destructors of statics run in reverse order of registration. This one is
      // registered after the root, the shares and the fast clock were built, so all three still
      // exist while it runs. Moving it above any of them would break that.
      platform::setClock(nullptr);
      (void)platform::shutdownServiceSupervisor();
    });
    return true;
  }();
  (void)done;
  return shares;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  AcceptingShares& shares = setUp();
  static constexpr DWORD kCodes[] = {protocol::CMD_IS_OVAGENT_INSTALLED,
                                     protocol::CMD_REGISTE_OVAGENT,
                                     protocol::CMD_UNREGISTE_OVAGENT,
                                     protocol::CMD_GET_OV_REGISTER_INFO,
                                     protocol::CMD_TEST_OV_CONNECTION,
                                     protocol::CMD_4_GET_SERVER_NUMBER,
                                     protocol::CMD_4_GET_ALL_SERVER,
                                     protocol::CMD_4_DELETE_SERVER,
                                     0x12004,
                                     protocol::CMD_USER_INFO_OPEN,
                                     protocol::CMD_OPEN_USER_INFO,
                                     protocol::CMD_READ_USER_INFO,
                                     0x11111004};
  // The table has 13 entries, so selector 13 wraps to the first and 255 picks index 8, which is
  // 0x12004. Adding or reordering entries changes what saved inputs mean.
  const DWORD command = kCodes[data[0] % std::size(kCodes)];
  ++data;
  --size;
  std::vector<BYTE> package(sizeof(structCommandHeader) + size);
  structCommandHeader header{};
  // The header is always well formed, with the right check word and a TotalSize equal to the
  // buffer, so the fuzzed bytes go to the handlers' body parsing and not to header checks.
  header.CheckID = nodelink::CMD_CHECK_ID;
  header.Command = command;
  header.TotalSize = static_cast<DWORD>(package.size());
  std::memcpy(package.data(), &header, sizeof(header));
  // With an input of one byte there is no body, and data already points past its end; the package
  // is then the bare header.
  if (size != 0) std::memcpy(package.data() + sizeof(header), data, size);

  FuzzRequest request;
  infohub::ReplyBuffer reply;
  check(request.DoRequest(package.data(), static_cast<DWORD>(package.size()), &reply) == 1);
  check(reply.length >= sizeof(structCommandHeader) && reply.length <= infohub::kMaxPackageSize);
  // Each request must cancel as many shares as it connected, on failure paths too.
  check(shares.Open() == 0);
  return 0;
}
