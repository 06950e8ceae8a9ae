// Pairing keys: making and checking them, and storing them where scan servers and information
// servers keep their own, each other's and their managed servers' keys.
#include <sys/random.h>

#include <array>
#include <cstring>
#include <string>

#include "common/crypt_text.h"
#include "common/gdcommon/detail/home.h"
#include "common/gdcommon/detail/name_lookup.h"
#include "common/gdcommon/detail/pairing_store.h"
#include "common/gdcommon/detail/trace_lines.h"
#include "common/gdcommon/gdcommon.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/registry/registry.h"

namespace vg::common::detail {

using platform::RegistryKey;

namespace {

// Makes pairing keys from random bytes, enciphers them for the registry and reads them back, and
// stores an agent's name and address as plain text beside them. The key setters encipher before
// they open the registry; the key getters read the stored text into the caller's buffer and
// decipher it there when asked. A key is valid by its length alone, and that one test guards
// making, storing and deciphering. Buffers given to the key getters must hold
// kPairingKeyBufferSize bytes, because that many are cleared before the read.
constexpr char kHexDigits[] = "0123456789ABCDEF";

}  // namespace

// Swaps the enciphered text in the buffer for the plain key, or leaves the buffer zeroed and
// returns the code the caller chose. Deciphering goes through a local array so that the result can
// be checked before it reaches the caller.
DWORD decipherKeyInPlace(char* buffer, DWORD invalidCode) {
  char plain[kPairingKeyBufferSize + kMaxBlockPlainBytes + 2] = {};
  buffer[kPairingKeyBufferSize - 1] = '\0';
  DecryptStringA(buffer, plain);
  // Cleared before the outcome is used, so a failure leaves neither the old text nor part of a key
  // behind.
  std::memset(buffer, 0, kPairingKeyBufferSize);
  const bool valid = DUDU_IsValidGUID(plain) != 0;
  // The extra byte is the terminator: the length test has just shown that it is null.
  if (valid) std::memcpy(buffer, plain, kPairingKeyLength + 1);
  ::explicit_bzero(plain, sizeof(plain));
  return valid ? err::kSuccess : invalidCode;
}

Expected<std::string> encipherKey(const char* key) {
  if (!DUDU_IsValidGUID(key)) return fail(err::kProductBadPairingKey);
  char text[kBareCryptTextSize] = {};
  // A 32-character key always fits the block text and the 128-byte buffers that read it back.
  if (!EncryptStringA(key, text) || std::strlen(text) >= kPairingKeyBufferSize) {
    return fail(err::kProductBadPairingKey);
  }
  return std::string(text);
}

DWORD readKeyValue(const RegistryKey& key, std::string_view name, char* buffer) {
  std::memset(buffer, 0, kPairingKeyBufferSize);
  // In and out: the capacity goes in, the stored length comes back.
  DWORD size = kPairingKeyBufferSize;
  DWORD type = 0;
  const Status read = key.queryValue(name, &type, reinterpret_cast<BYTE*>(buffer), &size);
  if (!read) return read.code();
  // Data of another type is not text, so the bytes already read are wiped before the error is
  // returned.
  if (type != platform::kRegSz && type != platform::kRegExpandSz) {
    std::memset(buffer, 0, kPairingKeyBufferSize);
    return err::kInvalidData;
  }
  // A stored string may fill the buffer without a closing null; forcing one costs at most the last
  // character.
  buffer[kPairingKeyBufferSize - 1] = '\0';
  return err::kSuccess;
}

DWORD writeKeyValue(const RegistryKey& key, std::string_view name, const std::string& text) {
  // Empty text is a successful no-op: a value already stored stays as it is.
  if (text.empty()) return err::kSuccess;
  return key
      .setValue(name, platform::kRegSz, reinterpret_cast<const BYTE*>(text.c_str()),
                static_cast<DWORD>(text.size() + 1))
      .code();
}

}  // namespace vg::common::detail

using namespace vg;
using namespace vg::common;
using vg::platform::RegistryKey;

namespace {

enum class KeyPlace { LocalNs, LocalIs, Agent };

// With create set, a missing subkey is made on the way, even for a read. Without it, writes too go
// through openHomeSubkey, and its error is returned.
struct PlaceInfo {
  std::u16string_view subkey;
  std::string_view value;
  bool create;
};

PlaceInfo placeOf(KeyPlace place) {
  switch (place) {
    case KeyPlace::LocalNs:
      return {u"VglrService", "NS_GUID", true};
    case KeyPlace::LocalIs:
      return {u"InformationServer", "GUID", false};
    case KeyPlace::Agent:
      return {u"RPC", "AgentGUID", true};
  }
  return {u"", "", false};
}

Expected<RegistryKey> openPlace(const PlaceInfo& info) {
  if (!info.create) return detail::openHomeSubkey(info.subkey);
  std::u16string path(detail::kHomeKeyPath);
  path += u'\\';
  path += info.subkey;
  auto created = RegistryKey::create(platform::RootKey::LocalMachine, path);
  if (!created) return fail(created.code());
  return std::move(created->key);
}

DWORD getLocalKey(KeyPlace place, char* buffer, BOOL decipher) {
  if (buffer == nullptr) return err::kInvalidParameter;
  const PlaceInfo info = placeOf(place);
  auto key = openPlace(info);
  if (!key) return key.code();
  const DWORD read = detail::readKeyValue(*key, info.value, buffer);
  // Without decipher the caller gets the text as stored, still enciphered.
  if (read != err::kSuccess || !decipher) return read;
  return detail::decipherKeyInPlace(buffer, err::kProductBadPairingKeyLength);
}

DWORD setLocalKey(KeyPlace place, const char* plainKey) {
  // Enciphering comes first so that an invalid key is refused before a subkey could be created for
  // it.
  const auto text = detail::encipherKey(plainKey);
  if (!text) return text.code();
  const PlaceInfo info = placeOf(place);
  auto key = openPlace(info);
  if (!key) return key.code();
  return detail::writeKeyValue(*key, info.value, *text);
}

DWORD getAgentText(std::u16string_view name, WCHAR* buffer, DWORD* size) {
  if (buffer == nullptr || size == nullptr) return err::kInvalidParameter;
  auto key = detail::createHomeKey(kHomeKeyRpc);
  if (!key) return key.code();
  DWORD type = 0;
  const Status read = key->queryValue(name, &type, reinterpret_cast<BYTE*>(buffer), size);
  if (!read) return read.code();
  // The size is in bytes and the text is UTF-16, so 2 or less is at most a lone terminator: an
  // empty value counts as not found.
  if (*size <= 2) return err::kNotFound;
  return err::kSuccess;
}

DWORD setAgentText(std::u16string_view name, const WCHAR* text) {
  auto key = detail::createHomeKey(kHomeKeyRpc);
  if (!key) return key.code();
  // Null or empty text means removal, and a value that is already gone counts as removed, so
  // clearing can be repeated.
  if (text == nullptr || text[0] == 0) {
    const Status removed = key->deleteValue(name);
    return removed.code() == err::kFileNotFound ? err::kSuccess : removed.code();
  }
  return key->setString(name, std::u16string_view(text)).code();
}

}  // namespace

// Success is 1 here, not err::kSuccess. The buffer needs 33 characters: 16 random bytes become 32
// digits and a null.
DWORD DUDU_GenareteGUID(char* buffer) {
  if (buffer == nullptr) return err::kProductKeyNotGenerated;
  BYTE bytes[16];
  // A short read fails as well, so no key is built from partly filled bytes.
  if (::getrandom(bytes, sizeof(bytes), 0) != static_cast<ssize_t>(sizeof(bytes))) {
    detail::traceError("DUDU_GenareteGUID: no random bytes");
    return err::kProductKeyNotGenerated;
  }
  ChangeBytes2String(buffer, bytes, sizeof(bytes));
  ::explicit_bzero(bytes, sizeof(bytes));
  return DUDU_IsValidGUID(buffer) ? 1 : err::kProductKeyNotGenerated;
}

BOOL DUDU_IsValidGUID(const char* text) {
  // strnlen looks one character past the key length and no further, which is enough to refuse a
  // longer text. The characters themselves are not examined.
  return text != nullptr && ::strnlen(text, kPairingKeyLength + 1) == kPairingKeyLength ? 1 : 0;
}

// The text needs room for 2 * count + 1 characters. The byte 0x3F becomes "3F"; null bytes give an
// empty text.
void ChangeBytes2String(char* text, const BYTE* bytes, DWORD count) {
  if (text == nullptr) return;
  for (DWORD i = 0; bytes != nullptr && i < count; ++i) {
    text[2 * i] = detail::kHexDigits[bytes[i] >> 4];
    text[2 * i + 1] = detail::kHexDigits[bytes[i] & 0x0F];
  }
  text[bytes != nullptr ? 2 * count : 0] = '\0';
}

// Digits are ORed in, so the caller must pass zeroed bytes, and count is in characters, not bytes.
// For "3F", '3' gives 0x03, shifted to 0x30, and 'F' completes 0x3F. A character outside the digit
// table is skipped but still uses up its position.
void ChangeString2Bytes(BYTE* bytes, const char* text, DWORD count) {
  if (bytes == nullptr || text == nullptr) return;
  for (DWORD i = 0; i < count; ++i) {
    // Must come before strchr, which would match the null with the table's own terminator and
    // yield 16.
    if (text[i] == '\0') break;
    const char* digit = std::strchr(detail::kHexDigits, text[i]);
    if (digit == nullptr) continue;
    bytes[i / 2] |= static_cast<BYTE>(digit - detail::kHexDigits);
    if (i % 2 == 0) bytes[i / 2] = static_cast<BYTE>(bytes[i / 2] << 4);
  }
}

DWORD DUDU_GetLocalNSKey(char* buffer, BOOL decipher) {
  return getLocalKey(KeyPlace::LocalNs, buffer, decipher);
}
DWORD DUDU_SetLocalNSKey(const char* key) {
  return setLocalKey(KeyPlace::LocalNs, key);
}
DWORD DUDU_GetLocalISKey(char* buffer, BOOL decipher) {
  return getLocalKey(KeyPlace::LocalIs, buffer, decipher);
}
DWORD DUDU_SetLocalISKey(const char* key) {
  return setLocalKey(KeyPlace::LocalIs, key);
}
DWORD DUDU_GetAgentGUID(char* buffer, BOOL decipher) {
  return getLocalKey(KeyPlace::Agent, buffer, decipher);
}
DWORD DUDU_SetAgentGUID(const char* key) {
  return setLocalKey(KeyPlace::Agent, key);
}

DWORD DUDU_GetAgentName(WCHAR* buffer, DWORD* size) {
  return getAgentText(u"AgentName", buffer, size);
}
DWORD DUDU_GetAgentAddress(WCHAR* buffer, DWORD* size) {
  return getAgentText(u"AgentAddress", buffer, size);
}
DWORD DUDU_SetAgentName(const WCHAR* text) {
  return setAgentText(u"AgentName", text);
}
DWORD DUDU_SetAgentAddress(const WCHAR* text) {
  return setAgentText(u"AgentAddress", text);
}
