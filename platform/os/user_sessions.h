// The login sessions of this host (the system's record of who is logged in, and from where).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/expected.h"
#include "platform/os/process.h"

namespace vg::platform {

// The system's session record file.
inline constexpr char kSystemSessionFile[] = "/run/utmp";

struct UserSession {
  std::string user;
  // The remote computer the session comes from (a name or an address), as the login service
  // recorded it; empty for a session at this computer.
  std::string host;
  std::string line;  // the terminal or service line
  ProcessId processId = 0;
};

// The user sessions of a session record file (the utmp format): records of logged-in users, in
// file order. A file that does not exist holds no sessions; other read errors are returned.
Expected<std::vector<UserSession>> userSessions(
    const std::filesystem::path& file = kSystemSessionFile);

}  // namespace vg::platform
