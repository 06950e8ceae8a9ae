// The run's account files. The run's own administrator account lives in a private copy of the
// machine's /etc, bind-mounted over it in the run's mount namespace only: the machine's own
// account files are never written, and a killed run leaves no account behind. The machine's
// files are watched through a detached copy of the mount that holds them, which the run's mount
// over them does not hide.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace vg::scenario {

// The administrators (user id 0) of the machine's account files as the run found them.
class MachineAccounts {
 public:
  // Watches "passwd" and "shadow" of `folder` ("/etc" for the machine).
  explicit MachineAccounts(const std::filesystem::path& folder);
  ~MachineAccounts();
  MachineAccounts(const MachineAccounts&) = delete;
  MachineAccounts& operator=(const MachineAccounts&) = delete;

  // Empty while the entries in passwd and shadow of every administrator (user id 0) and of every
  // account named like a run's (kRunAccountPrefix) are as they were, none added or removed;
  // otherwise what changed, by account name only. Other accounts are left out: the tests of the
  // suite that run beside the scenario make and delete accounts of their own (never of user
  // id 0) on the machine.
  std::string changes() const;

 private:
  // Account name -> its passwd and shadow entries; empty with `m_error` set when unreadable.
  std::map<std::string, std::string> administrators(std::string& error) const;

  int m_folder = -1;
  std::string m_error;
  std::map<std::string, std::string> m_administrators;
};

// The names of the accounts runs make: the prefix and the run's process id.
inline constexpr char kRunAccountPrefix[] = "vgscn";

// Gives the run a private copy of `etc` (the machine's /etc) with an administrator added to its
// passwd and shadow (user id 0, group 0, shell /bin/sh, home `home`, this password hashed in
// this process with yescrypt), on a tmpfs of the run's own mounted at `folder` (the copy never
// reaches a disk: its shadow holds the machine's password hashes), and bind-mounts it over `etc`
// with the mounts that were below `etc` (the run's hosts file) put back over the copy. Call it in
// the run's own mount namespace, before a program that reads the accounts starts.
//
// The copy covers the folder, not the account files one by one: a file that is a mount point in
// the run's namespace loses its mount when a program of the machine (another test's useradd or
// userdel) renames a new file over it, which the account tools do with every change. Empty when
// done; otherwise why not.
std::string addRunAdministrator(const std::filesystem::path& folder, const std::string& name,
                                const std::string& password, const std::filesystem::path& home,
                                const std::filesystem::path& etc = "/etc");

}  // namespace vg::scenario
