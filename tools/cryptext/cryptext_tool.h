// cryptext: enciphers and deciphers one value in any CryptText form, for settings files.
#pragma once

#include <iosfwd>
#include <span>
#include <string_view>

namespace vg::tools {

// Exit codes of the tool.
inline constexpr int kCryptTextOk = 0;
inline constexpr int kCryptTextFailed = 1;  // value too long for the form, or text not readable
inline constexpr int kCryptTextUsage = 2;

// Runs the tool on its arguments (without the program name): "encrypt|decrypt FORM", FORM one of
// prefixed, bare, salted, bytes. The value or text comes from `in` (never from the command line,
// where other users could see it); text forms read one line, "bytes" reads everything.
int runCryptText(std::span<const std::string_view> args, std::istream& in, std::ostream& out,
                 std::ostream& err);

}  // namespace vg::tools
