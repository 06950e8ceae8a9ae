// The NT entry table: the system routines the library reaches by name. This host's "NTDLL" is a
// table of the library's own routines; the port, section and event routines have no objects here
// and answer STATUS_NOT_IMPLEMENTED.
#include <array>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "engine/nvtapi/nvtapi.h"
#include "platform/core/error.h"
#include "platform/identity/identity.h"

namespace vg::engine::nvtapi {
namespace {

using namespace filterdriver::comm;

// The order must match the NtEntry enum: BindNtEntryTable records the lookup of name i in
// found[i], and entryBound reads that slot by enum value. A new entry needs its name here at the
// same position and a larger kNtEntries, since a slot left without a name would be a null pointer
// that the lookup turns into a std::string.
constexpr std::array<const char*, kNtEntries> kEntryNames = {
    "RtlNtStatusToDosError",   "RtlFormatCurrentUserKeyPath",
    "RtlFreeUnicodeString",    "NtRequestWaitReplyPort",
    "NtReplyWaitReplyPort",    "NtCreateSection",
    "NtAcceptConnectPort",     "NtCompleteConnectPort",
    "NtReplyWaitReceivePort",  "NtReplyWaitReceivePortEx",
    "NtConnectPort",           "NtCreatePort",
    "RtlIntegerToChar",        "RtlInitUnicodeString",
    "NtRegisterThreadTerminatePort", "NtRequestPort",
    "NtReplyPort",             "NtListenPort",
    "NtCreateEvent",           "NtOpenEvent",
    "NtSetEvent",              "NtQueryInformationFile",
    "NtQueryObject",
};

// NTSTATUS → Win32 error, for the statuses the driver answers with.
struct StatusMapping {
  DWORD status;
  DWORD error;
};
// Read from the top, first match wins. Several statuses share one error (kStatusNoSuchFile and
// kStatusObjectNameNotFound both give err::kFileNotFound), so the mapping cannot be turned round.
constexpr StatusMapping kStatusTable[] = {
    {kStatusSuccess, 0},
    {kStatusBufferOverflow, err::kMoreData},
    {kStatusNoMoreFiles, 18},
    {kStatusUnsuccessful, err::kGenFailure},
    {kStatusNotImplemented, err::kInvalidFunction},
    {kStatusInvalidHandle, err::kInvalidHandle},
    {kStatusInvalidParameter, err::kInvalidParameter},
    {kStatusNoSuchFile, err::kFileNotFound},
    {kStatusInvalidDeviceRequest, err::kInvalidFunction},
    {kStatusEndOfFile, 38},
    {kStatusNoMemory, 8},
    {kStatusAccessDenied, err::kAccessDenied},
    {kStatusBufferTooSmall, 122},
    {kStatusObjectNameNotFound, err::kFileNotFound},
    {kStatusObjectNameCollision, err::kAlreadyExists},
    {kStatusObjectPathNotFound, 3},
    {kStatusSharingViolation, 32},
    {kStatusUnknownRevision, err::kUnknownRevision},
    {kStatusInsufficientResources, 1450},
    {kStatusFileIsADirectory, err::kAccessDenied},
    {kStatusNotSupported, err::kNotSupported},
    {kStatusDirectoryNotEmpty, 145},
    {kStatusNotADirectory, 267},
    {kStatusCancelled, 995},
    {kStatusReparse, 741},
    {kStatusOplockBreakInProgress, 742},
    {kStatusNoMoreEntries, 259},
    {kStatusInvalidInfoClass, err::kInvalidParameter},
    {kStatusInfoLengthMismatch, 24},
    {kStatusObjectNameInvalid, 123},
    {kStatusDiskFull, 112},
    {kStatusOplockNotGranted, 300},
    {kStatusNameTooLong, 206},
    {kStatusKeyDeleted, 1018},
    {kStatusIoDeviceError, 1117},
    {kStatusDeviceNotReady, err::kNotReady},
};
// What the system answers for a status it has no error for (ERROR_MR_MID_NOT_FOUND).
constexpr DWORD kNoMappedError = 317;

// A status without a row gives 317 and not 0, so an unknown failure is not taken for success.
ULONG statusToDosError(DWORD status) {
  for (const auto& mapping : kStatusTable) {
    if (mapping.status == status) return mapping.error;
  }
  return kNoMappedError;
}

// A table reaches g_table only after every name was found, so a published table has `bound` and
// all its `found` slots set.
struct EntryTable {
  std::array<bool, kNtEntries> found{};
  bool bound = false;
};

// Guards g_table and the hidden names. It is not recursive, so entryBound and NtEntryTableBound,
// which take it themselves, must not be called while it is held.
std::mutex g_tableMutex;
std::unique_ptr<EntryTable> g_table;

// Names a test hides from the lookup (to see the library without its table).
std::set<std::string>& hiddenNames() {
  // Built on first use, so no other static initialiser can reach it too early. Callers hold
  // g_tableMutex.
  static std::set<std::string> names;
  return names;
}

// The answer holds for the moment of the call only, as the lock is released on return. The
// wrappers read nothing from the table afterwards.
bool entryBound(NtEntry entry) {
  std::lock_guard lock(g_tableMutex);
  return g_table && g_table->bound && g_table->found[static_cast<unsigned>(entry)];
}

}  // namespace

namespace detail {
// Takes effect at the next real bind. While a table is bound BindNtEntryTable returns early, so a
// test has to call UnbindNtEntryTable before a newly hidden name shows.
void hideNtEntry(const std::string& name, bool hidden) {
  std::lock_guard lock(g_tableMutex);
  if (hidden) {
    hiddenNames().insert(name);
  } else {
    hiddenNames().erase(name);
  }
}
}  // namespace detail

bool BindNtEntryTable() {
  std::lock_guard lock(g_tableMutex);
  // Binding again is a no-op and is not counted: a single UnbindNtEntryTable undoes any number of
  // binds.
  if (g_table && g_table->bound) return true;
  auto table = std::make_unique<EntryTable>();
  bool all = true;
  for (std::size_t i = 0; i < kNtEntries; ++i) {
    table->found[i] = hiddenNames().count(kEntryNames[i]) == 0;
    all = all && table->found[i];
  }
  // All or nothing: one missing name leaves no table at all, and every wrapper then gives its
  // unbound answer.
  if (!all) {
    g_table.reset();
    return false;
  }
  table->bound = true;
  g_table = std::move(table);
  return true;
}

void UnbindNtEntryTable() {
  std::lock_guard lock(g_tableMutex);
  g_table.reset();
}

bool NtEntryTableBound() {
  std::lock_guard lock(g_tableMutex);
  return g_table && g_table->bound;
}

ULONG NtWrapRtlNtStatusToDosError(DWORD status) {
  if (!entryBound(NtEntry::RtlNtStatusToDosError)) return err::kNotReady;
  return statusToDosError(status);
}

// Success is status 0, but the failures are Win32 codes (21, 87). The old buffer of `keyPath` is
// overwritten without being freed, so pass an empty string. The new one belongs to the caller, who
// returns it through NtWrapRtlFreeUnicodeString while the table is still bound, since that call
// does nothing afterwards.
DWORD NtWrapRtlFormatCurrentUserKeyPath(UnicodeString* keyPath) {
  if (!entryBound(NtEntry::RtlFormatCurrentUserKeyPath)) return err::kNotReady;
  if (!keyPath) return err::kInvalidParameter;
  const std::u16string path =
      u"\\REGISTRY\\USER\\" + platform::toUtf16(platform::sidToText(platform::processUserSid()));
  auto* buffer = new char16_t[path.size() + 1];
  std::memcpy(buffer, path.c_str(), (path.size() + 1) * 2);
  keyPath->buffer = buffer;
  // Both lengths are in bytes and only the second counts the terminator: a path of 50 characters
  // gives 100 and 102.
  keyPath->length = static_cast<WORD>(path.size() * 2);
  keyPath->maximumLength = static_cast<WORD>((path.size() + 1) * 2);
  return kStatusSuccess;
}

void NtWrapRtlFreeUnicodeString(UnicodeString* text) {
  if (!entryBound(NtEntry::RtlFreeUnicodeString) || !text) return;
  // The buffer must come from new[], as NtWrapRtlFormatCurrentUserKeyPath makes it. A string set
  // by NtWrapRtlInitUnicodeString points at its caller's characters and must not be passed.
  // Clearing the fields makes a second call delete null, which does nothing.
  delete[] text->buffer;
  *text = {};
}

void NtWrapRtlInitUnicodeString(UnicodeString* text, const char16_t* source) {
  if (!entryBound(NtEntry::RtlInitUnicodeString) || !text) return;
  // The cap keeps both byte counts within a WORD: 32766 characters give 65532 and 65534, while one
  // more would make the maximum 65536, which wraps to 0. Longer text is described only up to the
  // cap.
  std::size_t n = 0;
  while (source && source[n] != 0 && n < 32766) ++n;
  // Nothing is copied, so `source` must outlive `text`. A null source gives a null buffer and two
  // zero lengths.
  text->buffer = const_cast<char16_t*>(source);
  text->length = static_cast<WORD>(n * 2);
  text->maximumLength = static_cast<WORD>(source ? n * 2 + 2 : 0);
}

DWORD NtWrapRtlIntegerToChar(ULONG value, ULONG base, ULONG length, char* out) {
  if (!entryBound(NtEntry::RtlIntegerToChar)) return kStatusUnsuccessful;
  if (base == 0) base = 10;
  if ((base != 2 && base != 8 && base != 10 && base != 16) || !out) return kStatusInvalidParameter;
  // Base 2 needs the most room: 32 digits for a 32-bit value.
  char digits[33];
  std::size_t n = 0;
  // Digits come out lowest first and are reversed on the way to `out`: 26 in base 16 yields A,
  // then 1, and is written as "1A". The test at the end lets 0 still produce one digit.
  do {
    digits[n++] = "0123456789ABCDEF"[value % base];
    value /= base;
  } while (value != 0);
  // With two digits, length 1 is refused with `out` untouched, length 2 is filled without a
  // terminator, and length 3 gets one.
  if (n > length) return kStatusBufferOverflow;
  for (std::size_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  if (n < length) out[n] = 0;
  return kStatusSuccess;
}

BOOL NtWrapIsWow64Process(BOOL* wow64) {
  if (!NtEntryTableBound()) return 0;
  // One architecture: no process runs under emulation.
  if (wow64) *wow64 = 0;
  return 1;
}

// The arguments are ignored, and entries that have a wrapper of their own get the same answer here
// as the others.
DWORD NtWrapCall(NtEntry entry, std::span<void* const>) {
  if (!entryBound(entry)) return kStatusUnsuccessful;
  return kStatusNotImplemented;
}

}  // namespace vg::engine::nvtapi
