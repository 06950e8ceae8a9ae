// The detections the loaded databases define, in load order. Kept compact: a real database defines
// millions of names, which as separate strings in a hash map cost more than the engine itself;
// once loaded the list can move into a file that is mapped and read back only where asked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vg::filterdriver {

// One detection the engine knows (the name points into its list).
struct Detection {
  std::string_view name;
  bool spyware = false;
};

// Built by one thread; once built, read by any number at once.
class DetectionList {
 public:
  DetectionList() = default;
  ~DetectionList();
  DetectionList(const DetectionList&) = delete;
  DetectionList& operator=(const DetectionList&) = delete;

  // Adds a name; a name met again keeps its place, and counts as a virus once a virus database
  // defines it.
  void add(std::string_view name, bool spyware);
  // Ends the building: writes the list to `file` (created; removed with the list) and maps it
  // from there, or, without a file or when writing fails, keeps it in memory.
  void freeze(const std::filesystem::path& file = {});

  std::size_t size() const { return m_spyware.size(); }
  Detection operator[](std::size_t index) const;
  std::optional<std::size_t> find(std::string_view name) const;
  // True when the name comes from a spyware database only.
  bool isSpyware(std::string_view name) const;

 private:
  std::string_view text() const;
  std::span<const std::uint32_t> ends() const;
  std::span<const std::uint32_t> slots() const;
  std::string_view nameAt(std::size_t index) const;
  std::size_t slotOf(std::string_view name) const;
  void grow();
  bool moveToFile(const std::filesystem::path& file);

  std::string m_text;                  // every name, back to back
  std::vector<std::uint32_t> m_ends;   // where each name ends in the text
  std::vector<std::uint32_t> m_slots;  // open addressing: 0 empty, else index + 1
  std::vector<bool> m_spyware;
  // The mapped file: ends, slots, text.
  void* m_map = nullptr;
  std::size_t m_mapSize = 0;
  std::size_t m_slotCount = 0;
  std::size_t m_textSize = 0;
  std::filesystem::path m_file;
};

}  // namespace vg::filterdriver
