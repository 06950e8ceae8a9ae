// Syslog lines: one datagram per line to a local syslog socket.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/core/expected.h"

namespace vg::platform {

// The system's syslog socket.
inline constexpr char kSystemSyslogSocket[] = "/dev/log";

// Syslog facilities and severities used here (RFC 5424 numbers).
inline constexpr int kSyslogFacilityUser = 1;
inline constexpr int kSyslogSeverityError = 3;
inline constexpr int kSyslogSeverityWarning = 4;
inline constexpr int kSyslogSeverityNotice = 5;
inline constexpr int kSyslogSeverityInformational = 6;

// Sends "<priority>Mmm dd hh:mm:ss tag[pid]: text" (local time from the platform clock) to a Unix
// datagram socket without waiting. Line breaks and other control characters of the text become
// blanks, so one message is one line in every log that receives it. Errors: kFilenameExcedRange
// for a path that does not fit, the socket's (Winsock-style) code when the datagram is refused.
Status sendSyslogLine(const std::filesystem::path& socketPath, int facility, int severity,
                      std::string_view tag, std::string_view text);

}  // namespace vg::platform
