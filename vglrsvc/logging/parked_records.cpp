// Parking records in the home key's "Engine" subkey and replaying them in order.
#include "vglrsvc/logging/parked_records.h"

#include <cstring>

#include "common/gdcommon/gdcommon.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/registry/registry.h"
#include "platform/sync/named_objects.h"

namespace vg::vglrsvc {
namespace {

// The longest a writer or the replay waits for the others' parking (ms of clock time).
constexpr DWORD kParkLockWaitMs = 10000;

Expected<platform::RegistryKey> engineKey() {
  platform::RegistryKey key;
  // The call reports success as 0; a non-zero status becomes the error code handed to the caller.
  if (const LONG opened = DUDU_OpenHomeKey(common::kHomeKeyEngine, &key); opened != 0) {
    return fail(static_cast<DWORD>(opened));
  }
  return key;
}

// Holds the parking mutex for one walk of the sequence.
class ParkLock {
 public:
  // A constructor returns no result, so a mutex that cannot be created or had in time just leaves
  // m_held false. Callers learn of it through held().
  ParkLock() {
    auto mutex = platform::NamedMutex::create(kLogParkMutexName);
    if (!mutex) return;
    const DWORD waited = platform::waitOne(*mutex, kParkLockWaitMs);
    // An abandoned mutex counts as acquired: its last holder ended without releasing it, and
    // ownership has passed to this thread, which must release it as usual.
    if (waited != platform::kWaitObject0 && waited != platform::kWaitAbandoned0) return;
    m_mutex = std::move(*mutex);
    m_held = true;
  }
  ~ParkLock() {
    if (m_held) (void)m_mutex.release();
  }
  bool held() const { return m_held; }

 private:
  platform::NamedMutex m_mutex;
  bool m_held = false;
};

}  // namespace

std::u16string parkedValueName(DWORD n) {
  // The first place has no number: 0 gives the bare base name, 2 gives the base followed by "-2".
  if (n == 0) return std::u16string(kParkedValueBase);
  return std::u16string(kParkedValueBase) + u"-" + platform::toUtf16(std::to_string(n));
}

Expected<std::u16string> parkRecord(const LogChannelRecord& record) {
  auto key = engineKey();
  if (!key) return fail(key.code());
  // One hold covers both the search and the store. Otherwise two processes could find the same
  // free name, and the second would overwrite the first one's record.
  ParkLock lock;
  if (!lock.held()) return fail(err::kWaitTimeout);
  for (DWORD n = 0;; ++n) {
    const std::u16string name = parkedValueName(n);
    DWORD size = 0;
    // Asks for the size alone, to learn whether the name is taken. An error other than "not found"
    // ends the search, since the name may still hold a record.
    const Status present = key->queryValue(name, nullptr, nullptr, &size);
    if (present) continue;
    if (present.code() != err::kFileNotFound) return fail(present.code());
    const Status stored =
        key->setBinary(name, {reinterpret_cast<const BYTE*>(&record), sizeof record});
    if (!stored) return fail(stored.code());
    return name;
  }
}

bool replayParkedRecords(const std::function<void(const LogChannelRecord&)>& sink) {
  platform::tracePrintf(kServiceTraceComponent, platform::kTraceLevelInfo,
                        "ReadTempLogRecord() begin");
  auto key = engineKey();
  if (!key) return false;
  ParkLock lock;
  bool endedOnMissing = false;
  for (DWORD n = 0;; ++n) {
    const std::u16string name = parkedValueName(n);
    LogChannelRecord record{};
    // Goes in as the room available and comes back as the number of bytes the value has.
    DWORD size = sizeof record;
    const Status read = key->queryValue(name, nullptr, reinterpret_cast<BYTE*>(&record), &size);
    platform::tracePrintf(kServiceTraceComponent, platform::kTraceLevelInfo,
                          "ReadTempLogRecord(%S) to registry key [%d]", name, read.code());
    if (!read) {
      endedOnMissing = read.code() == err::kFileNotFound;
      break;
    }
    // A shorter value fills only the front of the record; the rest is zeroed so that the fields it
    // lacks read as empty.
    if (size < sizeof record) {
      std::memset(reinterpret_cast<BYTE*>(&record) + size, 0, sizeof record - size);
    }
    (void)key->deleteValue(name);
    terminateTexts(record);
    sink(record);
    // By now this record has been handed on. Leaving here keeps endedOnMissing false: with an id
    // of 0 at place 1, places 0 and 1 reach the sink, place 2 is not read and the result is false.
    if (record.dwEventID == 0) break;
  }
  if (!endedOnMissing) {
    platform::tracePrintf(kServiceTraceComponent, platform::kTraceLevelError,
                          "ReadTempLogRecord() end -- Ret FALSE");
  }
  return endedOnMissing;
}

}  // namespace vg::vglrsvc
