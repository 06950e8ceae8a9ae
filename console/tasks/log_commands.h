// The log viewer's commands, one call each, and its language helpers. Each returns the reply's
// Result (0 success; -1 when the information server could not be reached). Searches run on the
// caller's connection; the others on the shared one.
#pragma once

#include "nodelink/records.h"
#include "protocol/log_console_records.h"

namespace vg::console {

class CSendSocket;

using nodelink::structServerName;

// A reply's Result and the bytes it declared after its header (the records a batch may use).
struct LogReply {
  DWORD result = 0xFFFFFFFFu;
  DWORD dataBytes = 0;
};

// Opens a newest-first event search; the reply block (handle, first event) is copied also when
// the result ends the search.
LogReply findLastEventLog(CSendSocket* socket, const structServerName& server,
                          protocol::LogSearchBlock& block);
// Up to 30 older events; the block is copied also with 38, 131 and 259.
LogReply findPrevEventBatch(CSendSocket* socket, const structServerName& server, DWORD handle,
                            protocol::LogBatchBlock& batch);
DWORD stopEventSearch(CSendSocket* socket, const structServerName& server, DWORD handle);
DWORD getEventDetail(const structServerName& server, const protocol::LogRecordKey& key,
                     DWORD language, LogEventRecordEx& detail);
DWORD deleteLogRecord(const structServerName& server, const protocol::LogRecordKey& key);
DWORD purgeEventLog(const structServerName& server, const protocol::LogPurgeBlock& block);
DWORD getStatistics(const structServerName& server, protocol::StatisticsRequestBlock& block);

// The update language: DWORD "XWLanguage" of the home key; 0 when missing.
DWORD ReadUpdateLanguage();
// The language log requests carry: 1033 when ADMIN.INI asks English logs ("EnglishLog") or the
// update language is 1, else the system's default language. Decided once per process.
DWORD GetLogLanguageID();

}  // namespace vg::console
