// The event log store (SQLite in WAL mode, shared by every process of the host root) and its
// syslog mirror. Linux calls (sockets, gethostname) and SQLite live here only.
#include "platform/eventlog/event_log.h"

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>

#include <fmt/format.h>

#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/eventlog/message_catalogue.h"
#include "platform/eventlog/message_format.h"
#include "platform/os/paths.h"
#include "platform/os/shared_sqlite.h"
#include "platform/os/syslog.h"

namespace vg::platform {
namespace {

// Stores events as rows of an SQLite database, reads them back in record order and turns them into
// readable text through message catalogues. Reporting validates and packs the strings, inserts the
// row in a transaction, and then, if a mirror path is set, sends a syslog line. Database access
// goes through one connection per process, guarded by its mutex, while the mirror path has a mutex
// of its own. The mirror looks up the source's catalogue through the same connection, so it must
// run after the connection mutex is released.
constexpr int kBusyTimeoutMs = 10000;

// IF NOT EXISTS lets the script run against a log that already has its tables. AUTOINCREMENT never
// hands out a record number twice, which readers rely on when they continue after the last record
// they saw.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS events("
    " record INTEGER PRIMARY KEY AUTOINCREMENT,"
    " time_generated INTEGER NOT NULL, time_written INTEGER NOT NULL,"
    " source TEXT NOT NULL, computer TEXT NOT NULL,"
    " event_id INTEGER NOT NULL, event_type INTEGER NOT NULL, category INTEGER NOT NULL,"
    " user_sid BLOB NOT NULL, strings BLOB NOT NULL, data BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS sources(name TEXT PRIMARY KEY, message_catalogue TEXT NOT NULL);";

// Only the low byte is compared, because SQLite's extended codes keep the primary code there: 517
// (a variant of busy) & 0xFF is 5, SQLITE_BUSY, and gives kBusy.
DWORD codeOf(int sqliteResult) {
  switch (sqliteResult & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
      return err::kSuccess;
    case SQLITE_FULL:
      return err::kDiskFull;
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_AUTH:
      return err::kAccessDenied;
    case SQLITE_CANTOPEN:
      return err::kOpenFailed;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return err::kBusy;
    case SQLITE_NOMEM:
      return err::kNotEnoughMemory;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return err::kInvalidData;
    case SQLITE_TOOBIG:
      return err::kInvalidParameter;
    default:
      return err::kGenFailure;
  }
}

// The process's connection to the event log of the current host root. Reopened when the host
// root changes or after a fork (a connection must not cross into a child).
struct Connection {
  // Held for the whole use of db, statements included, not just while opening it.
  std::mutex mutex;
  sqlite3* db = nullptr;
  std::filesystem::path path;
  // The process that opened db; a different getpid() means the handle was inherited through a
  // fork.
  pid_t pid = 0;
};

Connection& connection() {
  static Connection instance;
  return instance;
}

// Owns one prepared statement and finalizes it at scope end; finalizing the null left by a failed
// prepare does nothing. Callers declare it after taking the connection lock, so it is finalized
// before the lock is released. Copying is deleted because two owners would finalize the same
// handle.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    m_result = sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr);
  }
  ~Statement() { sqlite3_finalize(m_statement); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return m_result == SQLITE_OK; }
  int result() const { return m_result; }
  sqlite3_stmt* get() const { return m_statement; }

 private:
  sqlite3_stmt* m_statement = nullptr;
  int m_result = SQLITE_OK;
};

// Binds bytes; an empty span is an empty blob, not NULL.
void bindBlob(sqlite3_stmt* statement, int index, std::span<const BYTE> bytes) {
  // SQLite binds a null pointer as NULL, which the NOT NULL columns would reject; an empty span
  // may have a null data(), so a dummy address stands in with length 0.
  static const BYTE kNothing = 0;
  sqlite3_bind_blob(statement, index, bytes.empty() ? &kNothing : bytes.data(),
                    static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
}

int execute(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

// Opens (creating when asked) the event log; the caller holds connection().mutex.
Expected<sqlite3*> openLocked(bool create) {
  Connection& c = connection();
  const auto path = eventLogFile();
  // The path is worked out anew on each call, so a change of host root shows up here as a
  // mismatch.
  if (c.db && c.path == path && c.pid == ::getpid()) return c.db;
  // Only the process that opened the connection closes it. A forked child just drops the pointer,
  // since closing there could disturb locks and files the parent still uses.
  if (c.db && c.pid == ::getpid()) sqlite3_close_v2(c.db);
  c.db = nullptr;
  std::error_code ec;
  // A plain read must not create the log. Callers that pass false treat kFileNotFound as "no
  // events" or "no catalogue" rather than as a failure.
  if (!create && !std::filesystem::exists(path, ec)) return fail(err::kFileNotFound);
  if (create && !ensureDirectory(path.parent_path())) return fail(err::kPathNotFound);
  sqlite3* db = nullptr;
  const int rc = detail::openSharedSqlite(path, kSchema, kBusyTimeoutMs, 0, &db);
  if (rc != SQLITE_OK) return fail(codeOf(rc));
  // The connection is recorded only after a successful open; after a failure db stays null and the
  // next call tries again.
  c.db = db;
  c.path = path;
  c.pid = ::getpid();
  return db;
}

void appendUint32(std::vector<BYTE>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<BYTE>(value >> shift));
}

// Strings are stored as a 32-bit little-endian count of UTF-16 units, then the units (LE).
std::vector<BYTE> packStrings(std::span<const std::u16string_view> strings) {
  // For example, "AB" becomes 02 00 00 00 41 00 42 00. unpackStrings reads this same layout, so
  // the two must change together, and rows already stored keep the old form.
  std::vector<BYTE> out;
  for (const auto text : strings) {
    appendUint32(out, static_cast<std::uint32_t>(text.size()));
    for (const char16_t unit : text) {
      out.push_back(static_cast<BYTE>(unit & 0xFF));
      out.push_back(static_cast<BYTE>(unit >> 8));
    }
  }
  return out;
}

std::vector<std::u16string> unpackStrings(const BYTE* bytes, std::size_t size) {
  std::vector<std::u16string> strings;
  std::size_t at = 0;
  // Fewer than four bytes left cannot hold a count, so such a tail is ignored. Empty input never
  // enters the loop.
  while (at + 4 <= size) {
    std::size_t count = 0;
    for (int i = 3; i >= 0; --i) count = (count << 8) | bytes[at + static_cast<std::size_t>(i)];
    at += 4;
    // Dividing the remaining bytes avoids overflow in 2 * count. With 6 bytes left, a count of 4
    // exceeds 3 and stops the loop before anything is read past the end.
    if (count > (size - at) / 2) break;  // damaged: keep what was whole
    std::u16string text(count, u'\0');
    for (std::size_t i = 0; i < count; ++i) {
      text[i] = static_cast<char16_t>(bytes[at + 2 * i] | (bytes[at + 2 * i + 1] << 8));
    }
    at += 2 * count;
    strings.push_back(std::move(text));
  }
  return strings;
}

// Copies the bytes, because SQLite's pointer is valid only until the statement steps on or is
// finalized. A zero-length blob comes back as a null pointer and gives an empty vector.
std::vector<BYTE> blobColumn(sqlite3_stmt* statement, int column) {
  const auto* bytes = static_cast<const BYTE*>(sqlite3_column_blob(statement, column));
  const int size = sqlite3_column_bytes(statement, column);
  return bytes && size > 0 ? std::vector<BYTE>(bytes, bytes + size) : std::vector<BYTE>();
}

std::u16string textColumn(sqlite3_stmt* statement, int column) {
  // The text is fetched before its byte count, so that the count refers to the UTF-8 form.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  return text ? toUtf16(std::string_view(
                    text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column))))
              : std::u16string();
}

std::string computerName() {
  // Zero-filled, with one byte held back from gethostname, so a name that is cut short still ends
  // in a terminator.
  char name[256] = {};
  if (::gethostname(name, sizeof(name) - 1) != 0) return "localhost";
  return name;
}

std::mutex g_syslogMutex;
// Empty means no mirror.
std::filesystem::path g_syslogPath;

// Lower numbers are more severe in syslog. Success and AuditSuccess take the default.
int syslogSeverity(EventType type) {
  switch (type) {
    case EventType::Error:
      return 3;
    case EventType::Warning:
    case EventType::AuditFailure:
      return 4;
    case EventType::Information:
      return 6;
    default:
      return 5;
  }
}

// The caller must not hold connection().mutex, since eventSourceCatalogue locks it. The send
// result is dropped: the event is already stored, and a lost mirror line must not make the report
// fail.
void mirrorToSyslog(const std::filesystem::path& socketPath, const EventRecord& event) {
  std::u16string text;
  if (auto catalogue = eventSourceCatalogue(event.source); catalogue && !catalogue->empty()) {
    if (auto formatted = formatEventMessage(event, *catalogue)) text = std::move(*formatted);
  }
  // With no catalogue, or when formatting fails, the raw strings are joined instead: "a" and "b"
  // give "a; b".
  if (text.empty()) {
    for (const auto& s : event.strings) text += (text.empty() ? u"" : u"; ") + s;
  }
  while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r')) text.pop_back();
  (void)sendSyslogLine(socketPath, kSyslogFacilityUser, syslogSeverity(event.type),
                       toUtf8(event.source),
                       fmt::format("event 0x{:08X} ({}): {}", event.eventId,
                                   eventTypeName(event.type), toUtf8(text)));
}

}  // namespace

// The top two bits of the id carry the severity: 0x40000001 >> 30 is 1, Information, and
// 0xC0000001 >> 30 is 3, Error.
EventType eventTypeFromId(DWORD eventId) {
  switch (eventId >> 30) {
    case 0:
      return EventType::Success;
    case 1:
      return EventType::Information;
    case 2:
      return EventType::Warning;
    default:
      return EventType::Error;
  }
}

std::string_view eventTypeName(EventType type) {
  switch (type) {
    case EventType::Success:
      return "Success";
    case EventType::Error:
      return "Error";
    case EventType::Warning:
      return "Warning";
    case EventType::Information:
      return "Information";
    case EventType::AuditSuccess:
      return "Audit Success";
    case EventType::AuditFailure:
      return "Audit Failure";
  }
  // Reached by values outside the enumerators, which readEvents can produce because it casts the
  // stored number unchecked.
  return "Unknown";
}

std::filesystem::path eventLogFile() {
  return dataDir() / "eventlog.db";
}

// Creates the log if needed. Installing a name again replaces its catalogue; names are compared
// exactly, case included.
Status installEventSource(std::u16string_view source, std::string_view messageCatalogue) {
  if (source.empty()) return fail(err::kInvalidParameter);
  std::lock_guard lock(connection().mutex);
  auto db = openLocked(true);
  if (!db) return fail(db.code());
  Statement insert(*db, "INSERT OR REPLACE INTO sources(name, message_catalogue) VALUES(?, ?)");
  if (!insert.ok()) return fail(codeOf(insert.result()));
  const std::string name = toUtf8(source);
  sqlite3_bind_text(insert.get(), 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(insert.get(), 2, messageCatalogue.data(),
                    static_cast<int>(messageCatalogue.size()), SQLITE_TRANSIENT);
  const int rc = sqlite3_step(insert.get());
  return rc == SQLITE_DONE ? Status() : Status(fail(codeOf(rc)));
}

// An empty string means that the log does not exist or the source is not in it; an error means
// that the lookup itself failed.
Expected<std::string> eventSourceCatalogue(std::u16string_view source) {
  std::lock_guard lock(connection().mutex);
  auto db = openLocked(false);
  if (!db)
    return db.code() == err::kFileNotFound ? Expected<std::string>(std::string()) : fail(db.code());
  Statement select(*db, "SELECT message_catalogue FROM sources WHERE name = ?");
  if (!select.ok()) return fail(codeOf(select.result()));
  const std::string name = toUtf8(source);
  sqlite3_bind_text(select.get(), 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
  const int rc = sqlite3_step(select.get());
  if (rc == SQLITE_DONE) return std::string();
  if (rc != SQLITE_ROW) return fail(codeOf(rc));
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(select.get(), 0));
  return std::string(text ? text : "");
}

// Checks the name only and does not touch the database; the source need not have been installed.
Expected<EventSource> EventSource::registerSource(std::u16string_view source) {
  if (source.empty()) return fail(err::kInvalidParameter);
  return EventSource(std::u16string(source));
}

Status EventSource::report(EventType type, WORD category, DWORD eventId,
                           std::span<const BYTE> userSid,
                           std::span<const std::u16string_view> strings,
                           std::span<const BYTE> data) const {
  // Both limits are checked before anything is opened, so a refused event leaves no trace in the
  // log.
  if (strings.size() > 0xFFFF) return fail(err::kInvalidParameter);
  for (const auto text : strings) {
    if (text.size() > kMaxEventStringLength) return fail(err::kInvalidParameter);
  }
  EventRecord event;
  event.timeGenerated =
      std::chrono::duration_cast<std::chrono::seconds>(clock().now().time_since_epoch()).count();
  event.timeWritten = event.timeGenerated;
  event.source = m_source;
  event.computer = toUtf16(computerName());
  event.eventId = eventId;
  event.type = type;
  event.category = category;
  const std::vector<BYTE> packed = packStrings(strings);
  {
    // This block must end before the mirror step, which locks the same non-recursive mutex again.
    std::lock_guard lock(connection().mutex);
    auto db = openLocked(true);
    if (!db) return fail(db.code());
    // Takes the write lock before the insert, so a conflict with another process shows up here. No
    // transaction is open if this fails, hence no ROLLBACK.
    int rc = execute(*db, "BEGIN IMMEDIATE");
    if (rc != SQLITE_OK) return fail(codeOf(rc));
    Statement insert(
        *db,
        "INSERT INTO events(time_generated, time_written, source, computer, event_id, event_type,"
        " category, user_sid, strings, data) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // Starting from the prepare result sends a failed prepare to the ROLLBACK below as well.
    rc = insert.result();
    if (insert.ok()) {
      const std::string source = toUtf8(m_source);
      const std::string computer = toUtf8(event.computer);
      sqlite3_bind_int64(insert.get(), 1, event.timeGenerated);
      sqlite3_bind_int64(insert.get(), 2, event.timeWritten);
      sqlite3_bind_text(insert.get(), 3, source.data(), static_cast<int>(source.size()),
                        SQLITE_TRANSIENT);
      sqlite3_bind_text(insert.get(), 4, computer.data(), static_cast<int>(computer.size()),
                        SQLITE_TRANSIENT);
      sqlite3_bind_int64(insert.get(), 5, eventId);
      sqlite3_bind_int64(insert.get(), 6, static_cast<int>(type));
      sqlite3_bind_int64(insert.get(), 7, category);
      bindBlob(insert.get(), 8, userSid);
      bindBlob(insert.get(), 9, packed);
      bindBlob(insert.get(), 10, data);
      rc = sqlite3_step(insert.get());
      // A finished insert yields SQLITE_DONE, not SQLITE_OK; rc then takes the result of COMMIT,
      // so SQLITE_OK below means the row is committed.
      if (rc == SQLITE_DONE) rc = execute(*db, "COMMIT");
    }
    if (rc != SQLITE_OK) {
      // The connection outlives this call, and a transaction left open would make the next BEGIN
      // fail. The rollback's own result is ignored so that rc still tells the first error.
      execute(*db, "ROLLBACK");
      return fail(codeOf(rc));
    }
  }
  std::filesystem::path mirror;
  {
    std::lock_guard lock(g_syslogMutex);
    // Copied out so that the socket is used with neither mutex held.
    mirror = g_syslogPath;
  }
  if (!mirror.empty()) {
    for (const auto text : strings) event.strings.emplace_back(text);
    mirrorToSyslog(mirror, event);
  }
  return {};
}

// Returns records above afterRecord in ascending order, so a caller can page by passing the last
// recordNumber it received. A missing log gives an empty list.
Expected<std::vector<EventRecord>> readEvents(const EventQuery& query) {
  std::vector<EventRecord> events;
  std::lock_guard lock(connection().mutex);
  auto db = openLocked(false);
  if (!db)
    return db.code() == err::kFileNotFound ? Expected<std::vector<EventRecord>>(std::move(events))
                                           : fail(db.code());
  // The bare "?" is parameter 1 because it comes first in the text; placed after ?3 it would
  // become 4. An unbound ?3 is NULL, which turns the source filter off.
  Statement select(
      *db,
      "SELECT record, time_generated, time_written, source, computer, event_id, event_type,"
      " category, user_sid, strings, data FROM events"
      " WHERE record > ? AND (?3 IS NULL OR source = ?3) ORDER BY record LIMIT ?2");
  if (!select.ok()) return fail(codeOf(select.result()));
  // SQLite integers are signed: without the clamp the largest unsigned value would turn into -1
  // and match all records. Likewise a negative LIMIT would mean no limit.
  sqlite3_bind_int64(
      select.get(), 1,
      static_cast<sqlite3_int64>(std::min<std::uint64_t>(query.afterRecord, INT64_MAX)));
  sqlite3_bind_int64(select.get(), 2,
                     static_cast<sqlite3_int64>(std::min<std::size_t>(query.maxCount, INT64_MAX)));
  std::string source;
  if (query.source) {
    source = toUtf8(*query.source);
    sqlite3_bind_text(select.get(), 3, source.data(), static_cast<int>(source.size()),
                      SQLITE_TRANSIENT);
  }
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(select.get())) == SQLITE_ROW) {
    EventRecord event;
    event.recordNumber = static_cast<std::uint64_t>(sqlite3_column_int64(select.get(), 0));
    event.timeGenerated = sqlite3_column_int64(select.get(), 1);
    event.timeWritten = sqlite3_column_int64(select.get(), 2);
    event.source = textColumn(select.get(), 3);
    event.computer = textColumn(select.get(), 4);
    event.eventId = static_cast<DWORD>(sqlite3_column_int64(select.get(), 5));
    event.type = static_cast<EventType>(sqlite3_column_int64(select.get(), 6));
    event.category = static_cast<WORD>(sqlite3_column_int64(select.get(), 7));
    event.userSid = blobColumn(select.get(), 8);
    const auto packed = blobColumn(select.get(), 9);
    event.strings = unpackStrings(packed.data(), packed.size());
    event.data = blobColumn(select.get(), 10);
    events.push_back(std::move(event));
  }
  // An error partway discards the rows gathered so far, so the caller never takes a partial list
  // for a full one.
  if (rc != SQLITE_DONE) return fail(codeOf(rc));
  return events;
}

// Applies from the next report that reads the path; an empty path turns the mirror off.
void setEventLogSyslogMirror(const std::filesystem::path& socketPath) {
  std::lock_guard lock(g_syslogMutex);
  g_syslogPath = socketPath;
}

Expected<std::u16string> formatEventMessage(const EventRecord& event,
                                            std::string_view catalogueName, WORD languageId) {
  auto catalogue = openMessageCatalogue(catalogueName);
  if (!catalogue) return fail(catalogue.code());
  // "%%<n>" strings name a parameter message of the catalogue, as the event viewer shows them.
  std::vector<std::u16string> inserts;
  for (const auto& text : event.strings) {
    std::u16string insert = text;
    // At least one digit must follow "%%", and 12 characters allow ten digits at most, so the
    // number fits in 64 bits. Other strings are passed on unchanged.
    if (text.size() > 2 && text.starts_with(u"%%") &&
        text.find_first_not_of(u"0123456789", 2) == std::u16string::npos && text.size() <= 12) {
      std::uint64_t id = 0;
      for (std::size_t i = 2; i < text.size(); ++i)
        id = id * 10 + static_cast<std::uint64_t>(text[i] - u'0');
      // A number beyond 32 bits counts as not found instead of being cut: 4294967297 would
      // otherwise look up message 1. When nothing is found the "%%<n>" text stays as it was.
      auto parameter = id <= 0xFFFFFFFFu ? (*catalogue)->find(static_cast<DWORD>(id), languageId)
                                         : Expected<std::u16string_view>(fail(err::kMrMidNotFound));
      if (parameter) {
        insert = std::u16string(*parameter);
        // The parameter text's trailing line ends would otherwise break the line it is inserted
        // into.
        while (!insert.empty() && (insert.back() == u'\n' || insert.back() == u'\r'))
          insert.pop_back();
      }
    }
    inserts.push_back(std::move(insert));
  }
  // One argument per stored string, in stored order, whether or not it was replaced, so positions
  // in the message still match.
  std::vector<MessageArgument> arguments(inserts.begin(), inserts.end());
  return formatMessage(**catalogue, event.eventId, languageId, arguments);
}

}  // namespace vg::platform
