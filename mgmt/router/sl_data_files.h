// The router's registration data files in the data directory: reading them at start (with the
// repair of an interrupted rewrite and of a damaged entity file) and the safe rewrite of one
// record slot after every change.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace vg::mgmt::router {

class ServerTable;
class EntityTable;

inline constexpr int kServerDataKind = 1;
inline constexpr int kEntityDataKind = 2;
inline constexpr std::size_t kMaxDataPath = 260;  // a path has fewer characters

// The data directory of a BQX_DAT_PATH value: the value with '\' written as '/', or "./" when it
// is missing, empty or longer than 259 characters.
std::string dataDirectoryOf(const std::optional<std::string>& value);

class DataFiles {
 public:
  // `syncWrites` = false leaves out every fsync (benchmarks compare the two).
  DataFiles(std::string directory, ServerTable& servers, EntityTable& entities,
            bool syncWrites = true);

  const std::string& directory() const { return m_directory; }
  // A file of the data directory; nullopt (recorded, -1) when the path would be too long.
  std::optional<std::string> pathOf(const char* name) const;

  // The start: the damage check of bqx_entity.dat (recovering or backing it up), then either
  // reading both kinds (BQX_SL_init) or, when one kind has no file, four empty files.
  // 0, or -1 with the failure printed and recorded.
  int open();
  // Reads both kinds into the tables and repairs .dat/.bak/.tmp. 0 or -1.
  int BQX_SL_init();
  // Rewrites slot `index` of the server file (kind 1) or the entity file (kind 2) from the
  // tables. A negative index or another kind does nothing; a failure is printed from the error
  // trace, the table keeps its change. A record that does not fit its slot is refused and the
  // slot keeps its old bytes. Thread-safe (one rewrite of a kind at a time).
  void BQX_recordData(int kind, int index);
  // Waits for the rewrites under way and refuses later ones (a warning-log line each): the
  // router is stopping and its files are final.
  void close();

  // The damage check of bqx_entity.dat (only the first slot is looked at).
  bool IsBQXDataFileCorrupt();
  // bqx_entity.recover copied over bqx_entity.dat and .bak / bqx_entity.dat copied to .bak and
  // bqx_entity.recover. Each target is written beside itself and renamed in.
  void recover();
  void backup();

  std::mutex& serverMutex() { return m_serverMutex; }
  std::mutex& entityMutex() { return m_entityMutex; }

  struct Kind;  // the file names and texts of one kind

 private:
  int readKind(const Kind& kind);
  void rewrite(const Kind& kind, int index);
  bool copyInto(const std::string& source, const std::string& target);
  // Copies a data-directory file into two others (`first` may be nullptr); `verb` ("recover",
  // "backup") for the lines.
  void copyToBoth(const char* source, const char* first, const char* second, const char* verb);

  std::string m_directory;
  ServerTable& m_servers;
  EntityTable& m_entities;
  bool m_sync;
  std::mutex m_serverMutex;
  std::mutex m_entityMutex;
  bool m_closed = false;  // under both mutexes to set, either to read
};

}  // namespace vg::mgmt::router
