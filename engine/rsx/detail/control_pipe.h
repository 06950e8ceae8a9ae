// The cleanup tool's control channel "\\.\Pipe\RSXControlNamedPipe": a Unix-domain stream socket
// under the host root. A command and its reply are decimal numbers in UTF-16 text with a
// terminating zero; the tool serves one client at a time.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "platform/core/types.h"

namespace vg::rsx::detail {

inline constexpr char kControlPipeName[] = "RSXControlNamedPipe";
// The most bytes a reply is read with.
inline constexpr std::size_t kMaxReplyBytes = 2048;

std::filesystem::path controlPipePath();

// A number as decimal UTF-16LE text with its terminator.
std::string encodeNumber(DWORD value);
// The decimal number at the start of UTF-16LE text; nothing when there is none.
std::optional<DWORD> decodeNumber(std::span<const std::uint8_t> bytes);

}  // namespace vg::rsx::detail
