// The local registry store over SQLite. May contain: SQLite and POSIX file calls.
#include "platform/registry/local_registry.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>

#include "platform/core/error.h"
#include "platform/os/paths.h"
#include "platform/os/process.h"
#include "platform/os/shared_sqlite.h"
#include "platform/registry/key_names.h"

namespace vg::platform {
namespace {

// Writers hold the lock for microseconds; a long timeout only matters behind a checkpoint or a
// large import, and a registry call must not fail just because another process writes.
constexpr int kBusyTimeoutMs = 60000;
// The ids 1 to 4 are the parentless rows that kSchema inserts; rootId, isRoot and deleteKey rely
// on this range being unbroken.
constexpr RegistryBackend::KeyId kFirstRootId = 1;
constexpr RegistryBackend::KeyId kLastRootId = 4;

// AUTOINCREMENT keeps the id of a deleted key from being given out again, so a caller still
// holding it gets kKeyDeleted instead of some newer key. UNIQUE(parent, fold) makes sibling names
// unique without regard to case. The schema can be run again on an existing store, since each
// statement skips what is already there. No foreign key ties vals to keys: the code must check the
// key before it writes a value and delete the values along with the key.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER,"
    " name BLOB NOT NULL, fold BLOB NOT NULL, UNIQUE(parent, fold));"
    "CREATE TABLE IF NOT EXISTS vals(key INTEGER NOT NULL, seq INTEGER NOT NULL,"
    " name BLOB NOT NULL, fold BLOB NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL,"
    " PRIMARY KEY(key, fold)) WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS vals_order ON vals(key, seq);"
    "INSERT OR IGNORE INTO keys(id, parent, name, fold) VALUES"
    " (1, NULL, x'', x'01'), (2, NULL, x'', x'02'), (3, NULL, x'', x'03'), (4, NULL, x'', x'04');";

// Collects the ids below ?1 at any depth, but not ?1 itself. The trailing space lets a DELETE be
// appended.
constexpr const char* kDescendants =
    "WITH RECURSIVE below(id) AS (SELECT id FROM keys WHERE parent = ?1"
    " UNION ALL SELECT keys.id FROM keys JOIN below ON keys.parent = below.id) ";

// Indexed by StatementId, so the order here must match that enum. A new value gets the highest seq
// of its key plus one: after seqs 1, 2 and 5 it is 6. Overwriting changes just type and data, so a
// value keeps its place in the enumeration and the spelling it was first stored with.
const std::string kStatementText[] = {
    "BEGIN IMMEDIATE",
    "BEGIN",
    "COMMIT",
    "ROLLBACK",
    "SELECT id FROM keys WHERE parent = ?1 AND fold = ?2",
    "SELECT 1 FROM keys WHERE id = ?1",
    "INSERT INTO keys(parent, name, fold) VALUES(?1, ?2, ?3)",
    "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1",
    "DELETE FROM vals WHERE key = ?1",
    "DELETE FROM keys WHERE id = ?1",
    std::string(kDescendants) + "DELETE FROM vals WHERE key IN below",
    std::string(kDescendants) + "DELETE FROM keys WHERE id IN below",
    // The value, else a row of NULLs while the key exists, else nothing: one statement, so one
    // read lock, also for a value that is missing.
    "SELECT type, data FROM vals WHERE key = ?1 AND fold = ?2"
    " UNION ALL SELECT NULL, NULL FROM keys WHERE id = ?1 LIMIT 1",
    "INSERT INTO vals(key, seq, name, fold, type, data) VALUES(?1,"
    " (SELECT COALESCE(MAX(seq), 0) + 1 FROM vals WHERE key = ?1), ?2, ?3, ?4, ?5)"
    " ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data",
    "DELETE FROM vals WHERE key = ?1 AND fold = ?2",
    "SELECT name FROM keys WHERE parent = ?1 ORDER BY fold LIMIT 1 OFFSET ?2",
    "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY seq LIMIT 1 OFFSET ?2",
    "SELECT COUNT(*), COALESCE(MAX(length(name)), 0) FROM keys WHERE parent = ?1",
    "SELECT COUNT(*), COALESCE(MAX(length(name)), 0), COALESCE(MAX(length(data)), 0)"
    " FROM vals WHERE key = ?1",
    "WITH RECURSIVE up(id, level) AS (SELECT ?1, 0 UNION ALL SELECT keys.parent, up.level + 1"
    " FROM keys JOIN up ON keys.id = up.id WHERE keys.parent IS NOT NULL) SELECT MAX(level) FROM "
    "up",
};

// The one mapping of SQLite results to the codes registry callers see.
DWORD fromSqlite(int rc) {
  // The connection reports extended codes, whose low byte is the primary one: SQLITE_BUSY_SNAPSHOT
  // is 517, and 517 & 0xFF is 5, SQLITE_BUSY.
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return err::kSuccess;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return err::kBusy;
    case SQLITE_NOMEM:
      return err::kOutOfMemory;
    case SQLITE_FULL:
      return err::kDiskFull;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return err::kBadDb;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return err::kAccessDenied;
    case SQLITE_TOOBIG:
      return err::kInvalidParameter;
    // Also reached by results such as SQLITE_IOERR and SQLITE_CONSTRAINT.
    default:
      return err::kRegistryIoFailed;
  }
}

// SQLite binds a null pointer as NULL, even with length 0: empty blobs need a real address.
void bindBlob(sqlite3_stmt* stmt, int index, const void* data, std::size_t size) {
  static const char kEmpty = 0;
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so callers may pass temporaries
  // such as the result of foldName.
  sqlite3_bind_blob64(stmt, index, size == 0 ? &kEmpty : data, size, SQLITE_TRANSIENT);
}

void bindText(sqlite3_stmt* stmt, int index, const std::string& bytes) {
  bindBlob(stmt, index, bytes.data(), bytes.size());
}

std::vector<BYTE> columnBytes(sqlite3_stmt* stmt, int column) {
  const auto* data = static_cast<const BYTE*>(sqlite3_column_blob(stmt, column));
  const int size = sqlite3_column_bytes(stmt, column);
  // SQLite returns a null pointer for an empty blob as well as for NULL; both become an empty
  // vector.
  return data == nullptr ? std::vector<BYTE>{} : std::vector<BYTE>(data, data + size);
}

std::u16string columnName(sqlite3_stmt* stmt, int column) {
  const void* data = sqlite3_column_blob(stmt, column);
  const int size = sqlite3_column_bytes(stmt, column);
  return data == nullptr ? std::u16string{}
                         : fromLittleEndianBytes(data, static_cast<std::size_t>(size));
}

// The limit applies to each component in UTF-16 units, not to the path as a whole.
Status checkPath(const std::vector<std::u16string_view>& parts) {
  for (auto part : parts) {
    if (part.size() > kMaxKeyNameLength) return fail(err::kInvalidParameter);
  }
  return {};
}

bool isRoot(RegistryBackend::KeyId key) {
  return key >= kFirstRootId && key <= kLastRootId;
}

}  // namespace

// Resets and unbinds a cached statement when the scope ends.
class LocalRegistry::Use {
 public:
  explicit Use(sqlite3_stmt* stmt) : m_stmt(stmt) {}
  ~Use() {
    // A SELECT that stopped on a row holds its read lock until it is reset. The return value only
    // repeats the error of the last step, which the caller has already handled.
    sqlite3_reset(m_stmt);
    // Frees the copied blobs, which could otherwise stay in the cached statement until its next
    // use.
    sqlite3_clear_bindings(m_stmt);
  }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;
  sqlite3_stmt* get() const { return m_stmt; }

 private:
  sqlite3_stmt* m_stmt;
};

// An IMMEDIATE transaction, rolled back unless committed.
class LocalRegistry::Transaction {
 public:
  // The constructor cannot return a failed BEGIN, so callers must check status() before doing any
  // work.
  explicit Transaction(LocalRegistry& store, bool write = true)
      : m_store(store), m_status(store.begin(write)) {}
  ~Transaction() {
    // An early return anywhere in a caller undoes its changes here. Callers declare the
    // transaction after the lock guard, so the rollback runs while the mutex is still held.
    if (m_status.ok() && !m_done) {
      auto stmt = m_store.statement(kRollback);
      if (stmt.ok()) {
        Use use(*stmt);
        // After some errors, a full disk for instance, SQLite may have rolled back by itself; this
        // step then fails harmlessly.
        sqlite3_step(*stmt);
      }
    }
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  const Status& status() const { return m_status; }
  Status commit() {
    auto stmt = m_store.statement(kCommit);
    if (!stmt.ok()) return fail(stmt.code());
    Use use(*stmt);
    const int rc = sqlite3_step(*stmt);
    if (rc != SQLITE_DONE) return fail(fromSqlite(rc));  // still open: the destructor rolls back
    // Set only after a successful COMMIT, so a failed one still leads to a rollback.
    m_done = true;
    return {};
  }

 private:
  LocalRegistry& m_store;
  Status m_status;
  bool m_done = false;
};

std::filesystem::path LocalRegistry::defaultFile() {
  return dataDir() / "registry.db";
}

// Hands out one shared store per process and replaces it when the default path has changed since
// the last call, as when VIGILOR_ROOT is set anew. Callers holding the earlier store keep it alive
// and keep using its file.
std::shared_ptr<LocalRegistry> LocalRegistry::current() {
  static std::mutex mutex;
  static std::shared_ptr<LocalRegistry> store;
  std::filesystem::path file = defaultFile();
  std::lock_guard lock(mutex);
  if (!store || store->m_file != file) store = std::make_shared<LocalRegistry>(std::move(file));
  return store;
}

// Opens nothing yet; the first operation does so through ensureOpen.
LocalRegistry::LocalRegistry(std::filesystem::path file) : m_file(std::move(file)) {}

LocalRegistry::~LocalRegistry() {
  std::lock_guard lock(m_mutex);
  // A forked child must leave the connection alone, as it still belongs to the parent.
  if (m_pid == static_cast<int>(currentProcessId())) closeDatabase();
}

void LocalRegistry::closeDatabase() {
  // Statements go first: sqlite3_close_v2 keeps a connection alive internally while any of its
  // statements is unfinalized. Finalizing a null entry does nothing.
  for (auto*& stmt : m_statements) {
    sqlite3_finalize(stmt);
    stmt = nullptr;
  }
  sqlite3_close_v2(m_db);
  m_db = nullptr;
}

// Called with m_mutex held, before any statement is prepared. It opens the store on first use and
// again in a forked child, which it recognises by the changed process id.
Status LocalRegistry::ensureOpen() {
  const int pid = static_cast<int>(currentProcessId());
  if (m_db != nullptr && m_pid == pid) return {};
  if (m_db != nullptr) {
    // Inherited across fork: the parent's connection must not be used or closed here.
    m_db = nullptr;
    // The cached statements belong to the parent's connection, so they are forgotten without being
    // finalized.
    std::fill(std::begin(m_statements), std::end(m_statements), nullptr);
  }
  if (!ensureDirectory(m_file.parent_path())) return fail(err::kPathNotFound);
  // Creates the file before SQLite can, so that it starts out with mode 0600. O_NOFOLLOW makes the
  // open fail when the last path component is a symbolic link.
  const int fd = ::open(m_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(err::fromErrno(errno));
  struct stat info {};
  // Covers a file that already existed with another mode: 0644 differs from 0600 and is corrected.
  if (::fstat(fd, &info) == 0 && (info.st_mode & 07777) != 0600) ::fchmod(fd, 0600);
  ::close(fd);

  sqlite3* db = nullptr;
  const int rc =
      detail::openSharedSqlite(m_file, kSchema, kBusyTimeoutMs, SQLITE_OPEN_EXRESCODE, &db);
  if (rc != SQLITE_OK) return fail(fromSqlite(rc));
  // Recorded only on success; after a failure the next operation tries to open again.
  m_db = db;
  m_pid = pid;
  return {};
}

// Prepares a statement on first use and keeps it for the life of the connection. The cache owns
// the pointer; callers wrap it in Use and must not finalize it.
Expected<sqlite3_stmt*> LocalRegistry::statement(StatementId id) {
  if (m_statements[id] == nullptr) {
    const std::string& text = kStatementText[id];
    // The length includes the closing NUL, which spares SQLite a copy of the text. On failure
    // SQLite stores null in the slot, so a later call prepares again.
    const int rc = sqlite3_prepare_v3(m_db, text.c_str(), static_cast<int>(text.size()) + 1,
                                      SQLITE_PREPARE_PERSISTENT, &m_statements[id], nullptr);
    if (rc != SQLITE_OK) return fail(fromSqlite(rc));
  }
  return m_statements[id];
}

Status LocalRegistry::begin(bool write) {
  // A writer takes the write lock at once. Starting as a reader and upgrading later could fail
  // with SQLITE_BUSY without waiting, if another process had written in between.
  auto stmt = statement(write ? kBegin : kBeginRead);
  if (!stmt.ok()) return fail(stmt.code());
  Use use(*stmt);
  const int rc = sqlite3_step(*stmt);
  return Status::fromCode(rc == SQLITE_DONE ? err::kSuccess : fromSqlite(rc));
}

Expected<bool> LocalRegistry::keyExists(KeyId key) {
  auto stmt = statement(kKeyExists);
  if (!stmt.ok()) return fail(stmt.code());
  Use use(*stmt);
  sqlite3_bind_int64(*stmt, 1, static_cast<sqlite3_int64>(key));
  const int rc = sqlite3_step(*stmt);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(fromSqlite(rc));
}

// Turns a missing row into kKeyDeleted: a caller's id was valid once, so its absence means that
// the key has been deleted.
Status LocalRegistry::requireLiveKey(KeyId key) {
  auto exists = keyExists(key);
  if (!exists.ok()) return fail(exists.code());
  return *exists ? Status{} : fail(err::kKeyDeleted);
}

Expected<RegistryBackend::KeyId> LocalRegistry::findChild(KeyId parent, std::u16string_view name) {
  auto stmt = statement(kFindChild);
  if (!stmt.ok()) return fail(stmt.code());
  Use use(*stmt);
  sqlite3_bind_int64(*stmt, 1, static_cast<sqlite3_int64>(parent));
  // Looking up by folded name makes Software and SOFTWARE the same child.
  bindText(*stmt, 2, foldName(name));
  const int rc = sqlite3_step(*stmt);
  if (rc == SQLITE_ROW) return static_cast<KeyId>(sqlite3_column_int64(*stmt, 0));
  // 0 stands for no such child; it cannot clash with a key, since the ids start at 1.
  if (rc == SQLITE_DONE) return KeyId{0};
  return fail(fromSqlite(rc));
}

// Counts the steps up to a root: a root is 0, its child 1, a grandchild 2. An id without a row
// would also give 0, so check that the key is live first.
Expected<std::size_t> LocalRegistry::depthOf(KeyId key) {
  if (isRoot(key)) return std::size_t{0};
  auto stmt = statement(kKeyDepth);
  if (!stmt.ok()) return fail(stmt.code());
  Use use(*stmt);
  sqlite3_bind_int64(*stmt, 1, static_cast<sqlite3_int64>(key));
  const int rc = sqlite3_step(*stmt);
  if (rc != SQLITE_ROW) return fail(fromSqlite(rc));
  return static_cast<std::size_t>(sqlite3_column_int64(*stmt, 0));
}

// Follows the path one component at a time. Run it inside a transaction, or the tree may change
// between two steps.
Expected<RegistryBackend::KeyId> LocalRegistry::walk(KeyId from, std::u16string_view path) {
  const auto parts = splitKeyPath(path);
  if (auto checked = checkPath(parts); !checked.ok()) return fail(checked.code());
  KeyId current = from;
  for (auto part : parts) {
    auto child = findChild(current, part);
    if (!child.ok()) return child;
    if (*child == 0) {
      // With no step taken yet, a missing child may mean that the starting key itself is gone.
      // That must be reported as kKeyDeleted, not as a missing path.
      if (current == from) {
        if (auto live = requireLiveKey(from); !live.ok()) return fail(live.code());
      }
      return fail(err::kFileNotFound);
    }
    current = *child;
  }
  // An empty path names the starting key, which no lookup has confirmed so far.
  if (parts.empty()) {
    if (auto live = requireLiveKey(from); !live.ok()) return fail(live.code());
  }
  return current;
}

// These numbers are stored as parent ids in existing databases. Changing one, or letting it differ
// from kSchema, would attach the stored keys to another root.
RegistryBackend::KeyId LocalRegistry::rootId(RootKey root) {
  switch (root) {
    case RootKey::LocalMachine:
      return 1;
    case RootKey::Users:
      return 2;
    case RootKey::CurrentUser:
      return 3;
    case RootKey::ClassesRoot:
      return 4;
  }
  return kFirstRootId;
}

Expected<RegistryBackend::KeyId> LocalRegistry::openKey(KeyId parent, std::u16string_view path) {
  std::lock_guard lock(m_mutex);
  if (auto opened = ensureOpen(); !opened.ok()) return fail(opened.code());
  // One snapshot, and the store's read lock once for the whole walk.
  Transaction reading(*this, false);
  if (!reading.status().ok()) return fail(reading.status().code());
  // The result is complete before the destructor ends the transaction with a rollback, which has
  // nothing to undo after mere reads.
  return walk(parent, path);
}

Expected<std::pair<RegistryBackend::KeyId, bool>> LocalRegistry::createKey(
    KeyId parent, std::u16string_view path) {
  const auto parts = splitKeyPath(path);
  if (auto checked = checkPath(parts); !checked.ok()) return fail(checked.code());
  // Refuses a path that is too deep under any parent, before the lock and the database are
  // touched.
  if (parts.size() > kMaxKeyDepth) return fail(err::kInvalidParameter);
  std::lock_guard lock(m_mutex);
  if (auto opened = ensureOpen(); !opened.ok()) return fail(opened.code());
  {
    // Most creates find the whole path: that needs no write lock.
    Transaction reading(*this, false);
    if (!reading.status().ok()) return fail(reading.status().code());
    auto found = walk(parent, path);
    if (found.ok()) return std::make_pair(*found, false);
    // Only a missing component leads on to creation; a deleted parent or a database error ends the
    // call here.
    if (found.code() != err::kFileNotFound) return fail(found.code());
  }
  // The read transaction has ended with its block, since SQLite does not nest BEGIN. Another
  // process may have written in the gap, so the parent and the path are looked up again under the
  // write lock.
  Transaction transaction(*this);
  if (!transaction.status().ok()) return fail(transaction.status().code());
  if (auto live = requireLiveKey(parent); !live.ok()) return fail(live.code());
  KeyId current = parent;
  bool created = false;
  for (auto part : parts) {
    auto child = findChild(current, part);
    if (!child.ok()) return fail(child.code());
    if (*child != 0) {
      current = *child;
      continue;
    }
    if (!created) {
      // The first key to make: the deepest one must stay within the limit.
      auto depth = depthOf(parent);
      if (!depth.ok()) return fail(depth.code());
      // The sum is the depth of the last key, so one check covers the whole path: a parent at
      // depth 3 and 2 components give 5. Existing components count too.
      if (*depth + parts.size() > kMaxKeyDepth) return fail(err::kInvalidParameter);
      created = true;
    }
    auto stmt = statement(kInsertKey);
    if (!stmt.ok()) return fail(stmt.code());
    Use use(*stmt);
    sqlite3_bind_int64(*stmt, 1, static_cast<sqlite3_int64>(current));
    bindText(*stmt, 2, toLittleEndianBytes(part));
    // The name keeps the caller's spelling for enumeration; the fold is what lookups compare.
    bindText(*stmt, 3, foldName(part));
    const int rc = sqlite3_step(*stmt);
    if (rc != SQLITE_DONE) return fail(fromSqlite(rc));
    // The new row becomes the parent of the next component.
    current = static_cast<KeyId>(sqlite3_last_insert_rowid(m_db));
  }
  // Until this succeeds none of the new keys is kept, so a failure halfway leaves no partial path.
  if (auto committed = transaction.commit(); !committed.ok()) return fail(committed.code());
  // The flag can be false here as well, when another process made the whole path after the first
  // lookup.
  return std::make_pair(current, created);
}

// Tells three cases apart with one statement: the value, kFileNotFound when just the value is
// missing, and kKeyDeleted when the key is gone.
Expected<RegValue> LocalRegistry::selectValue(KeyId key, std::u16string_view name) {
  {
    auto stmt = statement(kQueryValue);
    if (!stmt.ok()) return fail(stmt.code());
    Use use(*stmt);
    sqlite3_bind_int64(*stmt, 1, static_cast<sqlite3_int64>(key));
    bindText(*stmt, 2, foldName(name));
    const int rc = sqlite3_step(*stmt);
    // The type column of vals is NOT NULL, so a NULL type can come only from the second SELECT,
    // which shows that the key exists.
    if (rc == SQLITE_ROW && sqlite3_column_type(*stmt, 0) == SQLITE_NULL) {
      return fail(err::kFileNotFound);
    }
    if (rc == SQLITE_ROW) {
      return RegValue{static_cast<DWORD>(sqlite3_column_int64(*stmt, 0)), columnBytes(*stmt, 1)};
    }
    if (rc != SQLITE_DONE) return fail(fromSqlite(rc));
  }
  return fail(err::kKeyDeleted);
}

Expected<RegValue> LocalRegistry::queryValue(KeyId key, std::u16string_view name) {
  std::lock_guard lock(m_mutex);
  if (auto opened = ensureOpen(); !opened.ok()) return fail(opened.code());
  // No explicit transaction: a single statement already reads from one snapshot.
  return selectValue(key, name);
}

// Reads the values from one snapshot, so a change made by another process shows in full or not at
// all.
Expected<std::vector<Expected<RegValue>>> LocalRegistry::queryValues(
    KeyId key, std::span<const std::u16string_view> names) {
  std::lock_guard lock(m_mutex);
  if (auto opened = ensureOpen(); !opened.ok()) return fail(opened.code());
  Transaction transaction(*this, false);
  if (!transaction.status().ok()) return fail(transaction.status().code());
  if (auto live = requireLiveKey(key); !live.ok()) return fail(live.code());
  std::vector<Expected<RegValue>> values;
  values.reserve(names.size());
  for (auto name : names) {
    auto found = selectValue(key, name);
    // A missing value is kept as an error at its own position: for names a and b with b absent,
    // entry 1 holds kFileNotFound. Other errors fail the whole call.
    if (!found.ok() && found.code() != err::kFileNotFound) return fail(found.code());
    values.push_back(std::move(found));
  }
  if (auto committed = transaction.commit(); !committed.ok()) return fail(committed.code());
  return values;
}

// Needs an open write transaction and a key already checked as live; otherwise the row could
// belong to a key that no longer exists.
Status LocalRegistry::upsertValue(KeyId key, std::u16string_view name, DWORD type,
                                  std::span<const BYTE> data) {
  auto stmt = statement(kUpsertValue);
  if (!stmt.ok()) return fail(stmt.code());
  Use use(*stmt);
  sqlite3_bind_int64(*stmt, 1, static_cast<sqlite3_int64>(key));
  bindText(*stmt, 2, toLittleEndianBytes(name));
  bindText(*stmt, 3, foldName(name));
  sqlite3_bind_int64(*stmt, 4, type);
  bindBlob(*stmt, 5, data.data(), data.size());
  const int rc = sqlite3_step(*stmt);
  return Status::fromCode(rc == SQLITE_DONE ? err::kSuccess : fromSqlite(rc));
}

Status LocalRegistry::setValue(KeyId key, std::u16string_view name, DWORD type,
                               std::span<const BYTE> data) {
  if (name.size() > kMaxValueNameLength) return fail(err::kInvalidParameter);
  std::lock_guard lock(m_mutex);
  if (auto opened = ensureOpen(); !opened.ok()) return opened;
  Transaction transaction(*this);
  if (!transaction.status().ok()) return transaction.status();
  // Checked under the write lock, so no other process can delete the key before the value is
  // stored.
  if (auto live = requireLiveKey(key); !live.ok()) return fail(live.code());
  if (auto stored = upsertValue(key, name, type, data); !stored.ok()) return stored;
  return transaction.commit();
}

// Applies the changes in order and as one unit: a later change to the same name wins, and an error
// undoes the earlier ones. Name lengths are checked up front, before anything is locked.
Status LocalRegistry::setValues(KeyId key, std::span<const RegValueChange> changes) {
  for (const auto& change : changes) {
    if (change.name.size() > kMaxValueNameLength) return fail(err::kInvalidParameter);
  }
  std::lock_guard lock(m_mutex);
  if (auto opened = ensureOpen(); !opened.ok()) return opened;
  Transaction transaction(*this);
  if (!transaction.status().ok()) return transaction.status();
  if (auto live = requireLiveKey(key); !live.ok()) return fail(live.code());
  for (const auto& change : changes) {
    if (!change.remove) {
      if (auto stored = upsertValue(key, change.name, change.type, change.data); !stored.ok()) {
        return stored;
      }
      continue;
    }
    auto stmt = statement(kDeleteValue);
    if (!stmt.ok()) return fail(stmt.code());
    Use use(*stmt);
    sqlite3_bind_int64(*stmt, 1, static_cast<sqlite3_int64>(key));
    bindText(*stmt, 2, foldName(change.name));
    const int rc = sqlite3_step(*stmt);
    // Removing a value that does not exist is no error here, unlike in deleteValue.
    if (rc != SQLITE_DONE) return fail(fromSqlite(rc));
  }
  return transaction.commit();
}

Status LocalRegistry::deleteValue(KeyId key, std::u16string_view name) {
  std::lock_guard lock(m_mutex);
  if (auto opened = ensureOpen(); !opened.ok()) return opened;
  Transaction transaction(*this);
  if (!transaction.status().ok()) return transaction.status();
  if (auto live = requireLiveKey(key); !live.ok()) return fail(live.code());
  {
    auto stmt = statement(kDeleteValue);
    if (!stmt.ok()) return fail(stmt.code());
    Use use(*stmt);
    sqlite3_bind_int64(*stmt, 1, static_cast<sqlite3_int64>(key));
    bindText(*stmt, 2, foldName(name));
    const int rc = sqlite3_step(*stmt);
    if (rc != SQLITE_DONE) return fail(fromSqlite(rc));
    // The DELETE succeeds even when it matches no row; the change count shows whether the value
    // was there.
    if (sqlite3_changes(m_db) == 0) return fail(err::kFileNotFound);
  }
  return transaction.commit();
}

Status LocalRegistry::deleteKey(KeyId parent, std::u16string_view path) {
  std::lock_guard lock(m_mutex);
  if (auto opened = ensureOpen(); !opened.ok()) return opened;
  Transaction transaction(*this);
  if (!transaction.status().ok()) return transaction.status();
  auto target = walk(parent, path);
  if (!target.ok()) return fail(target.code());
  // An empty path makes the target the parent itself, so a root can get this far and must be
  // refused.
  if (*target >= kFirstRootId && *target <= kLastRootId) return fail(err::kAccessDenied);
  {
    auto stmt = statement(kHasChildren);
    if (!stmt.ok()) return fail(stmt.code());
    Use use(*stmt);
    sqlite3_bind_int64(*stmt, 1, static_cast<sqlite3_int64>(*target));
    const int rc = sqlite3_step(*stmt);
    // A key with subkeys is not deleted; deleteTree is the call that removes a whole branch.
    if (rc == SQLITE_ROW) return fail(err::kAccessDenied);
    if (rc != SQLITE_DONE) return fail(fromSqlite(rc));
  }
  // Values and key row go in the same transaction, so no values are left behind without their key.
  for (StatementId id : {kDeleteValuesOfKey, kDeleteKeyRow}) {
    auto stmt = statement(id);
    if (!stmt.ok()) return fail(stmt.code());
    Use use(*stmt);
    sqlite3_bind_int64(*stmt, 1, static_cast<sqlite3_int64>(*target));
    const int rc = sqlite3_step(*stmt);
    if (rc != SQLITE_DONE) return fail(fromSqlite(rc));
  }
  return transaction.commit();
}

Status LocalRegistry::deleteTree(KeyId parent, std::u16string_view path) {
  // With an empty path the key is emptied but stays. A root can be the target only in that case,
  // so its row is not deleted.
  const bool keepTarget = splitKeyPath(path).empty();
  std::lock_guard lock(m_mutex);
  if (auto opened = ensureOpen(); !opened.ok()) return opened;
  Transaction transaction(*this);
  if (!transaction.status().ok()) return transaction.status();
  auto target = walk(parent, path);
  if (!target.ok()) return fail(target.code());
  // The walk below a key builds temporary tables whose memory the allocator hands back at once
  // (in this multi-threaded process a TLB flush on every core); a key without subkeys, the usual
  // case, needs none.
  bool hasChildren = false;
  {
    auto stmt = statement(kHasChildren);
    if (!stmt.ok()) return fail(stmt.code());
    Use use(*stmt);
    sqlite3_bind_int64(*stmt, 1, static_cast<sqlite3_int64>(*target));
    const int rc = sqlite3_step(*stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return fail(fromSqlite(rc));
    hasChildren = rc == SQLITE_ROW;
  }
  std::vector<StatementId> steps;
  // Values go before keys: the second statement removes the rows through which the first finds the
  // descendants.
  if (hasChildren) steps = {kDeleteDescendantValues, kDeleteDescendantKeys};
  steps.push_back(kDeleteValuesOfKey);
  if (!keepTarget) steps.push_back(kDeleteKeyRow);
  for (StatementId id : steps) {
    auto stmt = statement(id);
    if (!stmt.ok()) return fail(stmt.code());
    Use use(*stmt);
    sqlite3_bind_int64(*stmt, 1, static_cast<sqlite3_int64>(*target));
    const int rc = sqlite3_step(*stmt);
    if (rc != SQLITE_DONE) return fail(fromSqlite(rc));
  }
  return transaction.commit();
}

// The index counts in folded-name order at the time of the call. Adding or deleting a subkey
// shifts the later ones: with A, B and C, deleting A moves B from index 1 to 0.
Expected<std::u16string> LocalRegistry::subkeyName(KeyId key, DWORD index) {
  std::lock_guard lock(m_mutex);
  if (auto opened = ensureOpen(); !opened.ok()) return fail(opened.code());
  {
    auto stmt = statement(kSubkeyAt);
    if (!stmt.ok()) return fail(stmt.code());
    Use use(*stmt);
    sqlite3_bind_int64(*stmt, 1, static_cast<sqlite3_int64>(key));
    sqlite3_bind_int64(*stmt, 2, index);
    const int rc = sqlite3_step(*stmt);
    if (rc == SQLITE_ROW) return columnName(*stmt, 0);
    if (rc != SQLITE_DONE) return fail(fromSqlite(rc));
  }
  // No row means either an index past the end or a deleted key; a second lookup tells which.
  auto exists = keyExists(key);
  if (!exists.ok()) return fail(exists.code());
  return fail(*exists ? err::kNoMoreItems : err::kKeyDeleted);
}

// Counts in the order in which the values were first stored, by seq; overwriting a value does not
// move it.
Expected<RegValueEntry> LocalRegistry::valueAt(KeyId key, DWORD index) {
  std::lock_guard lock(m_mutex);
  if (auto opened = ensureOpen(); !opened.ok()) return fail(opened.code());
  {
    auto stmt = statement(kValueAt);
    if (!stmt.ok()) return fail(stmt.code());
    Use use(*stmt);
    sqlite3_bind_int64(*stmt, 1, static_cast<sqlite3_int64>(key));
    sqlite3_bind_int64(*stmt, 2, index);
    const int rc = sqlite3_step(*stmt);
    if (rc == SQLITE_ROW) {
      return RegValueEntry{columnName(*stmt, 0), static_cast<DWORD>(sqlite3_column_int64(*stmt, 1)),
                           columnBytes(*stmt, 2)};
    }
    if (rc != SQLITE_DONE) return fail(fromSqlite(rc));
  }
  auto exists = keyExists(key);
  if (!exists.ok()) return fail(exists.code());
  return fail(*exists ? err::kNoMoreItems : err::kKeyDeleted);
}

Expected<RegKeyInfo> LocalRegistry::queryInfo(KeyId key) {
  std::lock_guard lock(m_mutex);
  if (auto opened = ensureOpen(); !opened.ok()) return fail(opened.code());
  // The aggregate queries return a row of zeros even for a key that does not exist, so they cannot
  // reveal a deleted one.
  if (auto live = requireLiveKey(key); !live.ok()) return fail(live.code());
  RegKeyInfo info;
  for (StatementId id : {kSubkeyInfo, kValueInfo}) {
    auto stmt = statement(id);
    if (!stmt.ok()) return fail(stmt.code());
    Use use(*stmt);
    sqlite3_bind_int64(*stmt, 1, static_cast<sqlite3_int64>(key));
    const int rc = sqlite3_step(*stmt);
    if (rc != SQLITE_ROW) return fail(fromSqlite(rc));
    const auto column = [&](int i) { return static_cast<DWORD>(sqlite3_column_int64(*stmt, i)); };
    if (id == kSubkeyInfo) {
      info.subkeys = column(0);
      // Names are stored as two bytes per unit and length() counts bytes: Run takes 6 bytes and is
      // reported as 3.
      info.maxSubkeyNameLength = column(1) / 2;
    } else {
      info.values = column(0);
      info.maxValueNameLength = column(1) / 2;
      // Not halved, because data lengths are reported in bytes.
      info.maxValueDataLength = column(2);
    }
  }
  return info;
}

}  // namespace vg::platform
