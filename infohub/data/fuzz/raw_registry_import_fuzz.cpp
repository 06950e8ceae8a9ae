// Fuzz target: the raw backup form's import over any file (restore sets come from a share).
// Whatever the bytes, the import ends with a code and writes nothing outside its tree.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "infohub/data/reg_util.h"
#include "platform/registry/registry.h"
#include "testing/host_root.h"

namespace {

constexpr const char* kTree = "SOFTWARE\\Fuzz\\Store";

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static vg::testing::TempHostRoot root;
  static const std::string file = (root.path() / "input.REG").string();
  std::FILE* out = std::fopen(file.c_str(), "wb");
  check(out != nullptr);
  check(size == 0 || std::fwrite(data, 1, size, out) == size);
  check(std::fclose(out) == 0);
  const vg::DWORD result = vg::infohub::CRegUtil::ImportRawFile(file, kTree);
  check(result == 0 || result == 110 || result == 1013);
  // Only the tree itself may have appeared below HKEY_LOCAL_MACHINE\SOFTWARE.
  auto software = vg::platform::RegistryKey::open(vg::platform::RootKey::LocalMachine,
                                                  std::string_view("SOFTWARE"));
  if (software) {
    for (vg::DWORD i = 0;; ++i) {
      auto name = software->subkeyName(i);
      if (!name) break;
      check(*name == u"Fuzz");
    }
  }
  (void)vg::infohub::CRegUtil::DeleteRegistryKey("SOFTWARE", "Fuzz");
  return 0;
}
