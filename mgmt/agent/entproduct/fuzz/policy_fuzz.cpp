// Policy composition on arbitrary documents: whatever the document holds, the composed file
// reads back, its section checksum verifies, and the list counts match the numbered keys.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "mgmt/agent/entproduct/ldx_policy_file.h"
#include "platform/os/ini.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fs = std::filesystem;
  using namespace vg::entproduct;
  // One folder for the run, removed when the program ends.
  struct Folder {
    fs::path path;
    Folder() {
      // Memory-backed where there is such a folder: every composition syncs its file.
      char memory[] = "/dev/shm/vg-policy-fuzz-XXXXXX";
      char disk[] = "/tmp/vg-policy-fuzz-XXXXXX";
      const char* made = ::mkdtemp(memory);
      if (made == nullptr) made = ::mkdtemp(disk);
      if (made == nullptr) __builtin_trap();
      path = made;
    }
    ~Folder() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  };
  static const Folder run;
  const fs::path& folder = run.path;
  const fs::path templateFile = folder / kLdxTemplateFileName;
  if (!fs::exists(templateFile) &&
      !vg::platform::ini::writeString(templateFile, kLdxSection, std::string_view("Enable"),
                                      std::string_view("0")))
    __builtin_trap();
  const fs::path policy = folder / kLdxPolicyFileName;
  LdxPolicyFile file(policy, templateFile, IniChecksumKeys{});
  const std::string document(reinterpret_cast<const char*>(data), size);
  if (!file.Compose(document.c_str())) {
    if (fs::exists(policy)) __builtin_trap();  // a failed composition leaves nothing to apply
    return 0;
  }
  if (verifyIniSectionChecksum(policy, kLdxSection, kLdxChecksumKey, IniChecksumKeys{}) !=
      kIniChecksumDone)
    __builtin_trap();
  const int ports = vg::platform::ini::readInt(policy, kLdxSection, "TotalBlockPortNumber", 0);
  for (int n = 1; n <= ports; ++n)
    if (vg::platform::ini::readString(policy, kLdxSection, "BlockPortProtocol" + std::to_string(n),
                                      "") != "TCP_UDP")
      __builtin_trap();
  return 0;
}
