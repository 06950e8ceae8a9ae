// Reading, repairing and rewriting bqx_server.dat and bqx_entity.dat.
#include "mgmt/router/sl_data_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "mgmt/router/router_logs.h"
#include "mgmt/router/sl_records.h"
#include "mgmt/router/sl_tables.h"
#include "mgmt/sdk/err_trace.h"
#include "mgmt/sdk/khv_errors.h"

namespace vg::mgmt::router {

// Names the three files kept for one table, so that reading and rewriting are written once for
// both tables. A rewrite patches the backup, copies it to the temporary file, renames the backup
// over the data file and then the temporary over the backup. Which of the three exist at the next
// start tells readKind which one to load. Each table's files are handled under that table's own
// mutex.
struct DataFiles::Kind {
  int number;
  const char* word;  // "server" or "entity", for the texts
  const char* data;
  const char* backup;
  const char* temporary;
};

namespace {

constexpr DataFiles::Kind kServer{kServerDataKind, "server", "bqx_server.dat", "bqx_server.bak",
                                  "bqx_server.tmp"};
constexpr DataFiles::Kind kEntity{kEntityDataKind, "entity", "bqx_entity.dat", "bqx_entity.bak",
                                  "bqx_entity.tmp"};
// A third copy, kept for the entity table only. recover reads it when the .dat file fails the
// damage check.
constexpr const char* kRecoverFile = "bqx_entity.recover";
// A copy is written under the target's name with this ending and renamed over the target.
constexpr const char* kNewEnding = ".new";
// Applies only when open creates the file, and the process's umask may take bits away.
constexpr mode_t kFileMode = 0640;

void info(const char* text, const char* file, int line) { BQX_writeInfoLog(text, file, line); }

// An errno of 0 gets a text of its own, since strerror would describe it as a success.
std::string systemText(int error) {
  return error ? std::string(std::strerror(error)) : std::string("Unknown error");
}

// "<text>\n" to standard output and "<text>, [file(line)]" onto the error trace.
int printAndTrace(const std::string& text, const char* file, int line) {
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
  setInherentError(KHV_ERROR, (text + ", " + khvHere(file, line)).c_str());
  return KHV_ERROR;
}

// For callers that print the whole error stack themselves; printAndTrace would put the text on
// standard output as well.
void traceOnly(const std::string& text, const char* file, int line) {
  setInherentError(KHV_ERROR, (text + ", " + khvHere(file, line)).c_str());
}

// Any failure of stat counts as absent, for instance a directory on the path that may not be
// searched.
bool exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// Returns a descriptor the caller must close, or a negative value with the error recorded.
// O_CLOEXEC keeps the descriptor out of programs the process executes.
int openFile(const std::string& path, int flags) {
  const int descriptor = ::open(path.c_str(), flags | O_CLOEXEC, kFileMode);
  if (descriptor < 0) {
    const std::string text =
        "[FATAL] Connot fopen(" + path + "): " + systemText(errno) + ", " + khvHere();
    setInitialError(KHV_ERROR, text.c_str());
  }
  return descriptor;
}

// A file that is not there counts as removed, so callers need not test for it first.
bool removeFile(const std::string& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  const std::string text = "[FATAL] Cannot remove(): " + systemText(errno) + ", " + khvHere();
  setInitialError(KHV_ERROR, text.c_str());
  return false;
}

bool renameFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  const std::string reason = errno ? systemText(errno) : std::string("Known Error when rename()");
  setInitialError(KHV_ERROR, (reason + ", " + khvHere()).c_str());
  return false;
}

// pwrite may take only part of the bytes, so the loop moves pointer, count and offset on by what
// was written. An interrupted call is repeated; a result of 0 is a failure, as repeating it might
// never end. The descriptor's own file position does not move.
bool writeAll(int descriptor, const std::uint8_t* bytes, std::size_t count, off_t offset) {
  while (count > 0) {
    const ssize_t written = ::pwrite(descriptor, bytes, count, offset);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    count -= static_cast<std::size_t>(written);
    offset += written;
  }
  return true;
}

// Reads from the descriptor's current position, so a caller that wants the whole file must be at
// its start. A file of 150000 bytes arrives as at most 65536 at a time until read answers 0. An
// error discards what was read so far, so a partial file is never taken for a whole one.
std::optional<std::vector<std::uint8_t>> readAll(int descriptor) {
  std::vector<std::uint8_t> bytes;
  std::array<std::uint8_t, 65536> block;
  for (;;) {
    const ssize_t got = ::read(descriptor, block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return bytes;
    bytes.insert(bytes.end(), block.begin(), block.begin() + got);
  }
}

// Copies the whole of `from` into `to` (both open), from the start.
bool copyDescriptor(int from, int to) {
  // Without the truncation, a target longer than the source would keep its old tail.
  if (::ftruncate(to, 0) != 0) return false;
  // In the kernel where it can; a file system that cannot takes the read-and-write path.
  loff_t in = 0, out = 0;
  // Each call copies up to 1 MiB and advances in and out; 0 means the end of the source. Because
  // the offsets are passed in, the file positions of both descriptors stay where they were.
  for (;;) {
    const ssize_t copied = ::copy_file_range(from, &in, to, &out, 1 << 20, 0);
    if (copied == 0) return true;
    if (copied > 0) continue;
    if (errno == EINTR) continue;
    // The slow path is taken only while nothing has been copied and the error says the call is not
    // supported here. An error after the first bytes, or of another kind such as a full disk,
    // fails the copy.
    if (in != 0 || (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP))
      return false;
    break;
  }
  // readAll starts at the current position, so the source is set back to its beginning first.
  if (::lseek(from, 0, SEEK_SET) < 0) return false;
  const auto bytes = readAll(from);
  if (!bytes) return false;
  return writeAll(to, bytes->data(), bytes->size(), 0);
}

// A rename lasts through a power loss only once the directory itself has been synced. This is best
// effort: a failure is not reported, and the files themselves are already in place.
void syncDirectory(const std::string& directory) {
  const int descriptor = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return;
  ::fsync(descriptor);
  ::close(descriptor);
}

}  // namespace

// Missing, empty and overlong values all become the current directory. Backslashes turn into
// slashes, so "data\bqx" gives "data/bqx"; a missing final slash is added later by pathOf.
std::string dataDirectoryOf(const std::optional<std::string>& value) {
  if (!value || value->empty() || value->size() >= kMaxDataPath) return "./";
  std::string directory = *value;
  std::replace(directory.begin(), directory.end(), '\\', '/');
  return directory;
}

// Both tables are held by reference and must outlive this object.
DataFiles::DataFiles(std::string directory, ServerTable& servers, EntityTable& entities,
                     bool syncWrites)
    : m_directory(std::move(directory)), m_servers(servers), m_entities(entities),
      m_sync(syncWrites) {}

// "data/bqx" and "bqx_server.dat" give "data/bqx/bqx_server.dat". A result of kMaxDataPath
// characters or more is refused with the error recorded, so each caller has to test for nullopt
// before it touches a file.
std::optional<std::string> DataFiles::pathOf(const char* name) const {
  std::string path = m_directory;
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  if (path.size() >= kMaxDataPath) {
    char text[512];
    std::snprintf(text, sizeof text, "[FATAL] BQX_DATA_PATH + %s exceeds system PATH_MAX(%d), ",
                  name, static_cast<int>(kMaxDataPath));
    setInitialError(KHV_ERROR, (text + khvHere()).c_str());
    return std::nullopt;
  }
  return path;
}

// The target is never written in place: readers find either the old file or the complete new one.
// On failure the .new file is removed and the target stays as it was.
bool DataFiles::copyInto(const std::string& source, const std::string& target) {
  const int from = openFile(source, O_RDONLY);
  if (from < 0) return false;
  const std::string fresh = target + kNewEnding;
  const int to = openFile(fresh, O_WRONLY | O_CREAT | O_TRUNC);
  // The sync comes before the rename, otherwise a crash could leave the target's name on contents
  // that never reached the disk.
  bool copied = to >= 0 && copyDescriptor(from, to) && (!m_sync || ::fsync(to) == 0);
  ::close(from);
  if (to >= 0) ::close(to);
  copied = copied && renameFile(fresh, target);
  if (!copied) {
    ::unlink(fresh.c_str());
    return false;
  }
  if (m_sync) syncDirectory(m_directory);
  return true;
}

// ---- Damage check, recover, back-up ------------------------------------------------------------

bool DataFiles::IsBQXDataFileCorrupt() {
  info("IsBQXDataFileCorrupt begin.", __FILE__, __LINE__);
  bool damaged = false;
  const auto path = pathOf(kEntity.data);
  struct stat status {};
  // A missing or an empty file is not damage: open creates empty files itself when it starts
  // afresh.
  if (!path || ::stat(path->c_str(), &status) != 0) {
    info("bqx_entity.dat does not exist.", __FILE__, __LINE__);
  } else if (status.st_size == 0) {
    info("bqx_entity.dat is empty.", __FILE__, __LINE__);
  } else {
    // The file begins with a two-byte record count. A file too short to hold it is damaged, and so
    // is one whose count is not zero but which has no room for the header and one slot. The
    // records' contents are not examined here. The test for zero ORs the two bytes, so their order
    // does not matter.
    std::uint8_t count[2] = {};
    const int descriptor = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0 || ::pread(descriptor, count, 2, 0) != 2) {
      info("bqx_entity.dat is corrupted. can not get entity number.", __FILE__, __LINE__);
      damaged = true;
    } else if ((count[0] | count[1]) != 0 &&
               static_cast<std::uint64_t>(status.st_size) < kDataHeaderSize + kDataSlotSize) {
      info("bqx_entity.dat is corrupted. data following the entity number was disappeared.",
           __FILE__, __LINE__);
      damaged = true;
    }
    if (descriptor >= 0) ::close(descriptor);
  }
  info("IsBQXDataFileCorrupt end.", __FILE__, __LINE__);
  return damaged;
}

void DataFiles::copyToBoth(const char* source, const char* first, const char* second,
                           const char* verb) {
  const auto from = pathOf(source);
  // A null first means there is a single target. The empty string stands in for its path so that
  // the test for a failed pathOf below does not trip, and first itself decides whether to copy.
  const auto one = first ? pathOf(first) : std::optional<std::string>(std::string());
  const auto two = pathOf(second);
  char text[128];
  // A missing source leaves both targets untouched. When the .dat file is absent, an existing .bak
  // therefore survives backup and readKind can still load it.
  if (!from || !exists(*from)) {
    std::snprintf(text, sizeof text, "can not open %s, failed to %s.", source, verb);
    info(text, __FILE__, __LINE__);
    return;
  }
  if (!one || !two || (first && !copyInto(*from, *one)) || !copyInto(*from, *two)) {
    // The outcome goes to the info log only. The errors recorded by the failed copy are dropped
    // here so that they do not show up in a later, unrelated print of the stack.
    clearErrStack();
    std::snprintf(text, sizeof text, "can not create file pointer, failed to %s.", verb);
    info(text, __FILE__, __LINE__);
    return;
  }
  std::snprintf(text, sizeof text, "%s successfully.", verb);
  info(text, __FILE__, __LINE__);
}

// Both the .dat and the .bak file are replaced, so readKind gets the recovered contents whichever
// of the two it picks.
void DataFiles::recover() { copyToBoth(kRecoverFile, kEntity.data, kEntity.backup, "recover"); }

void DataFiles::backup() { copyToBoth(kEntity.data, kEntity.backup, kRecoverFile, "backup"); }

// ---- Start ------------------------------------------------------------------------------------

int DataFiles::open() {
  // Copies cut short by a crash are never read; drop them.
  for (const char* name : {kServer.data, kServer.backup, kEntity.data, kEntity.backup, kRecoverFile}) {
    // copyInto makes such a file for any of these five targets and renames it when complete, so
    // one found at start is unfinished.
    if (const auto path = pathOf(name)) ::unlink((*path + kNewEnding).c_str());
  }
  clearErrStack();

  // This runs before the tables are read, so that readKind already works on the repaired files.
  if (IsBQXDataFileCorrupt()) {
    info("bqx_entity.dat file corrupt, recover it.", __FILE__, __LINE__);
    recover();
  } else {
    info("bqx_entity.dat file is ok, backup it to bqx_entity.recover.", __FILE__, __LINE__);
    backup();
  }

  const auto have = [&](const char* name) {
    const auto path = pathOf(name);
    return path && exists(*path);
  };
  // Loading needs at least one of .dat and .bak for each table. If either table has neither, the
  // code below makes all four files anew and empty, and the tables are not read.
  if ((have(kServer.data) || have(kServer.backup)) && (have(kEntity.data) || have(kEntity.backup))) {
    if (BQX_SL_init() != KHV_OK)
      return printAndTrace("BQX_SL_init: Can not read data file", __FILE__, __LINE__);
    return KHV_OK;
  }

  // A leftover .tmp would mislead a later start: readKind takes its presence beside both files as
  // the sign of an interrupted rewrite and would prefer .bak.
  for (const char* name : {kServer.temporary, kEntity.temporary}) {
    if (const auto path = pathOf(name); path) removeFile(*path);
  }
  struct Empty {
    const char* name;
    const char* failure;
  };
  for (const Empty& file : {Empty{kServer.data, "BQX_SL_init: Can not open server file"},
                            Empty{kServer.backup, "BQX_SL_init: Can not open backup server file"},
                            Empty{kEntity.data, "BQX_SL_init: Can not open entity file"},
                            Empty{kEntity.backup, "BQX_SL_init: Can not open backup entity file"}}) {
    const auto path = pathOf(file.name);
    const int descriptor = path ? openFile(*path, O_WRONLY | O_CREAT | O_TRUNC) : -1;
    if (descriptor < 0) return printAndTrace(file.failure, __FILE__, __LINE__);
    ::close(descriptor);
  }
  if (m_sync) syncDirectory(m_directory);
  return KHV_OK;
}

int DataFiles::readKind(const Kind& kind) {
  const auto data = pathOf(kind.data);
  const auto backup = pathOf(kind.backup);
  const auto temporary = pathOf(kind.temporary);
  if (!data || !backup || !temporary) return KHV_ERROR;
  const bool haveData = exists(*data);
  const bool haveBackup = exists(*backup);
  const bool haveTemporary = exists(*temporary);
  if (!haveData && !haveBackup) return KHV_OK;

  // An interrupted rewrite leaves .tmp beside both: .bak was complete before .tmp was made.
  const bool fromBackup = haveBackup && (!haveData || haveTemporary);
  // With both files and no .tmp, .dat is read, because a crash while .bak was being patched leaves
  // .dat whole. After the first of the two renames only .dat and .tmp exist, and .dat already has
  // the new contents.
  const std::string& source = fromBackup ? *backup : *data;
  const std::string word = kind.word;
  const int descriptor = openFile(source, O_RDONLY);
  if (descriptor < 0)
    return printAndTrace("BQX_SL_init: Can not read " + word + (fromBackup ? " backup" : " data") +
                             " file",
                         __FILE__, __LINE__);
  const auto bytes = readAll(descriptor);
  ::close(descriptor);
  int result = bytes ? KHV_OK : KHV_ERROR;
  if (bytes) {
    if (kind.number == kServerDataKind) {
      // The table is filled under its file mutex, so a BQX_recordData call for the same kind waits
      // until reading is done.
      std::lock_guard guard(m_serverMutex);
      result = readServerData(*bytes, m_servers);
    } else {
      std::lock_guard guard(m_entityMutex);
      result = readEntityData(*bytes, m_entities);
    }
  }
  if (result != KHV_OK)
    return printAndTrace("BQX_SL_init: Can not read " + word + (fromBackup ? " backup" : " data") +
                             " file",
                         __FILE__, __LINE__);

  // Once the source has been read successfully, the other file is made equal to it, so the next
  // rewrite starts from a matching pair.
  if (fromBackup) {
    if (!copyInto(*backup, *data))
      return printAndTrace("BQX_SL_init: Can not open " + word + " data file", __FILE__, __LINE__);
    // Removed only after .dat has been replaced. If it went first and the process ended in
    // between, the next start would see no .tmp and load the older .dat.
    if (haveTemporary) removeFile(*temporary);
  } else {
    if (haveTemporary) removeFile(*temporary);
    if (!copyInto(*data, *backup))
      return printAndTrace("BQX_SL_init: Can not open " + word + " backup file", __FILE__,
                           __LINE__);
  }
  return KHV_OK;
}

// The server table comes first; if it cannot be read, the entity table is not tried.
int DataFiles::BQX_SL_init() {
  if (readKind(kServer) != KHV_OK) return KHV_ERROR;
  return readKind(kEntity);
}

// ---- Rewrite of one slot -----------------------------------------------------------------------

void DataFiles::close() {
  // A rewrite holds its mutex from start to end, so taking both waits for those under way.
  // scoped_lock acquires the pair without risk of deadlock. m_closed is written under both
  // mutexes, which is why reading it under either one is enough.
  std::scoped_lock guard(m_serverMutex, m_entityMutex);
  m_closed = true;
}

void DataFiles::BQX_recordData(int kind, int index) {
  if (index < 0 || (kind != kServerDataKind && kind != kEntityDataKind)) return;
  const Kind& names = kind == kServerDataKind ? kServer : kEntity;
  // Held to the end of the function: two rewrites of the same kind would otherwise use the same
  // .bak and .tmp at once. A server and an entity rewrite do not block each other.
  std::unique_lock guard(kind == kServerDataKind ? m_serverMutex : m_entityMutex);
  if (m_closed) {
    char text[128];
    std::snprintf(text, sizeof text, "BQX_recordData: data files closed, %s record %d not written",
                  names.word, index);
    BQX_writeWarningLog(text, __FILE__, __LINE__);
    return;
  }

  // The record is encoded into a private buffer while the table or entry is locked, and that lock
  // is released before any disk work, so slow writes do not hold up users of the tables.
  std::optional<std::vector<std::uint8_t>> record;
  std::uint16_t count = 0;
  if (kind == kServerDataKind) {
    if (m_servers.lock() != KHV_OK) {
      printErrStack();
      clearErrStack();
      return;
    }
    count = m_servers.count();
    if (static_cast<std::size_t>(index) < count) record = encodeServerRecord(m_servers.at(index));
    m_servers.unlock();
  } else {
    count = m_entities.count();
    if (static_cast<std::size_t>(index) < count) {
      BQX_EntityEntry& entry = m_entities.at(index);
      std::lock_guard entryGuard(entry.lock);
      record = encodeEntityRecord(entry);
    }
  }
  // An index beyond the count writes nothing and reports nothing. It is told apart here from an
  // empty record, which past this point means that encoding failed.
  if (static_cast<std::size_t>(index) >= count) return;
  if (!record) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "BQX_recordData: %s record %d does not fit its %d bytes, not written, ",
                  names.word, index, static_cast<int>(kDataSlotSize));
    setInitialError(KHV_ERROR, (text + khvHere()).c_str());
    printErrStack();
    clearErrStack();
    return;
  }

  // Prints and clears the whole stack, including what openFile or pathOf recorded before, since
  // this method returns no result to its caller.
  const auto fail = [&](const char* what) {
    const std::string text = std::string("BQX_recordData: Can not open ") + what + " " +
                             names.word + " file";
    traceOnly(text, __FILE__, __LINE__);
    printErrStack();
    clearErrStack();
  };
  const auto data = pathOf(names.data);
  const auto backupPath = pathOf(names.backup);
  const auto temporary = pathOf(names.temporary);
  if (!data || !backupPath || !temporary) return fail("backup");

  // Opened without O_TRUNC, because the other slots must stay: only the header and one slot are
  // patched. Reading is needed too, as the file is copied to .tmp afterwards. While this goes on
  // .dat is untouched and there is no .tmp, so a crash here makes the next start read .dat.
  const int bak = openFile(*backupPath, O_RDWR | O_CREAT);
  if (bak < 0) return fail("backup");
  std::array<std::uint8_t, kDataHeaderSize> header{};
  // The count is stored low byte first: 300, or 0x012C, becomes 0x2C and 0x01.
  header[0] = static_cast<std::uint8_t>(count);
  header[1] = static_cast<std::uint8_t>(count >> 8);
  // The slot starts as zeros and is written at full size, so a shorter record leaves nothing
  // behind of a longer one that was there before.
  std::array<std::uint8_t, kDataSlotSize> slot{};
  std::copy(record->begin(), record->end(), slot.begin());
  bool written = writeAll(bak, header.data(), header.size(), 0) &&
                 writeAll(bak, slot.data(), slot.size(), dataSlotOffset(index)) &&
                 (!m_sync || ::fsync(bak) == 0);
  if (!written) {
    ::close(bak);
    setInitialError(KHV_ERROR, ("[FATAL] " + systemText(errno) + ", " + khvHere()).c_str());
    return fail("backup");
  }
  // Must not be created before .bak is complete and synced: once it exists, readKind trusts .bak
  // over .dat.
  const int tmp = openFile(*temporary, O_WRONLY | O_CREAT | O_TRUNC);
  if (tmp < 0) {
    ::close(bak);
    return fail("tmp");
  }
  // This copy becomes the new .bak after the renames, so both files end up with the same contents.
  written = copyDescriptor(bak, tmp) && (!m_sync || ::fsync(tmp) == 0);
  ::close(bak);
  ::close(tmp);
  if (!written) {
    setInitialError(KHV_ERROR, ("[FATAL] " + systemText(errno) + ", " + khvHere()).c_str());
    return fail("tmp");
  }
  // From here every state a crash leaves is one the start's reading repairs. The rename
  // replaces .dat in one step, so there is never a moment without it.
  if (!renameFile(*backupPath, *data) || !renameFile(*temporary, *backupPath)) {
    // If the first rename fails, the second is not tried. All three files then remain, which is
    // the state in which the next start loads the finished .bak.
    printErrStack();
    clearErrStack();
    return;
  }
  if (m_sync) syncDirectory(m_directory);

  // Only the entity table has a recover copy. It is refreshed only after the new .dat has passed
  // the check, so a damaged file does not overwrite the copy needed to repair it. The entity mutex
  // is still held during this.
  if (kind == kEntityDataKind) {
    if (IsBQXDataFileCorrupt()) {
      info("bqx_entity.dat file corrupt, recover it.", __FILE__, __LINE__);
      recover();
    } else {
      info("bqx_entity.dat file is ok, backup it to bqx_entity.recover.", __FILE__, __LINE__);
      // .bak was renamed from a copy of this very file a moment ago; only the recover copy
      // is missing.
      copyToBoth(kEntity.data, nullptr, kRecoverFile, "backup");
    }
  }
}

}  // namespace vg::mgmt::router
