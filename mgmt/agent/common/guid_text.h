// The text form of 16-byte identifiers: 36 characters, upper-case hexadecimal digits grouped
// 12-8-4-4-4 with "-" between the groups.
#pragma once

namespace vg::agent {

inline constexpr int kGuidTextLength = 36;

// Writes the 36-character text of `bytes` and its terminator into `buffer` (at least 37 bytes)
// and returns `buffer`.
char* formatGuidText(const unsigned char* bytes, char* buffer);

// Reads text back into 16 bytes: at most 36 characters, every "-" dropped wherever it stands,
// exactly 32 hexadecimal digits. 1 on success; 0 (bytes untouched) otherwise.
int parseGuidText(const char* text, unsigned char* bytes);

}  // namespace vg::agent
