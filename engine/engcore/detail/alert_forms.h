// Conversions between the engine's alert records and the alert library's.
#pragma once

#include "engine/engcore/alert_records.h"
#include "engine/engcore/detail/alert_calls.h"

namespace vg::engine {

// The library's pager record from the engine's: numbers in order up to the first empty one, texts
// cut to 32 characters, and the address book's path (home folder + "/PAGER_AB.TBL", at most 260
// characters). False when the home folder is unknown.
bool engPagerToNotifyPager(const EngPagerConfig& engine, notify::NotifyPagerConfig& library);
// The engine's pager record from the library's (numbers up to the first empty one).
void notifyPagerToEngPager(const notify::NotifyPagerConfig& library, EngPagerConfig& engine);

// Alert kinds: to the library keeps bits 0x1–0x400; from it only the scan server's kinds.
constexpr DWORD toLibraryCategories(DWORD mask) {
  return mask & 0x7FF;
}
constexpr DWORD fromLibraryCategories(DWORD mask) {
  return mask & 0x71F;
}

// The library's one-mail request: the first recipient, port 25, the attachment only when asked.
notify::MailRequest libraryMailRequest(const EngMailRequest& request);

// The alert library's results: 0 for success becomes TRUE, a code FALSE with it as last error.
BOOL succeeded(DWORD code);

}  // namespace vg::engine
