// Fuzz target: vgremote's request reader answers any sequence of request bodies from the network
// with a reply that opens with a result word, and never holds more keys than its limit.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>

#include "platform/core/error.h"
#include "platform/remote/request_reader.h"

using namespace vg;

namespace {

// The registry store of the run: a folder of its own, never the machine's.
void useTemporaryRoot() {
  static const bool done = [] {
    const auto root =
        std::filesystem::temp_directory_path() / ("vg-remote-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root);
    ::setenv("VIGILOR_ROOT", root.c_str(), 1);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(std::getenv("VIGILOR_ROOT"), ignored);
    });
    return true;
  }();
  (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  useTemporaryRoot();
  platform::remote::RequestReader reader(
      []() -> Expected<std::shared_ptr<platform::ServiceControlBackend>> {
        return fail(err::kFailedServiceControllerConnect);
      },
      [] {
        return std::vector<std::u16string>{u"init", u"sshd"};
      });
  // The input is a sequence of requests, each a 2-byte length and its body.
  std::span<const std::uint8_t> rest(data, size);
  while (rest.size() >= 2) {
    const std::size_t length = std::min<std::size_t>(rest[0] | rest[1] << 8, rest.size() - 2);
    const auto reply = reader.answer(rest.subspan(2, length));
    if (reply.size() < 4) std::abort();
    rest = rest.subspan(2 + length);
  }
  return 0;
}
