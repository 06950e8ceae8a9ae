// Data file slots: writing a table entry's kept fields and reading them back.
#include "mgmt/router/sl_records.h"

#include <cstring>
#include <string>

#include "mgmt/router/sl_tables.h"
#include "mgmt/sdk/khv_errors.h"

namespace vg::mgmt::router {

namespace {

// Stands in the file for an absent text, so that it differs from the empty line that a zero-filled
// slot yields. takeText turns it back into nullopt.
constexpr const char* kNullText = "(null)";

class SlotWriter {
 public:
  template <typename Integer>
  void put(Integer value) {
    // Lowest byte first whatever the host's byte order: a 16-bit 0x1234 becomes 34 12. The count
    // of bytes follows the member's type, so changing a type in the entry changes the file layout.
    for (std::size_t i = 0; i < sizeof(Integer); ++i)
      m_bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i)));
  }
  // A text line; false for a text that a reader could not give back whole.
  bool putLine(const std::optional<std::string>& text) {
    // Both branches yield a temporary string, which the const reference keeps alive to the end of
    // the function.
    const std::string& value = text ? *text : std::string(kNullText);
    // A line feed would end the line early, a zero byte would cut the text in getLine, and an
    // overlong text would spill into the next field.
    if (value.size() > kDataLineMax || value.find_first_of(std::string("\n\0", 2)) != std::string::npos)
      return false;
    m_bytes.insert(m_bytes.end(), value.begin(), value.end());
    m_bytes.push_back('\n');
    return true;
  }
  void putBytes(const unsigned char* bytes, std::size_t count) {
    m_bytes.insert(m_bytes.end(), bytes, bytes + count);
  }
  std::optional<std::vector<std::uint8_t>> finish() {
    // Slots lie at set offsets, so a record larger than its slot would reach beyond it. A shorter
    // one is returned unpadded. The bytes are moved out, which makes this the writer's last call.
    if (m_bytes.size() > kDataSlotSize) return std::nullopt;
    return std::move(m_bytes);
  }

 private:
  std::vector<std::uint8_t> m_bytes;
};

// Reads a file from a position as the C stream functions would; every read reports the end.
class FileReader {
 public:
  explicit FileReader(std::span<const std::uint8_t> file) : m_file(file) {}
  void seek(std::size_t position) { m_position = position; }

  template <typename Integer>
  bool get(Integer& value) {
    // seek accepts a position past the end; the min keeps the unsigned subtraction from wrapping
    // to a huge remainder. A failed read moves to the end, so later reads fail too: with 3 bytes
    // left, a 32-bit read fails and those 3 are not offered to the next one.
    if (m_file.size() - std::min(m_position, m_file.size()) < sizeof(Integer)) {
      m_position = m_file.size();
      return false;
    }
    std::uint64_t result = 0;
    for (std::size_t i = 0; i < sizeof(Integer); ++i)
      result |= static_cast<std::uint64_t>(m_file[m_position + i]) << (8 * i);
    m_position += sizeof(Integer);
    value = static_cast<Integer>(result);
    return true;
  }
  // One line of at most kDataLineMax characters (the line feed dropped; the text ends at a zero
  // byte as a C string would). nullopt at the end of the file.
  std::optional<std::string> getLine() {
    // Only a read that starts at the end gives nullopt; a last line without a line feed is still
    // returned.
    if (m_position >= m_file.size()) return std::nullopt;
    std::string line;
    while (m_position < m_file.size() && line.size() < kDataLineMax) {
      const char c = static_cast<char>(m_file[m_position++]);
      if (c == '\n') break;
      line.push_back(c);
    }
    // Cuts at the first zero byte, while the position stays behind all that was consumed: "ab",
    // zero, "cd", line feed gives "ab" and the next read starts after the line feed.
    line.resize(std::strlen(line.c_str()));
    return line;
  }
  // Whether `count` bytes remain; the bytes go into `out`.
  bool getBytes(unsigned char* out, std::size_t count) {
    if (m_file.size() - std::min(m_position, m_file.size()) < count) {
      m_position = m_file.size();
      return false;
    }
    std::memcpy(out, m_file.data() + m_position, count);
    m_position += count;
    return true;
  }

 private:
  std::span<const std::uint8_t> m_file;
  std::size_t m_position = 0;
};

std::optional<std::string> takeText(const std::string& line) {
  if (line.empty() || line == kNullText) return std::nullopt;
  return line;
}

}  // namespace

// The order of the puts is the file format, and readServerData must follow it. `busy` is not
// written. nullopt means that a text or the whole record does not fit.
std::optional<std::vector<std::uint8_t>> encodeServerRecord(const BQX_ServerEntry& entry) {
  SlotWriter writer;
  if (!writer.putLine(entry.host) || !writer.putLine(entry.slaveHost)) return std::nullopt;
  writer.put(entry.primaryActive);
  writer.put(entry.slaveActive);
  writer.put(entry.registrationCount);
  writer.put(entry.agentIndex);
  writer.put(entry.heartbeatInterval);
  for (std::uint16_t minute : entry.workHours) writer.put(minute);
  return writer.finish();
}

// An empty vector marks a free entry and is a success; nullopt is the failure. No lock is taken
// here, although readEntityData changes entries under `entry.lock`.
std::optional<std::vector<std::uint8_t>> encodeEntityRecord(const BQX_EntityEntry& entry) {
  if (isFreeGuid(entry.guid)) return std::vector<std::uint8_t>{};  // the slot stays all zero
  SlotWriter writer;
  writer.putBytes(entry.guid.data(), entry.guid.size());
  writer.put(entry.serverCount);
  for (const BQX_EntityServerSlot& slot : entry.slots) {
    writer.put(slot.registrationCount);
    if (!writer.putLine(slot.host) || !writer.putLine(slot.slaveHost)) return std::nullopt;
    writer.put(slot.hostActive);
    writer.put(slot.slaveActive);
  }
  writer.put(entry.heartbeatMode);
  writer.put(entry.heartbeatInterval);
  return writer.finish();
}

// A file that ends early is no error: the entries loaded so far stay, the others keep their
// values, and KHV_OK is returned. Only a table that cannot grow to the stored count fails.
int readServerData(std::span<const std::uint8_t> file, ServerTable& table) {
  FileReader reader(file);
  std::uint16_t count = 0;
  if (!reader.get(count)) return KHV_OK;
  if (count > table.count() && table.growTo(count) != KHV_OK) return KHV_ERR_RES_UNAVAILABLE;
  for (std::size_t i = 0; i < count; ++i) {
    reader.seek(dataSlotOffset(i));
    const std::optional<std::string> host = reader.getLine();
    if (!host) return KHV_OK;
    const std::optional<std::string> slave = reader.getLine();
    if (!slave) return KHV_OK;
    // A zero-filled slot reads as empty text; the table entry is left as it was.
    if (host->empty() || slave->empty()) continue;
    // Filled apart from the table, so that a record cut off by the end of the file never replaces
    // half an entry.
    BQX_ServerEntry read;
    bool whole = reader.get(read.primaryActive) && reader.get(read.slaveActive) &&
                 reader.get(read.registrationCount) && reader.get(read.agentIndex) &&
                 reader.get(read.heartbeatInterval);
    for (std::uint16_t& minute : read.workHours) whole = whole && reader.get(minute);
    if (!whole) return KHV_OK;
    read.host = takeText(*host);
    read.slaveHost = takeText(*slave);
    BQX_ServerEntry& entry = table.at(i);
    // `busy` is not in the file, so the live value is carried over before the whole entry is
    // replaced.
    read.busy = entry.busy;
    entry = std::move(read);
  }
  return KHV_OK;
}

int readEntityData(std::span<const std::uint8_t> file, EntityTable& table) {
  FileReader reader(file);
  std::uint16_t count = 0;
  if (!reader.get(count)) return KHV_OK;
  if (count > table.count() && table.growTo(count) != KHV_OK) return KHV_ERR_RES_UNAVAILABLE;
  for (std::size_t i = 0; i < count; ++i) {
    BQX_EntityEntry& entry = table.at(i);
    // Held for one entry at a time, over reading and storing, so that others taking this lock see
    // either the old entry or the new one.
    std::lock_guard guard(entry.lock);
    reader.seek(dataSlotOffset(i));
    Guid guid{};
    // Unlike a server entry, one whose slot is free or starts past the end of the file is cleared,
    // and the loop goes on.
    if (!reader.getBytes(guid.data(), guid.size()) || isFreeGuid(guid)) {
      entry.clear();
      continue;
    }
    std::uint16_t serverCount = 0;
    if (!reader.get(serverCount)) return KHV_OK;
    // Gathered in locals and stored only after the last field was read; an end of file inside the
    // record returns with this entry unchanged and the later ones unvisited.
    std::array<BQX_EntityServerSlot, kEntityServerSlots> slots{};
    for (BQX_EntityServerSlot& slot : slots) {
      if (!reader.get(slot.registrationCount)) return KHV_OK;
      const std::optional<std::string> host = reader.getLine();
      if (!host) return KHV_OK;
      const std::optional<std::string> slave = reader.getLine();
      if (!slave) return KHV_OK;
      if (host->empty() || slave->empty()) continue;
      if (!reader.get(slot.hostActive) || !reader.get(slot.slaveActive)) return KHV_OK;
      slot.host = takeText(*host);
      slot.slaveHost = takeText(*slave);
    }
    std::uint16_t mode = 0;
    std::uint32_t interval = 0;
    if (!reader.get(mode) || !reader.get(interval)) return KHV_OK;
    entry.guid = guid;
    entry.serverCount = serverCount;
    entry.slots = std::move(slots);
    entry.heartbeatMode = mode;
    entry.heartbeatInterval = interval;
  }
  return KHV_OK;
}

}  // namespace vg::mgmt::router
