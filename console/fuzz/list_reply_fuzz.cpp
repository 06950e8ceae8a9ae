// The list views' and the infection detail's reply decoding from any bytes: exclusion and
// deny-write entries and user entries with unterminated texts, excluded-virus lists whose count
// disagrees with their bytes, AutoVerdict lists, and infection details and file-action replies
// with any result codes and unterminated paths.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "console/fuzz/record_of.h"
#include "console/settings/list_commands.h"
#include "console/settings/scan_actions.h"
#include "console/tasks/infection_detail.h"

namespace {

using namespace vg;
using namespace vg::console;

using fuzz::recordOf;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto* bytes = reinterpret_cast<const std::byte*>(data);
  const std::span<const std::byte> all(bytes, size);
  const DWORD count = recordOf<DWORD>(data, size);

  ListEntry entry;
  (void)listEntryOf(recordOf<protocol::structExceptionItem>(data, size), entry);
  (void)userNameOf(recordOf<UserEntryBlock>(data, size));
  (void)wideField(recordOf<protocol::structDenyWriteFolder>(data, size).szPath, 260);
  (void)excludedVirusesOf(all, count);
  (void)excludedVirusesOf(all, kListReadCap);
  (void)parseAutoVerdictList(all, count);

  // The detail as the server sent it; the file is "there" when its path's length is odd.
  const auto detail = recordOf<LogInfectionRecordEx>(data, size);
  QString description;
  const DetailActionState state = detailActionState(
      detail, (count & 1) != 0, [](const std::u16string& path) { return path.size() % 2 == 1; },
      description);
  (void)detailButtons(state);
  (void)virusTypeText(detail.virusType);
  (void)cleanableText(detail.cleanFlags);
  (void)wideField(recordOf<protocol::FileActionBlock>(data, size).szSecondPath, 260);
  return 0;
}
