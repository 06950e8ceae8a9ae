// Salted text: three salt digits and the value, cut into 64-byte chunks, each chunk a block text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vg::common::detail {

inline constexpr std::size_t kSaltDigits = 3;
inline constexpr std::size_t kChunkBytes = 64;
// The reader uses at most this many characters of one chunk (8 blocks).
inline constexpr std::size_t kMaxChunkText = 139;

// Exact length of the chunk texts, "!" separators included, for `byteCount` bytes of value.
std::size_t saltedChunkTextLength(std::size_t byteCount);

// A random salt below 1000, different between calls. Thread-safe.
unsigned drawSalt();

// Appends to `out` the chunk texts of "%03d" salt followed by `bytes`, joined by "!".
void EncryptSaltedChunks(std::span<const std::uint8_t> bytes, unsigned salt, std::string& out);

struct DecryptedChunks {
  std::string bytes;
  bool allDeciphered = false;  // every chunk was block text with a matching check word
};

// Reads the chunk texts (the text after the prefix); the salt is dropped. The result is never
// longer than `chunks`.
DecryptedChunks DecryptSaltedChunks(std::string_view chunks);

}  // namespace vg::common::detail
