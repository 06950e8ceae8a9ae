// Paths that name files on another machine's share ("\\server\share\folder\file") and their
// smb:// URL form. The one place that decides whether a path is local or on a share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vg::platform::shares {

// True for a UNC text ("\\server\share…", see isUncPath): it is reached through the share
// layer. Everything else is a local path for the local file layer.
bool isSharePath(std::u16string_view path);

// The parts of a share path. "/" counts as "\" below the server.
struct SharePath {
  std::u16string server;
  std::u16string share;
  std::u16string rest;  // the path below the share, "\"-separated, without a leading "\"
  // "\\server\share" and the full path back in UNC form.
  std::u16string root() const;
  std::u16string unc() const;
};

// The parts of "\\server\share[\rest]"; nothing for another shape (not UNC, no share name, an
// empty server name).
std::optional<SharePath> parseSharePath(std::u16string_view path);

// Server names of the NetBIOS rule: at most 15 characters, not beginning with "\".
inline constexpr std::size_t kMaxNetbiosServerChars = 15;
bool isNetbiosServerName(std::u16string_view server);

// "\\server\share\dir\file" <-> "smb://server/share/dir/file". Characters that the URL form
// gives a meaning of its own ("%", "?", "#", "@", ";", ":", blanks, non-ASCII …) are
// percent-encoded as their UTF-8 bytes; fromSmbUrl decodes them. A port is not part of a share
// path: the layer sets it per server (see share_connections.h).
std::optional<std::string> toSmbUrl(std::u16string_view path);
std::optional<std::u16string> fromSmbUrl(std::string_view url);

}  // namespace vg::platform::shares
