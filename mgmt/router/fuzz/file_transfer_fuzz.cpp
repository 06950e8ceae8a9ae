// Fuzz target: the file-transfer intake. The first byte chooses: even, the rest is a type-51
// segment from another router (the segment header, BEGIN payloads with peer counts and packet
// sizes, answers and strange types, then the receiving thread's window steps); odd, the rest is
// an MR_SEND_FILE body from a client whose user is unknown (read, then refused).
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "mgmt/router/fuzz/fuzz_router.h"
#include "mgmt/router/service_layer.h"
#include "mgmt/router/sl_file_transfer.h"
#include "mgmt/router/sl_message.h"
#include "mgmt/router/token.h"
#include "mgmt/sdk/err_trace.h"
#include "mgmt/sdk/msgbuf.h"

using namespace vg::mgmt;
using namespace vg::mgmt::router;

namespace {

std::filesystem::path scratch() {
  std::string pattern = (std::filesystem::temp_directory_path() / "file-transfer-fuzz-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) __builtin_trap();
  return pattern;
}

struct Target {
  std::filesystem::path root = scratch();
  fuzz::ServiceLayerRouter<vg::platform::SystemClock> router{root, {{"SaveFilePath", (root / "in").string()}}};
  OwnedToken peer = parseTokenText("01060900000000000000peer:4343");
  Target() {
    std::filesystem::create_directories(root / "in");
    if (!peer) __builtin_trap();
  }
  ~Target() {
    router.context.service().fileTransfer().stop();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Target target;
  if (size == 0) return 0;
  FileTransfer& transfer = target.router.context.service().fileTransfer();
  OwnedMsgbuf input(readBufferOf(data + 1, size - 1));
  if (!input) return 0;
  if (data[0] % 2 == 0) {
    (void)transfer.BQX_receiveFileSegment(*target.peer, input.get());
  } else {
    FileSender stranger;
    (void)transfer.BQX_receiveSendFile(stranger, input.get(), data[0] % 6);
  }
  clearErrStack();
  return 0;
}
