// The local key held in memory; the store behind it is the pairing-key seam.
#include "rpc/server/local_key.h"

#include <mutex>

#include "platform/core/error.h"
#include "platform/core/trace.h"
#include "rpc/detail/pairing_keys.h"
#include "rpc/detail/rpc_trace.h"

namespace vg::rpc {
namespace {

// Keeps one copy of the local key text for the process, filled from the store by reload() and
// handed out as text or as cipher bytes. The mutex guards the text alone: the store is read before
// the lock is taken, so readers do not wait for it.
std::mutex g_mutex;
std::string g_szLocalNSKey;

}  // namespace

LocalKey& localKey() {
  static LocalKey key;
  return key;
}

std::optional<std::array<BYTE, 16>> LocalKey::bytes() const {
  std::lock_guard lock(g_mutex);
  // Checked on each read, because the held text may still be empty.
  if (!detail::isValidKeyText(g_szLocalNSKey)) return std::nullopt;
  return detail::keyBytes(g_szLocalNSKey);
}

std::string LocalKey::text() const {
  std::lock_guard lock(g_mutex);
  return g_szLocalNSKey;
}

DWORD LocalKey::reload() {
  auto key = detail::localNsKey();
  if (!key) return key.code();
  std::lock_guard lock(g_mutex);
  g_szLocalNSKey = *key;
  return err::kSuccess;
}

DWORD LocalKey::ensure() {
  if (reload() != err::kSuccess) {
    auto made = detail::generateKeyText();
    if (!made) {
      srvTrace(kTraceError, "CheckLocalNSKey: DUDU_GenareteGUID failed!!!");
      return err::kProductKeyNotGenerated;
    }
    if (auto stored = detail::setLocalNsKey(*made); !stored) return stored.code();
    // The new key reaches memory through this second read, so what is held is what the store gives
    // back.
    if (DWORD read = reload(); read != err::kSuccess) return read;
  }
  // No part of the key goes to a trace.
  srvTrace(kTraceInfo, "CheckLocalNSKey: the local NS key is in place");
  return err::kSuccess;
}

void LocalKey::clear() {
  std::lock_guard lock(g_mutex);
  g_szLocalNSKey.clear();
}

}  // namespace vg::rpc
