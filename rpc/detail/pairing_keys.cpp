// Pairing keys through the common library; the event-back key text through the value cipher.
#include "rpc/detail/pairing_keys.h"

#include <algorithm>
#include <cstring>

#include "common/crypt_text.h"
#include "common/gdcommon/gdcommon.h"
#include "platform/core/text.h"
#include "platform/os/resolver.h"

namespace vg::rpc::detail {
namespace {

// Wraps the common library's C-style calls, which fill caller buffers and return codes, as strings
// and Expected or Status results. Key reads share one pattern: a zeroed buffer of this size, the
// call, then a copy up to the terminator. The remaining helpers convert key text to bytes or to
// and from its enciphered block, and supply the computer name that protocol selection compares and
// stores under.
constexpr DWORD kKeyTextBuffer = 128;

}  // namespace

Expected<platform::RegistryKey> openHomeKey(DWORD type) {
  platform::RegistryKey key;
  // The library's -1 is not a usable error code, so it is mapped to one; other non-zero results
  // pass through unchanged.
  const LONG result = DUDU_OpenHomeKey(type, &key);
  if (result != 0)
    return fail(result == -1 ? err::kInsufficientBuffer : static_cast<DWORD>(result));
  return key;
}

bool isValidKeyText(std::string_view text) {
  return text.size() == 32;
}

std::array<BYTE, 16> keyBytes(std::string_view text) {
  // The buffer starts as zeros and is one byte longer than the key; only the first 16 bytes are
  // returned. Text past 32 characters is ignored.
  std::array<BYTE, 17> bytes{};
  const std::string copy(text.substr(0, 32));
  ChangeString2Bytes(bytes.data(), copy.c_str(), static_cast<DWORD>(copy.size()));
  std::array<BYTE, 16> key{};
  std::copy_n(bytes.begin(), 16, key.begin());
  return key;
}

Expected<std::string> generateKeyText() {
  char buffer[kKeyTextBuffer] = {};
  // Success is 1 here, while the other key calls return 0 for it.
  if (DUDU_GenareteGUID(buffer) != 1) return fail(err::kProductKeyNotGenerated);
  return std::string(buffer);
}

Expected<std::string> localNsKey() {
  char buffer[kKeyTextBuffer] = {};
  if (const DWORD result = DUDU_GetLocalNSKey(buffer, kTrue); result != 0) return fail(result);
  // The bounded length keeps the copy inside the buffer even if no terminator was written.
  return std::string(buffer, ::strnlen(buffer, sizeof buffer));
}

Status setLocalNsKey(std::string_view text) {
  const std::string key(text);
  return Status::fromCode(DUDU_SetLocalNSKey(key.c_str()));
}

Expected<std::string> nsKeyFromInformationServer(std::string_view server) {
  char buffer[kKeyTextBuffer] = {};
  // The library takes a terminated string, which a view does not guarantee, hence the copy.
  const std::string name(server);
  if (const DWORD result = DUDU_GetNSKeyFromIS(name.c_str(), buffer); result != 0)
    return fail(result);
  return std::string(buffer, ::strnlen(buffer, sizeof buffer));
}

bool isOldRpcDisabled() {
  return DUDU_IsOldRpcDisabled() != 0;
}

Expected<std::string> agentKey() {
  char buffer[kKeyTextBuffer] = {};
  if (const DWORD result = DUDU_GetAgentGUID(buffer, kTrue); result != 0) return fail(result);
  return std::string(buffer, ::strnlen(buffer, sizeof buffer));
}

namespace {

// Shared by agentName and agentAddress. The size is passed in bytes, not characters, and a failed
// read gives the same empty text as an empty value.
std::u16string agentText(DWORD (*read)(WCHAR*, DWORD*)) {
  WCHAR buffer[256] = {};
  DWORD size = sizeof buffer;
  if (read(buffer, &size) != 0) return {};
  buffer[255] = 0;
  return buffer;
}

}  // namespace

std::u16string agentName() {
  return agentText(DUDU_GetAgentName);
}
std::u16string agentAddress() {
  return agentText(DUDU_GetAgentAddress);
}

std::string encipherKeyText(std::string_view key) {
  const std::string plain(key);
  char text[common::kBareCryptTextSize] = {};
  (void)common::EncryptStringA(plain.c_str(), text);
  return text;
}

std::string decipherKeyText(std::string_view block) {
  if (block.empty() || block.size() >= common::kBareCryptTextSize) return {};
  const std::string text(block);
  // At least 65 bytes, or the block's length plus one: a 100-character block gets 101. The resize
  // below then drops the unused zeros.
  std::string plain(std::max<std::size_t>(text.size(), 64) + 1, '\0');
  common::DecryptStringA(text.c_str(), plain.data());
  plain.resize(::strnlen(plain.data(), plain.size()));
  return plain;
}

std::string localComputerName() {
  auto name = platform::resolver().hostName();
  if (!name) return {};
  // Without a dot the whole name is kept. "scan-server-0001.example" becomes "SCAN-SERVER-000".
  return platform::toUpperAscii(name->substr(0, name->find('.')).substr(0, 15));
}

}  // namespace vg::rpc::detail
