// Keeps the trace file off while the update library replaces the product's own files.
#pragma once

#include <optional>
#include <string>

#include "platform/core/types.h"

namespace vg::updater {

// Reads the stored trace settings; when their flag word has the file bit (0x2), stores them
// without it. The destructor stores them back unchanged, so every way out of the scope (a failure
// included) turns the trace file on again. Does nothing when the settings cannot be read.
class TraceSuspension {
 public:
  explicit TraceSuspension(bool wanted);
  ~TraceSuspension();
  TraceSuspension(const TraceSuspension&) = delete;
  TraceSuspension& operator=(const TraceSuspension&) = delete;

  bool active() const { return m_saved.has_value(); }

 private:
  struct Saved {
    DWORD flags = 0;
    DWORD mask = 0;
    DWORD level = 0;
    std::string file;
  };
  std::optional<Saved> m_saved;
};

}  // namespace vg::updater
