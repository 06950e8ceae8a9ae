// The alert settings under the home key's "Notification" subkey: the value rules the records are
// read and written with, one registry transaction per record.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform/core/expected.h"
#include "platform/core/types.h"
#include "platform/registry/registry.h"

namespace vg::notify {

// How a record field is stored.
enum class FieldKind {
  Text,         // REG_SZ of the text and its terminator; an empty text removes the value
  MultiString,  // REG_MULTI_SZ of the whole field; must end in a zero character
  Dword,        // REG_DWORD
};

// One field of a record: its value name, where it lies in the record and its size in bytes.
struct FieldRule {
  std::u16string_view value;
  std::size_t offset;
  std::size_t bytes;
  FieldKind kind;
};

// The Notification key, created when missing (the common library's home key, type 2).
Expected<platform::RegistryKey> openNotificationKey();
// The key's path as text, for trace lines.
std::u16string notificationKeyName();

// Reads the fields into record from one snapshot of the key, in order, and stops at the first
// that fails: 2 a missing value, 234 one larger than its field, 0x20120206 a multi-string without
// its final zero. Fields after a failure keep what they held. Returns 0 or the code.
DWORD readFields(const platform::RegistryKey& key, std::span<const FieldRule> rules, BYTE* record);

// The changes that store the fields of record. *badMultiString is set when a multi-string field
// does not end in a zero character (it is stored all the same).
std::vector<platform::RegValueChange> fieldChanges(std::span<const FieldRule> rules,
                                                   const BYTE* record, bool* badMultiString);

// A text value's change: REG_SZ of text and a terminator, or removal when text is empty.
platform::RegValueChange textChange(std::u16string_view value, std::u16string_view text);
platform::RegValueChange dwordChange(std::u16string_view value, DWORD number);

// The value rules one by one (for values read outside a record).
DWORD copyText(const Expected<platform::RegValue>& value, std::span<BYTE> field);
DWORD copyDword(const Expected<platform::RegValue>& value, DWORD* number);

}  // namespace vg::notify
