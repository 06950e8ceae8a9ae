// Fuzz target: whatever a driver answers to a snapshot of any kind (its header, descriptors and
// items taken from the input) is built into a store, converted, cross-checked and read without
// reading or writing past what was allocated, and the store is freed once.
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
  // Guarded by `mutex`: the target replaces it between runs, and `handle` reads it while
  // answering.
  std::vector<std::uint8_t> input;
  std::mutex mutex;

  // The reply starts as an echo of the request, so the caller gets its own block back with only
  // the status and, for a create, the list handle changed. Anything but a control-channel request
  // of exactly ControlBlock size is answered as not implemented, still with the echo.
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
    const bool create = block.code == kRequestProcessListsFull ||
                        block.code == kRequestProcessListOne ||
                        block.code == kRequestPerProcessLists || block.code == kRequestNamedLists ||
                        block.code == kRequestAnsiPathLists || block.code == kRequestWidePathLists;
    const bool fetch = block.code == kRequestListDescriptor || block.code == kRequestProcessItems ||
                       block.code == kRequestPerProcessItems || block.code == kRequestNamedItems ||
                       block.code == kRequestAnsiPathItems || block.code == kRequestWidePathItems;
    if (create) {
      block.listHandle = 5;
      // Must come before setStatus below, which writes bytes 4 to 7 of the same output; copying
      // the block afterwards would overwrite the status.
      std::memcpy(reply.output.data(), &block, sizeof(block));
      answer(reply, 0, sizeof(ListSetHeader));
    } else if (fetch) {
      // The argument selects one of seven starting points behind the header bytes, 64 bytes apart:
      // argument 9 gives 9 % 7 = 2, so 128 bytes past the header.
      offset = sizeof(ListSetHeader) + (block.argument % 7) * 64;
      answer(reply, offset, block.size);
    }
    // Control codes in neither group succeed too, with the echoed block and no result section.
    setStatus(reply, kStatusSuccess);
    return reply;
  }
  void endSession(const SessionKey&) override {}

 private:
  void setStatus(WireReply& reply, DWORD status) {
    // The status occupies bytes 4 to 7, so a shorter output is left as it came.
    if (reply.output.size() >= 8) std::memcpy(reply.output.data() + 4, &status, 4);
  }
  // The result area: input bytes from `offset` (cycled), as many as asked for.
  void answer(WireReply& reply, std::size_t offset, std::size_t size) {
    WireSection out;
    out.slot = kControlResultAreaOffset;
    out.kind = PointerKind::BufferOut;
    out.length = static_cast<std::uint32_t>(size);
    out.data.resize(size);
    // Wraps around, so a short input still fills a large request: with 10 input bytes, position 23
    // takes byte 3. An empty input, as during the harness start, leaves the area zeroed.
    for (std::size_t i = 0; i < size && !input.empty(); ++i)
      out.data[i] = static_cast<std::byte>(input[(offset + i) % input.size()]);
    reply.sections.push_back(std::move(out));
  }
};

// Member order matters: the server refers to the driver, so it is built after it and destroyed
// before it.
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
  // Two bytes at least: the first picks the snapshot kind and the rest, never empty here, is what
  // the driver answers from.
  if (size < 2 || size > 8192) return 0;
  static Harness harness;
  {
    // The lock ends with this block. Held any longer, it would block `handle`, which needs it to
    // answer the snapshot calls below.
    std::lock_guard lock(harness.driver.mutex);
    harness.driver.input.assign(data + 1, data + size);
  }
  // Kinds 0 to 4 become process snapshots with arguments -1 to 3. Kind 5 passes the whole byte on,
  // so 14 asks for the per-process snapshot of 14.
  const int kind = data[0] % 9;
  SnapshotHandle store = noSnapshot();
  switch (kind) {
    case 5: store = NVTAPI_CreatePerProcessSnapshot(data[0]); break;
    case 6: store = NVTAPI_CreateNamedSnapshot(); break;
    case 7: store = NVTAPI_CreateAnsiPathSnapshot(); break;
    case 8: store = NVTAPI_CreateWidePathSnapshot(); break;
    default: store = NVTAPI_CreateProcessSnapshot(kind - 1); break;
  }
  if (store == noSnapshot()) return 0;
  for (DWORD list = 0; list < 4; ++list) {
    // Every reader on every store: those of another kind refuse it.
    ProcessEntry entry;
    for (BOOL more = NVTAPI_ProcessFirst(store, &entry, list); more;
         more = NVTAPI_ProcessNext(store, &entry, list)) {
      // The input may hold a path without a terminator; the last character must be zero all the
      // same, or a reader of the entry would run past it.
      if (entry.path[kEntryPathChars - 1] != 0) std::abort();
    }
    PerProcessEntry perProcess;
    for (BOOL more = NVTAPI_PerProcessFirst(store, &perProcess, list); more;
         more = NVTAPI_PerProcessNext(store, &perProcess, list)) {
    }
    NamedEntry named;
    for (BOOL more = NVTAPI_NamedFirst(store, &named, list); more;
         more = NVTAPI_NamedNext(store, &named, list)) {
      if (named.name[kEntryPathChars - 1] != 0) std::abort();
    }
    AnsiPathEntry ansi;
    for (BOOL more = NVTAPI_AnsiPathFirst(store, &ansi, list); more;
         more = NVTAPI_AnsiPathNext(store, &ansi, list)) {
      if (ansi.name[sizeof(ansi.name) - 1] != 0 || ansi.path[sizeof(ansi.path) - 1] != 0)
        std::abort();
    }
    WidePathEntry wide;
    for (BOOL more = NVTAPI_WidePathFirst(store, &wide, list); more;
         more = NVTAPI_WidePathNext(store, &wide, list)) {
      if (wide.path[kEntryPathChars - 1] != 0 || wide.second[kEntryPathChars - 1] != 0)
        std::abort();
    }
    ListDescriptor descriptor;
    (void)NVTAPI_GetListDescriptor(store, &descriptor, list);
  }
  // The first close must succeed and the second must fail, since the handle no longer names a
  // store.
  if (!NVTAPI_CloseSnapshot(store) || NVTAPI_CloseSnapshot(store)) std::abort();
  return 0;
}
