// The compact detection list.
// Linux calls: open/write/close of its file, mmap/munmap.
#include "filterdriver/detection_list.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <system_error>

namespace vg::filterdriver {
namespace {

// Holds a set of names, each with a spyware mark, in a compact form with a hash table over it. The
// names lie back to back in one text, an array keeps where each ends, and a slot holds a name's
// index plus one, with 0 for empty. Names are added first; freezing then tries to move the three
// arrays into a read-only file mapping, after which adding does nothing. Lookups reach the arrays
// through accessors that choose the vectors or the mapping, so they work the same in both states.
bool writeAll(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

DetectionList::~DetectionList() {
  if (m_map) ::munmap(m_map, m_mapSize);
  std::error_code ignored;
  if (!m_file.empty()) std::filesystem::remove(m_file, ignored);
}

std::span<const std::uint32_t> DetectionList::ends() const {
  if (!m_map) return m_ends;
  return {static_cast<const std::uint32_t*>(m_map), size()};
}

std::span<const std::uint32_t> DetectionList::slots() const {
  if (!m_map) return m_slots;
  return {static_cast<const std::uint32_t*>(m_map) + size(), m_slotCount};
}

std::string_view DetectionList::text() const {
  if (!m_map) return m_text;
  // The mapping holds the ends, the slots and then the text. With 3 names and 16 slots the text
  // starts at byte (3 + 16) * 4 = 76.
  const auto* base = static_cast<const char*>(m_map) + (size() + m_slotCount) * 4;
  return {base, m_textSize};
}

std::string_view DetectionList::nameAt(std::size_t index) const {
  const auto all = ends();
  // For "ab" and "cde" the ends are 2 and 5, so index 1 begins at 2 and is 3 long.
  const std::size_t begin = index == 0 ? 0 : all[index - 1];
  return text().substr(begin, all[index] - begin);
}

Detection DetectionList::operator[](std::size_t index) const {
  return {nameAt(index), m_spyware[index]};
}

// The slot holding the name, or the empty slot where it would go.
std::size_t DetectionList::slotOf(std::string_view name) const {
  const auto table = slots();
  // The mask needs a table size that is a power of two, and never 0; growth starts at 16 and
  // doubles.
  const std::size_t mask = table.size() - 1;
  for (std::size_t slot = std::hash<std::string_view>{}(name)&mask;; slot = (slot + 1) & mask) {
    const std::uint32_t entry = table[slot];
    if (entry == 0 || nameAt(entry - 1) == name) return slot;
  }
}

void DetectionList::grow() {
  std::vector<std::uint32_t> old(std::max<std::size_t>(16, m_slots.size() * 2), 0);
  // After the swap the lookup below probes the new, zeroed table while the loop walks the former
  // entries.
  old.swap(m_slots);
  for (std::uint32_t entry : old) {
    if (entry != 0) m_slots[slotOf(nameAt(entry - 1))] = entry;
  }
}

void DetectionList::add(std::string_view name, bool spyware) {
  if (m_map) return;  // frozen
  // At most half full, so that a probe ends soon.
  if ((size() + 1) * 2 > m_slots.size()) grow();
  // Looked up after any growth, since growing moves the entries.
  const std::size_t slot = slotOf(name);
  if (const std::uint32_t entry = m_slots[slot]; entry != 0) {
    // A name added both ways ends up as not spyware, whatever the order of the calls.
    if (!spyware) m_spyware[entry - 1] = false;
    return;
  }
  m_text.append(name);
  m_ends.push_back(static_cast<std::uint32_t>(m_text.size()));
  m_spyware.push_back(spyware);
  m_slots[slot] = static_cast<std::uint32_t>(size());
}

bool DetectionList::moveToFile(const std::filesystem::path& file) {
  // O_EXCL refuses an existing file, and the path is stored only after success, so a file this
  // list did not create is not removed later.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  m_file = file;
  const bool written = writeAll(fd, m_ends.data(), m_ends.size() * 4) &&
                       writeAll(fd, m_slots.data(), m_slots.size() * 4) &&
                       writeAll(fd, m_text.data(), m_text.size());
  const std::size_t mapSize = (m_ends.size() + m_slots.size()) * 4 + m_text.size();
  void* map =
      written && mapSize > 0 ? ::mmap(nullptr, mapSize, PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
  ::close(fd);
  // The vectors are still whole here, so the list can go on in memory.
  if (map == MAP_FAILED) return false;
  m_map = map;
  m_mapSize = mapSize;
  m_slotCount = m_slots.size();
  m_textSize = m_text.size();
  // Swapping with an empty temporary gives the memory back, which clear() need not do.
  std::string().swap(m_text);
  std::vector<std::uint32_t>().swap(m_ends);
  std::vector<std::uint32_t>().swap(m_slots);
  return true;
}

void DetectionList::freeze(const std::filesystem::path& file) {
  if (m_map) return;
  if (m_slots.empty()) grow();  // lookups in an empty list find an empty slot
  if (!file.empty() && moveToFile(file)) return;
  std::error_code ignored;
  // A failed move may have left a partly written file.
  if (!m_file.empty()) std::filesystem::remove(m_file, ignored);
  m_file.clear();
  m_text.shrink_to_fit();
  m_ends.shrink_to_fit();
}

std::optional<std::size_t> DetectionList::find(std::string_view name) const {
  // A list with no additions and no freeze has no table to probe.
  if (slots().empty()) return std::nullopt;
  const std::uint32_t entry = slots()[slotOf(name)];
  if (entry == 0) return std::nullopt;
  return entry - 1;
}

bool DetectionList::isSpyware(std::string_view name) const {
  const auto index = find(name);
  return index && m_spyware[*index];
}

}  // namespace vg::filterdriver
