// Local accounts for tests that log on through PAM.
#include "testing/logon_accounts.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "testing/run_program.h"

namespace vg::testing {
namespace {

namespace fs = std::filesystem;

// Runs a program with an argument vector, optionally feeding its standard input; its exit code.
// What it writes shows in this test's output.
int run(const std::vector<std::string>& arguments, const std::string& input = {}) {
  // The first element is the program and the rest are its arguments, so the vector must not be
  // empty.
  const auto result =
      runProgram(arguments[0], {arguments.begin() + 1, arguments.end()}, {.input = input});
  std::cout << result.out;
  std::cerr << result.err;
  return result.exitCode;
}

// Both calls hold one Locked for their whole length: its constructor reads the state file under
// the lock, the call changes the sets, and its destructor writes them back. One process therefore
// cannot install while another cleans up.
class Setup {
 public:
  static void join() {
    Locked state;
    // No users also covers earlier processes that died without leave(). Their installed and saved
    // entries are still in the state, so the last leave() cleans up after them too.
    if (state.users.empty()) install(state);
    state.users.insert(::getpid());
  }
  static void leave() {
    Locked state;
    // The set holds a process once however often it joined, so one leave() ends its use.
    state.users.erase(::getpid());
    if (!state.users.empty()) return;
    std::error_code ignored;
    for (const auto& item : state.installed) {
      // The group shares the list with the PAM files and is told apart by its name alone.
      if (item == kDenyInteractiveGroup) {
        run({"/usr/sbin/groupdel", item});
      } else {
        fs::remove(fs::path("/etc/pam.d") / item, ignored);
      }
    }
    // A saved name is also listed as installed, so the originals must return after the removal
    // above; in the other order they would be deleted.
    for (const auto& item : state.saved) fs::rename(savedCopy(item), pamFile(item), ignored);
    state.installed.clear();
    state.saved.clear();
    state.remove = true;
  }

 private:
  struct Locked;
  static fs::path stateFile() { return fs::temp_directory_path() / "vigilor-logon-tests.state"; }

  static fs::path pamFile(const std::string& name) { return fs::path("/etc/pam.d") / name; }
  static fs::path savedCopy(const std::string& name) {
    return pamFile(name).string() + ".vigilor-tests-saved";
  }

  // Another version of a file (an installed product's, say) is kept aside and put back at the end.
  static void install(Locked& state) {
    for (const char* type : {"interactive", "batch", "service"}) {
      const std::string name = std::string("vigilor-") + type;
      const fs::path source = fs::path(VG_SOURCE_DIR) / "platform/identity/pam" / name;
      const fs::path target = pamFile(name);
      // An identical file that was there before the tests is not listed, so the last leave() does
      // not remove it.
      if (fs::exists(target) && readAll(target) == readAll(source)) continue;
      // Only a file unknown to the state is set aside. Otherwise a file left by a run that died
      // could be taken for the original and replace the real saved copy.
      if (fs::exists(target) && !state.saved.count(name) && !state.installed.count(name)) {
        fs::rename(target, savedCopy(name));
        state.saved.insert(name);
      }
      // Renamed into place: PAM never reads a half-written file.
      const fs::path temporary = target.string() + ".vg-" + std::to_string(::getpid());
      fs::copy_file(source, temporary, fs::copy_options::overwrite_existing);
      fs::rename(temporary, target);
      state.installed.insert(name);
    }
    if (::getgrnam(kDenyInteractiveGroup) == nullptr) {
      EXPECT_EQ(run({"/usr/sbin/groupadd", kDenyInteractiveGroup}), 0);
      state.installed.insert(kDenyInteractiveGroup);
    }
  }

  static std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // The state, read under the lock and written back (or removed) when the scope ends. Lines:
  // "installed <item>" and "user <pid>"; users that died are dropped.
  struct Locked {
    Locked() {
      for (;;) {
        m_fd = ::open(stateFile().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd < 0) {
          ADD_FAILURE() << "cannot open " << stateFile();
          return;
        }
        ::flock(m_fd, LOCK_EX);
        // The last user removes the file under the lock: take it again if this one is gone.
        struct stat opened {}, named {};
        // A process may wait for the lock while its holder unlinks the file. It then holds the
        // lock of a nameless file while others lock a new one, so the inode and device of the name
        // are compared with those of the descriptor.
        if (::fstat(m_fd, &opened) == 0 && ::stat(stateFile().c_str(), &named) == 0 &&
            opened.st_ino == named.st_ino && opened.st_dev == named.st_dev) {
          break;
        }
        ::close(m_fd);
      }
      std::istringstream in(readAll(stateFile()));
      // Reads pairs of words, so item names must not contain whitespace.
      for (std::string kind, value; in >> kind >> value;) {
        if (kind == "installed") installed.insert(value);
        if (kind == "saved") saved.insert(value);
        const pid_t pid = kind == "user" ? static_cast<pid_t>(std::stol(value)) : 0;
        // Signal 0 only asks whether the process exists, and EPERM means it does but belongs to
        // another user. The check for a positive number matters because kill treats 0 as the
        // caller's process group.
        if (pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM)) users.insert(pid);
      }
    }
    ~Locked() {
      if (m_fd < 0) return;
      if (remove) {
        ::unlink(stateFile().c_str());
      } else {
        std::string text;
        for (const auto& item : installed) text += "installed " + item + "\n";
        for (const auto& item : saved) text += "saved " + item + "\n";
        for (const pid_t pid : users) text += "user " + std::to_string(pid) + "\n";
        // Truncating first keeps the tail of a longer old text from surviving behind a shorter new
        // one.
        if (::ftruncate(m_fd, 0) != 0 || ::pwrite(m_fd, text.data(), text.size(), 0) !=
                                               static_cast<ssize_t>(text.size())) {
          ADD_FAILURE() << "cannot write " << stateFile();
        }
      }
      ::close(m_fd);  // drops the lock
    }
    std::set<std::string> installed;
    std::set<std::string> saved;
    std::set<pid_t> users;
    bool remove = false;

   private:
    int m_fd = -1;
  };
};

}  // namespace

void SharedLogonSetup::join() {
  Setup::join();
}

void SharedLogonSetup::leave() {
  Setup::leave();
}

void deleteLocalAccount(const std::string& name) {
  if (::getpwnam(name.c_str()) != nullptr) run({"/usr/sbin/userdel", name});
}

std::string makeLocalAccount(std::vector<std::string>& made, const std::string& name,
                              const std::string& groups) {
  deleteLocalAccount(name);
  // Listed before it is created, so that the clean-up also covers an account whose set-up failed
  // halfway.
  made.push_back(name);
  std::vector<std::string> add = {"/usr/sbin/useradd", "-M", "-s", "/usr/sbin/nologin"};
  if (!groups.empty()) {
    add.push_back("-G");
    add.push_back(groups);
  }
  add.push_back(name);
  EXPECT_EQ(run(add), 0) << "useradd " << name;
  // chpasswd reads "name:password" lines from its input, so the name must not contain a colon.
  EXPECT_EQ(run({"/usr/sbin/chpasswd"}, name + ":" + kTestAccountPassword + "\n"), 0);
  return name;
}

}  // namespace vg::testing
