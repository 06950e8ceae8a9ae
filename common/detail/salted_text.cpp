// Salted chunk writer and reader.
#include "common/detail/salted_text.h"

#include <algorithm>
#include <array>
#include <random>

#include "common/detail/block_text.h"
#include "common/detail/des.h"

namespace vg::common::detail {

// Splits a byte value into chunks, writes each as its own block text and joins them with '!', a
// character that block text does not use; the reader splits at the same mark. Three random digits
// lead the first chunk only, and the reader drops them again. The length computed here must match
// what the writer produces.
std::size_t saltedChunkTextLength(std::size_t byteCount) {
  const std::size_t total = byteCount + kSaltDigits;
  const std::size_t fullChunks = total / kChunkBytes;
  const std::size_t rest = total % kChunkBytes;
  const std::size_t chunks = fullChunks + (rest > 0 ? 1 : 0);
  std::size_t length = fullChunks * blockTextLength(kChunkBytes / 8);
  if (rest > 0) length += blockTextLength(blockCount(rest));
  // The salt keeps the total above zero, so there is at least one chunk and the subtraction cannot
  // wrap.
  return length + (chunks - 1);
}

unsigned drawSalt() {
  thread_local std::mt19937 generator{std::random_device{}()};
  return std::uniform_int_distribution<unsigned>(0, 999)(generator);
}

void EncryptSaltedChunks(std::span<const std::uint8_t> bytes, unsigned salt, std::string& out) {
  std::array<std::uint8_t, kChunkBytes> piece;
  // Salt 47 is written as 047; the % 10 keeps each character a digit even above 999.
  piece[0] = static_cast<std::uint8_t>('0' + salt / 100 % 10);
  piece[1] = static_cast<std::uint8_t>('0' + salt / 10 % 10);
  piece[2] = static_cast<std::uint8_t>('0' + salt % 10);
  std::size_t filled = kSaltDigits;
  std::size_t taken = 0;
  bool first = true;
  out.reserve(out.size() + saltedChunkTextLength(bytes.size()));
  // Runs at least once, so an empty value still yields one chunk holding just the salt.
  do {
    const std::size_t count = std::min(kChunkBytes - filled, bytes.size() - taken);
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(taken), count,
                piece.begin() + static_cast<std::ptrdiff_t>(filled));
    taken += count;
    if (!first) out += '!';
    first = false;
    out += EncodeBlockText(std::span(piece.data(), filled + count));
    filled = 0;
  } while (taken < bytes.size());
  secureZero(piece.data(), piece.size());
}

DecryptedChunks DecryptSaltedChunks(std::string_view chunks) {
  DecryptedChunks result;
  result.allDeciphered = true;
  bool saltDropped = false;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = std::min(chunks.find('!', start), chunks.size());
    const std::string_view piece = chunks.substr(start, std::min(end - start, kMaxChunkText));
    DecodedBlockText decoded = DecodeBlockText(piece);
    // A failed chunk does not end the loop: its fallback text still joins the result, and the flag
    // records the failure.
    if (decoded.status != BlockTextStatus::Deciphered) result.allDeciphered = false;
    if (!decoded.bytes.empty()) {
      std::string_view bytes = decoded.bytes;
      if (!saltDropped) {
        bytes.remove_prefix(std::min(kSaltDigits, bytes.size()));
        saltDropped = true;
      }
      result.bytes.append(bytes);
    }
    secureZero(decoded.bytes.data(), decoded.bytes.size());
    // A text ending in '!' gets one more pass with an empty piece, which clears allDeciphered.
    if (end >= chunks.size()) break;
    start = end + 1;
  }
  return result;
}

}  // namespace vg::common::detail
