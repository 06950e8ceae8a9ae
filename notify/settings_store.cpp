// The alert settings under the home key's "Notification" subkey.
#include "notify/settings_store.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/gdcommon/gdcommon.h"
#include "notify/notify_records.h"
#include "platform/core/error.h"

namespace vg::notify {
namespace {

// Room for the key's path (the common library's limit for home key names).
constexpr DWORD kKeyNameRoom = 160;

// Looks at the last two bytes alone, so one closing zero character is enough and a doubled
// terminator is not demanded. Data shorter than one character fails.
bool endsInZeroCharacter(std::span<const BYTE> data) {
  return data.size() >= 2 && data[data.size() - 1] == 0 && data[data.size() - 2] == 0;
}

}  // namespace

Expected<platform::RegistryKey> openNotificationKey() {
  platform::RegistryKey key;
  const LONG opened = DUDU_OpenHomeKey(common::kHomeKeyNotification, &key);
  // Negative results are not system error codes, so they are reported as a buffer that was too
  // small; positive ones are passed on as they are.
  if (opened != 0) return fail(opened < 0 ? err::kInsufficientBuffer : static_cast<DWORD>(opened));
  return key;
}

std::u16string notificationKeyName() {
  WCHAR name[kKeyNameRoom] = {};
  // An empty string on failure keeps trace lines possible when the path cannot be had.
  if (!DUDU_GetHomeKeyNameW(common::kHomeKeyNotification, name, kKeyNameRoom)) return {};
  return name;
}

DWORD readableInto(const FieldRule& rule, std::span<const BYTE> data) {
  // Shorter data is accepted, even none, because readers overlay just the bytes present.
  if (rule.kind == FieldKind::Dword) return data.size() > sizeof(DWORD) ? err::kMoreData : 0;
  // Data may fill the field exactly: for a 66-byte field, 66 bytes pass and 68 are refused. A text
  // is not required to bring a terminator.
  if (data.size() > rule.bytes) return err::kMoreData;
  if (rule.kind == FieldKind::MultiString && !endsInZeroCharacter(data)) return kErrorBadSetting;
  return err::kSuccess;
}

DWORD copyText(const Expected<platform::RegValue>& value, std::span<BYTE> field) {
  if (!value) return value.code();
  const auto& data = value->data;
  // Must come before the copy, which has no bound of its own. The Text rule is applied whatever
  // the value holds, so the pager's multi-string is not asked for a closing zero here.
  if (const DWORD readable = readableInto({{}, 0, field.size(), FieldKind::Text}, data);
      readable != err::kSuccess)
    return readable;
  std::copy(data.begin(), data.end(), field.begin());
  std::fill(field.begin() + static_cast<std::ptrdiff_t>(data.size()), field.end(), BYTE{0});
  return err::kSuccess;
}

DWORD copyDword(const Expected<platform::RegValue>& value, DWORD* number) {
  if (!value) return value.code();
  const auto& data = value->data;
  if (const DWORD readable = readableInto({{}, 0, sizeof(DWORD), FieldKind::Dword}, data);
      readable != err::kSuccess)
    return readable;
  // Like a registry read into a 32-bit word: the bytes the value has, over the word.
  std::memcpy(number, data.data(), data.size());
  return err::kSuccess;
}

DWORD readFields(const platform::RegistryKey& key, std::span<const FieldRule> rules, BYTE* record) {
  std::vector<std::u16string_view> names;
  names.reserve(rules.size());
  // Names go in table order, which lets values[i] be matched to rules[i] below.
  for (const auto& rule : rules) names.push_back(rule.value);
  auto values = key.queryValues(names);
  if (!values) return values.code();
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const auto& rule = rules[i];
    const auto& value = (*values)[i];
    // The query can succeed as a whole while a single value is missing, so each entry carries its
    // own code.
    if (!value) return value.code();
    if (const DWORD readable = readableInto(rule, value->data); readable != err::kSuccess)
      return readable;
    if (rule.kind == FieldKind::Dword) {
      std::memcpy(record + rule.offset, value->data.data(), value->data.size());
    } else {
      std::copy(value->data.begin(), value->data.end(), record + rule.offset);
      // Clears what an earlier, longer text left in the field: "AB" with its terminator takes 6
      // bytes, so 60 bytes of a 66-byte field are zeroed.
      std::fill(record + rule.offset + value->data.size(), record + rule.offset + rule.bytes,
                BYTE{0});
    }
  }
  return err::kSuccess;
}

Expected<platform::RegValueChange> textChange(std::u16string_view value, std::u16string_view text,
                                              std::size_t fieldBytes) {
  platform::RegValueChange change;
  change.name = std::u16string(value);
  // Removal needs no type or data, and since it returns before the size check an empty text is
  // never refused.
  if (text.empty()) {
    change.remove = true;
    return change;
  }
  change.type = platform::kRegSz;
  // The extra character is never assigned: resize zeroes it, which makes it the terminator. "AB"
  // becomes 41 00 42 00 00 00.
  change.data.resize((text.size() + 1) * 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    change.data[2 * i] = static_cast<BYTE>(text[i]);
    change.data[2 * i + 1] = static_cast<BYTE>(text[i] >> 8);
  }
  // Applies the readers' own rule, but reports an oversized text as a bad argument instead of
  // kMoreData, since here the caller supplied it.
  if (readableInto({value, 0, fieldBytes, FieldKind::Text}, change.data) != err::kSuccess)
    return fail(err::kInvalidParameter);
  return change;
}

platform::RegValueChange dwordChange(std::u16string_view value, DWORD number) {
  platform::RegValueChange change;
  change.name = std::u16string(value);
  change.type = platform::kRegDword;
  // Low byte first: 0x12345678 is stored as 78 56 34 12.
  change.data = {BYTE(number), BYTE(number >> 8), BYTE(number >> 16), BYTE(number >> 24)};
  return change;
}

Expected<std::vector<platform::RegValueChange>> fieldChanges(std::span<const FieldRule> rules,
                                                             const BYTE* record) {
  std::vector<platform::RegValueChange> changes;
  changes.reserve(rules.size());
  for (const auto& rule : rules) {
    const BYTE* field = record + rule.offset;
    switch (rule.kind) {
      case FieldKind::Dword: {
        DWORD number = 0;
        // Copied bytewise because field is a plain byte pointer with no promise of alignment.
        std::memcpy(&number, field, sizeof(number));
        changes.push_back(dwordChange(rule.value, number));
        break;
      }
      case FieldKind::Text: {
        // The text up to its terminator; a field without one could not be read back.
        std::u16string text(rule.bytes / 2, u'\0');
        std::memcpy(text.data(), field, text.size() * 2);
        const std::size_t end = text.find(u'\0');
        if (end == std::u16string::npos) return fail(err::kInvalidParameter);
        // Characters after the terminator are dropped, so leftovers in the field never reach the
        // registry.
        text.resize(end);
        auto change = textChange(rule.value, text, rule.bytes);
        if (!change) return fail(change.code());
        changes.push_back(std::move(*change));
        break;
      }
      case FieldKind::MultiString: {
        platform::RegValueChange change;
        change.name = std::u16string(rule.value);
        change.type = platform::kRegMultiSz;
        // Unlike a text, the field is stored at full size with its trailing zeros, and an empty
        // list is written as zeros instead of being removed.
        change.data.assign(field, field + rule.bytes);
        if (const DWORD readable = readableInto(rule, change.data); readable != err::kSuccess)
          return fail(readable);
        changes.push_back(std::move(change));
        break;
      }
    }
  }
  return changes;
}

}  // namespace vg::notify
