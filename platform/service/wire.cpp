// The supervisor's wire format: frames, words, texts and the service records in them.
#include "platform/service/detail/wire.h"

#include <cstring>

#include "platform/os/paths.h"

namespace vg::platform::detail {

// Names the supervisor's socket and lock files and moves messages over a socket as frames, each a
// four-byte length followed by that many bytes.
std::filesystem::path supervisorSocketPath() {
  return runDir() / "svcmgr.sock";
}
std::filesystem::path supervisorLockPath() {
  return runDir() / "svcmgr.lock";
}

Status sendFrame(Socket& socket, const FrameWriter& frame) {
  const auto& body = frame.bytes();
  FrameWriter header;
  header.word(static_cast<DWORD>(body.size()));
  // Header and body go out in a single sendAll call.
  std::vector<std::uint8_t> whole = header.bytes();
  whole.insert(whole.end(), body.begin(), body.end());
  return socket.sendAll(whole.data(), whole.size());
}

Expected<std::vector<std::uint8_t>> receiveFrame(Socket& socket) {
  std::uint8_t header[4];
  auto got = socket.receiveAll(header, sizeof(header));
  if (!got) return fail(got.code());
  // No bytes at all means the peer closed between frames, a normal end; a partial header or body
  // is invalid data.
  if (*got == 0) return fail(err::kHandleEof);
  if (*got < sizeof(header)) return fail(err::kInvalidData);
  // The lowest byte comes first: 2C 01 00 00 is 44 + 256 = 300.
  const std::size_t size = std::size_t{header[0]} | std::size_t{header[1]} << 8 |
                           std::size_t{header[2]} << 16 | std::size_t{header[3]} << 24;
  // Checked before the allocation, so a bad length cannot demand up to 4 GiB.
  if (size > kMaxFrameSize) return fail(err::kInvalidData);
  std::vector<std::uint8_t> body(size);
  if (size == 0) return body;
  got = socket.receiveAll(body.data(), size);
  if (!got) return fail(got.code());
  if (*got < size) return fail(err::kInvalidData);
  return body;
}

}  // namespace vg::platform::detail
