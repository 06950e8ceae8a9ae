// The filer list.
#include "filer/filer_list.h"

#include <cstring>

#include "common/crypt_text.h"
#include "filer/addresses.h"
#include "filer/detail/filer_trace.h"
#include "filer/detail/settings_keys.h"
#include "platform/core/text.h"

namespace vg::filer {
namespace {

// Keeps the known filers in a map by list key, loads them from the settings and finds them by
// name, address or calling host. CreateFilerList fills the list with logon data still enciphered,
// and InitializeFilerList then deciphers it. Each filer owns a completion thread that runs from
// construction to destruction. A removed filer is parked in the garbage map until
// GarbageCollectorCleanup, since lookups hand out plain pointers. Locks are taken in the order
// m_lock, m_garbageLock, m_objectLock.
constexpr std::size_t kLogonChars = 259;  // domain, user and password fields hold 260 characters

std::u16string decipher(const std::u16string& text) {
  // Zero-filled, so the text read back ends at a terminator; a return of 0 from the decryption
  // gives an empty text.
  WCHAR plain[common::kWidePlainSize] = {};
  if (common::DecryptStringW(text.c_str(), plain) == 0) return {};
  return std::u16string(platform::fieldText(std::span<const WCHAR>(plain)));
}

// Equal texts: the lengths first, then the bytes at once (the list walk compares a thousand
// addresses of the same length).
bool same(std::u16string_view a, std::u16string_view b) {
  // The length test also keeps memcmp within both texts.
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0;
}

bool contains(const std::vector<std::u16string>& list, std::u16string_view value) {
  for (const auto& entry : list)
    if (same(entry, value)) return true;
  return false;
}

}  // namespace

// The name is cut to kNameChars - 1 characters, and the list key is derived from the cut name, so
// m_szFilerName must be declared before listKey. The thread starts in the body, once the members
// are initialised, and captures this, so the object must stay at its address.
CFiler::CFiler(std::u16string_view name)
    : m_szFilerName(platform::utf16Prefix(name, kNameChars - 1)),
      listKey(name.empty() ? std::u16string() : GetFilerHostName(m_szFilerName)) {
  m_completionThread = platform::WorkerThread(
      [this](const platform::StopEvent& quit) { SendScanResultThread(*this, quit); });
}

std::shared_ptr<platform::rpc::RpcBinding> CFiler::currentBinding() {
  std::lock_guard guard(m_bindingLock);
  // The caller gets its own reference, so a call in progress keeps its binding alive while
  // setBinding puts in another.
  return binding;
}

void CFiler::setBinding(std::shared_ptr<platform::rpc::RpcBinding> made) {
  std::lock_guard guard(m_bindingLock);
  binding = std::move(made);
}

CFiler::~CFiler() {
  // The thread works on this object, so it has to end before the members go. The wait has no
  // limit, and destroying a filer can block for as long as the completion being sent.
  requestQuit();
  if (m_completionThread.joinable()) (void)m_completionThread.join(kInfinite);
}

// Only signals and does not wait, so several filers can be told to quit before
// joinCompletionThread waits for each.
void CFiler::requestQuit() {
  if (m_completionThread.joinable()) m_completionThread.requestStop();
}

bool CFiler::joinCompletionThread(DWORD timeoutMs) {
  if (!m_completionThread.joinable()) return true;
  return m_completionThread.join(timeoutMs);
}

// Deciphers the three fields in place, so they must hold enciphered text on entry; a second run
// would take the plain text for cipher text. Without a user or a password nothing changes,
// logonName included.
void ComposeLogonName(CFiler& filer) {
  if (filer.user.empty() || filer.password.empty()) return;
  filer.domain = decipher(filer.domain);
  filer.user = decipher(filer.user);
  filer.password = decipher(filer.password);
  // A change of logon data that keeps the domain keeps domain\user as well.
  filer.logonName = filer.domain.empty() ? filer.user : filer.domain + u"\\" + filer.user;
  filerTrace("Filer [%s] logon info [%s]", filer.m_szFilerName, filer.logonName);
}

FilerList& g_FilerList() {
  static FilerList list;
  return list;
}

std::size_t FilerList::size() {
  std::lock_guard guard(m_lock);
  return m_filers.size();
}

CFiler* FilerList::firstFiler() {
  std::lock_guard guard(m_lock);
  return m_filers.empty() ? nullptr : m_filers.begin()->second.get();
}

// Steps by key rather than by iterator, so a walk need not hold the lock between steps. If the key
// has been removed meanwhile, the walk ends there.
CFiler* FilerList::filerAfter(const std::u16string& key) {
  std::lock_guard guard(m_lock);
  auto found = m_filers.find(key);
  if (found == m_filers.end()) return nullptr;
  ++found;
  return found == m_filers.end() ? nullptr : found->second.get();
}

CFiler* FilerList::GetFilerByName(const char16_t* name, bool adding) {
  std::lock_guard guard(m_lock);
  // Without a name the answer is clear only when exactly one filer is listed.
  if (name == nullptr) return m_filers.size() == 1 ? m_filers.begin()->second.get() : nullptr;
  const std::u16string_view given(name);
  if (given.size() >= kNameChars) {
    filerTrace("GetFilerByName: [%s] overflow", given);
    return nullptr;
  }
  // With a single filer listed, it is returned whatever the name says. A caller about to add a
  // filer passes adding to get a real match instead.
  if (!adding && m_filers.size() <= 1)
    return m_filers.empty() ? nullptr : m_filers.begin()->second.get();
  const std::u16string upper = platform::toUpper(given);
  if (auto found = m_filers.find(upper); found != m_filers.end()) return found->second.get();
  const std::u16string resolved = GetFilerIPAddress(given, 0, false).address;
  // An unresolved name must not go on as an empty text, which could match an empty key or a filer
  // without an address.
  if (!resolved.empty()) {
    if (auto found = m_filers.find(resolved); found != m_filers.end()) return found->second.get();
  }
  // A name that is its own address is compared once.
  const bool resolvedOther = !resolved.empty() && !same(resolved, given);
  // Reached when neither the upper-cased name nor the resolved address is a key. These comparisons
  // are exact, case included, and cover the main address, the extra addresses and the name as
  // given.
  for (CFiler* filer : m_walkOrder) {
    if (same(given, filer->m_szFilerIPAddress) ||
        (resolvedOther && same(resolved, filer->m_szFilerIPAddress)) ||
        same(given, filer->m_szFilerName) || contains(filer->m_szFilerIP2, given)) {
      filerTrace("GetFilerByName: [%s] found, the FilerName is [%s], FilerAddress is [%s]", given,
                 filer->m_szFilerName, filer->m_szFilerIPAddress);
      return filer;
    }
  }
  filerTrace("GetFilerByName: [%s] not found", given);
  return nullptr;
}

CFiler* FilerList::filerOfCaller(std::u16string_view callerAddress) {
  // A filer whose address was not resolved may hold an empty one, which an empty caller address
  // would match.
  if (callerAddress.empty()) return nullptr;
  std::lock_guard guard(m_lock);
  // A loopback caller is taken for the shim if that is listed; otherwise it is looked up by
  // address like the others. The walk skips the shim, so a remote caller never gets it.
  const bool local = callerAddress.starts_with(u"127.");
  if (local) {
    if (auto shim = m_filers.find(kShimName); shim != m_filers.end()) return shim->second.get();
  }
  for (auto& [key, filer] : m_filers) {
    if (key == kShimName) continue;
    if (callerAddress == filer->m_szFilerIPAddress || contains(filer->m_szFilerIP2, callerAddress))
      return filer.get();
  }
  return nullptr;
}

void FilerList::add(std::unique_ptr<CFiler> filer) {
  std::lock_guard guard(m_lock);
  // Copied first, because the filer is moved into the slot below.
  const std::u16string key = filer->listKey;
  auto& slot = m_filers[key];
  if (slot) {
    std::lock_guard objects(m_objectLock);
    // Replacing destroys the old filer at once, including the wait for its thread, and does not go
    // through the garbage map. Holding m_objectLock keeps that apart from other holders of the
    // lock.
    slot = std::move(filer);
  } else {
    slot = std::move(filer);
  }
  rebuildWalkOrder();
}

// The caller holds m_lock. The order holds plain pointers into m_filers, so it must be rebuilt
// after every change to the map.
void FilerList::rebuildWalkOrder() {
  m_walkOrder.clear();
  for (auto& [key, filer] : m_filers)
    if (filer) m_walkOrder.push_back(filer.get());
}

void FilerList::remove(const std::u16string& listKey) {
  std::lock_guard guard(m_lock);
  auto found = m_filers.find(listKey);
  if (found == m_filers.end()) return;
  std::lock_guard garbage(m_garbageLock);
  // The map's size serves as the next key: 0, 1, 2 and so on. The keys stay unique because garbage
  // is only ever cleared as a whole.
  m_garbage.emplace(platform::toUtf16(std::to_string(m_garbage.size())), std::move(found->second));
  m_filers.erase(found);
  rebuildWalkOrder();
}

void FilerList::CreateFilerList() {
  filerTrace("CreateFilerList Begin");
  auto engine = openEngineKey();
  auto filers = engine ? engine->openSubkey(kFilersKeyName) : Expected<platform::RegistryKey>(fail(engine.code()));
  if (!filers) {
    filerTraceError("ERROR: RegOpenKeyEx() failed [%d]", filers.code());
    return;
  }
  for (DWORD index = 0;; ++index) {
    auto name = filers->subkeyName(index);
    if (!name) break;
    auto key = filers->openSubkey(*name);
    if (!key) {
      filerTraceError("ERROR: RegOpenKeyEx([%s]) failed [%d]", *name, key.code());
      break;
    }
    auto filer = std::make_unique<CFiler>(*name);
    const std::pair<const char16_t*, std::u16string*> values[] = {
        {u"Data1", &filer->domain}, {u"Data2", &filer->user}, {u"Data3", &filer->password}};
    for (const auto& [value, field] : values) {
      auto text = key->stringValue(value);
      if (text) {
        *field = std::u16string(platform::utf16Prefix(*text, kLogonChars));
      } else if (field == &filer->domain) {
        filerTrace("Filer [%s] has no Data1", *name);
      }
    }
    FilerAddresses addresses = GetFilerIPAddress(filer->m_szFilerName, kMaxExtraAddresses, true);
    filer->m_szFilerIPAddress = addresses.address;
    filer->m_szFilerIP2 = std::move(addresses.extra);
    filerTrace("Filer [%s] [%s]", filer->m_szFilerName, filer->m_szFilerIPAddress);
    filerTrace("Filer [%s] IP2 count=[%d]", filer->m_szFilerName,
               static_cast<int>(filer->m_szFilerIP2.size()));
    for (std::size_t i = 0; i < filer->m_szFilerIP2.size(); ++i)
      filerTrace("Filer [%s] IP2[%d]=[%s]", filer->m_szFilerName, static_cast<int>(i),
                 filer->m_szFilerIP2[i]);
    // Added last, so other threads find the filer with its addresses in place. A later subkey that
    // gives the same list key replaces the earlier filer.
    add(std::move(filer));
  }
  filerTrace("CreateFilerList End");
}

void FilerList::InitializeFilerList() {
  forEach([](CFiler& filer) { ComposeLogonName(filer); });
}

void FilerList::FreeFilerList() {
  std::lock_guard guard(m_lock);
  for (auto& [key, filer] : m_filers) {
    filerTrace("Stop scanner for filer [%s]", filer->m_szFilerName);
    // Taken anew for each filer, so other users of m_objectLock get a turn between two
    // destructions. The emptied slots stay unseen because m_lock is held until the map is cleared.
    // Filers in the garbage map are not touched.
    std::lock_guard objects(m_objectLock);
    filer.reset();
  }
  m_filers.clear();
  m_walkOrder.clear();
}

// Pointers to removed filers end here, so it may run only when no caller still uses one.
void FilerList::GarbageCollectorCleanup() {
  std::lock_guard guard(m_garbageLock);
  for (auto& [key, filer] : m_garbage) {
    std::lock_guard objects(m_objectLock);
    filer.reset();
  }
  m_garbage.clear();
}

}  // namespace vg::filer
