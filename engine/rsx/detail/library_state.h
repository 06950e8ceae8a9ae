// The control library's process-wide state and its contexts.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <string>

#include "engine/rsx/detail/settings.h"
#include "engine/rsx/rsx_lib.h"

namespace vg::rsx {

inline constexpr DWORD kContextCheckWord = 0x2BDFFDB2;

struct RSXContext {
  DWORD checkWord = kContextCheckWord;
  std::u16string programPath;
  std::u16string patternName;
  detail::SettingList settings;  // in the order they were created
};

namespace detail {

struct PatternFileRecord {
  std::u16string fileName;
  std::u16string version;
  std::u16string folder;
};

struct LibraryState {
  std::u16string folder;  // ends with "/"
  std::u16string programPath;
  std::u16string settingsPath;
  std::u16string fileVersion;
  std::u16string specialBuild;
  std::array<PatternFileRecord, 3> patterns;
  SettingList defaults;
};

// The state while initialised (null otherwise); hold stateMutex() while using it.
std::mutex& stateMutex();
std::unique_ptr<LibraryState>& state();

// True for a context made by RSXCreateContext and not yet freed (never reads other pointers).
bool isLiveContext(const RSXContext* context);

// The version of pattern file `folder` + `name`: 0 and the decimal text, or the result code.
DWORD readPatternVersionText(const std::u16string& folder, const std::u16string& name,
                             std::u16string& version);

}  // namespace detail
}  // namespace vg::rsx
