// Login sessions from a utmp file. May contain: <utmpx.h> records and file reads.
#include "platform/os/user_sessions.h"

#include <utmpx.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string_view>

#include "platform/core/error.h"

namespace vg::platform {
namespace {

// A fixed record field up to its first NUL (the fields need not end in one).
std::string fieldText(const char* field, std::size_t size) {
  return std::string(field, ::strnlen(field, size));
}

}  // namespace

Expected<std::vector<UserSession>> userSessions(const std::filesystem::path& file) {
  std::vector<UserSession> sessions;
  std::error_code error;
  if (!std::filesystem::exists(file, error)) return sessions;
  errno = 0;
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(errno != 0 ? err::fromErrno(errno) : err::kOpenFailed);
  utmpx record{};
  while (in.read(reinterpret_cast<char*>(&record), sizeof(record))) {
    if (record.ut_type != USER_PROCESS) continue;
    UserSession session;
    session.user = fieldText(record.ut_user, sizeof(record.ut_user));
    session.host = fieldText(record.ut_host, sizeof(record.ut_host));
    session.line = fieldText(record.ut_line, sizeof(record.ut_line));
    session.processId = static_cast<ProcessId>(record.ut_pid);
    sessions.push_back(std::move(session));
  }
  if (in.bad()) return fail(err::kReadFault);
  return sessions;
}

}  // namespace vg::platform
