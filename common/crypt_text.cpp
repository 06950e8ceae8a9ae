// The CryptText entry points of both families.
#include "common/crypt_text.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "common/detail/block_text.h"
#include "common/detail/des.h"
#include "common/detail/salted_text.h"
#include "platform/core/text.h"

namespace vg::common {
namespace {

using detail::DecodeBlockText;
using detail::EncodeBlockText;

// Limits of the conversions between the wide and the narrow form, terminators included.
constexpr std::size_t kNarrowAreaSize = 200;
// Counted in WCHAR units. EncryptStringW applies it to the block text without the prefix, so its
// whole output can be longer than this.
constexpr std::size_t kWideAreaSize = 128;

std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::u16string_view wideView(const WCHAR* text) {
  return std::u16string_view(text);
}

// Holds secret text and clears it when it goes.
struct ScrubbedString {
  std::string value;
  ~ScrubbedString() { detail::secureZero(value.data(), value.size()); }
};

// Has no bound of its own: the caller makes sure that out holds the text and one more unit.
void writeWide(WCHAR* out, std::u16string_view text) {
  std::copy(text.begin(), text.end(), out);
  out[text.size()] = u'\0';
}

// The salted text of the length-explicit family, or its required capacity as a negative number.
int encryptSaltedWithCapacity(std::string_view prefix, std::span<const std::uint8_t> bytes,
                              char* out, int capacity) {
  // Worked in 64 bits so that a count near INT_MAX cannot overflow. For 100 bytes total is 103:
  // one full 64 gives 140 characters, the remaining 39 give 16 * 5 + 11 = 91, and the prefix and
  // terminator come on top.
  const std::int64_t total = static_cast<std::int64_t>(bytes.size()) + 3;
  const std::int64_t rest = total % 64;
  const std::int64_t required = static_cast<std::int64_t>(prefix.size()) + 1 + 140 * (total / 64) +
                                (rest > 0 ? 16 * ((rest + 7) / 8) + 11 : 0);
  if (required > INT_MAX) return 0;
  // Nothing is written to out here, so a call with capacity 0 asks for the size: the negated
  // result is the capacity to pass next, terminator included.
  if (capacity < required) return -static_cast<int>(required);
  std::string text(prefix);
  detail::EncryptSaltedChunks(bytes, detail::drawSalt(), text);
  // The copy relies on the check above alone, so the formula for required must never fall below
  // what EncryptSaltedChunks appends.
  std::memcpy(out, text.c_str(), text.size() + 1);
  return static_cast<int>(text.size());
}

// Deciphers "<prefix><chunks>" in place; empties a text with another prefix.
int decryptSaltedInPlace(std::string_view prefix, char* text) {
  if (text == nullptr) return -1;
  if (std::strncmp(text, prefix.data(), prefix.size()) != 0) {
    text[0] = '\0';
    return 0;
  }
  // The deciphered bytes are held apart from the text, which is then overwritten from its start,
  // prefix included. No capacity is known here, so they and the terminator must fit in the room
  // the enciphered text took.
  ScrubbedString plain{detail::DecryptSaltedChunks(std::string_view(text + prefix.size())).bytes};
  std::memcpy(text, plain.value.data(), plain.value.size());
  text[plain.value.size()] = '\0';
  return static_cast<int>(plain.value.size());
}

}  // namespace

// Goes through UTF-8, so the length limits count bytes and not characters: a letter outside ASCII
// uses up two or more. Every refusal returns 0 with out left empty.
int EncryptStringW(const WCHAR* plain, WCHAR* out) {
  if (out != nullptr) out[0] = u'\0';
  if (plain == nullptr || out == nullptr) return 0;
  ScrubbedString narrow{platform::toUtf8(wideView(plain))};
  if (narrow.value.size() + 1 > kNarrowAreaSize || narrow.value.size() > kMaxWidePlainBytes)
    return 0;
  const std::string block = EncodeBlockText(bytesOf(narrow.value));
  if (block.size() + 1 > kWideAreaSize) return 0;
  const std::u16string wideBlock = platform::toUtf16(block);
  writeWide(out, u"!CRYPT!");
  writeWide(out + kCryptPrefixLength, wideBlock);
  // Counts the block text and the terminator but not the prefix: a block of 16 characters returns
  // 17, while out holds 24 units.
  return static_cast<int>(wideBlock.size() + 1);
}

// Since out is emptied before text is read, the two must not be the same buffer.
int DecryptStringW(const WCHAR* text, WCHAR* out) {
  if (out != nullptr) out[0] = u'\0';
  if (text == nullptr || out == nullptr) return 0;
  const std::u16string_view wide = wideView(text);
  // The prefix is skipped by length and not compared; without this check substr would throw on a
  // shorter text.
  if (wide.size() < kCryptPrefixLength) return 0;
  const std::string narrow = platform::toUtf8(wide.substr(kCryptPrefixLength));
  if (narrow.size() + 1 > kNarrowAreaSize) return 0;
  ScrubbedString plain{DecodeBlockText(narrow).bytes};
  // The text family hands values on as NUL-terminated text.
  plain.value.resize(std::strlen(plain.value.c_str()));
  std::u16string widePlain = platform::toUtf16(plain.value);
  int written = 0;
  if (widePlain.size() + 1 <= kWideAreaSize) {
    writeWide(out, widePlain);
    // Includes the terminator, so an empty result returns 1 and stays distinct from the 0 of a
    // refusal.
    written = static_cast<int>(widePlain.size() + 1);
  }
  detail::secureZero(widePlain.data(), widePlain.size() * sizeof(char16_t));
  return written;
}

// Writes the block text without a prefix, unlike the wide form. Out is filled even when the result
// is false, which tells only that the value is longer than kMaxBlockPlainBytes.
bool EncryptStringA(const char* plain, char* out) {
  if (out != nullptr) out[0] = '\0';
  if (plain == nullptr || out == nullptr) return false;
  const std::string_view value(plain);
  const std::string block = EncodeBlockText(bytesOf(value));
  std::memcpy(out, block.c_str(), block.size() + 1);
  return value.size() <= kMaxBlockPlainBytes;
}

// Expects block text without a prefix. Out is written only after the decoding is done, so it may
// be the same buffer as text.
void DecryptStringA(const char* text, char* out) {
  if (out == nullptr) return;
  if (text == nullptr) {
    out[0] = '\0';
    return;
  }
  ScrubbedString plain{DecodeBlockText(text).bytes};
  std::memcpy(out, plain.value.data(), plain.value.size());
  out[plain.value.size()] = '\0';
}

// Returns 1 or 0, not a length. No capacity is passed, so out must have room for the prefix, up to
// kMaxSaltedChunkText characters of chunks and the terminator.
int EncryptSaltedString(const char* plain, char* out) {
  if (out != nullptr) out[0] = '\0';
  if (plain == nullptr || out == nullptr) return 0;
  const std::string_view value(plain);
  // The chunk text is built in a 4096-byte area: refuse a value whose text would not fit.
  if (detail::saltedChunkTextLength(value.size()) > kMaxSaltedChunkText) return 0;
  std::string text(kCryptPrefix);
  detail::EncryptSaltedChunks(bytesOf(value), detail::drawSalt(), text);
  std::memcpy(out, text.c_str(), text.size() + 1);
  return 1;
}

// Returns the text's length without the terminator. Unlike the form without a capacity, it leaves
// out untouched when it refuses or reports a size.
int EncryptSaltedString(const char* plain, char* out, int capacity) {
  if (plain == nullptr || out == nullptr || capacity < 0) return 0;
  return encryptSaltedWithCapacity(kCryptPrefix, bytesOf(plain), out, capacity);
}

int DecryptSaltedString(char* text) {
  return decryptSaltedInPlace(kCryptPrefix, text);
}

int EncryptBinaryString(const void* bytes, int count, char* out, int capacity) {
  if (bytes == nullptr || out == nullptr || capacity < 0 || count < 0) return 0;
  return encryptSaltedWithCapacity(
      kCryptBytesPrefix, {static_cast<const std::uint8_t*>(bytes), static_cast<std::size_t>(count)},
      out, capacity);
}

// The bytes may contain zeros, so the caller must go by the returned length and not by the
// terminator.
int DecryptBinaryString(char* text) {
  return decryptSaltedInPlace(kCryptBytesPrefix, text);
}

bool IsCryptString(const char* text) {
  return text != nullptr && std::strncmp(text, kCryptPrefix, kCryptPrefixLength) == 0;
}

bool IsReadableBlockText(std::string_view text) {
  return detail::DecodeBlockText(text).status == detail::BlockTextStatus::Deciphered;
}

// Takes the chunks after the prefix. The deciphering entry points do not report a chunk that
// failed; this one is true only when all of them could be deciphered.
bool IsReadableSaltedText(std::string_view text) {
  return detail::DecryptSaltedChunks(text).allDeciphered;
}

}  // namespace vg::common
