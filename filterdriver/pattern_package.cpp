// Reading pattern packages: a tar archive of signature databases, or one signed database file.
#include "filterdriver/pattern_package.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>

#include "filterdriver/pattern_version.h"

namespace vg::filterdriver {
namespace {

// Tar headers and the padding of member data both count in blocks of this size.
constexpr std::size_t kBlock = 512;
// 4 GiB; a 12-digit octal size field could otherwise announce up to 64 GiB.
constexpr std::uint64_t kMaxMemberSize = 4ull << 30;
constexpr std::size_t kMaxVersionText = 64;
constexpr std::string_view kSignedDatabaseMagic = "ClamAV-VDB:";

// Lower case, as isDatabaseName folds a name's extension before looking it up here.
const std::array<std::string_view, 26> kDatabaseExtensions = {
    ".ndb", ".hdb",  ".hsb",  ".mdb", ".msb", ".ldb", ".cdb", ".fp",  ".sfp",
    ".ign", ".ign2", ".ftm",  ".idb", ".pdb", ".wdb", ".gdb", ".cat", ".crb",
    ".cbc", ".yar",  ".yara", ".cvd", ".cld", ".cud", ".ndu", ".ldu"};

// Reads a tar number: leading blanks, octal digits, then only blanks or zero bytes up to the
// width. "0000644" gives 6 * 64 + 4 * 8 + 4 = 420. A field without digits gives no value rather
// than 0.
std::optional<std::uint64_t> readOctal(const char* field, std::size_t width) {
  std::uint64_t value = 0;
  std::size_t i = 0;
  while (i < width && field[i] == ' ') ++i;
  bool any = false;
  for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i) {
    // Up to this bound, multiplying by 8 and adding a digit still fits 64 bits.
    if (value > (std::uint64_t{1} << 60)) return {};
    value = value * 8 + static_cast<std::uint64_t>(field[i] - '0');
    any = true;
  }
  for (; i < width; ++i) {
    if (field[i] != ' ' && field[i] != '\0') return {};
  }
  if (!any) return {};
  return value;
}

// The sum covers the whole header with the checksum field itself, bytes 148 to 155, counted as
// blanks. A header of zero bytes elsewhere would thus need a stored sum of 8 * 32 = 256.
bool checksumMatches(const std::array<char, kBlock>& header) {
  const auto stored = readOctal(header.data() + 148, 8);
  if (!stored) return false;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) {
    sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(header[i]);
  }
  return sum == *stored;
}

// Tar text fields have no terminator when the text fills them, so the length is bounded by the
// width.
std::string fieldText(const char* field, std::size_t width) {
  return std::string(field, strnlen(field, width));
}

DWORD openError(int error) {
  return error == ENOENT ? err::kFileNotFound
                         : (error == EACCES ? err::kAccessDenied : err::kOpenFailed);
}

// Copies `size` bytes from `in` into a new file (or into `text` when it is given).
Status copyMember(std::ifstream& in, std::uint64_t size, const std::filesystem::path* target,
                  std::string* text) {
  // Stays closed when there is no target; with neither target nor text the member is still read
  // through, which finds a truncated one.
  std::ofstream out;
  if (target) {
    out.open(*target, std::ios::binary | std::ios::trunc);
    if (!out) return fail(err::kWriteFault);
  }
  std::array<char, 64 * 1024> buffer;
  std::uint64_t left = size;
  while (left > 0) {
    // The last chunk is cut to what is left, so reading never runs into the padding.
    const auto chunk = static_cast<std::streamsize>(std::min<std::uint64_t>(left, buffer.size()));
    if (!in.read(buffer.data(), chunk)) return fail(err::kBadFormat);
    if (target && !out.write(buffer.data(), chunk)) return fail(err::kWriteFault);
    if (text) text->append(buffer.data(), static_cast<std::size_t>(chunk));
    left -= static_cast<std::uint64_t>(chunk);
  }
  // Members are padded to whole blocks.
  const auto padding = static_cast<std::streamoff>((kBlock - size % kBlock) % kBlock);
  // For 1000 bytes the padding is 24, for 1024 it is 0. Skipping it leaves the stream at the next
  // header, which walkPackage relies on.
  if (padding > 0 && !in.seekg(padding, std::ios::cur)) return fail(err::kBadFormat);
  if (target) {
    // Buffered bytes may reach the disk only on closing, so a write failure can first show here.
    out.close();
    if (!out) return fail(err::kWriteFault);
  }
  return {};
}

// Strips line ends and blanks around the text; a text of nothing else gives no version.
std::optional<DWORD> versionFromText(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  const auto start = text.find_first_not_of(' ');
  if (start == std::string::npos) return {};
  return parsePatternVersion(std::string_view(text).substr(start));
}

// The result names one database and no version, since this form has no version member.
Expected<PackageContents> extractSignedDatabase(const std::filesystem::path& file,
                                                const std::filesystem::path& folder) {
  // After its 512-byte header a .cvd is gzip-compressed, a .cld (incremental form) is not; the
  // engine tells them apart by the extension.
  std::ifstream in(file, std::ios::binary);
  char magic[2] = {};
  in.seekg(512);
  in.read(magic, sizeof(magic));
  // A file too short to hold these two bytes counts as not compressed.
  const bool compressed = in.gcount() == 2 && static_cast<unsigned char>(magic[0]) == 0x1f &&
                          static_cast<unsigned char>(magic[1]) == 0x8b;
  const std::string name = compressed ? "pattern.cvd" : "pattern.cld";
  std::error_code ec;
  // Without an overwrite option this fails when the target exists, so the folder must not hold a
  // file of that name yet.
  std::filesystem::copy_file(file, folder / name, ec);
  if (ec) return fail(err::kWriteFault);
  return PackageContents{{name}, std::nullopt};
}

}  // namespace

// A name that is only an extension, such as ".ndb", is refused, as is one without a dot. Only the
// last dot counts and case does not matter.
bool isDatabaseName(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string extension(name.substr(dot));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::find(kDatabaseExtensions.begin(), kDatabaseExtensions.end(), extension) !=
         kDatabaseExtensions.end();
}

namespace {

// Walks the package; members are written into `folder` when one is given, else only checked.
Expected<PackageContents> walkPackage(const std::filesystem::path& file,
                                      const std::filesystem::path* folder) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(openError(errno));

  std::array<char, kBlock> header{};
  in.read(header.data(), header.size());
  if (in.gcount() >= static_cast<std::streamsize>(kSignedDatabaseMagic.size()) &&
      std::string_view(header.data(), kSignedDatabaseMagic.size()) == kSignedDatabaseMagic) {
    in.close();
    // The fixed name is not looked at by the only caller that gives no folder, which takes just
    // the version.
    if (!folder) return PackageContents{{"pattern.cvd"}, std::nullopt};
    return extractSignedDatabase(file, *folder);
  }

  PackageContents contents;
  std::set<std::string> seen;
  std::string longName;
  while (true) {
    // Checks the read before the loop as well as the one at its end. A file that ends without a
    // zero block therefore fails here as truncated.
    if (in.gcount() != static_cast<std::streamsize>(kBlock)) return fail(err::kBadFormat);
    // One zero block ends the archive; whatever follows is not read. This must come before the
    // checksum, which such a block would not pass.
    if (std::all_of(header.begin(), header.end(), [](char c) { return c == '\0'; })) break;
    if (!checksumMatches(header)) return fail(err::kBadFormat);
    const auto size = readOctal(header.data() + 124, 12);
    if (!size || *size > kMaxMemberSize) return fail(err::kBadFormat);
    const char type = header[156];

    std::string path = fieldText(header.data(), 100);
    if (!longName.empty()) {
      path = longName;
    } else if (std::string_view(header.data() + 257, 6) == std::string_view("ustar\0", 6)) {
      // POSIX ustar splits long paths into a prefix and a name (GNU tar uses the field otherwise).
      const std::string prefix = fieldText(header.data() + 345, 155);
      if (!prefix.empty()) path = prefix + "/" + path;
    }
    // A long name applies to the very next header only.
    longName.clear();

    if (type == 'L') {  // GNU long name of the next member
      std::string text;
      // Bounds the text held in memory, which copyMember would otherwise grow to the member's
      // size.
      if (*size > 4096) return fail(err::kBadFormat);
      if (!copyMember(in, *size, nullptr, &text)) return fail(err::kBadFormat);
      // Going through c_str cuts the name at its first zero byte, as the stored text may include a
      // terminator.
      longName = text.c_str();
    } else if (type == '5') {  // folders carry nothing
      if (*size != 0) return fail(err::kBadFormat);
    } else if (type == 'x' || type == 'g') {  // extended headers: not needed for plain names
      if (!copyMember(in, *size, nullptr, nullptr)) return fail(err::kBadFormat);
    } else if (type == '0' || type == '\0') {
      // Members are taken by their base names; no path ever leaves the folder.
      const auto slash = path.find_last_of('/');
      const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
      if (name == kPackageVersionMember) {
        // Checked before the copy, so that an oversized member is never read into memory.
        if (*size > kMaxVersionText) return fail(err::kInvalidData);
        std::string text;
        if (!copyMember(in, *size, nullptr, &text)) return fail(err::kBadFormat);
        // A version text that does not parse fails the whole package, while a package without this
        // member succeeds with no version.
        contents.version = versionFromText(text);
        if (!contents.version) return fail(err::kInvalidData);
      } else {
        // The order matters: isDatabaseName refuses an empty name before front() is called. As
        // folders are dropped, "a/x.ndb" and "b/x.ndb" would both become "x.ndb", and the second
        // is refused instead of overwriting the first.
        if (!isDatabaseName(name) || name.front() == '.' || !seen.insert(name).second) {
          return fail(err::kBadFormat);
        }
        const std::filesystem::path target = folder ? *folder / name : std::filesystem::path();
        if (Status copied = copyMember(in, *size, folder ? &target : nullptr, nullptr); !copied)
          return fail(copied.code());
        contents.databases.push_back(name);
      }
    } else {
      return fail(err::kBadFormat);  // links, devices and the like have no place in a package
    }
    // Every branch that gets here has consumed its data and padding, so the stream stands at a
    // header.
    in.read(header.data(), header.size());
  }
  // A version member alone does not make a package.
  if (contents.databases.empty()) return fail(err::kBadFormat);
  return contents;
}

}  // namespace

Expected<PackageContents> extractPatternPackage(const std::filesystem::path& file,
                                                const std::filesystem::path& folder) {
  return walkPackage(file, &folder);
}

// Walks and checks the entire package without writing, so a damaged member after the version still
// gives an error. An empty optional means a valid package that names no version.
Expected<std::optional<DWORD>> readPatternPackageVersion(const std::filesystem::path& file) {
  auto contents = walkPackage(file, nullptr);
  if (!contents) return fail(contents.code());
  return contents->version;
}

}  // namespace vg::filterdriver
