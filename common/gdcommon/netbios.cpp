// NetBIOS names and the replaceable name query.
#include "common/gdcommon/detail/netbios.h"

#include <atomic>
#include <cctype>

#include "platform/core/error.h"
#include "platform/core/text.h"

namespace vg::common::detail {

namespace {
// Pads names to a 16-byte form and hands queries to the object installed last; the pointer can be
// swapped while lookups run, but is not owned here, so the installer keeps the object alive while
// it is in use.
std::atomic<NetbiosNameQuery*> g_query{nullptr};
}

std::array<char, 16> netbiosName(std::string_view text) {
  std::array<char, 16> name{};
  name.fill(' ');
  // Longer text is cut at 15 characters; "ab" becomes "AB", 13 spaces and the closing null.
  for (std::size_t i = 0; i < 15 && i < text.size() && text[i] != '\0'; ++i) {
    name[i] = platform::toUpperAscii(text[i]);
  }
  name[15] = '\0';
  return name;
}

Expected<std::array<BYTE, 4>> findNetbiosName(const std::array<char, 16>& name) {
  NetbiosNameQuery* query = g_query.load();
  if (query == nullptr) return fail(err::kNotSupported);
  return query->findName(name);
}

void setNetbiosNameQuery(NetbiosNameQuery* query) {
  g_query.store(query);
}

}  // namespace vg::common::detail
