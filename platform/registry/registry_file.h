// Registry editor text files: export of a key tree and import, for backups and operators.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "platform/core/expected.h"
#include "platform/registry/registry.h"

namespace vg::platform {

// Splits "HKEY_LOCAL_MACHINE\SOFTWARE\X" (roots also as HKLM, HKU, HKCU, HKCR; any case) into
// its root and the path below it. 87 for an unknown root.
Expected<std::pair<RootKey, std::u16string>> parseRegistryPath(std::u16string_view fullPath);
std::u16string rootKeyName(RootKey root);

// The key tree at fullPath (2 when missing) in the export form: the line "Windows Registry
// Editor Version 5.00", then per key "[path]" and its values ("name"= or @= for the default
// value; "text", dword:, hex: and hex(type): data), keys depth-first in enumeration order, lines
// ending CRLF. Every value reads back with the same type and bytes. The walk keeps its own list
// of open keys (no recursion), however deep the tree.
Expected<std::u16string> exportRegistryText(std::u16string_view fullPath);

// Why an import refused its text: the 1-based line (0 for the file as a whole) and a reason
// for the operator.
struct ImportProblem {
  std::size_t line = 0;
  std::string reason;
};

// Applies an export-form text: "[path]" creates and selects a key, "[-path]" deletes a key
// tree, "name"=- deletes a value; ";" starts a comment line. The whole text is checked before
// anything is written (names, lengths, depth, data): a missing header gives 11, anything else
// malformed 13 (a key line with text after its "]", a CR that does not end a line, a key name
// over kMaxKeyNameLength or a path over kMaxKeyDepth levels, a value name over
// kMaxValueNameLength), with *problem (when given) saying where and why.
Status importRegistryText(std::u16string_view text, ImportProblem* problem = nullptr);

// The same as files: written in UTF-16LE with a byte-order mark and mode 0600 (values may be
// secrets); read as UTF-16LE (with its mark; an odd number of bytes gives 13) or UTF-8.
Status exportRegistryFile(std::u16string_view fullPath, const std::filesystem::path& file);
Status importRegistryFile(const std::filesystem::path& file, ImportProblem* problem = nullptr);

}  // namespace vg::platform
