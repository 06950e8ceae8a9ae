// The alert settings under the home key's "Notification" subkey: the value rules the records are
// read and written with, one registry transaction per record.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// Whether stored value data can be read back into its field: 0; 234 when it is larger than the
// field; 0x20120206 for a multi-string without its final zero. The one rule of both directions:
// readers refuse such data, writers never store it.
DWORD readableInto(const FieldRule& rule, std::span<const BYTE> data);

// Reads the fields into record from one snapshot of the key, in order, and stops at the first
// that fails: 2 a missing value, or what readableInto says. Fields after a failure keep what they
// held. Returns 0 or the code.
DWORD readFields(const platform::RegistryKey& key, std::span<const FieldRule> rules, BYTE* record);

// The changes that store the fields of record; nothing when a field could not be read back as
// stored: 87 for a text that fills its field without a terminator, 0x20120206 for a multi-string
// that does not end in a zero character.
Expected<std::vector<platform::RegValueChange>> fieldChanges(std::span<const FieldRule> rules,
                                                             const BYTE* record);

// A text value's change: REG_SZ of text and a terminator, or removal when text is empty; 87 when
// the stored text would not fit a reader's field of `fieldBytes`.
Expected<platform::RegValueChange> textChange(std::u16string_view value, std::u16string_view text,
                                              std::size_t fieldBytes);
platform::RegValueChange dwordChange(std::u16string_view value, DWORD number);

// The value rules one by one (for values read outside a record).
DWORD copyText(const Expected<platform::RegValue>& value, std::span<BYTE> field);
DWORD copyDword(const Expected<platform::RegValue>& value, DWORD* number);

}  // namespace vg::notify
