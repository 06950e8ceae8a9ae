// The process user's SID, and account names of SIDs with a small most-recently-used cache.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <string>

#include "common/gdcommon/detail/library_state.h"
#include "common/gdcommon/gdcommon.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/identity/identity.h"

using namespace vg;

namespace {

// Hands out a copy of the process user's SID and turns SIDs into account names. Lookups go through
// a list of at most 16 entries, ordered by last use and guarded by one mutex. A null SID or a
// failed lookup yields the process user's own name.
constexpr std::size_t kCacheEntries = 16;
constexpr std::size_t kNameCharacters = 21;    // with the zero
constexpr std::size_t kDomainCharacters = 16;  // with the zero

struct CacheEntry {
  platform::Sid sid;
  std::u16string name;
};

std::mutex g_cacheLock;
std::list<CacheEntry> g_cache;  // front: most recently used

// The buffer must hold 21 units: names are cut to 20 and a zero follows.
void writeName(WCHAR* buffer, std::u16string_view name) {
  const auto text = platform::utf16Prefix(name, kNameCharacters - 1);
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = 0;
}

// The binary SID a caller passes: its length comes from its own count byte.
platform::Sid sidBytes(const void* sid) {
  const auto* bytes = static_cast<const BYTE*>(sid);
  // A SID has 8 fixed bytes and 4 for each sub-authority, so a count of 5 gives 28 bytes. A count
  // above the limit of 15 is treated as 0, which keeps the read to the first 8 bytes.
  const std::size_t count = bytes[1] <= 15 ? bytes[1] : 0;
  return platform::Sid(bytes, bytes + 8 + 4 * count);
}

}  // namespace

DWORD DUDU_GetProcessUserSid(void** sid) {
  if (sid == nullptr) return err::kInvalidParameter;
  const platform::Sid& own = common::detail::processUserSid();
  if (own.empty()) return err::kInvalidSid;
  // The copy belongs to the caller and has to be released with free.
  void* copy = std::malloc(own.size());
  if (copy == nullptr) return err::kNotEnoughMemory;
  std::memcpy(copy, own.data(), own.size());
  *sid = copy;
  return err::kSuccess;
}

// When a lookup fails, the error is returned but name still receives the process user's name, so a
// caller must check the result to tell them apart.
DWORD DUDU_GetUserNameFromSID(WCHAR* name, const void* sid) {
  if (name == nullptr) return err::kInvalidParameter;
  const std::u16string processName = platform::toUtf16(common::detail::processUserName());
  if (sid == nullptr) {
    writeName(name, processName);
    return err::kSuccess;
  }
  const platform::Sid key = sidBytes(sid);
  // Held through the lookup as well, so two threads cannot both add the same SID.
  std::lock_guard lock(g_cacheLock);
  for (auto entry = g_cache.begin(); entry != g_cache.end(); ++entry) {
    if (entry->sid == key) {
      writeName(name, entry->name);
      // Moves the node to the front without copying it.
      g_cache.splice(g_cache.begin(), g_cache, entry);
      return err::kSuccess;
    }
  }
  const auto account = platform::lookupAccountName(key);
  DWORD result = account.code();
  if (account &&
      (account->name.size() >= kNameCharacters || account->domain.size() >= kDomainCharacters)) {
    result = err::kInsufficientBuffer;
  }
  if (result != err::kSuccess) {
    writeName(name, processName);
    return result;
  }
  const std::u16string found = platform::toUtf16(account->name);
  if (g_cache.size() < kCacheEntries) {
    g_cache.push_front(CacheEntry{key, found});
  } else {
    // A full list reuses its last, least recently used entry and moves it to the front, so the
    // size stays at 16.
    g_cache.back() = CacheEntry{key, found};
    g_cache.splice(g_cache.begin(), g_cache, std::prev(g_cache.end()));
  }
  writeName(name, found);
  return err::kSuccess;
}
