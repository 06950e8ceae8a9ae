// A private tmpfs of small clean files and a child process that opens them all: the setting of the
// real-time open-latency figures (the watcher never holds its own process, so the opens are made
// by another). Needs root to mount.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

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

// Opens, reads and closes every file in a child process with `readers` threads, each taking every
// readers-th file; the child's total time in seconds, negative when the child failed or any open
// failed (a refused open is no work done).
inline double openAllInChild(const SmallFiles& files, int readers = 1) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    std::atomic<bool> ok{true};
    auto readShare = [&](int first) {
      char path[512];
      char buffer[4096];
      for (int i = first; i < files.count; i += readers) {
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
    };
    timespec start{}, end{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    std::vector<std::thread> threads;
    for (int t = 0; t < readers; ++t) threads.emplace_back(readShare, t);
    for (auto& thread : threads) thread.join();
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
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return seconds;
}

}  // namespace vg::bench
