// Opening a SQLite database that every process of the host shares (settings store, event log).
#pragma once

#include <filesystem>

struct sqlite3;

namespace vg::platform::detail {

// Opens or creates `file` for several processes at once: WAL journal, synchronous=NORMAL (durable
// across process crashes), a busy timeout, and `schema` applied inside BEGIN IMMEDIATE so that
// processes creating the database together do not fail with a busy error. `extraOpenFlags` are
// added to READWRITE|CREATE|NOMUTEX. Returns the SQLite result; *out is set only on success.
int openSharedSqlite(const std::filesystem::path& file, const char* schema, int busyTimeoutMs,
                     int extraOpenFlags, sqlite3** out);

}  // namespace vg::platform::detail
