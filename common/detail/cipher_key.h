// The value cipher's key: the two key strings (a site setting) and their mixing into a DES key.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vg::common::detail {

struct CryptKeyStrings {
  std::string first;
  std::string second;
};

// Section and keys of the product configuration file that replace the built-in key strings.
inline constexpr std::string_view kKeySection = "CryptText";
inline constexpr std::string_view kFirstKeyName = "Key1";
inline constexpr std::string_view kSecondKeyName = "Key2";

// Reads the key strings from a configuration file; an absent or empty value keeps the built-in one.
CryptKeyStrings loadKeyStrings(const std::filesystem::path& configFile);

// The key strings of this process: read once from the product configuration file on first use.
// Thread-safe.
const CryptKeyStrings& keyStrings();

// Builds the 8-byte cipher key from the fixed start value and the first four characters of each
// key string.
void MixKeyStrings(std::array<std::uint8_t, 8>& keyBlock, std::string_view firstKeyString,
                   std::string_view secondKeyString);

}  // namespace vg::common::detail
