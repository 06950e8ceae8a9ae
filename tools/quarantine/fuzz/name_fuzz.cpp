// Fuzz target: any UTF-16 text as a listed name. A name taken as plain never leads out of the
// folder it is joined to: no separator, no ':', no control character, not "." or "..".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/core/text.h"
#include "tools/quarantine/move_run.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::u16string name(size / 2, u'\0');
  if (!name.empty()) std::memcpy(name.data(), data, name.size() * 2);
  if (!vg::quarantine::isPlainFileName(name)) return 0;
  if (name.empty() || name == u"." || name == u"..") std::abort();
  for (char16_t c : name)
    if (c == u'/' || c == u'\\' || c == u':' || c < 0x20 || c == 0x7F) std::abort();
  const std::string joined = vg::quarantine::joinServerPath("/q", vg::platform::toUtf8(name));
  if (joined.rfind('/') != 2) std::abort();
  return 0;
}
