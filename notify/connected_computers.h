// The computers an infected file's user is connected from (ConnectedComputerList).
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/expected.h"

namespace vg::notify {

// The list text is below this many characters (with ",..." it stays below 260).
inline constexpr std::size_t kComputerListLimit = 255;

// Where a user's sessions on this host come from. Thread-safe.
class SessionSource {
 public:
  virtual ~SessionSource() = default;
  // The client computers of the user's sessions, in order (duplicates allowed).
  virtual Expected<std::vector<std::u16string>> clientComputers(std::u16string_view user) = 0;
};

// The host's login sessions (platform/os/user_sessions.h) of that user, compared without regard to
// case, that come from another computer.
class LoginSessionSource final : public SessionSource {
 public:
  Expected<std::vector<std::u16string>> clientComputers(std::u16string_view user) override;
};

// Replaces the process's session source (tests); null restores the LoginSessionSource.
void setSessionSource(std::shared_ptr<SessionSource> source);

// This computer's name, asked once per process (empty when it cannot be had).
const std::u16string& thisComputerName();

// ListSessionComputers: this computer first, then the clients of the user's sessions; names equal
// to this computer's are left out.
std::vector<std::u16string> listSessionComputers(std::u16string_view user);

// FormatServerList: the names joined by ", " while the text stays below kComputerListLimit; at
// the first name that would reach it the text ends with ",..." instead.
std::u16string formatServerList(std::span<const std::u16string> names);

}  // namespace vg::notify
