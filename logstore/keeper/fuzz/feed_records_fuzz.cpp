// Fuzz target: both feed records built from any log row; every text stays terminated within its
// field and the fixed values stay in place.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "logstore/keeper/feed_records.h"
#include "logstore/keeper/log_keeper.h"
#include "logstore/log_store.h"

namespace {

// Feeds arbitrary bytes as a log row through both converters and aborts when an output breaks a
// rule. The row is the one varying input; the context is fixed. Text fields are checked for a
// terminator inside their bounds, then fixed values and placeholders are compared.
template <typename Char, std::size_t N>
void requireTerminated(const Char (&field)[N]) {
  for (const Char c : field) {
    if (c == 0) return;
  }
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  LogStoreRecord row{};
  // Short input leaves the rest of the row zero, and bytes beyond the row's size are ignored.
  std::memcpy(&row, data, std::min(size, sizeof(row)));
  vg::logstore::FeedContext context;
  context.computerName = u"FUZZ";
  context.zoneOffset = -3600;
  // engineVersion stays empty, so rows without their own version reach the legacy converter's last
  // fallback.
  context.systemMajor = 6;

  // The record starts uninitialised, so the checks below depend on the converter clearing it.
  ManagementLogRecord management;
  vg::logstore::toManagementRecord(row, context, management);
  requireTerminated(management.time);
  requireTerminated(management.computerName);
  // These are the categories for which toManagementRecord fills the infection part and skips the
  // message, so the checks branch the same way.
  if (management.category == 1 || management.category == 5 || management.category == 10) {
    const auto& infection = management.infection;
    requireTerminated(infection.virusName);
    requireTerminated(infection.engineVersion);
    requireTerminated(infection.patternNumber);
    requireTerminated(infection.userName);
    requireTerminated(infection.folder);
    requireTerminated(infection.fileName);
    requireTerminated(infection.remark);
    // Codes from 11 up must have been mapped to 6, so a value above 10 means the mapping was
    // bypassed.
    if (infection.actionResult > 10 && infection.actionResult != 6) std::abort();
  } else {
    requireTerminated(management.message);
  }

  LegacyLogRecord legacy;
  vg::logstore::toLegacyRecord(row, context, legacy);
  if (legacy.one != 1 || legacy.fixed1360 != 1360 || legacy.eighteen != 18) std::abort();
  requireTerminated(legacy.userName);
  requireTerminated(legacy.virusName);
  requireTerminated(legacy.fileName);
  requireTerminated(legacy.folder);
  requireTerminated(legacy.engineVersion);
  requireTerminated(legacy.patternNumber);
  requireTerminated(legacy.message);
  // The legacy converter puts a placeholder into each of these three when empty, whatever the
  // category.
  if (legacy.virusName[0] == 0 || legacy.fileName[0] == 0 || legacy.folder[0] == 0) std::abort();
  return 0;
}
