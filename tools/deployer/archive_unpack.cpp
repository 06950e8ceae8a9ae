// Zip archives through libzip, with every entry's name checked before anything is written.
#include "tools/deployer/archive_unpack.h"

#include <zip.h>

#include <cstdio>
#include <fstream>
#include <memory>

#include "platform/core/error.h"
#include "tools/deployer/deploy_items.h"

namespace vg::deployer {
namespace {

// Reads zip files through libzip and writes their entries below a folder. unpackArchive opens the
// archive, collects and checks the names in a first pass, then builds each target path in a second
// pass and hands files to extractEntry, which writes a ".part" file and renames it. Handles are
// held in unique_ptr with custom deleters, so early returns release them too. Failures travel up
// as error codes.
struct ArchiveCloser {
  // zip_discard closes the archive without writing anything back, which suits one opened
  // read-only.
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
struct EntryCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

Expected<Archive> openArchive(const std::filesystem::path& file) {
  int error = 0;
  // ZIP_CHECKCONS makes libzip run stricter consistency checks on opening, so an inconsistent
  // archive fails here, before any entry is read. Codes other than the three tested below end up
  // as kInvalidData.
  zip_t* archive = zip_open(file.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (archive == nullptr) {
    if (error == ZIP_ER_NOENT) return fail(err::kFileNotFound);
    if (error == ZIP_ER_OPEN || error == ZIP_ER_READ) return fail(err::kAccessDenied);
    return fail(err::kInvalidData);
  }
  return Archive(archive);
}

// Needs a target whose name has already been checked. The missing parent folders are created
// first, since a zip may list "a/b.txt" without an entry for "a/".
Status extractEntry(zip_t* archive, zip_uint64_t index, const std::filesystem::path& target) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive, index, 0, &stat) != 0) return fail(err::kInvalidData);
  std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(archive, index, 0));
  if (!entry) return fail(err::kInvalidData);
  std::error_code error;
  std::filesystem::create_directories(target.parent_path(), error);
  if (error) return fail(err::kPathNotFound);
  // The partial file sits in the target's own folder, so the rename stays within one directory,
  // and the final name never shows a half-written file.
  const std::filesystem::path part = target.string() + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    if (!out) return fail(err::kAccessDenied);
    char buffer[64 * 1024];
    zip_uint64_t total = 0;
    for (;;) {
      const zip_int64_t read = zip_fread(entry.get(), buffer, sizeof buffer);
      if (read < 0) {
        // The stream is closed before the removal because Windows won't delete a file that is
        // still open this way.
        out.close();
        std::filesystem::remove(part, error);
        return fail(err::kInvalidData);
      }
      if (read == 0) break;
      out.write(buffer, read);
      total += static_cast<zip_uint64_t>(read);
    }
    // Closing flushes the last buffered bytes, so a full disk may only show up now; that is why
    // the stream is tested after close and not before.
    out.close();
    // The size is compared only if libzip marks it as known. An entry listed with 1000 bytes that
    // yields 900 fails as kInvalidData, while a failed stream gives kWriteFault.
    if (!out || ((stat.valid & ZIP_STAT_SIZE) != 0 && total != stat.size)) {
      std::filesystem::remove(part, error);
      return fail(out ? err::kInvalidData : err::kWriteFault);
    }
  }
  // rename replaces a file already at the target, so unpacking over an earlier result updates it.
  std::filesystem::rename(part, target, error);
  if (error) {
    std::filesystem::remove(part, error);
    return fail(err::kAccessDenied);
  }
  return Status();
}

}  // namespace

// A file shorter than four bytes, or one that can't be opened, fails the read and gives false.
// Only the signature is looked at, so true doesn't mean the archive will open.
bool looksLikeZip(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  char magic[4] = {};
  if (!in.read(magic, sizeof magic)) return false;
  return magic[0] == 'P' && magic[1] == 'K' &&
         ((magic[2] == 3 && magic[3] == 4) || (magic[2] == 5 && magic[3] == 6));
}

Expected<std::vector<std::string>> archiveEntryNames(const std::filesystem::path& file) {
  auto archive = openArchive(file);
  if (!archive) return fail(archive.code());
  const zip_int64_t count = zip_get_num_entries(archive->get(), 0);
  std::vector<std::string> names;
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(archive->get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (name == nullptr) return fail(err::kInvalidData);
    names.emplace_back(name);
  }
  return names;
}

Status unpackArchive(const std::filesystem::path& file, const std::filesystem::path& folder,
                     std::string* refused) {
  auto archive = openArchive(file);
  if (!archive) return fail(archive.code());
  const zip_int64_t count = zip_get_num_entries(archive->get(), 0);
  if (count < 0) return fail(err::kInvalidData);
  // Every name first: a refused entry leaves nothing of the archive behind.
  std::vector<std::string> names;
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(archive->get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (name == nullptr) return fail(err::kInvalidData);
    if (!isSafeRelativeName(name)) {
      if (refused) *refused = name;
      return fail(err::kInvalidData);
    }
    // Each entry adds one name or ends the function, so names[i] stays the name of archive index
    // i, which the second pass depends on.
    names.emplace_back(name);
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::filesystem::path target = folder;
    std::size_t start = 0;
    const std::string& name = names[i];
    // Splits at both separators, so "a\b/c.txt" becomes folder, a, b, c.txt on any platform. For
    // "bin/" the only piece is "bin": start moves to 4, the length, and the loop ends.
    while (start < name.size()) {
      std::size_t end = name.find_first_of("/\\", start);
      if (end == std::string::npos) end = name.size();
      target /= name.substr(start, end - start);
      start = end + 1;
    }
    const char last = name.back();
    // A trailing separator marks a folder entry: it has no data to extract, and creating it keeps
    // empty folders.
    if (last == '/' || last == '\\') {
      std::error_code error;
      std::filesystem::create_directories(target, error);
      if (error) return fail(err::kPathNotFound);
      continue;
    }
    // The first failure stops the run; entries extracted before it stay in the folder.
    if (Status done = extractEntry(archive->get(), i, target); !done) return done;
  }
  return Status();
}

}  // namespace vg::deployer
