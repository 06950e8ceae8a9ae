// The SQLite peer of the log store's append benchmarks: log rows of the log table's record size
// inserted one transaction each into a WAL database with synchronous=NORMAL, as several processes
// of a host would.
//   sqlite_append_peer <rows> <database> <keys file>
// Writes one key line per committed row, like logstore_peer. Exit code 0 when every row was
// committed.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/sqlite_log_rows.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: sqlite_append_peer <rows> <database> <keys file>\n");
    return 1;
  }
  const long rows = std::strtol(argv[1], nullptr, 10);
  const int keys = ::open(argv[3], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (keys < 0) return 2;
  vg::bench::SqliteLogRows log;
  if (!log.open(argv[2])) return 3;
  for (long i = 0; i < rows; ++i) {
    const auto key = log.insert();
    if (!key) return 4;
    const std::string line = *key + "\n";
    if (::write(keys, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 5;
  }
  ::close(keys);
  return 0;
}
