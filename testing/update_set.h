// Test update sets, made by the repository's scripts/make-update-set and signed with the host
// root's update-set key, which the script makes the first time.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "testing/child_program.h"
#include "testing/run_program.h"

namespace vg::testing {

struct UpdateSetKeys {
  // <root>/etc/codesign/update-set.key
  std::filesystem::path privateKey;
  // <root>/etc/codesign/publisher-key.pem: where the update library looks for its key by default.
  std::filesystem::path publicKey;
};
// The keys of the current host root (VIGILOR_ROOT).
UpdateSetKeys updateSetKeys();

enum class UpdateSetKind {
  Full,         // signed; its pattern is taken whole
  Incremental,  // signed; a merge onto 1.123.45 only (and its merge retry signed as well)
  Unsigned,     // no server.ini.sig
};

// Runs scripts/make-update-set from the test pattern folder `patterns` into `out`.
ProgramRun makeUpdateSet(const std::filesystem::path& patterns, const std::filesystem::path& out,
                         UpdateSetKind kind = UpdateSetKind::Full);

// python's http.server serving `folder` on 127.0.0.1 at a free port, once it listens: the server
// and its address "http://127.0.0.1:<port>" in `url`; null (and `url` empty) when it did not
// start.
std::unique_ptr<ChildProgram> serveOverHttp(const std::filesystem::path& folder, std::string& url);

// Signs a manifest written in the form the library verifies (no blank lines, "key=value") with
// the host root's key into "server.ini.sig" beside it. The key must exist (makeUpdateSet made it).
ProgramRun signManifest(const std::filesystem::path& manifest);

// Writes a signed set of one large component into `set`: the file `component` of `bytes` bytes
// (each MiB one repeated byte), "server.ini" naming it (type 3, its SHA-256) and the signature.
// The host root's key must exist (makeUpdateSet made it). False when something failed.
bool writeLargeComponentSet(const std::filesystem::path& set, const std::string& component,
                            std::size_t bytes);

// A python3 program (`python3 -c kStallingUpdateServer PORT`): an HTTP server on loopback that
// answers every request with the start of a long body, then sends nothing more.
inline constexpr char kStallingUpdateServer[] = R"(
import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', int(sys.argv[1]))); s.listen(4)
while True:
    c, _ = s.accept(); c.recv(4096)
    c.sendall(b'HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n' + b'x' * 10)
    time.sleep(3600)
)";

}  // namespace vg::testing
