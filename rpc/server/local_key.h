// The scan server's own pairing key as the request frame uses it.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "platform/core/types.h"

namespace vg::rpc {

// The local key text and its 16 cipher bytes, read by every request, replaced at start and by
// a key exchange. Thread-safe.
class LocalKey {
 public:
  // The key's cipher bytes; empty while no valid key is held.
  std::optional<std::array<BYTE, 16>> bytes() const;
  std::string text() const;
  // Re-reads the stored key. On failure the key held so far stays in force. 0 or the error.
  DWORD reload();
  // Makes sure a valid key exists: reads it, or makes, stores and reads back a new one (the
  // start-up check). 0 or the error.
  DWORD ensure();
  // Forgets the key (tests and shutdown).
  void clear();
};

LocalKey& localKey();

}  // namespace vg::rpc
