// The log viewer's commands over the console's command channel.
#include "console/tasks/log_commands.h"

#include <mutex>

#include "common/home_key_path.h"
#include "console/tasks/log_request.h"
#include "console/state/profile.h"
#include "console/text/console_trace.h"
#include "platform/eventlog/message_catalogue.h"
#include "platform/registry/registry.h"
#include "protocol/is_commands.h"

namespace vg::console {
namespace {

using namespace protocol;

// Wraps each log command of the information server as one askLogCommand call, passing keys,
// handles and blocks by address and size and receiving the reply in the caller's block. An event
// search is a sequence on the caller's socket: findLastEventLog yields the handle,
// findPrevEventBatch pages with it and stopEventSearch ends it. The remaining commands pass
// nullptr as the socket. The language helpers pick the id that search and detail requests carry.
constexpr DWORD kEnglishLanguage = 1033;

}  // namespace

LogReply findLastEventLog(CSendSocket* socket, const structServerName& server,
                          LogSearchBlock& block) {
  // `block` is both request and reply buffer, so the request is sent from a copy that the incoming
  // reply cannot overwrite.
  const LogSearchBlock request = block;
  return askLogCommand(CMD_FIND_LAST_EVENT_LOG, socket, server, blockOf(&request, sizeof(request)), {},
             outOf(block));
}

LogReply findPrevEventBatch(CSendSocket* socket, const structServerName& server, DWORD handle,
                            LogBatchBlock& batch) {
  return askLogCommand(CMD_FIND_PREV_30_EVENTLOG, socket, server, blockOf(&handle, sizeof(handle)), {},
             outOf(batch));
}

DWORD stopEventSearch(CSendSocket* socket, const structServerName& server, DWORD handle) {
  return askLogCommand(CMD_STOP_GET_EVENT_LOG_LIST, socket, server, blockOf(&handle, sizeof(handle)), {}, {})
      .result;
}

DWORD getEventDetail(const structServerName& server, const LogRecordKey& key, DWORD language,
                     LogEventRecordEx& detail) {
  return askLogCommand(CMD_GET_DETAIL_EVENT_LOG, nullptr, server, blockOf(&key, sizeof(key)),
             blockOf(&language, sizeof(language)), outOf(detail))
      .result;
}

DWORD deleteLogRecord(const structServerName& server, const LogRecordKey& key) {
  return askLogCommand(CMD_DELETE_THE_RECORD, nullptr, server, blockOf(&key, sizeof(key)), {}, {}).result;
}

DWORD purgeEventLog(const structServerName& server, const LogPurgeBlock& block) {
  return askLogCommand(CMD_PURGE_EVENT_LOG, nullptr, server, blockOf(&block, sizeof(block)), {}, {}).result;
}

DWORD getStatistics(const structServerName& server, StatisticsRequestBlock& block) {
  const StatisticsRequestBlock request = block;
  return askLogCommand(CMD_GET_STATISTICS_DATA, nullptr, server, blockOf(&request, sizeof(request)), {},
             outOf(block))
      .result;
}

DWORD ReadUpdateLanguage() {
  // A missing key and a missing value both end as 0, which GetLogLanguageID takes as no wish for
  // English.
  auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, common::kHomeKeyPath);
  if (!key) return 0;
  auto value = key->dwordValue("XWLanguage");
  return value ? *value : 0;
}

DWORD GetLogLanguageID() {
  static std::once_flag once;
  static DWORD kept = 0;
  // The reader thread and the detail dialog both come through here, so the first decision has to
  // be serialised.
  std::call_once(once, [] {
    const int english = getProfileInt("ADMINServer", "EnglishLog", 0);
    // The || binds tighter than the ?:, and a nonzero EnglishLog skips the registry read.
    kept = english != 0 || ReadUpdateLanguage() == 1 ? kEnglishLanguage : 0;
    TracePrintf("GetLogLanguageID()=[%08X][%d] initial", kept, english);
  });
  // A kept 0 means no override: the system default is then asked on each call rather than stored.
  return kept != 0 ? kept : platform::systemDefaultLanguage();
}

}  // namespace vg::console
