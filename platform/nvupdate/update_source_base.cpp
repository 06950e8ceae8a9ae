// What every update source shares; built into the update library and its remote-sources
// library alike.
#include "platform/nvupdate/update_source.h"

namespace vg::nvupdate {

Expected<Sha256> UpdateSource::fetchWithDigest(std::string_view name,
                                               const std::filesystem::path& destination,
                                               const FetchProgress& progress) {
  if (Status fetched = fetch(name, destination, progress); !fetched) return fail(fetched.code());
  return fileSha256(destination);
}

}  // namespace vg::nvupdate
