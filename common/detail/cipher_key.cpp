// The value cipher's key strings setting and key mixing.
#include "common/detail/cipher_key.h"

#include <fstream>

#include "common/detail/crypt_constants.h"
#include "platform/paths.h"

namespace vg::common::detail {
namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A small reader of one INI value (sections and keys compared without case).
std::string readSetting(const std::filesystem::path& file, std::string_view section, std::string_view key,
                        std::string_view defaultValue) {
  std::ifstream in(file);
  std::string line;
  bool inSection = false;
  while (std::getline(in, line)) {
    std::string_view text = trim(line);
    if (text.empty() || text.front() == ';' || text.front() == '#') continue;
    if (text.front() == '[') {
      auto close = text.find(']');
      inSection = close != std::string_view::npos && equalsNoCase(trim(text.substr(1, close - 1)), section);
      continue;
    }
    auto equals = text.find('=');
    if (inSection && equals != std::string_view::npos && equalsNoCase(trim(text.substr(0, equals)), key)) {
      return std::string(trim(text.substr(equals + 1)));
    }
  }
  return std::string(defaultValue);
}

}  // namespace

CryptKeyStrings loadKeyStrings(const std::filesystem::path& configFile) {
  CryptKeyStrings strings{readSetting(configFile, kKeySection, kFirstKeyName, kDefaultFirstKeyString),
                          readSetting(configFile, kKeySection, kSecondKeyName, kDefaultSecondKeyString)};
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
    if (firstPos >= firstKeyString.size() && secondPos >= secondKeyString.size()) break;
    std::uint16_t low = secondPos < secondKeyString.size() ? static_cast<std::uint8_t>(secondKeyString[secondPos++]) : 0;
    std::uint16_t high = firstPos < firstKeyString.size() ? static_cast<std::uint8_t>(firstKeyString[firstPos++]) : 0;
    running ^= static_cast<std::uint16_t>((high << 8) | low) ^ kRunningWordMask;
    std::size_t word = kWordOrder[step];
    keyBlock[2 * word] ^= static_cast<std::uint8_t>(running & 0xFFu);
    keyBlock[2 * word + 1] ^= static_cast<std::uint8_t>(running >> 8);
  }
}

}  // namespace vg::common::detail
