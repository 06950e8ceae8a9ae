// INI profile files: named sections of key=value lines, read and written like Windows profiles.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/expected.h"
#include "platform/core/types.h"

namespace vg::platform::ini {

// File rules:
// - UTF-8 text (a leading byte-order mark is kept), "\n" or "\r\n" line ends (kept on rewrite).
// - "[name]" opens a section; "key=value" lines follow; lines starting with ';' are comments.
// - Section and key names compare case-insensitively; a name keeps the case it was first
//   written with. Names and values are trimmed of blanks and tabs; a value wrapped in matching
//   single or double quotes is read without them. The first of duplicate sections and keys wins.
// - Reads parse the file afresh each time (another process may have changed it). Writes take an
//   exclusive lock (fcntl, on "<file>.lock" beside it, so threads and processes queue alike),
//   write the whole new file to a temporary file in the same folder, fsync it and rename it over
//   the old one: a reader sees either the old or the new file, never half of one.

struct Entry {
  std::string key;
  std::string value;
};

// ---- Convenience forms --------------------------------------------------------------------------

// The value of section/key, or defaultValue when the file, the section or the key is missing.
std::string readString(const std::filesystem::path& file, std::string_view section,
                       std::string_view key, std::string_view defaultValue);
// The value as an integer: optional sign, then decimal digits or "0x" and hex digits, read up to
// the first other character (no digits: 0; a 32-bit wrap beyond the range). defaultValue when the
// key is missing or its value is empty.
int readInt(const std::filesystem::path& file, std::string_view section, std::string_view key,
            int defaultValue);

// Sets section/key to value, creating the file and the section as needed. A null key deletes the
// whole section; a null value deletes the key (deleting something absent succeeds). Errors:
// kInvalidParameter for an empty section name, a section name with ']', a key with '=' or a
// leading '[' or ';', or a line break in any part (it would forge other lines); errno-based codes
// for file failures. Nothing is changed on error.
Status writeString(const std::filesystem::path& file, std::string_view section,
                   std::optional<std::string_view> key, std::optional<std::string_view> value);
// Sets several keys of one section in one locked rewrite: the file writeString would leave after
// setting each entry in order, read once and written (and synced) once. An empty list changes
// nothing. Errors as writeString's; one invalid entry refuses them all and nothing is changed.
Status writeKeys(const std::filesystem::path& file, std::string_view section,
                 std::span<const Entry> entries);

// The section names, the key names of a section, and a whole section, in file order.
std::vector<std::string> sectionNames(const std::filesystem::path& file);
std::vector<std::string> keyNames(const std::filesystem::path& file, std::string_view section);
std::vector<Entry> readSection(const std::filesystem::path& file, std::string_view section);
// The keys of a section with their values as readString reads them (outer quotes removed), from
// one read of the file: the first of duplicate keys only, in file order.
std::vector<Entry> readValues(const std::filesystem::path& file, std::string_view section);

// Wide forms: UTF-16 names and values, converted to and from the file's UTF-8.
std::u16string readString(const std::filesystem::path& file, std::u16string_view section,
                          std::u16string_view key, std::u16string_view defaultValue);
int readInt(const std::filesystem::path& file, std::u16string_view section, std::u16string_view key,
            int defaultValue);
Status writeString(const std::filesystem::path& file, std::u16string_view section,
                   std::optional<std::u16string_view> key,
                   std::optional<std::u16string_view> value);

// ---- Buffer forms (the counts callers of profile functions test)
// -----------------------------------

// With section and key: the value (or the default, trailing blanks removed) copied into buffer,
// NUL-terminated; returns the units copied without the NUL, or buffer.size() − 1 when the value
// was cut (cut at a character boundary, the rest NUL-filled).
// With a null key: the section's key names; with a null section: the section names. Each name
// ends with a NUL and the list with a second NUL; returns the units without the final NUL, or
// buffer.size() − 2 when the list was cut (the list still ends with two NULs).
// An empty buffer returns 0.
DWORD getString(const std::filesystem::path& file, std::optional<std::string_view> section,
                std::optional<std::string_view> key, std::string_view defaultValue,
                std::span<char> buffer);
DWORD getString(const std::filesystem::path& file, std::optional<std::u16string_view> section,
                std::optional<std::u16string_view> key, std::u16string_view defaultValue,
                std::span<char16_t> buffer);
// The whole section as "key=value" lines in the same double-NUL list form (size − 2 when cut).
DWORD getSection(const std::filesystem::path& file, std::string_view section,
                 std::span<char> buffer);
DWORD getSection(const std::filesystem::path& file, std::u16string_view section,
                 std::span<char16_t> buffer);

}  // namespace vg::platform::ini
