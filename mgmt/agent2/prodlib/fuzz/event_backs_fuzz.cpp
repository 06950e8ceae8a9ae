// Fuzz target: packages the information server pushes, through the product library's handler,
// against a tree of one domain and one scan server that nothing answers for. Nothing leaves the
// process: names resolve to nothing, and an announcement's port is made 0, so no console
// registration is tried.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "mgmt/agent/entproduct/normal_server.h"
#include "mgmt/agent/entproduct/product_facts.h"
#include "mgmt/agent/entproduct/product_state.h"
#include "mgmt/agent/entproduct/tree_guard.h"
#include "mgmt/agent2/prodlib/event_backs.h"
#include "mgmt/agent2/prodlib/info_server.h"
#include "nodelink/records.h"
#include "platform/os/resolver.h"
#include "protocol/console_events.h"

namespace {

// The registry store of the run: a folder of its own, never the machine's.
void useTemporaryRoot() {
  const auto root =
      std::filesystem::temp_directory_path() / ("vg-events-fuzz-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root);
  ::setenv("VIGILOR_ROOT", root.c_str(), 1);
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(std::getenv("VIGILOR_ROOT"), ignored);
  });
}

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

struct Tree {
  NoNames names;
  vg::platform::ScopedResolver resolver{names};
  std::unique_ptr<vg::prodlib::ProdLibInfoServer> server;
  Tree() {
    useTemporaryRoot();
    (void)vg::entproduct::entityTreeGuard().create();
    server = std::make_unique<vg::prodlib::ProdLibInfoServer>("127.0.0.1", 5005);
    (void)server->AddDomain("Sales", std::make_unique<vg::prodlib::ProdLibDomainServer>(
                                         "Sales", "127.0.0.1", server->Rules()));
    vg::nodelink::structServerName record{};
    std::strcpy(record.szServerName, "srv1");
    // Not registered: no status or log-off request goes out for it.
    server->LookupDomainByName("Sales")->AddNS(
        "srv1", std::make_unique<vg::entproduct::NormalServer>(
                    record, "Sales", 1, server->Rules().answers, server->Rules().servers));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Tree* tree = new Tree;
  std::string package(reinterpret_cast<const char*>(data), size);
  constexpr std::size_t kHeader = sizeof(vg::nodelink::structCommandHeader);
  if (package.size() >= kHeader + 1) {
    std::uint32_t command = 0;
    std::memcpy(&command, package.data() + 4, sizeof command);
    if (command == vg::protocol::CMD_EVENT_BACK_AGENT_AVAILABLE && package.size() >= kHeader + 104)
      std::memset(package.data() + kHeader + 100, 0, 4);
  }
  if (vg::prodlib::HandleISEvents(tree->server.get(), package.data(), package.size()) != 0)
    __builtin_trap();  // only a null package is refused
  // The queue never grows past its bound.
  if (vg::entproduct::logEventBackQueue().Size() > vg::entproduct::LogEventBackQueue::kCapacity)
    __builtin_trap();
  vg::entproduct::productRunState().set(true);
  return 0;
}
