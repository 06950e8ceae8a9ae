// Log rows in SQLite, the peer the log store's appends are measured against: rows of the log
// table's record size (3,363 bytes with the key), the key indexed, one transaction per row, WAL
// with synchronous=NORMAL and a busy timeout (so several processes can insert at once).
#pragma once

#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

namespace vg::bench {

class SqliteLogRows {
 public:
  // The log table's record length, and the part of it that is not the 16-character key.
  static constexpr int kRecordBytes = 3363;
  static constexpr int kBodyBytes = kRecordBytes - 16;

  SqliteLogRows() : m_body(kBodyBytes, 'x') {}
  ~SqliteLogRows() {
    sqlite3_finalize(m_insert);
    sqlite3_close_v2(m_db);
  }
  SqliteLogRows(const SqliteLogRows&) = delete;
  SqliteLogRows& operator=(const SqliteLogRows&) = delete;

  bool open(const std::string& file) {
    if (sqlite3_open_v2(file.c_str(), &m_db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
      return false;
    }
    sqlite3_busy_timeout(m_db, 60000);
    for (int tries = 0; tries < 1000; ++tries) {
      const int rc = sqlite3_exec(
          m_db,
          "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
          "CREATE TABLE IF NOT EXISTS log(ti TEXT PRIMARY KEY, le INTEGER, ca INTEGER,"
          " ev INTEGER, record BLOB)",
          nullptr, nullptr, nullptr);
      if (rc == SQLITE_OK) break;
      if ((rc & 0xFF) != SQLITE_BUSY) return false;
      sqlite3_sleep(5);
    }
    return sqlite3_prepare_v2(m_db, "INSERT INTO log VALUES(?1, 200, 3, 7, ?2)", -1, &m_insert,
                              nullptr) == SQLITE_OK;
  }

  // Inserts one row in a transaction of its own; its key.
  std::optional<std::string> insert() {
    char key[17];
    std::snprintf(key, sizeof(key), "%08X%08X", static_cast<unsigned>(::getpid()), m_next++);
    sqlite3_bind_text(m_insert, 1, key, 16, SQLITE_STATIC);
    sqlite3_bind_blob(m_insert, 2, m_body.data(), kBodyBytes, SQLITE_STATIC);
    const int rc = sqlite3_step(m_insert);
    sqlite3_reset(m_insert);
    if (rc != SQLITE_DONE) return std::nullopt;
    return std::string(key, 16);
  }

 private:
  sqlite3* m_db = nullptr;
  sqlite3_stmt* m_insert = nullptr;
  std::string m_body;
  unsigned m_next = 0;
};

}  // namespace vg::bench
