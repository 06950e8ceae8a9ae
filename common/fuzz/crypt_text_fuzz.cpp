// Fuzz target: every CryptText reader takes any text without overrunning its output, and any
// bytes survive the salted-bytes round trip.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/crypt_text.h"

using namespace vg::common;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The readers take NUL-terminated text: cut at the first zero byte.
  const std::string text(reinterpret_cast<const char*>(data),
                         strnlen(reinterpret_cast<const char*>(data), size));

  std::string inPlace = text;
  const int salted = DecryptSaltedString(inPlace.data());
  if (salted < 0 || static_cast<std::size_t>(salted) > text.size()) std::abort();
  inPlace = text;
  const int bytes = DecryptBinaryString(inPlace.data());
  if (bytes < 0 || static_cast<std::size_t>(bytes) > text.size()) std::abort();

  std::vector<char> bare(std::max<std::size_t>(text.size(), kMaxBlockPlainBytes) + 1);
  DecryptStringA(text.c_str(), bare.data());

  std::u16string wide(text.begin(), text.end());
  std::vector<vg::WCHAR> widePlain(kWidePlainSize);
  const int wideCount = DecryptStringW(wide.c_str(), widePlain.data());
  if (wideCount < 0 || static_cast<std::size_t>(wideCount) > kWidePlainSize) std::abort();

  // Round trip of the raw input as bytes (zero bytes included).
  if (size <= 4096) {
    char probe = 0;
    const int required = -EncryptBinaryString(data, static_cast<int>(size), &probe, 0);
    std::vector<char> enciphered(static_cast<std::size_t>(required));
    if (EncryptBinaryString(data, static_cast<int>(size), enciphered.data(), required) <= 0)
      std::abort();
    if (DecryptBinaryString(enciphered.data()) != static_cast<int>(size)) std::abort();
    if (size > 0 && std::memcmp(enciphered.data(), data, size) != 0) std::abort();
  }
  return 0;
}
