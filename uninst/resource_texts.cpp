// Loading the resource library and reading its texts.
#include "uninst/resource_texts.h"

#include "uninst/resources/vguninstrc.h"

namespace vg::uninst {

// Loads the string library and reads texts from it. An object exists only when both library and
// export were found, so text() needs no null check; the destructor frees the module.
std::unique_ptr<ResourceTexts> ResourceTexts::load() {
  auto module = platform::loadModule("vguninstrc");
  if (!module) return nullptr;
  auto symbol = platform::moduleSymbol(*module, kVgUninstLoadStringExport);
  if (!symbol) {
    (void)platform::freeModule(*module);
    return nullptr;
  }
  return std::unique_ptr<ResourceTexts>(
      new ResourceTexts(*module, reinterpret_cast<LoadString>(*symbol)));
}

ResourceTexts::~ResourceTexts() {
  (void)platform::freeModule(m_module);
}

std::string ResourceTexts::text(UINT id) const {
  const int length = m_loadString(id, nullptr, 0);
  if (length <= 0) return {};
  // The extra byte is for the terminator: a 7-byte text gets 8 bytes, and the second call's result
  // trims it to 7.
  std::string result(static_cast<std::size_t>(length) + 1, '\0');
  result.resize(static_cast<std::size_t>(m_loadString(id, result.data(), length + 1)));
  return result;
}

}  // namespace vg::uninst
