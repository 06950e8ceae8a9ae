// The restore worker's loop.
#include "rpc/restore/restore_worker.h"

#include <string>

#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/os/ini.h"
#include "rpc/restore/restore_handoff.h"

namespace vg::rpc {
namespace {

// Answers file-restore requests that arrive as a hand-off file plus an event. The loop sleeps
// until the stop or the request event fires, then reads both paths from the file, checks them,
// copies and writes the result back. Return must be written before the end event is set, or a
// woken waiter could read the old value.
constexpr DWORD kTraceComponent = 16;

}  // namespace

Expected<RestoreWorker> RestoreWorker::create(std::filesystem::path folder) {
  auto request = platform::NamedEvent::create(kRestoreRequestEvent, platform::ResetMode::Auto);
  if (!request) return fail(request.code());
  auto end = platform::NamedEvent::create(kRestoreEndEvent, platform::ResetMode::Auto);
  if (!end) return fail(end.code());
  return RestoreWorker(std::move(folder), std::move(*request), std::move(*end));
}

void RestoreWorker::run(const platform::StopEvent& stop) {
  for (;;) {
    // Index 0 is the stop event and index 1 the request, so whatever else the wait returns also
    // ends the loop.
    const DWORD woke = platform::waitAny({&stop.waitable(), &m_request}, kInfinite);
    if (woke != platform::kWaitObject0 + 1) return;
    (void)serveRequest();
  }
}

DWORD RestoreWorker::serveRequest() {
  const auto file = restoreFileLog(m_folder);
  const std::u16string section = platform::toUtf16(kRestoreSection);
  const std::u16string source = platform::ini::readString(file, section, u"Old", u"");
  const std::u16string target = platform::ini::readString(file, section, u"New", u"");
  // Old passes the same check as New, and the first non-zero code skips the remaining steps.
  DWORD result = checkRestoreTarget(source);
  if (result == err::kSuccess) result = checkRestoreTarget(target);
  if (result == err::kSuccess) result = copyWithoutFollowing(source, target);
  platform::tracePrintf(kTraceComponent, platform::kTraceLevelInfo,
                        "VgRestoreFile: [%s] -> [%s] Return[%u]", source, target, result);
  (void)platform::ini::writeString(file, section, std::u16string_view(u"Return"),
                                   std::u16string_view(platform::toUtf16(std::to_string(result))));
  (void)m_end.set();
  return result;
}

}  // namespace vg::rpc
