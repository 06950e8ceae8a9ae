// The IPv4 address of a computer as text: fixed addresses first, then name lookup, then NetBIOS.
#include <cstring>
#include <string>

#include "common/gdcommon/detail/home.h"
#include "common/gdcommon/detail/name_lookup.h"
#include "common/gdcommon/detail/netbios.h"
#include "common/gdcommon/detail/trace_lines.h"
#include "common/gdcommon/gdcommon.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/os/system_info.h"

using namespace vg;

namespace {

// Callers pass 16 to 32 bytes: a dotted IPv4 text always fits 16.
constexpr std::size_t kResultBytes = 16;

int deliver(const std::string& text, char* result) {
  if (text.size() + 1 > kResultBytes) {
    common::detail::traceError("DUDU_GetComputerIP: fixed address [%s] does not fit", text);
    return static_cast<int>(err::kInsufficientBuffer);
  }
  std::memcpy(result, text.c_str(), text.size() + 1);
  return 0;
}

}  // namespace

// The first source with an answer wins, even when its text does not fit: that error is returned
// and no later source is tried. The result is 0, kInsufficientBuffer, or -1 for a null argument or
// an address not found.
int DUDU_GetComputerIP(const char* name, char* result) {
  if (name == nullptr || result == nullptr) return -1;
  const auto self = platform::computerName();
  // If the computer's own name cannot be read, the name counts as foreign and the HostName entries
  // are passed over.
  const bool isSelf = self.ok() && platform::equalsNoCase(std::string_view(name), *self);

  if (auto fixed = common::detail::openHomeSubkey(u"FixedComputerIP")) {
    auto value = common::detail::readAnsiString(*fixed, name, 64);
    if (value && !value->empty()) return deliver(*value, result);
    // An entry under the requested name takes precedence; HostName stands in only for this
    // computer.
    if (isSelf) {
      value = common::detail::readAnsiString(*fixed, "HostName", 64);
      if (value && !value->empty()) return deliver(*value, result);
    }
  }
  if (isSelf) {
    if (const auto file = common::detail::optionFile(); !file.empty()) {
      char text[65] = {};
      platform::ini::getString(file, std::string_view("FixedComputerIP"),
                               std::string_view("HostName"), "", text);
      if (text[0] != '\0') return deliver(text, result);
    }
  }
  // An address given as the name is returned without any name lookup.
  if (const auto dotted = common::detail::parseDottedIpv4(name)) {
    return deliver(common::detail::dottedText(*dotted), result);
  }
  if (const auto address = common::detail::firstAddressOf(name)) {
    return deliver(common::detail::dottedText(*address), result);
  }
  // The last resort. Its error code goes to the trace only; the caller gets -1.
  const auto node = common::detail::findNetbiosName(common::detail::netbiosName(name));
  if (!node) {
    common::detail::traceError("DUDU_GetComputerIP: no address for [%s] [%u]", name, node.code());
    return -1;
  }
  return deliver(
      platform::formatNarrow("%d.%d.%d.%d", (*node)[0], (*node)[1], (*node)[2], (*node)[3]),
      result);
}
