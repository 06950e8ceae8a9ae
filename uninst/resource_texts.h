// The resource library vguninstrc, loaded by name at start: the source of every text the user
// sees except the literal messages.
#pragma once

#include <memory>
#include <string>

#include "platform/core/types.h"
#include "platform/os/module.h"
#include "platform/core/text.h"

namespace vg::uninst {

class ResourceTexts {
 public:
  // Null when the library cannot be loaded or lacks its entry point.
  static std::unique_ptr<ResourceTexts> load();
  ~ResourceTexts();
  ResourceTexts(const ResourceTexts&) = delete;
  ResourceTexts& operator=(const ResourceTexts&) = delete;

  // The text of `id`; empty for an unknown one.
  std::string text(UINT id) const;
  // The text of `id` used as a printf format.
  template <typename... Args>
  std::string format(UINT id, const Args&... args) const {
    return platform::formatNarrow(text(id), args...);
  }

 private:
  using LoadString = int (*)(UINT, char*, int);
  ResourceTexts(platform::ModuleHandle module, LoadString loadString)
      : m_module(module), m_loadString(loadString) {}
  platform::ModuleHandle m_module;
  LoadString m_loadString;
};

}  // namespace vg::uninst
