// The old interface's procedures served over this host root.
#include "testing/old_scan_server/old_scan_server.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>

#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/paths.h"
#include "platform/registry/registry.h"
#include "rpc/old/old_procedures.h"

namespace vg::testing {
namespace {

namespace old = vg::rpc::old;
namespace proc = vg::rpc::old::proc;
using old::Field;
using platform::RegistryKey;

// The fault handle() answers when a request does not decode by its procedure's shape.
constexpr DWORD kBadStubData = err::kRpcBadStubData;

std::string narrow(std::u16string_view text) {
  return platform::toUtf8(text);
}

// Writes each UTF-16 unit low byte first, whatever the host's byte order. "C:" with the terminator
// becomes 43 00 3A 00 00 00, so sizes taken from the result are bytes and include the terminator's
// two.
std::vector<BYTE> wideBytes(std::u16string_view text, bool terminator) {
  std::vector<BYTE> out;
  for (char16_t unit : text) {
    out.push_back(static_cast<BYTE>(unit & 0xFF));
    out.push_back(static_cast<BYTE>(unit >> 8));
  }
  if (terminator) out.insert(out.end(), {0, 0});
  return out;
}

// Opens and closes the file for each line, so a test in another process can read the line as soon
// as the call has returned. A failed write is not reported.
void appendLine(const std::filesystem::path& file, const std::string& line) {
  platform::ensureDirectory(file.parent_path());
  std::ofstream out(file, std::ios::app);
  out << line << '\n';
}

// A reply buffer: the bytes are what is filled in, `number` is the capacity in bytes that the
// caller offered. Failure replies pass no bytes but keep the field, because a reply's fields are
// matched to its shape by position.
Field varying(std::vector<BYTE> bytes, DWORD capacity) {
  Field field = Field::data(std::move(bytes));
  field.number = capacity;
  return field;
}

// The listing taken once by kFindFirst. `next` is the index of the entry the following kFindNext
// hands out, so files created later do not show up in a running search.
struct FindState {
  std::vector<std::pair<std::string, bool>> entries;  // name, is a folder
  std::size_t next = 0;
};

}  // namespace

std::filesystem::path oldScanServerCallsFile() {
  return platform::dataDir() / "old-scan-server" / "calls.txt";
}
std::filesystem::path oldScanServerJobsFile() {
  return platform::dataDir() / "old-scan-server" / "jobs.txt";
}

// Everything the calls share. handle() holds `mutex` while run() works on it, so run() and the
// helpers take no lock themselves. All handles come from one counter but live in separate maps, so
// a file handle given to a registry procedure is simply not found.
struct OldScanServer::State {
  OldScanServerOptions options;
  std::mutex mutex;
  // Starts above 0 because replies use handle 0 for "none"; fillReply in run() even tests for it.
  DWORD nextHandle = 0x100;
  std::map<DWORD, RegistryKey> keys;
  std::map<DWORD, int> files;
  std::map<DWORD, FindState> finds;
  std::map<DWORD, int> services;  // handle → 0 manager, 1 "Schedule"
  // The state number as Windows services report it: 1 is stopped, 4 is running. It belongs to the
  // service and not to a handle, so a start through one handle shows through the others.
  DWORD scheduleState = 1;
  // Counts the scheduled jobs and doubles as the last id given out; the first job gets 1.
  int jobs = 0;

  DWORD newHandle() { return nextHandle++; }

  // Resolves a handle from a request. The local machine root is a fixed number that works without
  // having been opened and is not entered in `keys`.
  Expected<RegistryKey> key(DWORD handle) {
    if (handle == old::kHkeyLocalMachine)
      return RegistryKey::root(platform::RootKey::LocalMachine);
    const auto it = keys.find(handle);
    if (it == keys.end()) return fail(err::kInvalidHandle);
    return it->second;
  }

  // Reads the settings store anew on each call, so a test can change the scripted answers while
  // the server runs. Callers turn a missing key or value into zeros or an empty list.
  Expected<std::vector<BYTE>> testValue(std::u16string_view name) {
    auto testKey = RegistryKey::open(platform::RootKey::LocalMachine, kOldScanServerTestKey);
    if (!testKey) return fail(testKey.code());
    auto value = testKey->value(name);
    if (!value) return fail(value.code());
    return value->data;
  }

  // The find data record of one entry (592 bytes).
  static std::vector<BYTE> findData(const std::string& name, bool folder) {
    // Fields not set below, such as times and sizes, stay zero.
    std::vector<BYTE> data(old::kFindDataBytes, 0);
    // The Windows attribute bits: 0x10 is a directory, 0x80 a normal file.
    const DWORD attributes = folder ? 0x10 : 0x80;
    std::memcpy(data.data(), &attributes, 4);
    auto wide = wideBytes(platform::toUtf16(name), true);
    // The name starts at byte 44, after the attributes, three times, two size words and two
    // reserved words. Its field has 520 bytes; copying at most 518 leaves the last unit zero, so a
    // name that is cut still ends with a terminator.
    std::memcpy(data.data() + 44, wide.data(), std::min<std::size_t>(wide.size(), 518));
    return data;
  }

  // Carries out one procedure. The caller must hold `mutex` and pass fields decoded by the request
  // shape of the same opnum, as they are indexed here without a check of their count. A
  // procedure's own failure goes into the reply fields; a failed Expected means a fault of the
  // call itself.
  Expected<std::vector<Field>> run(WORD opnum, std::vector<Field>& in);
};

OldScanServer::OldScanServer(OldScanServerOptions options) : m_state(std::make_unique<State>()) {
  m_state->options = std::move(options);
  // Reads the stored options, since the parameter was moved from on the line before.
  if (m_state->options.scheduleRunning) m_state->scheduleState = 4;
}

OldScanServer::~OldScanServer() {
  // Closes what clients left open. The descriptors are plain numbers, so destroying the map would
  // not release them.
  for (const auto& [handle, fd] : m_state->files) ::close(fd);
}

// Looks up the shape, decodes, runs and encodes, in that order: the shape says how to read the
// stub, and the same shape lays out the reply.
Expected<std::vector<BYTE>> OldScanServer::handle(WORD opnum, std::span<const BYTE> stub) {
  const auto shape = old::procedureShape(opnum);
  if (!shape) return fail(err::kRpcProcnumOutOfRange);
  auto request = old::decodeFields(shape->request, stub);
  if (!request) return fail(kBadStubData);
  // Held until the reply is encoded, so calls arriving on several threads run one after another.
  // Decoding needs no shared state and stays outside.
  std::lock_guard lock(m_state->mutex);
  auto reply = m_state->run(opnum, *request);
  if (!reply) return fail(reply.code());
  return old::encodeFields(shape->reply, *reply);
}

Expected<std::vector<Field>> OldScanServer::State::run(WORD opnum, std::vector<Field>& in) {
  auto u = [&](std::size_t i) { return static_cast<DWORD>(in[i].number); };
  auto r = [](DWORD value) { return Field::u32(value); };
  switch (opnum) {
    case proc::kGetComputerName: {
      auto name = wideBytes(options.computerName, true);
      const DWORD capacity = u(0);
      // The capacity is in bytes. "OLDSRV" needs 14 with its terminator: 14 succeeds, 13 gives an
      // empty buffer, size 0 and result 0.
      if (name.size() > capacity) return std::vector<Field>{varying({}, capacity), r(0), r(0)};
      const DWORD size = static_cast<DWORD>(name.size());
      return std::vector<Field>{varying(std::move(name), capacity), r(size), r(1)};
    }
    case proc::kServiceAlive:
      return std::vector<Field>{r(old::kServiceAliveAnswer)};
    case proc::kPing:
    case proc::kServerClock:
      if (opnum == proc::kPing) return std::vector<Field>{r(0)};
      return std::vector<Field>{r(static_cast<DWORD>(std::chrono::duration_cast<std::chrono::seconds>(
          platform::clock().now().time_since_epoch())
                                                          .count()))};
    case proc::kStartScan:
    case proc::kPauseScan:
    case proc::kResumeScan:
    case proc::kStopScan: {
      // No scan is run; the line in the calls file is the only effect. The opnum in front tells
      // the four procedures apart.
      appendLine(oldScanServerCallsFile(), std::to_string(opnum) + " " + narrow(in[1].text));
      // 13 answers 0 when started; the others are boolean.
      return std::vector<Field>{r(opnum == proc::kStartScan ? 0 : 1)};
    }
    case proc::kScanStatus: {
      appendLine(oldScanServerCallsFile(), "17 " + narrow(in[1].text));
      std::vector<Field> out;
      auto status = testValue(u"ScanStatus");
      for (std::size_t i = 0; i < 6; ++i) {
        DWORD word = 0;
        // Takes each word only if the value holds all of it, else 0. A value of 10 bytes fills the
        // first two words; the third would need 12.
        if (status && status->size() >= (i + 1) * 4) std::memcpy(&word, status->data() + i * 4, 4);
        out.push_back(r(word));
      }
      out.push_back(Field::data(std::vector<BYTE>(old::kScanStatusTextBytes, 0)));
      out.push_back(Field::data(std::vector<BYTE>(old::kScanStatusAreaBytes, 0)));
      out.push_back(r(1));
      return out;
    }
    case proc::kRealTimeStatus: {
      std::vector<BYTE> block(old::kRealTimeStatusBytes, 0);
      auto status = testValue(u"RealTimeStatus");
      // A missing or short value gives a zero block and handle 0 instead of a half-filled one.
      if (!status || status->size() < 8)
        return std::vector<Field>{Field::data(block), Field::data(std::vector<BYTE>(520, 0)), r(0)};
      std::memcpy(block.data() + 8, status->data(), 4);
      std::memcpy(block.data() + 604, status->data() + 4, 4);
      return std::vector<Field>{Field::data(block), Field::data(std::vector<BYTE>(520, 0)),
                                r(newHandle())};
    }
    // The handle from kRealTimeStatus is only a number and is kept in no map, so there is nothing
    // to look up or free.
    case proc::kReleaseRealTimeStatus:
      return std::vector<Field>{r(1)};
    case proc::kFindFirst: {
      const std::string pattern = narrow(in[1].text);
      const auto slash = pattern.rfind('/');
      const std::string folder = slash == std::string::npos ? "." : pattern.substr(0, slash + 1);
      const std::string glob = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
      FindState find;
      std::error_code error;
      // With the error code, a folder that cannot be opened yields an empty listing and so the
      // same answer as no match.
      for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        // With flags 0 the match is case-sensitive, and "*" also matches names that start with a
        // dot.
        if (::fnmatch(glob.c_str(), name.c_str(), 0) == 0)
          find.entries.emplace_back(name, entry.is_directory(error));
      }
      // The file system returns entries in no fixed order; sorting by name makes the sequence
      // repeatable for tests.
      std::sort(find.entries.begin(), find.entries.end());
      if (find.entries.empty())
        return std::vector<Field>{Field::data(std::vector<BYTE>(old::kFindDataBytes, 0)),
                                  r(old::kInvalidHandleValue)};
      const DWORD handle = newHandle();
      auto first = findData(find.entries[0].first, find.entries[0].second);
      // Entry 0 goes out with this reply, so kFindNext continues at 1.
      find.next = 1;
      finds[handle] = std::move(find);
      return std::vector<Field>{Field::data(std::move(first)), r(handle)};
    }
    case proc::kFindNext: {
      const auto it = finds.find(u(0));
      // An unknown handle and a finished listing answer alike. A finished search stays in the map
      // until kFindClose.
      if (it == finds.end() || it->second.next >= it->second.entries.size())
        return std::vector<Field>{Field::data(std::vector<BYTE>(old::kFindDataBytes, 0)), r(0)};
      const auto& entry = it->second.entries[it->second.next++];
      return std::vector<Field>{Field::data(findData(entry.first, entry.second)), r(1)};
    }
    case proc::kFindClose:
      return std::vector<Field>{r(finds.erase(u(0)) != 0 ? 1 : 0)};
    case proc::kLogicalDriveStrings: {
      std::u16string strings;
      for (const auto& [letter, path] : options.drives) {
        strings += static_cast<char16_t>(letter);
        strings += u":\\";
        strings += u'\0';
      }
      // The request counts characters, the reply buffer bytes. Each drive takes four characters
      // ("C:\" and a zero) and the list ends with one more zero, so two drives need 9 characters
      // or 18 bytes.
      const DWORD capacity = u(0) * 2;  // bytes
      const DWORD needed = static_cast<DWORD>(strings.size() + (strings.empty() ? 0 : 1));
      if (strings.empty()) return std::vector<Field>{varying({}, capacity), r(0)};
      // When the buffer is too small the answer is the length needed with the final zero, 9 for
      // two drives; on success it is the length without it, 8.
      if (needed * 2 > capacity) return std::vector<Field>{varying({}, capacity), r(needed)};
      strings += u'\0';
      return std::vector<Field>{varying(wideBytes(strings, false), capacity),
                                r(static_cast<DWORD>(strings.size() - 1))};
    }
    case proc::kDriveType: {
      const std::u16string& root = in[1].text;
      for (const auto& [letter, path] : options.drives) {
        // Adding 32 turns an upper-case option letter into its lower-case form, so a drive given
        // as 'C' (67) also matches 'c' (99). The answer 3 is the Windows type for a fixed drive; 1
        // below means no such root.
        if (!root.empty() && (root[0] == letter || root[0] == letter + 32)) return std::vector<Field>{r(3)};
      }
      return std::vector<Field>{r(1)};
    }
    case proc::kRegOpenKey:
    case proc::kRegCreateKey: {
      auto parent = key(u(0));
      const bool create = opnum == proc::kRegCreateKey;
      // The two procedures differ in reply shape: create has an extra field between handle and
      // error, set to 1 whenever there is a handle.
      auto fillReply = [&](DWORD handle, DWORD error) {
        if (create) return std::vector<Field>{r(handle), r(handle ? 1 : 0), r(error)};
        return std::vector<Field>{r(handle), r(error)};
      };
      if (!parent) return fillReply(0, parent.code());
      if (create) {
        auto made = parent->createSubkey(in[2].text);
        if (!made) return fillReply(0, made.code());
        const DWORD handle = newHandle();
        keys[handle] = made->key;
        return fillReply(handle, 0);
      }
      auto opened = parent->openSubkey(in[2].text);
      if (!opened) return fillReply(0, opened.code());
      const DWORD handle = newHandle();
      keys[handle] = *opened;
      return fillReply(handle, 0);
    }
    case proc::kRegQueryValue:
    case proc::kRegQueryValueAnsi: {
      // In bytes, as it is compared with the size of the data.
      const DWORD capacity = u(4);
      auto target = key(u(0));
      if (!target) return std::vector<Field>{r(0), varying({}, capacity), r(0), r(target.code())};
      std::u16string name = in[2].text;
      if (opnum == proc::kRegQueryValueAnsi) {
        std::string ansi(in[2].bytes.begin(), in[2].bytes.end());
        // Going through c_str() ends the name at its first zero, so a terminator sent with the
        // bytes does not become part of the name looked up.
        name = platform::toUtf16(ansi.c_str());
      }
      auto value = target->value(name);
      if (!value) return std::vector<Field>{r(0), varying({}, capacity), r(0), r(value.code())};
      std::vector<BYTE> data = value->data;
      // Only REG_SZ (1) and REG_EXPAND_SZ (2) are converted, from stored UTF-16 to UTF-8 with a
      // single zero byte: 41 00 42 00 00 00 becomes 41 42 00. Other types go out as stored.
      if (opnum == proc::kRegQueryValueAnsi && (value->type == 1 || value->type == 2)) {
        std::u16string text;
        // The bound i + 1 keeps a value of odd length from being read past its end.
        for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
          const char16_t c = static_cast<char16_t>(data[i] | data[i + 1] << 8);
          if (c == 0) break;
          text.push_back(c);
        }
        const std::string utf8 = narrow(text);
        data.assign(utf8.begin(), utf8.end());
        data.push_back(0);
      }
      // Measured after the conversion, so the ANSI caller learns the size of the text it will
      // really get. If that does not fit, type and size are still sent, letting the caller retry
      // with a larger buffer.
      const DWORD size = static_cast<DWORD>(data.size());
      if (size > capacity)
        return std::vector<Field>{r(value->type), varying({}, capacity), r(size), r(err::kMoreData)};
      return std::vector<Field>{r(value->type), varying(std::move(data), capacity), r(size), r(0)};
    }
    case proc::kRegSetValue: {
      auto target = key(u(0));
      if (!target) return std::vector<Field>{r(target.code())};
      // The length comes from the bytes that arrived, not from a separate count in the request.
      auto status = target->setValue(in[2].text, u(4), in[5].bytes.data(),
                                     static_cast<DWORD>(in[5].bytes.size()));
      return std::vector<Field>{r(status ? 0 : status.code())};
    }
    case proc::kRegCloseKey:
      // The local machine root is not in `keys`, so closing it answers kInvalidHandle.
      return std::vector<Field>{r(keys.erase(u(0)) != 0 ? 0 : err::kInvalidHandle)};
    case proc::kRegEnumKey: {
      // In characters, hence the doubling for bytes below. The name "Jobs" needs 5 with its
      // terminator; a capacity of 4 gives kMoreData.
      const DWORD capacity = u(2);
      auto target = key(u(0));
      if (!target) return std::vector<Field>{varying({}, capacity * 2), r(target.code())};
      // The store's error for an index it cannot serve is passed on as the result.
      auto name = target->subkeyName(u(1));
      if (!name) return std::vector<Field>{varying({}, capacity * 2), r(name.code())};
      auto bytes = wideBytes(*name, true);
      if (bytes.size() > capacity * 2)
        return std::vector<Field>{varying({}, capacity * 2), r(err::kMoreData)};
      return std::vector<Field>{varying(std::move(bytes), capacity * 2), r(0)};
    }
    case proc::kRegEnumValue: {
      const DWORD capacity = u(2);
      // In bytes, unlike the name's capacity, which is in characters.
      const DWORD dataCapacity = u(3);
      auto target = key(u(0));
      auto failed = [&](DWORD error) {
        return std::vector<Field>{varying({}, capacity * 2), r(0), varying({}, dataCapacity), r(0),
                                  r(error)};
      };
      if (!target) return failed(target.code());
      auto entry = target->valueAt(u(1));
      if (!entry) return failed(entry.code());
      auto bytes = wideBytes(entry->name, true);
      if (bytes.size() > capacity * 2) return failed(err::kMoreData);
      std::vector<BYTE> data;
      // Data that does not fit is left out, while its type and full size are still sent.
      if (entry->data.size() <= dataCapacity) data = entry->data;
      const DWORD size = static_cast<DWORD>(entry->data.size());
      return std::vector<Field>{varying(std::move(bytes), capacity * 2), r(entry->type),
                                varying(std::move(data), dataCapacity), r(size), r(0)};
    }
    case proc::kRegDeleteValue: {
      auto target = key(u(0));
      if (!target) return std::vector<Field>{r(target.code())};
      auto status = target->deleteValue(in[1].text);
      return std::vector<Field>{r(status ? 0 : status.code())};
    }
    case proc::kRegDeleteKey: {
      auto target = key(u(0));
      if (!target) return std::vector<Field>{r(target.code())};
      auto status = target->deleteSubkey(in[1].text);
      return std::vector<Field>{r(status ? 0 : status.code())};
    }
    case proc::kOpenServiceManager: {
      const DWORD handle = newHandle();
      services[handle] = 0;
      return std::vector<Field>{r(handle), r(0)};
    }
    case proc::kOpenService: {
      if (!services.contains(u(0))) return std::vector<Field>{r(0), r(err::kInvalidHandle)};
      // The only service there is; its name compares without regard to case. 1060 is the Windows
      // code for a service that does not exist.
      if (platform::compareNoCase(narrow(in[1].text), "Schedule") != 0)
        return std::vector<Field>{r(0), r(1060)};
      const DWORD handle = newHandle();
      services[handle] = 1;
      return std::vector<Field>{r(handle), r(0)};
    }
    case proc::kQueryService: {
      std::vector<BYTE> status(old::kServiceStatusBytes, 0);
      const auto it = services.find(u(0));
      // A manager handle has no status, so it is refused like an unknown one.
      if (it == services.end() || it->second != 1) return std::vector<Field>{Field::data(status), r(0)};
      // The status record starts with the service type, here 0x20 for a Windows service sharing
      // its process, followed by the current state. The remaining words stay zero.
      const DWORD type = 0x20;
      std::memcpy(status.data(), &type, 4);
      std::memcpy(status.data() + 4, &scheduleState, 4);
      return std::vector<Field>{Field::data(status), r(1)};
    }
    case proc::kStartService:
    case proc::kContinueService: {
      const auto it = services.find(u(0));
      if (it == services.end() || it->second != 1) return std::vector<Field>{r(0)};
      // Written on each accepted call, even if the service already runs, so a test can count the
      // calls.
      appendLine(oldScanServerCallsFile(), std::to_string(opnum) + " Schedule");
      scheduleState = 4;
      return std::vector<Field>{r(1)};
    }
    case proc::kCloseService:
      return std::vector<Field>{r(services.erase(u(0)) != 0 ? 1 : 0)};
    case proc::kScheduleJob: {
      QWORD milliseconds = 0;
      // No length is checked here: the request shape has to deliver at least 8 bytes in this
      // field.
      std::memcpy(&milliseconds, in[1].bytes.data(), 8);
      const DWORD id = static_cast<DWORD>(++jobs);
      appendLine(oldScanServerJobsFile(), std::to_string(id) + "\t" + std::to_string(milliseconds) +
                                              "\t" + narrow(in[2].text));
      // Equality makes this fire once: with a limit of 2, job 2 triggers it and job 3 does not.
      // The job is already in the file and its reply still goes out. The callback runs with
      // `mutex` held, so it must neither call handle() nor wait for running calls; the server's
      // main program stops from a separate thread for that reason.
      if (options.vanishAfterJobs != 0 && jobs == options.vanishAfterJobs && options.vanish)
        options.vanish();
      return std::vector<Field>{r(id), r(0)};
    }
    // Both procedures parse the same list, so count and names agree as long as the setting does
    // not change in between.
    case proc::kVirusCount:
    case proc::kVirusNames: {
      std::vector<std::string> names;
      if (auto list = testValue(u"DetectableViruses")) {
        std::u16string current;
        for (std::size_t i = 0; i + 1 < list->size(); i += 2) {
          const char16_t c = static_cast<char16_t>((*list)[i] | (*list)[i + 1] << 8);
          // A zero ends a name, and empty names are skipped, so the list's closing zero adds none:
          // "A", 0, "BC", 0, 0 gives two names. A name counts only once its zero has been seen.
          if (c != 0) {
            current.push_back(c);
          } else if (!current.empty()) {
            names.push_back(narrow(current));
            current.clear();
          }
        }
      }
      if (opnum == proc::kVirusCount)
        return std::vector<Field>{r(static_cast<DWORD>(names.size())), r(1)};
      std::vector<BYTE> out;
      // The request limits the number of records; a shorter list returns fewer.
      for (std::size_t i = 0; i < names.size() && i < u(0); ++i) {
        std::vector<BYTE> entry(old::kVirusNameBytes, 0);
        // Names are cut at 20 bytes of UTF-8 and the rest of the record stays zero.
        // kVirusNameBytes must therefore be at least 20.
        std::memcpy(entry.data(), names[i].data(), std::min<std::size_t>(names[i].size(), 20));
        out.insert(out.end(), entry.begin(), entry.end());
      }
      return std::vector<Field>{Field::data(std::move(out)), r(1)};
    }
    case proc::kCreateFile: {
      const std::string path = narrow(in[1].text);
      const DWORD access = u(2);
      const DWORD disposition = u(5);
      const DWORD flags = u(6);
      // Windows access bits: 0x80000000 is read, 0x40000000 is write. With neither, the file is
      // opened for reading.
      int mode = (access & 0x40000000) ? ((access & 0x80000000) ? O_RDWR : O_WRONLY) : O_RDONLY;
      // Windows creation dispositions mapped to open flags. 3, open existing, adds none, so a
      // missing file fails. Access 0xC0000000 with disposition 2 gives O_RDWR, O_CREAT and
      // O_TRUNC.
      if (disposition == 1) mode |= O_CREAT | O_EXCL;
      if (disposition == 2) mode |= O_CREAT | O_TRUNC;
      if (disposition == 4) mode |= O_CREAT;
      if (disposition == 5) mode |= O_TRUNC;
      const int fd = ::open(path.c_str(), mode | O_CLOEXEC, 0644);
      if (fd < 0) return std::vector<Field>{r(old::kInvalidHandleValue)};
      // The name disappears at once, but the data stays usable through the descriptor until that
      // is closed.
      if (flags & 0x4000000) ::unlink(path.c_str());  // delete on close
      const DWORD handle = newHandle();
      files[handle] = fd;
      return std::vector<Field>{r(handle)};
    }
    case proc::kReadFile: {
      // Caps the buffer allocated for one call; a client that wants more has to read again.
      const DWORD wanted = std::min<DWORD>(u(1), old::kFileBlockBytes);
      const auto it = files.find(u(0));
      if (it == files.end()) return std::vector<Field>{varying({}, u(1)), r(0), r(0)};
      std::vector<BYTE> data(wanted);
      const ssize_t got = ::read(it->second, data.data(), wanted);
      if (got < 0) return std::vector<Field>{varying({}, u(1)), r(0), r(0)};
      data.resize(static_cast<std::size_t>(got));
      // At the end of the file this is 0 bytes with result 1, which sets it apart from a failed
      // read with result 0.
      return std::vector<Field>{varying(std::move(data), u(1)), r(static_cast<DWORD>(got)), r(1)};
    }
    case proc::kWriteFile: {
      const auto it = files.find(u(0));
      // A count larger than the bytes sent would make the write read past the buffer.
      if (it == files.end() || u(2) > in[1].bytes.size()) return std::vector<Field>{r(0), r(0)};
      const ssize_t put = ::write(it->second, in[1].bytes.data(), u(2));
      if (put < 0) return std::vector<Field>{r(0), r(0)};
      // The count may be lower than requested, as a write can be partial.
      return std::vector<Field>{r(static_cast<DWORD>(put)), r(1)};
    }
    case proc::kCloseFile: {
      const auto it = files.find(u(0));
      if (it == files.end()) return std::vector<Field>{r(0)};
      ::close(it->second);
      // Left in the map, the descriptor would be closed again by the destructor, when its number
      // may already belong to another file.
      files.erase(it);
      return std::vector<Field>{r(1)};
    }
    // The file actions only record their paths and report success; no file is touched. The paths
    // sit at different field positions, depending on the procedure.
    case proc::kFileActionTwoPaths:
    case proc::kFileActionRename:
      appendLine(oldScanServerCallsFile(),
                 std::to_string(opnum) + " " + narrow(in[2].text) + " " + narrow(in[4].text));
      return std::vector<Field>{r(1)};
    case proc::kFileActionDelete:
      appendLine(oldScanServerCallsFile(), std::to_string(opnum) + " " + narrow(in[2].text));
      return std::vector<Field>{r(1)};
    case proc::kFileActionClean:
      appendLine(oldScanServerCallsFile(), std::to_string(opnum) + " " + narrow(in[3].text));
      return std::vector<Field>{r(1)};
    case proc::kProductQuery: {
      const DWORD capacity = u(1);
      // Only the home folder can be queried. Other queries get the same answer as a buffer too
      // small for the path.
      if (u(0) != old::kQueryHomeFolder) return std::vector<Field>{varying({}, capacity), r(0), r(0)};
      auto home = wideBytes(platform::toUtf16(platform::homeDir().string()), true);
      if (home.size() > capacity) return std::vector<Field>{varying({}, capacity), r(0), r(0)};
      const DWORD size = static_cast<DWORD>(home.size());
      return std::vector<Field>{varying(std::move(home), capacity), r(size), r(1)};
    }
    default:
      break;
  }
  // Reached by a procedure that has a known shape but no case above; the client sees the same
  // fault as for an unknown number.
  return fail(err::kRpcProcnumOutOfRange);
}

}  // namespace vg::testing
