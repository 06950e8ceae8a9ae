// The library's per-process state and the work it does when it is loaded.
#include "common/gdcommon/detail/library_state.h"

#include "common/gdcommon/detail/home.h"
#include "common/gdcommon/detail/trace_lines.h"
#include "platform/core/text.h"
#include "platform/os/paths.h"
#include "platform/os/system_info.h"
#include "platform/registry/registry.h"

namespace vg::common::detail {

namespace {

// Holds the process user's name and SID for the life of the process, and corrects the server part
// of the stored UNC home folder. identity() gathers name and SID together on first use, and both
// accessors return references into that one object. The folder correction does not depend on it.
struct ProcessIdentity {
  std::string name;
  platform::Sid sid;
};

const ProcessIdentity& identity() {
  static const ProcessIdentity value = [] {
    ProcessIdentity read;
    read.name = std::string(platform::utf8Prefix(platform::processUserName(), 20));
    read.sid = platform::processUserSid();
    return read;
  }();
  return value;
}

}  // namespace

const std::string& processUserName() {
  return identity().name;
}
const platform::Sid& processUserSid() {
  return identity().sid;
}

void fixUncHomeDirectory() {
  const auto computer = platform::computerName();
  if (!computer) return;
  auto key = openHomeSubkey(u"");
  if (!key) return;
  const auto unc = readWideString(*key, u"UncHomeDirectory", 520);
  if (!unc || unc->size() <= 2) return;
  // With \\OLD\Share on computer NEW, `rest` is OLD\Share, which splits into OLD and Share, and
  // \\NEW\Share is stored. Nothing is written if the server already matches, ignoring case.
  const std::u16string_view rest = std::u16string_view(*unc).substr(2);
  const auto slash = rest.find(u'\\');
  if (slash == std::u16string_view::npos) return;
  const std::u16string_view server = rest.substr(0, slash);
  const std::u16string_view share = rest.substr(slash + 1);
  const std::u16string self = platform::toUtf16(*computer);
  if (share.empty() || platform::equalsNoCase(server, self)) return;
  std::u16string fixed = u"\\\\" + self + u"\\";
  fixed += share;
  if (const Status written = key->setString(u"UncHomeDirectory", fixed); !written) {
    traceError("UncHomeDirectory not updated [%u]", written.code());
  }
}

std::filesystem::path messageLibraryFile() {
  return platform::hostRoot() / "system" / "EvtText2.mc";
}

}  // namespace vg::common::detail
