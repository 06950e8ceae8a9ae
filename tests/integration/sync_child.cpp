// A second program for the cross-process tests of the named objects and shared memory.
//   vg_sync_child companion          opens the update block and its event by name, answers, sets
//   the event vg_sync_child inherited <fd>     writes into the anonymous block it inherited as
//   descriptor <fd>
// Exit code 0 on success; 2 and up name the step that failed.
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/sync/file_mapping.h"
#include "platform/sync/named_objects.h"

using namespace vg::platform;

namespace {

int companion() {
  auto block = FileMapping::open("Global\\NV_VGLR_PatchWave_SHM");
  if (!block || block->size() != 0x100000) return 2;
  auto done = NamedEvent::open("NV_VGLR_SHM_32BIT_EVENT");
  if (!done) return 3;
  // Answer with the length of the home folder text the caller left at 54804.
  const auto* home = reinterpret_cast<const char*>(block->data() + 54804);
  const auto length = static_cast<std::uint32_t>(strnlen(home, 260));
  std::memcpy(block->data() + 60008, &length, sizeof(length));
  return done->set() ? 0 : 4;
}

int inherited(const char* descriptor) {
  auto block = FileMapping::openInherited(std::atoi(descriptor));
  if (!block) return 2;
  std::memcpy(block->data() + 100, "from the child", 15);
  return 0;
}

int hold(const char* mutexName, const char* eventName) {
  auto mutex = NamedMutex::open(mutexName);
  auto ready = NamedEvent::open(eventName);
  if (!mutex || !ready) return 2;
  if (waitOne(*mutex, 60000) != kWaitObject0) return 3;
  if (!ready->set()) return 4;
  auto never = NamedEvent::create("", ResetMode::Manual);
  if (!never) return 5;
  (void)waitOne(*never, vg::kInfinite);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view role = argc > 1 ? argv[1] : "";
  if (role == "companion") return companion();
  if (role == "inherited" && argc > 2) return inherited(argv[2]);
  if (role == "hold" && argc > 3) return hold(argv[2], argv[3]);
  return 1;
}
