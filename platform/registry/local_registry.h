// The local registry store: one SQLite database under the host root, shared by its processes.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

#include "platform/registry/registry.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vg::platform {

// Keys and values in one database file (mode 0600: it holds secrets) in WAL mode. Every
// write is one IMMEDIATE transaction, so writers of several processes queue on the busy
// timeout instead of failing. One connection per store object, guarded by a mutex; a process
// that forked opens its own connection on first use.
class LocalRegistry final : public RegistryBackend {
 public:
  // The store of the current host root (dataDir()/"registry.db"), shared within the process.
  static std::shared_ptr<LocalRegistry> current();
  static std::filesystem::path defaultFile();

  explicit LocalRegistry(std::filesystem::path file);
  ~LocalRegistry() override;
  LocalRegistry(const LocalRegistry&) = delete;
  LocalRegistry& operator=(const LocalRegistry&) = delete;

  KeyId rootId(RootKey root) override;
  Expected<KeyId> openKey(KeyId parent, std::u16string_view path) override;
  Expected<std::pair<KeyId, bool>> createKey(KeyId parent, std::u16string_view path) override;
  Expected<RegValue> queryValue(KeyId key, std::u16string_view name) override;
  Status setValue(KeyId key, std::u16string_view name, DWORD type,
                  std::span<const BYTE> data) override;
  Status deleteValue(KeyId key, std::u16string_view name) override;
  Status setValues(KeyId key, std::span<const RegValueChange> changes) override;
  Expected<std::vector<Expected<RegValue>>> queryValues(
      KeyId key, std::span<const std::u16string_view> names) override;
  Status deleteKey(KeyId parent, std::u16string_view path) override;
  Status deleteTree(KeyId parent, std::u16string_view path) override;
  Expected<std::u16string> subkeyName(KeyId key, DWORD index) override;
  Expected<RegValueEntry> valueAt(KeyId key, DWORD index) override;
  Expected<RegKeyInfo> queryInfo(KeyId key) override;

 private:
  enum StatementId {
    kBegin,
    kBeginRead,
    kCommit,
    kRollback,
    kFindChild,
    kKeyExists,
    kInsertKey,
    kHasChildren,
    kDeleteValuesOfKey,
    kDeleteKeyRow,
    kDeleteDescendantValues,
    kDeleteDescendantKeys,
    kQueryValue,
    kUpsertValue,
    kDeleteValue,
    kSubkeyAt,
    kValueAt,
    kSubkeyInfo,
    kValueInfo,
    kKeyDepth,
    kStatementCount
  };
  class Transaction;
  class Use;

  // Opens the database on first use (and again in a forked child). Caller holds m_mutex.
  Status ensureOpen();
  void closeDatabase();
  Expected<sqlite3_stmt*> statement(StatementId id);
  // Begins an IMMEDIATE (writing) or a deferred (reading) transaction.
  Status begin(bool write = true);
  // One value row in one statement: its type and data; 2 when the key has no such value, 1018
  // when the key is gone.
  Expected<RegValue> selectValue(KeyId key, std::u16string_view name);
  Status upsertValue(KeyId key, std::u16string_view name, DWORD type, std::span<const BYTE> data);
  Expected<bool> keyExists(KeyId key);
  // Success while the key exists; kKeyDeleted once it is gone (a handle outlived it).
  Status requireLiveKey(KeyId key);
  // Walks the path from `from`; 2 when a component is missing (1018 when `from` is gone).
  Expected<KeyId> walk(KeyId from, std::u16string_view path);
  Expected<KeyId> findChild(KeyId parent, std::u16string_view name);
  // Levels between the key and its root (0 for a root).
  Expected<std::size_t> depthOf(KeyId key);

  std::mutex m_mutex;
  std::filesystem::path m_file;
  sqlite3* m_db = nullptr;
  int m_pid = 0;
  sqlite3_stmt* m_statements[kStatementCount] = {};
};

}  // namespace vg::platform
