// A private tmpfs of small clean files and a child process that opens them all: the setting of the
// real-time open-latency figures (the watcher never holds its own process, so the opens are made
// by another). Needs root to mount.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace vg::bench {

// A tmpfs holding `count` clean files of 1 KiB ("f<i>.txt" in folder), mounted for the process.
struct SmallFiles {
  std::filesystem::path mount;
  std::filesystem::path folder;
  int count = 0;
  std::string error;
  explicit SmallFiles(int files) : count(files) {
    char pattern[] = "/tmp/vigilor-bench-mnt-XXXXXX";
    if (!mkdtemp(pattern)) {
      error = "mkdtemp failed";
      return;
    }
    mount = pattern;
    if (::mount("vigilor-bench", mount.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256m") != 0) {
      error = std::string("mounting a tmpfs was refused: ") + std::strerror(errno);
      return;
    }
    folder = mount / "files";
    std::filesystem::create_directories(folder);
    const std::string content(1024, 'c');
    for (int i = 0; i < count; ++i) {
      std::ofstream(folder / ("f" + std::to_string(i) + ".txt")) << content;
    }
  }
  ~SmallFiles() {
    if (!mount.empty()) {
      ::umount2(mount.c_str(), MNT_DETACH);
      std::filesystem::remove(mount);
    }
  }
  SmallFiles(const SmallFiles&) = delete;
  SmallFiles& operator=(const SmallFiles&) = delete;
};

// Opens, reads and closes every file in a child process; the child's total time in seconds,
// negative when the child failed.
inline double openAllInChild(const SmallFiles& files) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    char path[512];
    char buffer[4096];
    timespec start{}, end{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    bool ok = true;
    for (int i = 0; i < files.count; ++i) {
      snprintf(path, sizeof(path), "%s/f%d.txt", files.folder.c_str(), i);
      const int file = open(path, O_RDONLY);
      if (file < 0) {
        ok = false;
        continue;
      }
      while (read(file, buffer, sizeof(buffer)) > 0) {
      }
      close(file);
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    const double seconds =
        ok ? (end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9 : -1;
    [[maybe_unused]] auto written = write(pipeFds[1], &seconds, sizeof(seconds));
    _exit(0);
  }
  close(pipeFds[1]);
  double seconds = -1;
  if (read(pipeFds[0], &seconds, sizeof(seconds)) != sizeof(seconds)) seconds = -1;
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return seconds;
}

}  // namespace vg::bench
