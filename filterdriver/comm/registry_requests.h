// The communication driver's registry channel over the settings store: keys opened for a session
// (by number, closed with request 11001 or with the session), their subkeys and values. Full
// paths are confined to "\Registry\Machine\…" (HKEY_LOCAL_MACHINE) and "\Registry\User\…"
// (HKEY_USERS); anything else is refused.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "filterdriver/device_handler.h"
#include "platform/core/expected.h"
#include "platform/core/types.h"
#include "platform/registry/registry.h"

namespace vg::filterdriver::comm {

// One registry request as read from its block and sections.
struct RegistryRequest {
  DWORD code = 0;
  DWORD key = 0;  // the open key the request works on (or, relative opens, the parent)
  bool relative = false;
  std::u16string name;  // key path or value name
  DWORD index = 0;
  DWORD type = 0;
  DWORD bufferSize = 0;
  const std::vector<std::byte>* data = nullptr;  // set value: the bytes
};

// kInvalidParameter for a block whose words and sections do not agree; kInvalidFunction for a
// request code the channel does not serve.
Expected<RegistryRequest> readRegistryRequest(const WireRequest& request);

// The root and the path below it of a full NT key path; nothing for a path outside
// HKEY_LOCAL_MACHINE and HKEY_USERS.
std::optional<std::pair<platform::RootKey, std::u16string>> confinedKeyPath(
    std::u16string_view path);

// Thread-safe.
class RegistryRequests {
 public:
  DWORD serve(const SessionKey& session, const WireRequest& request, WireReply& reply);
  void endSession(const SessionKey& session);

 private:
  // The session's open key of that number (empty when there is none).
  platform::RegistryKey keyOf(const SessionKey& session, DWORD number);
  DWORD remember(const SessionKey& session, platform::RegistryKey key, DWORD& number);

  std::mutex m_mutex;
  std::map<SessionKey, std::map<DWORD, platform::RegistryKey>> m_keys;
  DWORD m_nextKey = 1;
};

}  // namespace vg::filterdriver::comm
