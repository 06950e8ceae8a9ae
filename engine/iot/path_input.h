// The raw inputs of the set-path and set-path-list requests: each long path followed by its short
// form, both zero-terminated.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vg::engine::iot {

// The short form of a path; nothing when it cannot be had.
using ShortFormOf = std::function<std::optional<std::u16string>(const char16_t* path)>;

// Set path: the buffer holds 2 × (length + c) + 4 bytes, c being the characters the short form
// needs with its terminator (0 when there is none). The byte count sent is twice the size.
std::vector<char16_t> setPathInput(const char16_t* path, const ShortFormOf& shortFormOf);

// Set path list (`list` double-zero-terminated, not empty): per path its length + 1, the short
// form's needed length + 1 (261 when unknown) and one more; two more close the list. The pairs lie
// back to back, the rest is zeros. The length sent is the size in characters.
std::vector<char16_t> setPathListInput(const char16_t* list, const ShortFormOf& shortFormOf);

}  // namespace vg::engine::iot
