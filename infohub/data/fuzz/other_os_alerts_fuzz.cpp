// Fuzz target: what other-OS servers and consoles send to the other-OS alert handling. The first
// byte picks the part: the outbreak template expander, the alert store's dispatcher with any
// code and size, or the message handling of one package with any payload. Whatever the bytes,
// nothing reads or writes past its buffer and the template's output keeps its terminator.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "infohub/data/data_manage.h"
#include "infohub/other_os_messages.h"
#include "platform/core/text.h"
#include "testing/host_root.h"

namespace {

using vg::BYTE;
using vg::DWORD;

void check(bool condition) {
  if (!condition) std::abort();
}

// The alert channels send nothing.
class Silent final : public vg::infohub::OtherOsAlertChannels {
 public:
  vg::BOOL MessageBox(const vg::notify::NotifyServerList&, const vg::WCHAR*) override { return 1; }
  vg::BOOL Printer(const vg::notify::NotifyPrinterConfig&, const vg::WCHAR*) override { return 1; }
  vg::BOOL Mail(const vg::notify::NotifyMailConfig&, const vg::WCHAR*) override { return 1; }
  vg::BOOL Snmp(const vg::notify::NotifySnmpConfig&, const vg::WCHAR*) override { return 1; }
  vg::BOOL SendEMail(const vg::notify::MailRequest&) override { return 1; }
};

class NoPager final : public vg::infohub::PagerChannel {
 public:
  DWORD GetPagerNotifyConfig(BYTE*) override { return 120; }
  DWORD SetPagerNotifyConfig(const BYTE*) override { return 120; }
  DWORD GetPagerServer(vg::WCHAR*, DWORD, vg::WCHAR*, DWORD) override { return 120; }
  DWORD SetPagerServer(const vg::WCHAR*, const vg::WCHAR*) override { return 120; }
  vg::BOOL DoPagerNotify() override { return 1; }
};

// Codes that would reach out to a server: left to the tests.
bool Relayed(DWORD code) {
  return code == 0x30502 || code == 0x3050B || code == 0x30512 || code == 0x3050E ||
         code == 0x3050F;
}

struct World {
  World() : dataMan(Paths(root)), installed(dataMan) {
    (void)dataMan.InitRegistryKeys(false, false);
    dataMan.NWAlerts().SetAlertChannels(&silent);
    dataMan.Profiles().SetPagerChannel(&pager);
    (void)dataMan.NWAlerts().SetInitValue("NWSRV");
  }
  static vg::infohub::DataManagePaths Paths(const vg::testing::TempHostRoot& root) {
    vg::infohub::DataManagePaths paths{root.path() / "program", root.path() / "home"};
    std::filesystem::create_directories(paths.programFolder);
    std::filesystem::create_directories(paths.homeFolder);
    return paths;
  }
  vg::testing::TempHostRoot root;
  vg::infohub::DataManage dataMan;
  vg::infohub::ScopedDataMan installed;
  Silent silent;
  NoPager pager;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World world;
  if (size < 2) return 0;
  const BYTE mode = data[0] % 3;
  data += 1;
  size -= 1;
  if (mode == 0) {
    std::u16string text(size / 2, u'\0');
    std::memcpy(text.data(), data, text.size() * 2);
    vg::WCHAR out[513];
    out[512] = 0x7777;  // a guard past the output
    vg::infohub::ConvertOutbreakAlertMessage(text, 1, 2, u"NWSRV", u"EICAR", out);
    check(out[511] == 0 && out[512] == 0x7777);
    return 0;
  }
  if (mode == 1) {
    const DWORD code = 0x30500 + data[0] % 0x24;
    if (Relayed(code)) return 0;
    // Exactly the bytes given: a size the record does not have must be refused, not read past.
    std::vector<BYTE> buffer(data + 1, data + size);
    vg::infohub::structServerName server{};
    std::memcpy(server.szServerName, "NWSRV", 5);
    server.ServerType = 3;
    (void)world.dataMan.NWNotify().CommandDispatcher(server, code, buffer.data(),
                                                     static_cast<DWORD>(buffer.size()));
    return 0;
  }
  static const DWORD kCodes[] = {0x30286,  0x30287,  0x30288,  0x30289,  0x3028A,
                                 0x3028D,  0x30295,  0x30296,  0x1F0010, 0x1F0014,
                                 0x1F0015, 0x1F0030, 0x1F0043, 0x12345};
  const DWORD code = kCodes[data[0] % std::size(kCodes)];
  std::vector<BYTE> payload(data + 1, data + size);
  const vg::nodelink::structCommandHeader header{
      0x87654321u, code, 0, 0, static_cast<DWORD>(28 + payload.size()), 0, 0};
  vg::infohub::ReplyBuffer reply;
  const DWORD outcome = vg::infohub::HandleOtherOsMessage(
      3, "127.0.0.1", header, payload.data(), static_cast<DWORD>(payload.size()), &reply);
  check(outcome <= vg::infohub::kOutcomeNoReply);
  check(reply.length == 0 || reply.length == 28);
  return 0;
}
