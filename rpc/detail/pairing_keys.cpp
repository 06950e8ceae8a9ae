// Pairing keys in the settings registry, enciphered with the value cipher.
#include "rpc/detail/pairing_keys.h"

#include <sys/random.h>

#include <cstring>

#include "common/crypt_text.h"
#include "platform/resolver.h"
#include "platform/text.h"

namespace vg::rpc::detail {
namespace {

constexpr std::string_view kHomeKeyPath = "SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion";
constexpr DWORD kKeyTextBuffer = 128;

std::string_view subkeyName(DWORD type) {
  switch (type) {
    case kHomeKeyRpc:
      return "RPC";
    case kHomeKeyVglrService:
      return "VglrService";
    default:
      return "";
  }
}

// Reads an enciphered key text value and deciphers it; 0x20120307 when not a valid key.
Expected<std::string> readKey(const platform::RegistryKey& key, std::string_view name) {
  auto stored = key.stringValue(name);
  if (!stored) return fail(stored.code());
  if (stored->size() >= kKeyTextBuffer) stored->resize(kKeyTextBuffer - 1);
  std::string plain(std::max<std::size_t>(stored->size(), 64) + 1, '\0');
  common::DecryptStringA(stored->c_str(), plain.data());
  plain.resize(std::strlen(plain.c_str()));
  if (!isValidKeyText(plain)) return fail(err::kProductBadPairingKeyLength);
  return plain;
}

}  // namespace

Expected<platform::RegistryKey> openHomeKey(DWORD type) {
  std::string path(kHomeKeyPath);
  if (const auto subkey = subkeyName(type); !subkey.empty()) path += "\\" + std::string(subkey);
  auto created = platform::RegistryKey::create(platform::RootKey::LocalMachine, path);
  if (!created) return fail(created.code());
  return created->key;
}

bool isValidKeyText(std::string_view text) { return text.size() == 32; }

std::array<BYTE, 16> keyBytes(std::string_view text) {
  std::array<BYTE, 16> bytes{};
  for (std::size_t i = 0; i < text.size() && i < 32; ++i) {
    const char c = text[i];
    int value = -1;
    if (c >= '0' && c <= '9') value = c - '0';
    if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
    if (value < 0) continue;
    bytes[i / 2] |= static_cast<BYTE>(i % 2 == 0 ? value << 4 : value);
  }
  return bytes;
}

Expected<std::string> generateKeyText() {
  BYTE random[16];
  if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
    return fail(err::kProductKeyNotGenerated);
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (BYTE byte : random) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

Expected<std::string> localNsKey() {
  auto key = openHomeKey(kHomeKeyVglrService);
  if (!key) return fail(key.code());
  return readKey(*key, "NS_GUID");
}

Status setLocalNsKey(std::string_view text) {
  if (!isValidKeyText(text)) return fail(err::kProductBadPairingKey);
  auto key = openHomeKey(kHomeKeyVglrService);
  if (!key) return fail(key.code());
  return key->setString("NS_GUID", encipherKeyText(text));
}

Expected<std::string> nsKeyFromInformationServer(std::string_view server) {
  auto home = openHomeKey(kHomeKey);
  if (!home) return fail(home.code());
  auto store = home->openSubkey(std::string_view("InformationServer"));
  if (!store) return fail(store.code());
  const std::string entryName = std::string(server) + "-0";
  for (DWORD index = 0;; ++index) {
    auto domain = store->subkeyName(index);
    if (!domain) return fail(domain.code());
    auto entry = store->openSubkey(*domain + u"\\" + platform::toUtf16(entryName));
    if (entry) return readKey(*entry, "NS_GUID");
  }
}

bool isOldRpcDisabled() {
  auto home = openHomeKey(kHomeKey);
  if (!home) return false;
  auto store = home->openSubkey(std::string_view("InformationServer"));
  if (!store) return false;
  auto value = store->dwordValue(std::string_view("DisableOldRpc"));
  return value && *value != 0;
}

Expected<std::string> agentKey() {
  auto key = openHomeKey(kHomeKeyRpc);
  if (!key) return fail(key.code());
  return readKey(*key, "AgentGUID");
}

std::u16string agentName() {
  auto key = openHomeKey(kHomeKeyRpc);
  if (!key) return {};
  return key->stringValue(std::u16string_view(u"AgentName")).valueOr({});
}

std::u16string agentAddress() {
  auto key = openHomeKey(kHomeKeyRpc);
  if (!key) return {};
  return key->stringValue(std::u16string_view(u"AgentAddress")).valueOr({});
}

std::string encipherKeyText(std::string_view key) {
  const std::string plain(key);
  char text[common::kBareCryptTextSize] = {};
  (void)common::EncryptStringA(plain.c_str(), text);
  return text;
}

std::string localComputerName() {
  auto name = platform::resolver().hostName();
  if (!name) return {};
  std::string upper = name->substr(0, name->find('.'));
  upper = upper.substr(0, 15);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

}  // namespace vg::rpc::detail
