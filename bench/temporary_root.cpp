// Gives a benchmark started by hand (no VIGILOR_ROOT) a host root of its own under the temporary
// folder, and removes it when the program exits. Linked into every benchmark program.
//
// The shared libraries' constructors already read settings below the root (the settings store
// among others), so the root must be in the environment before any of them runs: from the
// program's pre-initialisation array, which runs first, the program starts itself again with
// VIGILOR_ROOT set (changing the environment in place would not last: the C library sets it up
// again after that array). Only C library calls there.
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

constexpr char kOwnRoot[] = "VG_BENCH_OWN_ROOT";

char g_root[4096];
pid_t g_owner = 0;

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
  (void)::remove(path);
  return 0;
}

// A forked child that exits does not remove its parent's root.
void removeRoot() {
  if (::getpid() == g_owner) (void)::nftw(g_root, removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// getenv does not work yet from the pre-initialisation array.
const char* valueIn(char** envp, const char* name) {
  const size_t length = ::strlen(name);
  for (char** entry = envp; *entry != nullptr; ++entry)
    if (::strncmp(*entry, name, length) == 0 && (*entry)[length] == '=') return *entry + length + 1;
  return nullptr;
}

void startInOwnRoot(int, char** argv, char** envp) {
  const char* set = valueIn(envp, "VIGILOR_ROOT");
  if ((set != nullptr && *set != '\0') || valueIn(envp, kOwnRoot) != nullptr) return;
  const char* temporary = valueIn(envp, "TMPDIR");
  if (temporary == nullptr || *temporary == '\0') temporary = "/tmp";
  char root[sizeof(g_root)];
  if (::snprintf(root, sizeof(root), "%s/vigilor-bench-XXXXXX", temporary) >=
          static_cast<int>(sizeof(root)) ||
      ::mkdtemp(root) == nullptr) {
    return;
  }
  static char rootEntry[sizeof(root) + 32];
  static char ownEntry[sizeof(root) + 32];
  (void)::snprintf(rootEntry, sizeof(rootEntry), "VIGILOR_ROOT=%s", root);
  (void)::snprintf(ownEntry, sizeof(ownEntry), "%s=%s", kOwnRoot, root);
  size_t count = 0;
  while (envp[count] != nullptr) ++count;
  char** environment = static_cast<char**>(::calloc(count + 3, sizeof(char*)));
  if (environment != nullptr) {
    for (size_t i = 0; i < count; ++i) environment[i] = envp[i];
    environment[count] = rootEntry;
    environment[count + 1] = ownEntry;
    ::execve("/proc/self/exe", argv, environment);
  }
  // Not started again: it runs on the default root, as before.
  ::free(environment);
  (void)::rmdir(root);
}

[[gnu::section(".preinit_array"), gnu::used]] void (*const g_startInOwnRoot)(int, char**,
                                                                            char**) = startInOwnRoot;

// In the program started again: the root is its own, to remove at exit.
[[gnu::constructor(101)]] void takeOwnRoot() {
  const char* own = ::getenv(kOwnRoot);
  const char* root = ::getenv("VIGILOR_ROOT");
  if (own == nullptr || root == nullptr || ::strcmp(own, root) != 0 ||
      ::strlen(root) >= sizeof(g_root)) {
    return;
  }
  ::strcpy(g_root, root);
  g_owner = ::getpid();
  ::unsetenv(kOwnRoot);
  (void)::atexit(removeRoot);
}

}  // namespace
