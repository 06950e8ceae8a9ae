// Building the set-path and set-path-list inputs.
#include "engine/iot/path_input.h"

#include <algorithm>

namespace vg::engine::iot {
namespace {
// What the short form of a path reserves when it cannot be had: a full path and its terminator.
constexpr std::size_t kUnknownShortForm = 261;
}  // namespace

std::vector<char16_t> setPathInput(const char16_t* path, const ShortFormOf& shortFormOf) {
  const std::u16string_view longForm(path);
  const auto shortForm = shortFormOf(path);
  const std::size_t needed = shortForm ? shortForm->size() + 1 : 0;
  // A long form of 10 characters and a short form of 8 give 10 + 9 + 2 = 21: the short form starts
  // at index 11, and 10, 19 and 20 stay zero. Without a short form the size is 12.
  std::vector<char16_t> buffer(longForm.size() + needed + 2, 0);
  std::copy(longForm.begin(), longForm.end(), buffer.begin());
  if (shortForm)
    std::copy(shortForm->begin(), shortForm->end(), buffer.begin() + longForm.size() + 1);
  return buffer;
}

std::vector<char16_t> setPathListInput(const char16_t* list, const ShortFormOf& shortFormOf) {
  // The views point into `list`; the short forms are kept so that shortFormOf runs once per path,
  // before the size is known.
  std::vector<std::pair<std::u16string_view, std::optional<std::u16string>>> paths;
  std::size_t reserved = 2;
  for (const char16_t* p = list; *p;) {
    const std::u16string_view longForm(p);
    auto shortForm = shortFormOf(p);
    reserved += longForm.size() + 1 + (shortForm ? shortForm->size() + 2 : kUnknownShortForm) + 1;
    paths.emplace_back(longForm, std::move(shortForm));
    p += longForm.size() + 1;
  }
  std::vector<char16_t> buffer(reserved, 0);
  auto at = buffer.begin();
  for (const auto& [longForm, shortForm] : paths) {
    // The copy stops at a zero already in the buffer and + 1 steps over it. A missing short form
    // still takes one zero, as an empty string, which keeps the pairs in step.
    at = std::copy(longForm.begin(), longForm.end(), at) + 1;
    if (shortForm) at = std::copy(shortForm->begin(), shortForm->end(), at);
    at += 1;
  }
  return buffer;
}

}  // namespace vg::engine::iot
