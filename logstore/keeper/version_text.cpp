// The engine and pattern versions in a filer's version text.
#include "logstore/keeper/version_text.h"

namespace vg::logstore {

std::u16string_view versionValue(std::u16string_view versionText, std::u16string_view key) {
  const std::size_t start = versionText.find(key);
  if (start == std::u16string_view::npos) return {};
  const std::u16string_view rest = versionText.substr(start + key.size());
  const std::size_t end = rest.find(u"/#");
  if (end == std::u16string_view::npos) return {};
  return rest.substr(0, end);
}

}  // namespace vg::logstore
