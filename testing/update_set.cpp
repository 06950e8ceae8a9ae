// Test update sets through the repository's script.
#include "testing/update_set.h"

#include "platform/os/paths.h"

namespace vg::testing {

UpdateSetKeys updateSetKeys() {
  const auto folder = platform::configDir() / "codesign";
  return {folder / "update-set.key", folder / "publisher-key.pem"};
}

ProgramRun makeUpdateSet(const std::filesystem::path& patterns, const std::filesystem::path& out,
                         UpdateSetKind kind) {
  std::vector<std::string> arguments = {std::string(VG_SOURCE_DIR) + "/scripts/make-update-set"};
  if (kind == UpdateSetKind::Incremental) arguments.push_back("--incremental");
  if (kind == UpdateSetKind::Unsigned) {
    arguments.push_back("--unsigned");
  } else {
    const UpdateSetKeys keys = updateSetKeys();
    arguments.insert(arguments.end(), {"--key", keys.privateKey.string(), "--public-key",
                                       keys.publicKey.string()});
  }
  arguments.push_back(patterns.string());
  arguments.push_back(out.string());
  return runProgram("bash", arguments);
}

ProgramRun signManifest(const std::filesystem::path& manifest) {
  return runProgram("openssl",
                    {"dgst", "-sha256", "-sign", updateSetKeys().privateKey.string(), "-out",
                     (manifest.parent_path() / "server.ini.sig").string(), manifest.string()});
}

}  // namespace vg::testing
