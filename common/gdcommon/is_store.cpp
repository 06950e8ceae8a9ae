// The keys an information server keeps for its managed scan servers, the old-RPC flags, and
// reading another machine's own key through its registry.
#include <cstring>
#include <string>

#include "common/gdcommon/detail/home.h"
#include "common/gdcommon/detail/name_lookup.h"
#include "common/gdcommon/detail/pairing_store.h"
#include "common/gdcommon/detail/remote_share.h"
#include "common/gdcommon/detail/trace_lines.h"
#include "common/gdcommon/gdcommon.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/identity/identity.h"
#include "platform/registry/registry.h"

using namespace vg;
using namespace vg::common;
using vg::platform::RegistryKey;

namespace {

// Reads and writes pairing keys below the InformationServer subkey, where each domain holds
// servers as "<server>-0" with an NS_GUID value, and reads such keys from another machine's
// registry. Local access tries the server name as given and then its converted form. Remote access
// runs impersonated over a share connection, and gives up both before it returns. The old-RPC
// functions work on the same subkey: one searches it for a server without NS_GUID, the others set
// and read a flag.
constexpr std::u16string_view kInformationServer = u"InformationServer";

// Finds the first domain holding "<server>-0" and reads (buffer) or writes (text) its NS_GUID.
DWORD accessManagedKey(std::string_view server, char* buffer, const std::string* text) {
  auto store = detail::openHomeSubkey(kInformationServer);
  if (!store) return store.code();
  const std::u16string serverKey = platform::toUtf16(server) + u"-0";
  // The loop has no bound of its own: it ends when subkeyName fails past the last domain, and that
  // code is what the caller gets for an unknown server.
  for (DWORD index = 0;; ++index) {
    auto domain = store->subkeyName(index);
    if (!domain) return domain.code();
    if (domain->size() > 259) continue;
    auto entry = store->openSubkey(*domain + u"\\" + serverKey);
    // A domain without this server is no error; the search goes on with the next one.
    if (!entry) continue;
    // A null `text` selects reading, which then needs `buffer`. Either way only the first matching
    // domain is touched.
    if (text == nullptr) return detail::readKeyValue(*entry, "NS_GUID", buffer);
    return detail::writeKeyValue(*entry, "NS_GUID", *text);
  }
}

// Tries the name as given, then converted between host name and dotted address.
DWORD accessManagedKeyByEitherName(const char* server, char* buffer, const std::string* text) {
  const DWORD first = accessManagedKey(server, buffer, text);
  if (first == err::kSuccess) return first;
  std::string converted;
  // If the name cannot be converted, the first lookup's error is returned; otherwise the second
  // lookup's result replaces it.
  if (detail::convertIpAndName(converted, server) != err::kSuccess) return first;
  if (converted.size() > 51) converted.resize(51);
  return accessManagedKey(converted, buffer, text);
}

// Reads InformationServer GUID or VglrService NS_GUID of a machine's home key.
DWORD remoteGetRegistry(std::u16string_view machine, std::u16string_view subkey,
                        std::string_view value, char* buffer) {
  auto root =
      platform::connectRegistry(u"\\\\" + std::u16string(machine), platform::RootKey::LocalMachine);
  if (!root) return root.code();
  // One registry view serves both widths here, so the view flags need no second try.
  auto key =
      root->openSubkey(std::u16string(detail::kHomeKeyPath) + u"\\" + std::u16string(subkey));
  if (!key) return key.code();
  return detail::readKeyValue(*key, value, buffer);
}

DWORD getRemoteKey(const char* server, const WCHAR* user, const WCHAR* password, char* buffer,
                   BOOL decipher, bool informationServer) {
  if (server == nullptr || buffer == nullptr) return err::kInvalidParameter;
  const std::u16string machine(platform::utf16Prefix(platform::toUtf16(server), 52));
  // Impersonation comes first, so that the share connection and the registry access below both run
  // as the service account.
  if (const DWORD impersonated = DUDU_SvcImpersonateUser(); impersonated != err::kSuccess) {
    return impersonated;
  }
  // The share path takes only the first 15 units of the name: a name of 20 is cut here but goes
  // whole to remoteGetRegistry.
  const std::u16string share =
      u"\\\\" + std::u16string(platform::utf16Prefix(machine, 15)) + u"\\IPC$";
  bool made = false;
  const DWORD connected =
      detail::connectShare(share, user ? user : u"", password ? password : u"", made);
  // A credential conflict means a session to that server already exists under another user, so the
  // read goes ahead over it.
  if (connected != err::kSuccess && connected != err::kSessionCredentialConflict) {
    platform::revertToSelf();
    return connected;
  }
  DWORD result = informationServer
                     ? remoteGetRegistry(machine, u"InformationServer", "GUID", buffer)
                     : remoteGetRegistry(machine, u"VglrService", "NS_GUID", buffer);
  // Without `decipher` the caller gets the text as stored. The key kind only changes the error
  // code for a bad key.
  if (result == err::kSuccess && decipher) {
    result = detail::decipherKeyInPlace(
        buffer, informationServer ? err::kProductBadPairingKeyLength : err::kProductBadPairingKey);
  }
  // Only a connection made by this call is cancelled, and that happens before the thread gives up
  // the account.
  if (made) detail::cancelShare(share);
  platform::revertToSelf();
  return result;
}

}  // namespace

DWORD DUDU_GetRemoteISKey(const char* server, const WCHAR* user, const WCHAR* password,
                          char* buffer, BOOL decipher) {
  return getRemoteKey(server, user, password, buffer, decipher, true);
}

DWORD DUDU_GetRemoteNSKey(const char* server, const WCHAR* user, const WCHAR* password,
                          char* buffer, BOOL decipher) {
  return getRemoteKey(server, user, password, buffer, decipher, false);
}

DWORD DUDU_GetNSKeyFromIS(const char* server, char* buffer) {
  if (server == nullptr || buffer == nullptr) return err::kInvalidParameter;
  const DWORD read = accessManagedKeyByEitherName(server, buffer, nullptr);
  if (read != err::kSuccess) return read;
  // The stored form is replaced by the deciphered key in the caller's own buffer.
  return detail::decipherKeyInPlace(buffer, err::kProductBadPairingKeyLength);
}

DWORD DUDU_SetNSKeyFromIS(const char* server, const char* key) {
  if (server == nullptr) return err::kInvalidParameter;
  const auto text = detail::encipherKey(key);
  if (!text) return text.code();
  // The null buffer and non-null text make the shared lookup write instead of read.
  return accessManagedKeyByEitherName(server, nullptr, &*text);
}

// Returns 1 at the first server entry that lacks NS_GUID, and 0 when the domains run out or the
// store cannot be opened.
BOOL DUDU_IsOldRpcUsed() {
  auto store = detail::openHomeSubkey(kInformationServer);
  if (!store) return 0;
  for (DWORD d = 0;; ++d) {
    auto domainName = store->subkeyName(d);
    if (!domainName) return 0;
    auto domain = store->openSubkey(*domainName);
    if (!domain) continue;
    for (DWORD s = 0;; ++s) {
      auto serverName = domain->subkeyName(s);
      if (!serverName) break;
      // The last dash counts, since server names may contain dashes: in "web-01-0" it is the one
      // at index 6. Only the character after it is tested, so "srv-0" and "srv-01" pass and
      // "srv-1" is skipped.
      const auto dash = serverName->rfind(u'-');
      if (dash == std::u16string::npos || dash + 1 >= serverName->size() ||
          (*serverName)[dash + 1] != u'0') {
        continue;
      }
      auto server = domain->openSubkey(*serverName);
      if (!server) continue;
      DWORD size = 0;
      // With no data pointer the query only asks whether the value exists.
      if (!server->queryValue("NS_GUID", nullptr, nullptr, &size)) return 1;
    }
  }
}

DWORD DUDU_DisableOldRpc() {
  auto store = detail::openHomeSubkey(kInformationServer);
  if (!store) return store.code();
  DWORD size = 0;
  // An existing value is left alone, even if it is 0.
  if (store->queryValue(u"DisableOldRpc", nullptr, nullptr, &size)) return err::kSuccess;
  return store->setDword(u"DisableOldRpc", 1).code();
}

// A missing store or flag counts as not disabled.
BOOL DUDU_IsOldRpcDisabled() {
  auto store = detail::openHomeSubkey(kInformationServer);
  if (!store) return 0;
  DWORD flag = 0;
  DWORD size = sizeof(flag);
  if (!store->queryValue(u"DisableOldRpc", nullptr, reinterpret_cast<BYTE*>(&flag), &size))
    return 0;
  return flag != 0 ? 1 : 0;
}
