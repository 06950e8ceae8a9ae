// Local accounts for tests that log on through PAM (the tests run as root): the product's PAM
// service files in /etc/pam.d and the group that denies interactive logons, shared by every test
// process that needs them, and accounts made and deleted by a test.
#pragma once

#include <string>
#include <vector>

namespace vg::testing {

inline constexpr char kDenyInteractiveGroup[] = "vigilor-deny-interactive";
// The password of every account the tests make.
inline constexpr char kTestAccountPassword[] = "Pa55-word!";

// What the logon tests need outside their root. Test processes run at once, so they share it: a
// state file, changed under a lock, lists what the tests installed or set aside and the processes
// using it. The first user installs what is missing; the last one removes what the tests
// installed, puts back what they set aside, and removes the state file. Call join() in a suite's
// set-up and leave() in its tear-down.
class SharedLogonSetup {
 public:
  static void join();
  static void leave();
};

// Makes a local account with kTestAccountPassword (a former account of the name is deleted
// first); `made` lists it for deleteLocalAccount.
std::string makeLocalAccount(std::vector<std::string>& made, const std::string& name,
                             const std::string& groups = {});
void deleteLocalAccount(const std::string& name);

}  // namespace vg::testing
