// Test update sets through the repository's script.
#include "testing/update_set.h"

#include <cstring>
#include <fstream>
#include <vector>

#include "platform/os/paths.h"

namespace vg::testing {

// Only builds the two paths, anew on each call, and does not check that the files exist.
// makeUpdateSet() hands both to the script; signManifest() needs the private one.
UpdateSetKeys updateSetKeys() {
  const auto folder = platform::configDir() / "codesign";
  return {folder / "update-set.key", folder / "publisher-key.pem"};
}

std::unique_ptr<ChildProgram> serveOverHttp(const std::filesystem::path& folder, std::string& url) {
  url.clear();
  const auto port = freeTcpPort();
  auto server = std::make_unique<ChildProgram>(
      kPython, std::vector<std::string>{"-m", "http.server", "--bind", "127.0.0.1", "--directory",
                                        folder.string(), std::to_string(port)});
  // Returning null here also destroys the ChildProgram, and `url` is still empty from the clear at
  // the top.
  if (!server->waitForTcpPort(port)) return nullptr;
  url = "http://127.0.0.1:" + std::to_string(port);
  return server;
}

ProgramRun makeUpdateSet(const std::filesystem::path& patterns, const std::filesystem::path& out,
                         UpdateSetKind kind) {
  std::vector<std::string> arguments = {std::string(VG_SOURCE_DIR) + "/scripts/make-update-set"};
  if (kind == UpdateSetKind::Incremental) arguments.push_back("--incremental");
  // An incremental set is signed too, so only Unsigned goes without the keys. The two folders come
  // after all options, patterns first.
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

// The signature's name is fixed, whatever the manifest is called, so a second manifest signed in
// the same folder replaces the first one's signature.
ProgramRun signManifest(const std::filesystem::path& manifest) {
  return runProgram("openssl",
                    {"dgst", "-sha256", "-sign", updateSetKeys().privateKey.string(), "-out",
                     (manifest.parent_path() / "server.ini.sig").string(), manifest.string()});
}

bool writeLargeComponentSet(const std::filesystem::path& set, const std::string& component,
                            std::size_t bytes) {
  {
    // The inner scope closes the file before sha256sum reads it; otherwise buffered data could be
    // missing from the digest.
    std::ofstream out(set / component, std::ios::binary);
    std::vector<char> block(1 << 20);
    // Only whole MiB are written: 2.5 MiB gives two blocks, and less than 1 MiB an empty file.
    // Block i is filled with the low byte of i, so block 256 repeats block 0.
    for (std::size_t i = 0; i < bytes / block.size(); ++i) {
      std::memset(block.data(), static_cast<int>(i), block.size());
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    if (!out) return false;
  }
  const ProgramRun digest = runProgram("sha256sum", {(set / component).string()});
  // sha256sum prints 64 hex digits before the file name; the length check guarantees that the
  // substr below gets a whole digest.
  if (digest.exitCode != 0 || digest.out.size() < 64) return false;
  // The unnamed stream is closed at the end of this statement, so the manifest is complete on disk
  // before signManifest() reads it.
  std::ofstream(set / "server.ini") << "[COMPONENTS]\nC1=3,536871936,10600,0,0," << component
                                    << "," << digest.out.substr(0, 64) << "\n";
  return signManifest(set / "server.ini").exitCode == 0;
}

}  // namespace vg::testing
