// Fuzz target: the update set manifest reader and the text its signature covers.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/nvupdate/update_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto manifest = vg::nvupdate::parseManifest(text);
  if (manifest) {
    for (const auto& component : manifest->components) {
      if (component.file.empty() || component.file.find('/') != std::string::npos) __builtin_trap();
    }
  }
  (void)vg::nvupdate::signedManifestText(text);
  return 0;
}
