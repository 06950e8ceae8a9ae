// Infection statistics of a period: distinct users, files and viruses and the top-ten lists.
#include "logstore/keeper/statistics.h"

#include <cstring>

#include "logstore/keeper/event_id.h"
#include "logstore/keeper/log_keeper.h"
#include "platform/core/text.h"

namespace vg::logstore {

// Counts infections per user, file and virus, and writes the totals and top-ten lists.
// StatisticsBuilder::add feeds each accepted row to three tallies, which keep their entries in
// order of first appearance and find them through an index keyed by the upper-cased name. Names
// differing only in case therefore share one entry, which keeps the first spelling. fill reads the
// tallies without changing them.
void StatisticsBuilder::Tally::add(std::u16string_view name, WORD cleanFlags) {
  std::u16string key = platform::toUpper(name);
  const auto found = m_index.find(key);
  if (found == m_index.end()) {
    m_index.emplace(std::move(key), m_entries.size());
    m_entries.push_back(Entry{std::u16string(name), 1, cleanFlags});
    return;
  }
  Entry& entry = m_entries[found->second];
  ++entry.count;
  // One row with 0 settles the entry's flags for good, so countCleanFlagsZero counts names that
  // had at least one such row.
  if (cleanFlags == 0) entry.flags = 0;
}

void StatisticsBuilder::add(WORD category, WORD virusType, WORD cleanFlags,
                            std::u16string_view user, std::u16string_view filePath,
                            std::u16string_view virusName) {
  // Rows with virus type 0 count only in the archive virus category.
  if (category != kCategoryArchiveVirus && virusType == 0) return;
  m_users.add(user, cleanFlags);
  m_files.add(filePath, cleanFlags);
  m_viruses.add(virusName, cleanFlags);
}

template <typename Slot>
void StatisticsBuilder::fillTop(const std::vector<Entry>& entries, Slot (&slots)[10]) {
  // Walked from the name that first appeared latest: an entry passes the tenth place only with a
  // greater count, and goes before the first place whose count is smaller.
  const Entry* top[10] = {};
  auto countAt = [&](int i) { return top[i] ? top[i]->count : DWORD{0}; };
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (it->count <= countAt(9)) continue;
    // The loop ends by place 9, whose count was just found smaller. For counts A 2, B 3, C 2 in
    // order of appearance, the walk C, B, A yields B, C, A.
    int place = 0;
    while (countAt(place) >= it->count) ++place;
    // Shifts from the end so that nothing is overwritten early; the former tenth entry drops out.
    for (int i = 9; i > place; --i) top[i] = top[i - 1];
    top[place] = &*it;
  }
  for (int i = 0; i < 10 && top[i]; ++i) {
    platform::copyToField(std::span<char16_t>(slots[i].name), std::u16string_view(top[i]->name));
    slots[i].count = top[i]->count;
  }
}

DWORD StatisticsBuilder::countCleanFlagsZero(const std::vector<Entry>& entries) {
  DWORD count = 0;
  for (const Entry& entry : entries) count += entry.flags == 0 ? 1 : 0;
  return count;
}

void StatisticsBuilder::fill(LogStatistics& out) const {
  std::memset(&out, 0, sizeof(out));
  out.userCount = static_cast<DWORD>(m_users.entries().size());
  out.fileCount = static_cast<DWORD>(m_files.entries().size());
  out.virusCount = static_cast<DWORD>(m_viruses.entries().size());
  fillTop(m_viruses.entries(), out.topViruses);
  fillTop(m_users.entries(), out.topUsers);
  out.virusCountClZero = countCleanFlagsZero(m_viruses.entries());
  out.fileCountClZero = countCleanFlagsZero(m_files.entries());
}

}  // namespace vg::logstore
