// What the deploy tool's tests share.
#pragma once

#include <filesystem>
#include <string>

#include "platform/nvupdate/set_verification.h"
#include "testing/poll.h"

namespace vg::deployer::testing_support {

// The services a deploy halts and starts again that the far-host tests run as stand-ins.
inline constexpr const char16_t* kRunningServices[] = {u"VGLRSVC", u"NVFILTER", u"QORBENT",
                                                       u"nvcomm"};

// A file's SHA-256 as the update set's manifest writes it (lower-case hexadecimal).
inline std::string hexSha(const std::filesystem::path& file) {
  return vg::testing::hexOf(*nvupdate::fileSha256(file));
}

}  // namespace vg::deployer::testing_support
