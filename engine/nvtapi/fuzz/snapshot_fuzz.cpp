// Fuzz target: whatever a driver answers to a process snapshot (its header, descriptors and items
// taken from the input) is built into a store, converted, cross-checked and read without reading
// or writing past what was allocated, and the store is freed once.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/nvtapi/nvtapi.h"
#include "engine/nvtapi/snapshots.h"
#include "filterdriver/driver_server.h"
#include "testing/host_root.h"

using namespace vg;
using namespace vg::engine::nvtapi;
using namespace vg::filterdriver;
using namespace vg::filterdriver::comm;

namespace {

// Answers the snapshot requests from the current input: the header first, then each list's
// descriptor and items from the bytes that follow, as far as they go.
class InputDriver : public DeviceHandler {
 public:
  std::vector<std::uint8_t> input;
  std::mutex mutex;

  WireReply handle(const SessionKey&, const WireRequest& request) override {
    std::lock_guard lock(mutex);
    WireReply reply;
    reply.output = request.input;
    reply.bytesReturned = static_cast<std::uint32_t>(request.input.size());
    if (request.code != kControlChannel || request.input.size() != sizeof(ControlBlock)) {
      setStatus(reply, kStatusNotImplemented);
      return reply;
    }
    ControlBlock block;
    std::memcpy(&block, request.input.data(), sizeof(block));
    std::size_t offset = 0;
    if (block.code == kRequestProcessListsFull || block.code == kRequestProcessListOne) {
      block.listHandle = 5;
      std::memcpy(reply.output.data(), &block, sizeof(block));
      answer(reply, 0, sizeof(ListSetHeader));
    } else if (block.code == kRequestListDescriptor || block.code == kRequestProcessItems) {
      offset = sizeof(ListSetHeader) + (block.argument % 7) * 64;
      answer(reply, offset, block.size);
    }
    setStatus(reply, kStatusSuccess);
    return reply;
  }
  void endSession(const SessionKey&) override {}

 private:
  void setStatus(WireReply& reply, DWORD status) {
    if (reply.output.size() >= 8) std::memcpy(reply.output.data() + 4, &status, 4);
  }
  // The result area: input bytes from `offset` (cycled), as many as asked for.
  void answer(WireReply& reply, std::size_t offset, std::size_t size) {
    WireSection out;
    out.slot = kControlResultAreaOffset;
    out.kind = PointerKind::BufferOut;
    out.length = static_cast<std::uint32_t>(size);
    out.data.resize(size);
    for (std::size_t i = 0; i < size && !input.empty(); ++i)
      out.data[i] = static_cast<std::byte>(input[(offset + i) % input.size()]);
    reply.sections.push_back(std::move(out));
  }
};

struct Harness {
  testing::TempHostRoot root;
  InputDriver driver;
  DriverServer server{driver};
  Harness() {
    if (!server.start("NVCOMM") || !NVTAPI_Initialize()) std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > 8192) return 0;
  static Harness harness;
  {
    std::lock_guard lock(harness.driver.mutex);
    harness.driver.input.assign(data + 1, data + size);
  }
  const SnapshotHandle store = NVTAPI_CreateProcessSnapshot(static_cast<int>(data[0] % 5) - 1);
  if (store == noSnapshot()) return 0;
  ProcessEntry entry;
  for (DWORD list = 0; list < 4; ++list) {
    for (BOOL more = NVTAPI_ProcessFirst(store, &entry, list); more;
         more = NVTAPI_ProcessNext(store, &entry, list)) {
      if (entry.path[kEntryPathChars - 1] != 0) std::abort();
    }
    ListDescriptor descriptor;
    (void)NVTAPI_GetListDescriptor(store, &descriptor, list);
  }
  if (!NVTAPI_CloseSnapshot(store) || NVTAPI_CloseSnapshot(store)) std::abort();
  return 0;
}
