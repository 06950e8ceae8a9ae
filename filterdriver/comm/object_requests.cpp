// The communication driver's object channel.
// Linux calls: lstat, stat and kill(pid, 0); /proc read as files.
#include "filterdriver/comm/object_requests.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "filterdriver/comm/detail/block_words.h"
#include "platform/core/error.h"
#include "platform/core/text.h"

namespace vg::filterdriver::comm {
namespace {

namespace ob = object_block;
using detail::inArea;
using detail::sectionAt;
using detail::wordAt;
using detail::writeArea;

// Answers questions about processes and paths from what the kernel reports at that moment; no
// state is kept between requests. serveObjectRequest first has readObjectRequest turn the wire
// block into a checked ObjectRequest, then picks a helper by the request code. The helpers report
// failure as 0, so a process that is gone and a path that names nothing become plain answers, not
// errors. The result word is written last, and a request that returns early leaves it unwritten.
constexpr DWORD kHighestProcessId = 0x3FFFFFFF;

std::string procFile(DWORD id, const char* name) {
  return "/proc/" + std::to_string(id) + "/" + name;
}

// Signal 0 delivers nothing and only tests that the ID exists; EPERM still means yes, for a
// process this one may not signal. The range check must come first: kill takes 0 as the caller's
// own process group and negative numbers as other groups.
bool processLives(DWORD id) {
  if (id == 0 || id > kHighestProcessId) return false;
  return ::kill(static_cast<pid_t>(id), 0) == 0 || errno == EPERM;
}

// A process that ends after the check gives an unreadable status file, and the loop falls through
// to 0. strtoul skips the tab after the label, so "PPid:", a tab and "812" give 812.
DWORD parentOf(DWORD id) {
  if (!processLives(id)) return 0;
  std::ifstream in(procFile(id, "status"));
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("PPid:")) return static_cast<DWORD>(std::strtoul(line.c_str() + 5, nullptr, 10));
  }
  return 0;
}

// stat follows the exe link, so st_dev is the device of the file system holding the image, encoded
// like the table's volumeDevice. Slots are answered from 1 to keep 0 for "none": a match at index
// 2 gives 3. Table entries whose diskId is 0 are skipped.
DWORD imageSlot(DWORD id, const DiskTableBlock& table) {
  struct stat info {};
  if (!processLives(id) || ::stat(procFile(id, "exe").c_str(), &info) != 0) return 0;
  const DWORD volume = diskDeviceId(major(info.st_dev), minor(info.st_dev));
  for (std::size_t i = 0; i < kDiskDriveSlots; ++i) {
    if (table.drives[i].diskId != 0 && table.drives[i].volumeDevice == volume)
      return static_cast<DWORD>(i + 1);
  }
  return 0;
}

// lstat does not follow a final link: a link to a directory is reported as a link, and a dangling
// one still exists. The bits add up, so a regular file gives 1 + 2 = 3, while 0 means that nothing
// was found.
DWORD kindsOf(const std::string& path) {
  struct stat info {};
  if (path.empty() || ::lstat(path.c_str(), &info) != 0) return 0;
  DWORD kinds = kPathExists;
  if (S_ISREG(info.st_mode)) kinds |= kPathRegular;
  if (S_ISDIR(info.st_mode)) kinds |= kPathDirectory;
  if (S_ISLNK(info.st_mode)) kinds |= kPathSymbolicLink;
  if (S_ISBLK(info.st_mode) || S_ISCHR(info.st_mode)) kinds |= kPathDevice;
  if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) kinds |= kPathFifoOrSocket;
  return kinds;
}

}  // namespace

Expected<ObjectRequest> readObjectRequest(const WireRequest& wire) {
  ObjectRequest request;
  request.code = wordAt(wire.input, ob::kCode);
  // A range test, so a new code must lie between these two or it is refused before the switch is
  // reached.
  if (request.code < kObjectQuery || request.code > kObjectRead) return fail(err::kInvalidFunction);
  request.id = wordAt(wire.input, ob::kId);
  const WireSection* result = sectionAt(wire, ob::kResult);
  if (!result || result->length != 4) return fail(err::kInvalidParameter);
  // Parameters may be absent and then stay zero. When present their size must be exact, because
  // the memcpy copies a fixed number of bytes.
  if (const WireSection* parameters = sectionAt(wire, ob::kParameters)) {
    if (!inArea(parameters) || parameters->length != kObjectParameterBytes)
      return fail(err::kInvalidParameter);
    std::memcpy(request.parameters, parameters->data.data(), sizeof(request.parameters));
  }
  switch (request.code) {
    case kObjectQueryWithDiskTable: {
      const WireSection* table = sectionAt(wire, ob::kDiskTable);
      if (!inArea(table) || table->length != sizeof(DiskTableBlock))
        return fail(err::kInvalidParameter);
      DiskTableBlock copy;
      std::memcpy(&copy, table->data.data(), sizeof(copy));
      request.diskTable = copy;
      break;
    }
    case kObjectPathQuery:
    case kObjectPathTest: {
      const WireSection* path = sectionAt(wire, ob::kPath);
      const DWORD bytes = wordAt(wire.input, ob::kPathLength);
      // The length counts UTF-16 bytes with the terminator: "/etc" is (4 + 1) * 2 = 10, and the
      // most is (255 + 1) * 2 = 512.
      if (!inArea(path) || bytes != path->length || bytes < 2 || bytes % 2 != 0 ||
          bytes > (kObjectMaxPathChars + 1) * 2)
        return fail(err::kInvalidParameter);
      const std::u16string text = detail::textOf(path, bytes);
      // The terminator is where the length says: no text cut short or run on.
      if (text.size() * 2 + 2 != bytes) return fail(err::kInvalidParameter);
      request.path = platform::toUtf8(text);
      // Path requests carry their selector in the word that process requests use for the ID.
      request.selector = request.id;
      break;
    }
    case kObjectRead: {
      const WireSection* buffer = sectionAt(wire, ob::kPath);
      request.bufferSize = wordAt(wire.input, ob::kPathLength);
      // This code reuses the path slot for its output buffer. No buffer and size 0 must come
      // together; such a request asks for the length only.
      if ((buffer == nullptr) != (request.bufferSize == 0)) return fail(err::kInvalidParameter);
      if (buffer && (buffer->kind != PointerKind::BufferOut || buffer->length != request.bufferSize))
        return fail(err::kInvalidParameter);
      break;
    }
    default:
      break;
  }
  return request;
}

DWORD serveObjectRequest(const WireRequest& wire, WireReply& reply) {
  auto request = readObjectRequest(wire);
  if (!request) return kStatusInvalidParameter;
  DWORD result = 0;
  switch (request->code) {
    case kObjectQuery:
      result = processLives(request->id) ? 1 : 0;
      break;
    case kObjectQueryWithDiskTable:
      result = imageSlot(request->id, *request->diskTable);
      break;
    case kObjectQuerySecond:
      result = parentOf(request->id);
      break;
    case kObjectPathQuery:
      // One shared bit is enough, and the whole selector is returned: a directory has kinds 1 + 4
      // = 5, so selector 4 gives 4 and selector 2 gives 0.
      result = (kindsOf(request->path) & request->selector) ? request->selector : 0;
      break;
    case kObjectPathTest:
      result = kindsOf(request->path) ? 1 : 0;
      break;
    case kObjectSet:
      return kStatusNotImplemented;
    case kObjectRead: {
      // Checked first so that a process that is gone is not taken for one with an empty command
      // line, which succeeds with length 0.
      if (!processLives(request->id)) return kStatusInvalidParameter;
      std::ifstream in(procFile(request->id, "cmdline"), std::ios::binary);
      std::string line;
      char chunk[4096];
      // The last, short read fails the stream but still leaves bytes in chunk, hence the gcount
      // test: 5000 bytes arrive as 4096 and then 904.
      while (in.read(chunk, sizeof(chunk)) || in.gcount() > 0) {
        line.append(chunk, static_cast<std::size_t>(in.gcount()));
        if (line.size() > kObjectMaxReadBytes) break;
      }
      if (line.size() > kObjectMaxReadBytes) line.resize(kObjectMaxReadBytes);
      result = static_cast<DWORD>(line.size());
      // All or nothing: a buffer that is too small gets no bytes, but the call succeeds and the
      // result word tells the size to retry with.
      if (request->bufferSize >= line.size() && request->bufferSize > 0 && !line.empty())
        writeArea(reply, ob::kPath, line.data(), line.size());
      break;
    }
    default:
      return kStatusInvalidParameter;
  }
  writeArea(reply, ob::kResult, &result, sizeof(result));
  return kStatusSuccess;
}

}  // namespace vg::filterdriver::comm
