// Fuzz target: the event-back dispatcher over any request of every code of its group, as it
// arrives from the RPC runtime (unpacked, from this host), with an output block of any size.
// Names resolve to nothing, so the events and pushes it makes fail at once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "infohub/common_exports.h"
#include "infohub/home_key.h"
#include "infohub/rpc_server_thread.h"
#include "infohub/tests/fake_data_manage.h"
#include "platform/core/error.h"
#include "platform/os/resolver.h"
#include "testing/host_root.h"

namespace {

constexpr vg::DWORD kCodes[] = {0x1F0010, 0x1F0011, 0x1F0012, 0x1F0013, 0x1F0014, 0x1F0015,
                                0x1F0016, 0x1F0017, 0x1F0018, 0x1F0020, 0x1F0030, 0x1F0040,
                                0x1F0042, 0x1F0043, 0x1F0044, 0x1F0045, 0x1F0047, 0x1F0048,
                                0x1F0049, 0x1F0050, 0x1F0051, 0x1F0052, 0x1F0099};

class NoNames final : public vg::platform::Resolver {
 public:
  vg::Expected<std::vector<vg::platform::SocketAddress>> lookup(std::string_view,
                                                               std::uint16_t) override {
    return vg::fail(vg::err::kWsaHostNotFound);
  }
  vg::Expected<std::string> nameOf(const vg::platform::SocketAddress&, bool) override {
    return vg::fail(vg::err::kWsaHostNotFound);
  }
  vg::Expected<std::string> hostName() override { return std::string("fuzzhost"); }
};

// Stands on the host root the caller made first.
struct Setting {
  NoNames names;
  vg::platform::ScopedResolver resolver{names};
  vg::infohub::testing::FakeDataManage dataMan;
  vg::infohub::ScopedDataMan installed{dataMan};
  vg::infohub::CRpcServerThread server{nullptr};
  Setting() {
    auto home = vg::infohub::OpenHomeKey();
    if (!home || !home->createSubkey(std::u16string_view(u"InformationServer"))) std::abort();
    auto key = vg::infohub::common_exports::GenerateKey();
    if (!key || vg::infohub::common_exports::SetLocalISKey(*key) != 0) std::abort();
    vg::infohub::CRpcServerThread::LoadLocalKey();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The setting is kept to the end; its host root is an ordinary static, so that the folder goes
  // at exit.
  static vg::testing::TempHostRoot root;
  static Setting* setting = new Setting();
  if (size < 3) return 0;
  const vg::DWORD code = kCodes[data[0] % std::size(kCodes)];
  const std::size_t outSize = (std::size_t{data[1]} << 3) | (data[2] & 7);
  std::vector<vg::BYTE> in(data + 3, data + size);
  std::vector<vg::BYTE> out(outSize);
  (void)setting->server.Dispatch(code, in.data(), static_cast<vg::DWORD>(in.size()), out.data(),
                                 static_cast<vg::DWORD>(out.size()),
                                 vg::infohub::EventBackCaller{"127.0.0.1", false});
  return 0;
}
