// Opening SQLite databases shared by the host's processes.
#include "platform/os/shared_sqlite.h"

#include <sqlite3.h>

namespace vg::platform::detail {

int openSharedSqlite(const std::filesystem::path& file, const char* schema, int busyTimeoutMs,
                     int extraOpenFlags, sqlite3** out) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(
      file.c_str(), &db,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | extraOpenFlags, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_busy_timeout(db, busyTimeoutMs);
  // Several processes creating the file at once can see SQLITE_BUSY from the journal-mode switch
  // without the busy handler being consulted: try again for as long as the busy timeout.
  for (int waited = 0; rc == SQLITE_OK || ((rc & 0xFF) == SQLITE_BUSY && waited < busyTimeoutMs);
       waited += 10) {
    rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr,
                      nullptr);
    if ((rc & 0xFF) != SQLITE_BUSY) break;
    sqlite3_sleep(10);
  }
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_exec(db, schema, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  if (rc != SQLITE_OK) {
    sqlite3_close_v2(db);
    return rc;
  }
  *out = db;
  return SQLITE_OK;
}

}  // namespace vg::platform::detail
