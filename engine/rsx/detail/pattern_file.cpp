// Pattern-file walking, searching and the small conversions.
#include "engine/rsx/detail/pattern_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <vector>

#include "platform/core/text.h"

namespace vg::rsx::detail {
namespace {

// Searches pattern files for a detection name, reads their version and computes checksums.
// findNameInPatternFile loads a file and passes it to findNameInPattern, which walks the chunks,
// unscrambles each tagged one and hands it to searchChunk; that splits it into entries, inflating
// where needed, and listHoldsName compares the names. Result codes pass back up unchanged, and the
// first one other than kNameNotFound ends the search. readPatternVersion walks the same chunk
// headers straight from disk without loading the data.
std::uint16_t word(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}
std::uint32_t dword(std::span<const std::uint8_t> bytes, std::size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
         static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// Built at compile time: entry i is the byte i after eight reflected shift steps, which lets
// crc32Update handle a byte with one lookup.
constexpr auto kCrcTable = [] {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}();

// Raw-deflate data inflated into at most kMaxInflated bytes; nothing when the stream is bad or
// does not end within that room.
std::optional<std::vector<std::uint8_t>> inflateRaw(std::span<const std::uint8_t> input) {
  std::vector<std::uint8_t> output(kMaxInflated);
  z_stream stream{};
  // Negative window bits select raw deflate, with no zlib header or trailer expected.
  if (inflateInit2(&stream, -15) != Z_OK) return std::nullopt;
  stream.next_in = const_cast<Bytef*>(input.data());
  stream.avail_in = static_cast<uInt>(input.size());
  stream.next_out = output.data();
  stream.avail_out = static_cast<uInt>(output.size());
  // With Z_FINISH, Z_STREAM_END comes only if the whole stream fitted into the output; a full
  // buffer or cut-off input gives another code.
  const int result = inflate(&stream, Z_FINISH);
  const std::size_t produced = stream.total_out;
  // Runs before the result is tested, so zlib's state is released on failure too.
  inflateEnd(&stream);
  if (result != Z_STREAM_END) return std::nullopt;
  output.resize(produced);
  return output;
}

// The sought name, upper-cased once; ASCII names of the list compare against it without
// conversion, others through the text conversion.
struct SoughtName {
  // `text` only views the caller's name, which must outlive this object; `upper` is its own copy.
  explicit SoughtName(std::u16string_view name) : text(name), upper(platform::toUpper(name)) {}
  bool matches(std::string_view candidate) const {
    bool ascii = true;
    for (const char c : candidate) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (!ascii) return platform::equalsNoCase(platform::toUtf16(candidate), text);
    // Lengths can be compared directly because each ASCII byte stands for one UTF-16 unit.
    if (candidate.size() != upper.size()) return false;
    for (std::size_t i = 0; i < candidate.size(); ++i) {
      const char c = candidate[i];
      const char16_t folded = c >= 'a' && c <= 'z' ? static_cast<char16_t>(c - 'a' + 'A') : c;
      if (folded != upper[i]) return false;
    }
    return true;
  }
  std::u16string_view text;
  std::u16string upper;
};

bool listHoldsName(std::span<const std::uint8_t> payload, const SoughtName& name) {
  if (payload.size() < 22) return false;
  // The list is cut at the payload's end if its stated length goes further.
  const std::size_t listEnd = std::min<std::size_t>(payload.size(), 22u + word(payload, 20));
  std::size_t at = 22;
  while (at + 22 <= listEnd && payload[at] == 0xF3 && payload[at + 1] == 0xD3) {
    // With a count of 2 an item takes 22 + 8 = 30 bytes. The length is at least 22, so the walk
    // always moves on; an item passing the list's end stops it without an error.
    const std::size_t length = 22 + 4 * static_cast<std::size_t>(word(payload, at + 20));
    if (at + length > listEnd) break;
    const auto* raw = reinterpret_cast<const char*>(payload.data() + at + 2);
    // A name that fills all 17 bytes has no terminator, so the scan is bounded by size. It stays
    // within the 22 bytes the loop condition has checked.
    std::size_t size = 0;
    while (size < kMaxDetectionName && raw[size] != '\0') ++size;
    if (name.matches(std::string_view(raw, size))) return true;
    at += length;
  }
  return false;
}

// Searches one unscrambled tagged chunk's data.
int searchChunk(std::span<const std::uint8_t> data, const SoughtName& name) {
  if (data.size() < 14) return kPatternFormatError;
  const std::uint8_t compression = data[10];
  const std::size_t areaSize = word(data, 12);
  // Owns the inflated bytes that `area` points into, so it has to live as long as the loop below.
  std::optional<std::vector<std::uint8_t>> whole;
  std::span<const std::uint8_t> area;
  if (compression == 0x81) {
    whole = inflateRaw(data.subspan(14));
    if (!whole) return kPatternInflateError;
    if (whole->size() != areaSize) return kPatternFormatError;
    area = *whole;
  } else {
    if (areaSize > data.size() - 14) return kPatternFormatError;
    area = data.subspan(14, areaSize);
  }
  std::size_t at = 0;
  while (at + 10 <= area.size()) {
    const std::size_t offset = word(area, at);
    const std::size_t inflatedSize = word(area, at + 6);
    const std::size_t storedLength = word(area, at + 8);
    // An offset below 10 would put the payload inside the entry's own header. Refusing it also
    // makes each step at least 10 bytes: offset 10 with 40 stored bytes leads to the next entry at
    // 50.
    if (offset < 10 || at + offset + storedLength > area.size()) return kPatternFormatError;
    std::span<const std::uint8_t> payload = area.subspan(at + offset, storedLength);
    std::optional<std::vector<std::uint8_t>> inflated;
    if (compression == 1) {
      // `inflated` is declared outside this branch because `payload` views it until the search of
      // this entry is done.
      inflated = inflateRaw(payload);
      if (!inflated || inflated->size() != inflatedSize) return kPatternInflateError;
      payload = *inflated;
    }
    if (listHoldsName(payload, name)) return kNameFound;
    at += offset + storedLength;
  }
  return kNameNotFound;
}

}  // namespace

int findNameInPattern(std::span<const std::uint8_t> file, std::u16string_view name) {
  if (name.size() > kMaxDetectionName) return kNameInvalidArgument;
  if (file.size() < 4) return kPatternFormatError;
  const std::uint64_t signature = dword(file, file.size() - 4);
  // Must come before the subtraction below, which would wrap for a larger length. In a 1000-byte
  // file whose last four bytes say 96, the chunks end at 900.
  if (signature > file.size() - 4) return kPatternFormatError;
  const std::size_t chunksEnd = file.size() - 4 - static_cast<std::size_t>(signature);
  const SoughtName sought(name);
  std::vector<std::uint8_t> scratch;
  std::size_t at = 0;
  while (at < chunksEnd) {
    if (at + kChunkHeaderSize > chunksEnd) return kPatternFormatError;
    const std::uint32_t tag = dword(file, at);
    const std::size_t dataSize =
        static_cast<std::size_t>(word(file, at + 4)) * word(file, at + 12);
    const std::size_t dataStart = at + kChunkHeaderSize;
    // Only tagged chunks need their data inside the chunk area, as the others are never read. If a
    // skipped chunk reaches past the end, the loop simply stops.
    if (tag == kVersionChunkTag) {
      if (dataSize > chunksEnd - dataStart) return kPatternFormatError;
      scratch.assign(file.begin() + static_cast<std::ptrdiff_t>(dataStart),
                     file.begin() + static_cast<std::ptrdiff_t>(dataStart + dataSize));
      // Done on a copy, since the file's bytes are const; `scratch` is reused from chunk to chunk.
      for (auto& byte : scratch) byte ^= kPatternXorKey;
      if (const int found = searchChunk(scratch, sought); found != kNameNotFound) return found;
    }
    at = dataStart + dataSize;
  }
  return kNameNotFound;
}

int findNameInPatternFile(const std::filesystem::path& path, std::u16string_view name) {
  // Tested before the open, so a name that is too long gives -1 even if the file is missing.
  if (name.size() > kMaxDetectionName) return kNameInvalidArgument;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kPatternFormatError;
  struct stat status {};
  std::vector<std::uint8_t> bytes;
  bool read = ::fstat(fd, &status) == 0;
  if (read) {
    bytes.resize(static_cast<std::size_t>(status.st_size));
    std::size_t done = 0;
    while (read && done < bytes.size()) {
      const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
      // A zero read here means the file ended before the size fstat gave; it fails like an error,
      // so a partial file is never searched.
      if (got <= 0) read = false;
      else done += static_cast<std::size_t>(got);
    }
  }
  ::close(fd);
  if (!read) return kPatternFormatError;
  return findNameInPattern(bytes, name);
}

PatternVersion readPatternVersion(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // errno is read straight after the failed open, before another call can change it.
    return {errno == ENOENT || errno == ENOTDIR ? VersionRead::Missing
            : errno == EACCES                  ? VersionRead::Unopenable
                                               : VersionRead::OtherError};
  }
  struct stat status {};
  PatternVersion result;
  if (::fstat(fd, &status) == 0) {
    const auto size = static_cast<std::uint64_t>(status.st_size);
    std::uint8_t header[kChunkHeaderSize];
    for (std::uint64_t at = 0; at < size;) {
      // A short read, such as fewer than 14 bytes left at the end, stops the walk and leaves the
      // outcome at NotFound.
      if (::pread(fd, header, sizeof header, static_cast<off_t>(at)) !=
          static_cast<ssize_t>(sizeof header)) {
        break;
      }
      if (dword(header, 0) == kVersionChunkTag) {
        result = {VersionRead::Found, word(header, 10)};
        break;
      }
      // Skips the data by arithmetic: 3 items of 100 bytes move on by 14 + 300. The header alone
      // guarantees progress when the data size is 0.
      at += kChunkHeaderSize + static_cast<std::uint64_t>(word(header, 4)) * word(header, 12);
    }
  } else {
    result.outcome = VersionRead::OtherError;
  }
  ::close(fd);
  return result;
}

// The result can be passed in again as `crc`, so a file summed in pieces gives the same value as
// in one run.
std::uint32_t crc32Update(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
  for (const std::uint8_t byte : bytes) crc = kCrcTable[(crc ^ byte) & 0xFF] ^ (crc >> 8);
  return crc;
}

std::optional<std::uint32_t> fileChecksum(const std::filesystem::path& path, std::uint64_t offset) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat status {};
  std::optional<std::uint32_t> checksum;
  if (::fstat(fd, &status) == 0 && offset <= static_cast<std::uint64_t>(status.st_size)) {
    // The start value is the byte count cut to 32 bits. An offset equal to the file size starts at
    // 0, reads nothing and gives 0.
    std::uint32_t crc = static_cast<std::uint32_t>(static_cast<std::uint64_t>(status.st_size) - offset);
    std::uint8_t piece[1024];
    ssize_t got;
    while ((got = ::pread(fd, piece, sizeof piece, static_cast<off_t>(offset))) > 0) {
      crc = crc32Update(crc, std::span(piece, static_cast<std::size_t>(got)));
      offset += static_cast<std::uint64_t>(got);
    }
    // Zero means the end was reached; after a read error `got` is negative and no partial sum is
    // returned.
    if (got == 0) checksum = crc;
  }
  ::close(fd);
  return checksum;
}

std::optional<std::u16string> versionToExtension(DWORD version) {
  if (version < 1 || version > 3599) return std::nullopt;
  // The hundreds run from 0 to 35 and fit one character: 1005 gives 10, so "A05", and 3599 gives
  // 35, so "Z99".
  const DWORD hundreds = version / 100;
  std::u16string text;
  text += hundreds < 10 ? static_cast<char16_t>(u'0' + hundreds)
                        : static_cast<char16_t>(u'A' + (hundreds - 10));
  text += static_cast<char16_t>(u'0' + version % 100 / 10);
  text += static_cast<char16_t>(u'0' + version % 10);
  return text;
}

// Reverses versionToExtension and takes lower case too. "000" also gives 0, so a 0 does not tell
// it from malformed text.
DWORD extensionToVersion(std::u16string_view extension) {
  if (extension.size() != 3) return 0;
  const char16_t first = extension[0];
  DWORD value;
  if (first >= u'0' && first <= u'9') value = first - u'0';
  else if (first >= u'A' && first <= u'Z') value = first - u'A' + 10;
  else if (first >= u'a' && first <= u'z') value = first - u'a' + 10;
  else return 0;
  for (const char16_t digit : extension.substr(1)) {
    if (digit < u'0' || digit > u'9') return 0;
  }
  return value * 100 + (extension[1] - u'0') * 10 + (extension[2] - u'0');
}

}  // namespace vg::rsx::detail
