// Test support: values and wide texts at offsets of request and reply buffers, and the lines of
// a text file a peer wrote.
#pragma once

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/types.h"

namespace vg::rpc::testing_support {

// Writes the text and its terminator at `offset`, growing the buffer when it is too short.
inline void putWide(std::vector<BYTE>& buffer, std::size_t offset, std::u16string_view text) {
  if (buffer.size() < offset + 2 * text.size() + 2) buffer.resize(offset + 2 * text.size() + 2);
  std::memcpy(buffer.data() + offset, text.data(), 2 * text.size());
  buffer[offset + 2 * text.size()] = 0;
  buffer[offset + 2 * text.size() + 1] = 0;
}
inline std::u16string wideAt(const std::vector<BYTE>& buffer, std::size_t offset) {
  std::u16string text;
  for (std::size_t i = offset; i + 1 < buffer.size(); i += 2) {
    const char16_t c = static_cast<char16_t>(buffer[i] | buffer[i + 1] << 8);
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}
template <typename T>
T valueAt(const std::vector<BYTE>& buffer, std::size_t offset) {
  T value{};
  std::memcpy(&value, buffer.data() + offset, sizeof value);
  return value;
}
template <typename T>
void putValue(std::vector<BYTE>& buffer, std::size_t offset, T value) {
  if (buffer.size() < offset + sizeof value) buffer.resize(offset + sizeof value);
  std::memcpy(buffer.data() + offset, &value, sizeof value);
}

inline std::vector<std::string> linesOf(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace vg::rpc::testing_support
