// The value cipher's key strings setting and key mixing.
#include "common/detail/cipher_key.h"

#include "common/detail/crypt_constants.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"

namespace vg::common::detail {

// Supplies the two key strings and folds them into an 8-byte DES key. Each string falls back to
// its built-in value on its own, so a file may replace just one. The strings are loaded once and
// then shared for the life of the process, while the mixing depends only on its arguments and
// fixed constants.
CryptKeyStrings loadKeyStrings(const std::filesystem::path& configFile) {
  CryptKeyStrings strings{
      platform::ini::readString(configFile, kKeySection, kFirstKeyName, kDefaultFirstKeyString),
      platform::ini::readString(configFile, kKeySection, kSecondKeyName, kDefaultSecondKeyString)};
  if (strings.first.empty()) strings.first = kDefaultFirstKeyString;
  if (strings.second.empty()) strings.second = kDefaultSecondKeyString;
  return strings;
}

const CryptKeyStrings& keyStrings() {
  static const CryptKeyStrings strings = loadKeyStrings(vg::platform::productConfigFile());
  return strings;
}

void MixKeyStrings(std::array<std::uint8_t, 8>& keyBlock, std::string_view firstKeyString,
                   std::string_view secondKeyString) {
  // Steps 0..3 touch the key block's 16-bit words in this order.
  constexpr std::size_t kWordOrder[4] = {0, 2, 1, 3};
  keyBlock = kKeyStartValue;
  std::uint16_t running = kRunningWordStart;
  std::size_t firstPos = 0;
  std::size_t secondPos = 0;
  for (std::size_t step = 0; step < 4; ++step) {
    // Words not reached keep their start value; if only one string has run out, its byte counts as
    // zero.
    if (firstPos >= firstKeyString.size() && secondPos >= secondKeyString.size()) break;
    std::uint16_t low = secondPos < secondKeyString.size()
                            ? static_cast<std::uint8_t>(secondKeyString[secondPos++])
                            : 0;
    std::uint16_t high = firstPos < firstKeyString.size()
                             ? static_cast<std::uint8_t>(firstKeyString[firstPos++])
                             : 0;
    // The running word carries over, so a character affects its own word and the later ones
    // reached. With first string A and second string B, 0x2C6B ^ 0x4142 ^ 0x9E37 gives 0xF31E, and
    // the first two key bytes become 0x55 and 0xEA.
    running ^= static_cast<std::uint16_t>((high << 8) | low) ^ kRunningWordMask;
    std::size_t word = kWordOrder[step];
    keyBlock[2 * word] ^= static_cast<std::uint8_t>(running & 0xFFu);
    keyBlock[2 * word + 1] ^= static_cast<std::uint8_t>(running >> 8);
  }
}

}  // namespace vg::common::detail
