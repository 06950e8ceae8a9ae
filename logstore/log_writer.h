// The process's own read-write handle on the log table: opening, creating and repairing the
// table, the rotation checks and the backup copies.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "logstore/log_fields.h"
#include "logstore/rotation.h"
#include "platform/core/expected.h"
#include "platform/registry/registry.h"

namespace vg::platform::xbase {
class Table;
}

namespace vg::logstore {

class ReaderGate;

// The trace component of the log database library.
inline constexpr DWORD kTraceLogStore = 0x10;

class LogWriter {
 public:
  // `folder` is the log folder; the table is <folder>/VglrLog.dbf with VglrLog.cdx beside it.
  explicit LogWriter(std::filesystem::path folder);
  ~LogWriter();
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  const std::filesystem::path& folder() const { return m_folder; }
  const std::filesystem::path& tableFile() const { return m_tableFile; }
  std::filesystem::path indexFile() const;

  // Opens the table under the writer lock, creating a missing table or index; a table that
  // cannot be opened is moved aside to "VglrLog.bak" and a new one created. 0 when a table is
  // open (after a repair too), else the table's error (-210 for a table lacking the log's fields).
  DWORD open(ReaderGate& gate);
  bool isOpen() const { return m_table != nullptr; }
  platform::xbase::Table& table() { return *m_table; }
  const FieldHandles& fields() const { return m_fields; }

  // Rotation checks on the log's settings key (every failure counts as not due).
  bool dueByAge(const platform::RegistryKey& settings);
  // byName: the table file by its name (before it is opened); else the open table's size.
  // Without the settings key the default limit holds.
  bool dueBySize(const platform::RegistryKey* settings, bool byName);

  // Copies the table file to its dated backup name in the log folder, failing when that exists.
  // With the table closed the index file is deleted first (it is rebuilt on open).
  Expected<std::filesystem::path> backup(BackupKind kind);
  // Deletes the table file under the writer lock (the table must be closed).
  Status deleteTableFile(ReaderGate& gate);

 private:
  DWORD openOnce();
  void close();

  std::filesystem::path m_folder;
  std::filesystem::path m_tableFile;
  std::unique_ptr<platform::xbase::Table> m_table;
  FieldHandles m_fields{};
};

}  // namespace vg::logstore
