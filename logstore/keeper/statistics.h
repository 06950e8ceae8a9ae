// Infection statistics of a period: distinct users, files and viruses and the top-ten lists.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/core/types.h"

struct LogStatistics;

namespace vg::logstore {

// Collects the matching records in the order the search returns them (oldest first).
class StatisticsBuilder {
 public:
  // One record. Categories 1 and 10 with virus type 0 are left out; category 5 always counts.
  void add(WORD category, WORD virusType, WORD cleanFlags, std::u16string_view user,
           std::u16string_view filePath, std::u16string_view virusName);
  // Fills `out` (zeroed first). Top lists: highest count first; among equal counts the name that
  // first appeared latest comes first.
  void fill(LogStatistics& out) const;

 private:
  struct Entry {
    std::u16string name;  // as first seen
    DWORD count = 0;
    DWORD flags = 0;  // the first record's CL, 0 once any record of the name had CL 0
  };
  // Names compare without regard to case; entries in order of first appearance.
  class Tally {
   public:
    void add(std::u16string_view name, WORD cleanFlags);
    const std::vector<Entry>& entries() const { return m_entries; }

   private:
    std::vector<Entry> m_entries;
    std::unordered_map<std::u16string, std::size_t> m_index;
  };

  Tally m_users;
  Tally m_files;
  Tally m_viruses;

  template <typename Slot>
  static void fillTop(const std::vector<Entry>& entries, Slot (&slots)[10]);
  static DWORD countCleanFlagsZero(const std::vector<Entry>& entries);
};

}  // namespace vg::logstore
