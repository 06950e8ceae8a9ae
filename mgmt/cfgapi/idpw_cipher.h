// The id and password cipher: triple DES in CBCM mode over a length-prefixed block, as hex text.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vg::mgmt::cfg {

using DesBlock = std::array<std::uint8_t, 8>;

// The cipher's key table and check phrase. Every component that exchanges these texts must use
// the same values.
struct CipherTable {
  DesBlock initVector;
  DesBlock key1;
  DesBlock key2;
  DesBlock key3;
  std::string checkPhrase;
};

// The table of this host: the root-only settings file <root>/etc/KHVCipher.ini (section
// [Cipher]: InitVector, Key1, Key2, Key3 as 16 hex digits, CheckPhrase), made with the built-in
// defaults when missing. kFailure when the file can be read or written by others than its owner,
// is owned by another user than root or this one, or holds a malformed value.
int loadCipherTable(CipherTable& table);
// The built-in defaults.
CipherTable defaultCipherTable();

// Enciphers bytes (zero-padded to whole blocks) and deciphers whole blocks; false on a library
// failure or, for deciphering, a length that is not a multiple of 8.
bool encipherCbcm(const CipherTable& table, std::string_view plain, std::string& cipher);
bool decipherCbcm(const CipherTable& table, std::string_view cipher, std::string& plain);

// The id and password block as hex text; kFailure when either is over 255 bytes.
int encryptIdPassword(const CipherTable& table, std::string_view id, std::string_view password,
                      std::string& hex);
// The id and password of a hex text. `textsOnly`: the lengths must also be those of the
// zero-ended texts (ids and passwords never hold a zero byte); otherwise the lengths of the block
// count, so a digest with zero bytes survives whole.
int decryptIdPassword(const CipherTable& table, std::string_view hex, std::string& id,
                      std::string& password, bool textsOnly = true);

// The 20-byte SHA-1 digest of the text.
std::string sha1Digest(std::string_view text);

}  // namespace vg::mgmt::cfg
