// Filling the wide fields of the alert library's records in tests.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "notify/notify_records.h"

namespace vg::notify::testing {

// Fills a fixed wide field (cut to leave its terminator), zeroing the rest.
template <std::size_t N>
void setField(char16_t (&field)[N], std::u16string_view text) {
  std::memset(field, 0, sizeof(field));
  std::memcpy(field, text.data(), std::min(text.size(), N - 1) * 2);
}

// Fills a multi-string field from names (each followed by a zero; zeros after the last).
template <std::size_t N>
void setMultiString(char16_t (&field)[N], const std::vector<std::u16string>& names) {
  std::memset(field, 0, sizeof(field));
  std::size_t at = 0;
  for (const auto& name : names) {
    std::memcpy(field + at, name.data(), name.size() * 2);
    at += name.size() + 1;
  }
}

// An infection as the scan engine reports it (record kind 1, no description).
inline StructNotifyVirusInfectionEvent infectionRecord(WORD scanKind, std::int16_t action,
                                                       std::u16string_view virus,
                                                       std::u16string_view path,
                                                       std::u16string_view user) {
  StructNotifyVirusInfectionEvent event{};
  event.wRecordKind = 1;
  event.wScanKind = scanKind;
  event.iActionTaken = action;
  setField(event.sFilePath, path);
  setField(event.sVirusName, virus);
  setField(event.sUserName, user);
  return event;
}

}  // namespace vg::notify::testing
