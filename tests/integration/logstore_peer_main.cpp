// A program that uses the log library the way the system's processes do, for cross-process tests:
//   logstore_peer append <count> <keys file>   appends (0: until killed), one key line per append
//   logstore_peer hold <ready file>            opens a search and holds it until killed
//   logstore_peer infections <count>            logs infections of the test file (copies, as the
//                                              scan engine logs them), /srv/share/eicar-<n>.com
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "logstore/log_store.h"

namespace {

int appendRows(long count, const char* keysFile) {
  const int keys = ::open(keysFile, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (keys < 0) return 2;
  for (long i = 0; count == 0 || i < count; ++i) {
    LogStoreRecord record;
    std::memset(&record, 0, sizeof(record));
    record.LE = 200;
    record.CA = 3;
    record.EV = static_cast<std::uint16_t>(i % 1000);
    record.IO = 4;
    const std::u16string path =
        u"/srv/share/file-" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26));
    path.copy(record.FP, path.size());
    if (DB_AppendRecord(&record) != 0) return 3;
    // The key is written only once the append returned: every listed key is committed.
    const std::string line = std::string(record.TI) + "\n";
    if (::write(keys, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 4;
  }
  ::close(keys);
  return 0;
}

int holdSearch(const char* readyFile) {
  LogStoreRecord record{};
  LogSearchHandle search = DB_FindFirstRecord(&record, 0, 0x7FFFFFFF, 0xFFFF, 0xFFFF, 0xFFFF);
  if (search == nullptr) return 3;
  const int ready = ::open(readyFile, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (ready < 0 || ::write(ready, "ready\n", 6) != 6) return 4;
  ::close(ready);
  for (;;) ::pause();
}

int logInfections(long count) {
  for (long i = 0; i < count; ++i) {
    LogStoreRecord record;
    std::memset(&record, 0, sizeof(record));
    record.LE = 300;
    record.CA = 16;
    record.EV = 101;
    const std::u16string virus = u"Eicar-Test-File";
    virus.copy(record.VN, virus.size());
    const std::u16string user = u"root";
    user.copy(record.FU, user.size());
    const std::string path = "/srv/share/eicar-" + std::to_string(i) + ".com";
    for (std::size_t c = 0; c < path.size(); ++c) record.FP[c] = static_cast<char16_t>(path[c]);
    record.DA = 1;
    if (DB_AppendRecord(&record) != 0) return 3;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "append") == 0)
    return appendRows(std::strtol(argv[2], nullptr, 10), argv[3]);
  if (argc == 3 && std::strcmp(argv[1], "hold") == 0) return holdSearch(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "infections") == 0)
    return logInfections(std::strtol(argv[2], nullptr, 10));
  return 1;
}
