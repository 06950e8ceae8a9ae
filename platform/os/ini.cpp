// INI profile files on disk: reads, locked atomic rewrites and the Windows-style buffer forms.
// Linux calls: open, fcntl (open-file-description locks), fstat, mkstemp, fsync, rename.
#include "platform/os/ini.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/detail/ini_document.h"

namespace vg::platform::ini {
namespace {

using detail::IniDocument;

// The file's text: empty when it does not exist, an error when it exists but cannot be read (a
// write must then not replace it with a file holding only the new key).
Expected<std::string> readFileText(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file reads as empty text, which lets a first write start from an empty document.
    if (errno == ENOENT) return std::string();
    return fail(err::fromErrno(errno));
  }
  std::string content;
  char chunk[16384];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof(chunk));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // Taken before close, which may overwrite errno.
      const DWORD code = err::fromErrno(errno);
      ::close(fd);
      return fail(code);
    }
    content.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

// For reads an unreadable file counts as missing: the caller gets its defaults.
IniDocument load(const std::filesystem::path& file) {
  // Only for reading. editLocked calls readFileText itself, because there a read error has to stop
  // the write.
  return IniDocument(readFileText(file).valueOr(std::string()));
}

// Holds the write lock of one INI file for the lifetime of the object.
class WriteLock {
 public:
  explicit WriteLock(const std::filesystem::path& file) {
    // The lock is on a separate file because replaceFile renames a new file over the INI file. A
    // lock on the INI file would stay with the replaced one, and a later writer opening the new
    // file would not wait for it. The lock file is left in place, so that later writers lock the
    // same one.
    const std::string lockPath = file.string() + ".lock";
    m_fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
    if (m_fd < 0) {
      // With O_CREAT, ENOENT can only mean a missing folder.
      m_error = errno == ENOENT ? err::kPathNotFound : err::fromErrno(errno);
      return;
    }
    // Zeroed start and length cover the whole file, and this kind of lock requires the process id
    // field to be 0.
    struct flock request {};
    request.l_type = F_WRLCK;
    request.l_whence = SEEK_SET;
    int result = 0;
    do {
      // Waits until the lock is free. It belongs to this open description, not to the process, so
      // two threads that each construct a WriteLock exclude each other as two processes do.
      result = ::fcntl(m_fd, F_OFD_SETLKW, &request);
    } while (result != 0 && errno == EINTR);
    // The constructor reports failure through error(), which must be checked before the file is
    // edited.
    if (result != 0) m_error = err::fromErrno(errno);
  }
  ~WriteLock() {
    if (m_fd >= 0) ::close(m_fd);  // closing the description releases the lock
  }
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;

  DWORD error() const { return m_error; }

 private:
  int m_fd = -1;
  DWORD m_error = err::kSuccess;
};

// A write may take fewer bytes than offered; the written part is dropped from the view and the
// rest is tried again.
Status writeAll(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(err::fromErrno(errno));
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Replaces the file with new content: temporary file beside it, fsync, rename, fsync the folder.
Status replaceFile(const std::filesystem::path& file, std::string_view content) {
  // The temporary file has to be in the target's own folder because rename cannot cross file
  // systems. A bare name such as "app.ini" has no parent path, so "." stands in.
  const std::filesystem::path folder =
      file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  // For "/data/app.ini" the pattern is "/data/.app.ini.XXXXXX". mkostemp replaces the X characters
  // in place, so this string then holds the real name for rename and unlink.
  std::string tempPath = (folder / ("." + file.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(tempPath.data(), O_CLOEXEC);
  if (fd < 0) return fail(err::fromErrno(errno));
  // The new file keeps the old one's permissions; a new file is readable by its group only.
  struct stat old {};
  // mkostemp creates the file with owner-only access, so the mode has to be set explicitly. If
  // stat fails, `old` stays zeroed and the ownership step below is skipped as well.
  const mode_t mode = ::stat(file.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0640;
  Status status = writeAll(fd, content);
  if (status && ::fchmod(fd, mode) != 0) status = fail(err::fromErrno(errno));
  // A privileged writer leaves the file with its owner, not taking it over.
  if (status && ::geteuid() == 0 && (old.st_uid != 0 || old.st_gid != 0)) {
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) status = fail(err::fromErrno(errno));
  }
  // The data must reach the disk before the rename; otherwise a crash could leave the final name
  // on a file with missing content.
  if (status && ::fsync(fd) != 0) status = fail(err::fromErrno(errno));
  // Closes in every case, but a close error does not replace an earlier one.
  if (::close(fd) != 0 && status) status = fail(err::fromErrno(errno));
  if (status && ::rename(tempPath.c_str(), file.c_str()) != 0) status = fail(err::fromErrno(errno));
  // Until the rename succeeds the old file is untouched, so a failure only has to remove the
  // temporary file.
  if (!status) {
    ::unlink(tempPath.c_str());
    return status;
  }
  // Syncing the folder makes the rename itself durable. Errors are not reported, since the new
  // content is already in place under the final name.
  const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd >= 0) {
    ::fsync(folderFd);
    ::close(folderFd);
  }
  return {};
}

bool hasLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

// Refuses names and values that would not read back as the one section or line they were meant to
// be. An absent key or value passes, because it asks for a deletion.
bool validRequest(std::string_view section, std::optional<std::string_view> key,
                  std::optional<std::string_view> value) {
  const auto trimmedEmpty = [](std::string_view text) {
    return text.find_first_not_of(" \t") == std::string_view::npos;
  };
  // A name of blanks alone counts as empty. A ']' inside the name would close the "[name]" header
  // early.
  if (trimmedEmpty(section) || hasLineBreak(section) || section.find(']') != std::string_view::npos)
    return false;
  if (key) {
    // With key "a=b" and value "c" the line would be "a=b=c", which no longer shows where the key
    // ends. A '=' in the value is allowed.
    if (trimmedEmpty(*key) || hasLineBreak(*key) || key->find('=') != std::string_view::npos)
      return false;
    // A non-blank character exists here, as blank keys were refused above. Leading blanks are
    // skipped because names are trimmed: "  ;x" would otherwise turn into a comment line.
    const std::size_t first = key->find_first_not_of(" \t");
    if ((*key)[first] == '[' || (*key)[first] == ';') return false;
  }
  if (value && hasLineBreak(*value)) return false;
  return true;
}

// The file a write replaces: the target of a symbolic link, so that the link itself survives.
std::filesystem::path writeTarget(const std::filesystem::path& file) {
  std::error_code ec;
  // Errors go to `ec` instead of being thrown, and the path is then used as given.
  if (std::filesystem::is_symlink(file, ec)) {
    // The weak form also accepts a link whose target does not exist yet.
    const auto resolved = std::filesystem::weakly_canonical(file, ec);
    if (!ec) return resolved;
  }
  return file;
}

// Edits the file under its write lock: read, `edit` (false: nothing changed, nothing written),
// then the atomic replace.
template <typename Edit>
Status editLocked(const std::filesystem::path& file, Edit&& edit) {
  // Resolved before locking, so that a writer using a link and one using the real name take the
  // same lock file.
  const std::filesystem::path target = writeTarget(file);
  // Taken before the read and held until the replacement is done. If two writers read first and
  // locked later, the second would write back a document without the first one's change.
  const WriteLock lock(target);
  if (lock.error() != err::kSuccess) return fail(lock.error());
  Expected<std::string> content = readFileText(target);
  if (!content) return fail(content.code());
  IniDocument document(*content);
  // Deleting an absent key or section ends here as a success, without creating or rewriting the
  // INI file.
  if (!edit(document)) return {};
  return replaceFile(target, document.serialize());
}

// Copies a NUL-separated list (each item already followed by its NUL) into buffer; the
// returned count follows the profile rules: units without the final NUL, or size − 2 when cut.
template <typename Char>
DWORD copyList(const std::basic_string<Char>& list, std::span<Char> buffer) {
  // Example: the names "a" and "bc" form a list of 5 units. A buffer of 6 takes it all plus the
  // final NUL and returns 5. A buffer of 5 is too small: it keeps the 3 units "a", NUL, "b", adds
  // two NULs and returns 3.
  if (buffer.empty()) return 0;
  // One unit has room for a NUL but not for the double NUL, and size − 2 would wrap below zero.
  if (buffer.size() == 1) {
    buffer[0] = 0;
    return 0;
  }
  if (list.size() + 1 <= buffer.size()) {
    std::copy(list.begin(), list.end(), buffer.begin());
    buffer[list.size()] = 0;
    // An empty list has no item NUL of its own, so the second terminator is added here; the result
    // is still 0.
    if (list.empty() && buffer.size() > 1) buffer[1] = 0;
    return static_cast<DWORD>(list.size());
  }
  std::basic_string_view<Char> kept;
  // Two units are reserved for the closing NULs. The kept part can be shorter than size − 2 when a
  // character of several units does not fit at the cut.
  if constexpr (sizeof(Char) == 1) {
    kept = utf8Prefix(list, buffer.size() - 2);
  } else {
    kept = utf16Prefix(list, buffer.size() - 2);
  }
  std::copy(kept.begin(), kept.end(), buffer.begin());
  // Fills everything after the kept part, which ends the list with at least two NULs. The return
  // value stays size − 2 however much was kept, since callers compare against it.
  std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(kept.size()), buffer.end(), Char(0));
  return static_cast<DWORD>(buffer.size() - 2);
}

// Copies one value into buffer: units without the NUL, or size − 1 when cut.
template <typename Char>
DWORD copyValue(std::basic_string_view<Char> value, std::span<Char> buffer) {
  if (buffer.empty()) return 0;
  // In a buffer of 4, "abc" fits and returns 3, while "abcd" is cut and returns 3 as well. A
  // result of size − 1 therefore does not prove that the value was cut.
  if (copyToField(buffer, value)) return static_cast<DWORD>(value.size());
  return static_cast<DWORD>(buffer.size() - 1);
}

// Puts a NUL after each item, the last included: "a" and "bc" give 5 units. The NUL that ends the
// whole list is left to copyList.
std::string joinList(const std::vector<std::string>& items) {
  std::string list;
  for (const auto& item : items) {
    list += item;
    list += '\0';
  }
  return list;
}

std::string_view trimTrailingBlanks(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Keeps null apart from empty text: in writeString a null asks for a deletion, an empty value does
// not. This overload hides the platform function of the same name, hence the qualified calls in
// this namespace.
std::optional<std::string> toUtf8(std::optional<std::u16string_view> text) {
  if (!text) return std::nullopt;
  return platform::toUtf8(*text);
}

std::vector<Entry> toEntries(std::vector<std::pair<std::string, std::string>> pairs) {
  std::vector<Entry> entries;
  entries.reserve(pairs.size());
  for (auto& [key, value] : pairs) entries.push_back({std::move(key), std::move(value)});
  return entries;
}

// The view borrows from `text`, so the optional passed in has to outlive it.
std::optional<std::string_view> view(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

}  // namespace

std::string readString(const std::filesystem::path& file, std::string_view section,
                       std::string_view key, std::string_view defaultValue) {
  return load(file).value(section, key).value_or(std::string(defaultValue));
}

int readInt(const std::filesystem::path& file, std::string_view section, std::string_view key,
            int defaultValue) {
  const std::optional<std::string> text = load(file).value(section, key);
  // An empty value gives the default, but one without leading digits, such as "abc", gives 0.
  if (!text || text->empty()) return defaultValue;
  std::string_view digits = *text;
  bool negative = false;
  if (digits.front() == '-' || digits.front() == '+') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  unsigned base = 10;
  // The length test asks for a character after the prefix. A bare "0x" stays decimal: it reads the
  // 0, stops at the x and gives 0.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits.remove_prefix(2);
  }
  // Unsigned arithmetic makes overflow wrap instead of being undefined: "4294967297" gives 1.
  std::uint32_t result = 0;
  for (const char c : digits) {
    const int digit = hexDigitValue(static_cast<unsigned char>(c));
    // Stops at the first character that is no digit of the base: "12abc" gives 12 in decimal,
    // while "0x1F" gives 31.
    if (digit < 0 || static_cast<unsigned>(digit) >= base) break;
    result = result * base + static_cast<unsigned>(digit);
  }
  // Negates modulo 2^32: for "-5" the conversion below turns 4294967291 into -5.
  if (negative) result = 0u - result;
  return static_cast<int>(result);
}

Status writeString(const std::filesystem::path& file, std::string_view section,
                   std::optional<std::string_view> key, std::optional<std::string_view> value) {
  // Checked before the lock is taken, so a refused request does not even create the lock file.
  if (!validRequest(section, key, value)) return fail(err::kInvalidParameter);
  return editLocked(file, [&](IniDocument& document) {
    // A null key decides first: the whole section goes, whatever `value` holds.
    if (!key) return document.removeSection(section);
    if (!value) return document.removeKey(section, *key);
    document.set(section, *key, *value);
    return true;
  });
}

Status writeKeys(const std::filesystem::path& file, std::string_view section,
                 std::span<const Entry> entries) {
  // The section name is checked on its own so that a bad one is refused even with an empty list.
  if (!validRequest(section, std::nullopt, std::nullopt)) return fail(err::kInvalidParameter);
  // All entries are checked before the edit starts, so one bad entry cannot leave the others
  // written.
  for (const Entry& entry : entries)
    if (!validRequest(section, entry.key, entry.value)) return fail(err::kInvalidParameter);
  if (entries.empty()) return {};
  return editLocked(file, [&](IniDocument& document) {
    // Set in order within one document, so for a repeated key the later entry's value is the one
    // left.
    for (const Entry& entry : entries) document.set(section, entry.key, entry.value);
    return true;
  });
}

std::vector<std::string> sectionNames(const std::filesystem::path& file) {
  return load(file).sectionNames();
}

std::vector<std::string> keyNames(const std::filesystem::path& file, std::string_view section) {
  return load(file).keyNames(section);
}

std::vector<Entry> readSection(const std::filesystem::path& file, std::string_view section) {
  return toEntries(load(file).rawEntries(section));
}

std::vector<Entry> readValues(const std::filesystem::path& file, std::string_view section) {
  return toEntries(load(file).values(section));
}

std::u16string readString(const std::filesystem::path& file, std::u16string_view section,
                          std::u16string_view key, std::u16string_view defaultValue) {
  const std::optional<std::string> text =
      load(file).value(platform::toUtf8(section), platform::toUtf8(key));
  // The default is returned as given, without a trip through UTF-8.
  return text ? toUtf16(*text) : std::u16string(defaultValue);
}

int readInt(const std::filesystem::path& file, std::u16string_view section, std::u16string_view key,
            int defaultValue) {
  return readInt(file, platform::toUtf8(section), platform::toUtf8(key), defaultValue);
}

Status writeString(const std::filesystem::path& file, std::u16string_view section,
                   std::optional<std::u16string_view> key,
                   std::optional<std::u16string_view> value) {
  // These locals own the converted text that the views passed below point into.
  const std::optional<std::string> narrowKey = toUtf8(key);
  const std::optional<std::string> narrowValue = toUtf8(value);
  return writeString(file, platform::toUtf8(section), view(narrowKey), view(narrowValue));
}

DWORD getString(const std::filesystem::path& file, std::optional<std::string_view> section,
                std::optional<std::string_view> key, std::string_view defaultValue,
                std::span<char> buffer) {
  // Returns before the file is opened, as nothing could be delivered.
  if (buffer.empty()) return 0;
  const IniDocument document = load(file);
  // A null section takes precedence: the section names are listed and `key` is ignored.
  if (!section) return copyList(joinList(document.sectionNames()), buffer);
  if (!key) return copyList(joinList(document.keyNames(*section)), buffer);
  const std::optional<std::string> text = document.value(*section, *key);
  // Blanks are trimmed from the default alone; a value found in the file is copied as the document
  // returns it.
  return copyValue(text ? std::string_view(*text) : trimTrailingBlanks(defaultValue), buffer);
}

DWORD getString(const std::filesystem::path& file, std::optional<std::u16string_view> section,
                std::optional<std::u16string_view> key, std::u16string_view defaultValue,
                std::span<char16_t> buffer) {
  if (buffer.empty()) return 0;
  const IniDocument document = load(file);
  // Converted before copying so that the size test, the cut and the returned count are in UTF-16
  // units, not UTF-8 bytes: "é" counts as 1 here and as 2 in the narrow form.
  if (!section) return copyList(toUtf16(joinList(document.sectionNames())), buffer);
  const std::string narrowSection = platform::toUtf8(*section);
  if (!key) return copyList(toUtf16(joinList(document.keyNames(narrowSection))), buffer);
  const std::optional<std::string> text = document.value(narrowSection, platform::toUtf8(*key));
  if (text) {
    // Named so that the converted text outlives the view passed to copyValue.
    const std::u16string wide = toUtf16(*text);
    return copyValue(std::u16string_view(wide), buffer);
  }
  // The wide counterpart of trimTrailingBlanks, reached only when the file has no such value.
  while (!defaultValue.empty() && (defaultValue.back() == u' ' || defaultValue.back() == u'\t')) {
    defaultValue.remove_suffix(1);
  }
  return copyValue(defaultValue, buffer);
}

namespace {

// Shared by both getSection forms, which differ in the conversion to UTF-16. A missing file, or
// one that cannot be read, is treated as an empty document.
std::string sectionList(const std::filesystem::path& file, std::string_view section) {
  return joinList(load(file).sectionLines(section));
}

}  // namespace

DWORD getSection(const std::filesystem::path& file, std::string_view section,
                 std::span<char> buffer) {
  return copyList(sectionList(file, section), buffer);
}

DWORD getSection(const std::filesystem::path& file, std::u16string_view section,
                 std::span<char16_t> buffer) {
  return copyList(toUtf16(sectionList(file, platform::toUtf8(section))), buffer);
}

}  // namespace vg::platform::ini
