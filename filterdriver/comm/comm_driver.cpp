// The communication driver's request handling.
#include "filterdriver/comm/comm_driver.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <fstream>

#include "filterdriver/comm/comm_protocol.h"
#include "filterdriver/comm/detail/block_words.h"
#include "filterdriver/comm/disk_requests.h"
#include "filterdriver/comm/object_requests.h"
#include "filterdriver/comm/path_answer.h"
#include "filterdriver/comm/system_lists.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/registry/registry.h"

namespace vg::filterdriver::comm {
using detail::outArea;
using detail::sectionAt;
using detail::setWord;
using detail::wordAt;
using detail::writeArea;

namespace {

// The longest volume list the driver takes: 256 volumes.
constexpr std::size_t kMaxVolumeListBytes = 256 * sizeof(VolumeDeviceEntry);

// Gives eight upper-case digits with leading zeros, so 0x1F becomes "0000001F". With the
// terminator that is nine characters, which fit the buffer.
std::string hex(DWORD value) {
  char text[16];
  std::snprintf(text, sizeof(text), "%08X", value);
  return text;
}

}  // namespace

// The options are taken by value and kept for the driver's whole life. They hold the log path, the
// host access switch, the mode and the gather function.
CommDriver::CommDriver(CommDriverOptions options) : m_options(std::move(options)) {}

// Opens the file in append mode for each line and closes it again. The callers here hold m_mutex,
// which keeps lines from different threads apart, so this method takes no lock itself. An empty
// path turns logging off.
void CommDriver::log(const std::string& line) {
  if (m_options.requestLog.empty()) return;
  std::ofstream out(m_options.requestLog, std::ios::app);
  out << line << '\n';
}

std::uint32_t CommDriver::bootDataBlocks() const {
  std::lock_guard lock(m_mutex);
  return m_bootDataBlocks;
}

// The file, registry and disk helpers drop their state before m_mutex is taken. The close line is
// written only for a session that handle() had registered, and a later request with the same key
// registers it anew.
void CommDriver::endSession(const SessionKey& session) {
  m_files.endSession(session);
  m_registry.endSession(session);
  m_disks.endSession(session);
  std::lock_guard lock(m_mutex);
  // The list sets and the session's entry in m_sessions go under one lock. keepListSet checks
  // m_sessions under the same lock, so a slow gathering can't leave a set behind for an ended
  // session.
  m_listSets.erase(session);
  m_volumes.erase(session);
  if (m_sessions.erase(session)) log("close " + std::to_string(session.processId));
}

// Gathers process lists, packs them into a ListSet and hands it to keepListSet. The caller gets
// the header and a handle here, and fetches the descriptors and items later through listRequest.
DWORD CommDriver::createProcessLists(const SessionKey& session, DWORD code,
                                     const WireRequest& request, WireReply& reply) {
  const DWORD argument = wordAt(request.input, 16);
  if (wordAt(request.input, 8) != sizeof(ListSetHeader) ||
      !outArea(sectionAt(request, kControlResultAreaOffset), sizeof(ListSetHeader)))
    return kStatusInvalidParameter;
  // The argument names a gathering method only for the single-list request. The full request
  // ignores it.
  if (code == kRequestProcessListOne && argument >= kProcessMethods)
    return kStatusInvalidParameter;
  {
    // An early refusal that spares the gathering when the session is already at its limit. The
    // lock is released while gathering, so keepListSet has to test the limit again.
    std::lock_guard lock(m_mutex);
    auto open = m_listSets.find(session);
    if (open != m_listSets.end() && open->second.size() >= kMaxOpenListSets)
      return kStatusInsufficientResources;
  }
  std::vector<MethodList> lists;
  std::vector<DWORD> stamps;
  // This is the order of gathering, which need not be the order in the header. A single-list
  // request skips all but the method it asked for.
  for (DWORD method : {kProcessMethodPidProbe, kProcessMethodProcDirectory,
                       kProcessMethodChildLinks}) {
    if (code == kRequestProcessListOne && method != argument) continue;
    lists.push_back(m_options.gatherProcesses ? m_options.gatherProcesses(method)
                                              : gatherProcesses(method));
    // fetch_add returns the value before the addition, so a counter at 6 gives stamp 7.
    // createSystemList draws from the same counter.
    stamps.push_back(m_gatherStamp.fetch_add(1) + 1);
  }
  // The header names the lists in method order.
  std::vector<std::size_t> order(lists.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorts indexes instead of the lists, so that each list stays paired with its stamp. Methods
  // gathered as 2, 0, 1 would give the order 1, 2, 0.
  std::sort(order.begin(), order.end(),
            [&](std::size_t x, std::size_t y) { return lists[x].method < lists[y].method; });
  ListSet set;
  // These two codes tie the set to its kind: listRequest refuses to fetch or close it with another
  // kind's code.
  set.fetchCode = kRequestProcessItems;
  set.closeCode = kRequestProcessListsClose;
  set.itemSize = sizeof(ProcessItem);
  set.header.listCount = static_cast<DWORD>(lists.size());
  for (std::size_t i = 0; i < lists.size(); ++i) {
    auto& list = lists[order[i]];
    auto& processes = list.processes;
    // The cut comes before any count is taken, so the header, the descriptor and the item bytes
    // all agree on the number.
    if (processes.size() > kMaxListedProcesses) processes.resize(kMaxListedProcesses);
    set.header.listIds[i] = list.method;
    set.header.itemCounts[i] = static_cast<DWORD>(processes.size());
    ListDescriptor descriptor;
    // The stamp keeps the order of gathering, which sorting by method would otherwise lose.
    descriptor.words[0] = stamps[order[i]];
    descriptor.words[1] = list.method;
    descriptor.words[2] = static_cast<DWORD>(processes.size());
    descriptor.words[3] = list.milliseconds;
    set.descriptors.push_back(descriptor);
    // The items lie end to end with no header. The size of this buffer is the exact size a later
    // fetch must ask for.
    auto& items = set.items.emplace_back(processes.size() * sizeof(ProcessItem));
    for (std::size_t j = 0; j < processes.size(); ++j) {
      const ProcessItem item = processItem(processes[j]);
      std::memcpy(items.data() + j * sizeof(ProcessItem), &item, sizeof(item));
    }
  }
  return keepListSet(session, std::move(set), reply);
}

// Stores a finished set under a new handle and writes the reply. The session and limit tests here
// are the binding ones, as both may have changed since the caller looked.
DWORD CommDriver::keepListSet(const SessionKey& session, ListSet set, WireReply& reply) {
  DWORD handle = 0;
  {
    std::lock_guard lock(m_mutex);
    // A session that ended while its lists were gathered keeps nothing.
    if (!m_sessions.count(session)) return kStatusCancelled;
    auto& sets = m_listSets[session];
    if (sets.size() >= kMaxOpenListSets) return kStatusInsufficientResources;
    // Skips 0, 0xFFFFFFFF and the handles this session still has open. After 0xFFFFFFFE the next
    // handle tried with success is therefore 1, if it is free.
    do {
      handle = m_nextListHandle++;
    } while (handle == 0 || handle == 0xFFFFFFFFu || sets.count(handle));
    // The header must be copied out before the next statement moves the set away.
    writeArea(reply, kControlResultAreaOffset, &set.header, sizeof(set.header));
    sets.emplace(handle, std::move(set));
  }
  // Offset 12 is also where listRequest reads the handle from later requests.
  setWord(reply.output, 12, handle);
  return kStatusSuccess;
}

// Builds a set with a single list whose ID is 0. The request code picks the source of the list and
// the codes that later fetch and close it.
DWORD CommDriver::createSystemList(const SessionKey& session, DWORD code,
                                   const WireRequest& request, WireReply& reply) {
  if (wordAt(request.input, 8) != sizeof(ListSetHeader) ||
      !outArea(sectionAt(request, kControlResultAreaOffset), sizeof(ListSetHeader)))
    return kStatusInvalidParameter;
  {
    std::lock_guard lock(m_mutex);
    auto open = m_listSets.find(session);
    if (open != m_listSets.end() && open->second.size() >= kMaxOpenListSets)
      return kStatusInsufficientResources;
  }
  ListSet set;
  SystemList list;
  switch (code) {
    case kRequestPerProcessLists: {
      // The range is tested before kill, since a pid of 0 would address the caller's own process
      // group. Signal 0 sends nothing and only tests for existence; EPERM means the process exists
      // but belongs to someone else, so it passes.
      const DWORD processId = wordAt(request.input, 16);
      // A process that lives (kill with a pid above the range would name a group or all).
      if (processId == 0 || processId > 0x3FFFFFFF ||
          (::kill(static_cast<pid_t>(processId), 0) != 0 && errno != EPERM))
        return kStatusInvalidParameter;
      list = threadsOfProcess(processId);
      set.fetchCode = kRequestPerProcessItems;
      set.closeCode = kRequestPerProcessListsClose;
      break;
    }
    case kRequestNamedLists:
      list = networkInterfaces();
      set.fetchCode = kRequestNamedItems;
      set.closeCode = kRequestNamedListsClose;
      break;
    case kRequestAnsiPathLists:
      list = mountedFileSystems();
      set.fetchCode = kRequestAnsiPathItems;
      set.closeCode = kRequestAnsiPathListsClose;
      break;
    // control() sends only four codes here, so this branch serves kRequestWidePathLists.
    default:
      list = installedServices();
      set.fetchCode = kRequestWidePathItems;
      set.closeCode = kRequestWidePathListsClose;
      break;
  }
  set.itemSize = list.itemSize;
  set.header.listCount = 1;
  set.header.listIds[0] = 0;
  set.header.itemCounts[0] = list.count();
  ListDescriptor descriptor;
  descriptor.words[0] = m_gatherStamp.fetch_add(1) + 1;
  descriptor.words[2] = list.count();
  set.descriptors.push_back(descriptor);
  // The bytes are moved out last, after both calls of count().
  set.items.push_back(std::move(list.bytes));
  return keepListSet(session, std::move(set), reply);
}

// Serves descriptor, item and close requests on a kept set. The lock is held to the end because
// the code works on references into the set, which a close or endSession on another thread would
// destroy. Handles are looked up within the session, so one from another session is invalid here.
DWORD CommDriver::listRequest(const SessionKey& session, DWORD code, const WireRequest& request,
                              WireReply& reply) {
  const DWORD size = wordAt(request.input, 8);
  const DWORD handle = wordAt(request.input, 12);
  const DWORD listId = wordAt(request.input, 16);
  std::lock_guard lock(m_mutex);
  auto sessionSets = m_listSets.find(session);
  if (sessionSets == m_listSets.end()) return kStatusInvalidHandle;
  auto set = sessionSets->second.find(handle);
  if (set == sessionSets->second.end()) return kStatusInvalidHandle;
  const bool close = code == kRequestProcessListsClose || code == kRequestPerProcessListsClose ||
                     code == kRequestNamedListsClose || code == kRequestAnsiPathListsClose ||
                     code == kRequestWidePathListsClose;
  // A close looks at neither the list ID nor the size. It frees one place under kMaxOpenListSets.
  if (close) {
    // A set is closed by its own kind's close code only.
    if (code != set->second.closeCode) return kStatusInvalidParameter;
    sessionSets->second.erase(set);
    return kStatusSuccess;
  }
  // The descriptor request works on sets of every kind, while items need the set's own fetch code.
  if (code != kRequestListDescriptor && code != set->second.fetchCode)
    return kStatusInvalidParameter;
  const ListSetHeader& header = set->second.header;
  // Turns the list ID into a position, as the two can differ: a set holding only method 2 has ID 2
  // at index 0. An unknown ID stops at listCount and is refused.
  DWORD index = 0;
  while (index < header.listCount && header.listIds[index] != listId) ++index;
  if (index == header.listCount) return kStatusInvalidParameter;
  const WireSection* area = sectionAt(request, kControlResultAreaOffset);
  if (code == kRequestListDescriptor) {
    if (size != sizeof(ListDescriptor) || !outArea(area, size)) return kStatusInvalidParameter;
    writeArea(reply, kControlResultAreaOffset, &set->second.descriptors[index],
              sizeof(ListDescriptor));
    return kStatusSuccess;
  }
  const auto& items = set->second.items[index];
  const std::size_t bytes = items.size();
  // The size must match exactly, with no partial fetch. For 10 items it is 10 times the item size,
  // which the caller can work out from the count in the header.
  if (size != bytes || !outArea(area, size)) return kStatusInvalidParameter;
  writeArea(reply, kControlResultAreaOffset, items.data(), bytes);
  return kStatusSuccess;
}

// Dispatches the control channel by request code. The word at offset 8 is the size of the result
// or input area, and each case checks it against what it needs.
DWORD CommDriver::control(const SessionKey& session, DWORD code, const WireRequest& request,
                          WireReply& reply) {
  const DWORD size = wordAt(request.input, 8);
  const WireSection* area = sectionAt(request, kControlResultAreaOffset);
  switch (code) {
    case kRequestProcessListsFull:
    case kRequestProcessListOne:
      return createProcessLists(session, code, request, reply);
    case kRequestPerProcessLists:
    case kRequestNamedLists:
    case kRequestAnsiPathLists:
    case kRequestWidePathLists:
      return createSystemList(session, code, request, reply);
    case kRequestListDescriptor:
    case kRequestProcessItems:
    case kRequestProcessListsClose:
    case kRequestPerProcessItems:
    case kRequestPerProcessListsClose:
    case kRequestNamedItems:
    case kRequestNamedListsClose:
    case kRequestAnsiPathItems:
    case kRequestAnsiPathListsClose:
    case kRequestWidePathItems:
    case kRequestWidePathListsClose:
      return listRequest(session, code, request, reply);
    case kRequestHandshake:
      if (size != kControlBlockSize) return kStatusInvalidParameter;
      return m_options.refuseRevision ? kStatusUnknownRevision : kStatusSuccess;
    case kRequestDriverMode: {
      if (size != 4 || !outArea(area, 4)) return kStatusInvalidParameter;
      writeArea(reply, kControlResultAreaOffset, &m_options.mode, 4);
      return kStatusSuccess;
    }
    case kRequestVolumeList:
      // The list is taken whole or not at all: its size word, its area and its bytes agree.
      if (!area || area->kind != PointerKind::BufferIn || size == 0 ||
          size > kMaxVolumeListBytes || size % sizeof(VolumeDeviceEntry) != 0 ||
          area->length != size || area->data.size() != size)
        return kStatusInvalidParameter;
      {
        // The copy is built before the lock is taken, and then replaces any earlier list of the
        // session. process() uses it to answer path requests.
        std::vector<VolumeDeviceEntry> volumes(size / sizeof(VolumeDeviceEntry));
        std::memcpy(volumes.data(), area->data.data(), size);
        std::lock_guard lock(m_mutex);
        m_volumes[session] = std::move(volumes);
      }
      return kStatusSuccess;
    // Accepted with no work done and nothing written but the status.
    case kRequestCommand20:
    case kRequestCommand24:
      return kStatusSuccess;
    // Only checks that the word at the result area's offset is not zero; nothing is read through
    // it or stored.
    case kRequestCommand22:
    case kRequestCommand23:
    case kRequestCommand33:
      return wordAt(request.input, kControlResultAreaOffset) ? kStatusSuccess
                                                              : kStatusInvalidParameter;
    default:
      return kStatusNotImplemented;
  }
}

// Opens processes by ID, translates paths and checks process control requests. Without host access
// the two open requests fall through and end as kStatusNotImplemented.
DWORD CommDriver::process(const SessionKey& session, DWORD code, const WireRequest& request,
                          WireReply& reply) {
  if ((code == kRequestOpenProcess || code == kRequestOpenById) && m_options.hostAccess) {
    // The process opened for the caller: a pidfd, handed over with the reply. Both requests
    // open a process by its ID (this driver has no other kind of object to open by ID).
    const DWORD id = wordAt(request.input, kOpenIdOffset);
    if (id == 0 || id > 0x3FFFFFFF) return kStatusInvalidParameter;
    const int descriptor = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(id), 0));
    // Only EPERM is told apart. A missing process and a full descriptor table both come back as
    // kStatusInvalidParameter.
    if (descriptor < 0) return errno == EPERM ? kStatusAccessDenied : kStatusInvalidParameter;
    // The open descriptor leaves with the reply and is not closed here, so whoever consumes the
    // reply must close it. The number written into the block below is the one valid in this
    // process.
    reply.descriptors.push_back(descriptor);
    const DWORD handle = static_cast<DWORD>(descriptor);
    writeArea(reply, kOpenHandleOffset, &handle, sizeof(handle));
    return kStatusSuccess;
  }
  if (code == kRequestNtPathToDos) {
    // The list is copied under the lock so that the answer can be worked out without it. A session
    // that sent no list gets an empty one.
    std::vector<VolumeDeviceEntry> volumes;
    {
      std::lock_guard lock(m_mutex);
      if (auto found = m_volumes.find(session); found != m_volumes.end()) volumes = found->second;
    }
    return answerNtToDos(request, reply, volumes);
  }
  if (code != kRequestProcessControl) return kStatusNotImplemented;
  // The ID arrives split as quotient and remainder and is put together in 64 bits. In 32 bits a
  // quotient of 0x80000000 times an even divisor would wrap to 0, and the remainder alone would
  // pass as a valid ID.
  const std::uint64_t id =
      std::uint64_t{wordAt(request.input, kProcessIdQuotientOffset)} * kProcessIdDivisor +
      wordAt(request.input, kProcessIdRemainderOffset);
  if (id == 0 || id > 0x3FFFFFFF) return kStatusInvalidParameter;
  // The control value is kept by the driver; this one only checks the process is there.
  if (::kill(static_cast<pid_t>(id), 0) == 0) return kStatusSuccess;
  // Unlike in createSystemList, a process that exists but may not be signalled counts as refused
  // here.
  return errno == EPERM ? kStatusAccessDenied : kStatusInvalidParameter;
}

// Entry point for each request. A malformed one is turned away through reply.error with no output;
// a well-formed one gets its block back with a status word in it, even when the request itself
// fails.
WireReply CommDriver::handle(const SessionKey& session, const WireRequest& request) {
  WireReply reply;
  {
    std::lock_guard lock(m_mutex);
    // insert reports true only for a new key, so the open line is logged once per session. This
    // happens before any check, so even a malformed request registers the session.
    if (m_sessions.insert(session).second) log("open " + std::to_string(session.processId));
  }
  const DWORD blockSize = channelBlockSize(request.code);
  if (blockSize == 0) {
    reply.error = err::kInvalidFunction;
    return reply;
  }
  const std::size_t size = request.input.size();
  // The disk channel takes a second block size, used for boot data alone. The branches below test
  // this flag so that the other disk requests can't run on a block of that size.
  const bool bootBlock = request.code == kDiskChannel && size == kBootDataBlockSize;
  // The same block serves for input and output, so both lengths must be equal.
  if ((size != blockSize && !bootBlock) || request.outputLength != size) {
    reply.error = err::kInvalidParameter;
    return reply;
  }
  // The places of the request code and the status word depend on the channel.
  const BlockWords words = blockWords(request.code);
  const DWORD code = wordAt(request.input, words.codeOffset);
  {
    std::lock_guard lock(m_mutex);
    log("request " + hex(request.code) + " " + std::to_string(code));
  }
  // Stays in force when no branch below matches, for example for a file request while host access
  // is off.
  DWORD status = kStatusNotImplemented;
  // The reply starts as a copy of the request, so fields no handler touches go back unchanged. It
  // must be made before the dispatch, because handlers write into it.
  reply.output = request.input;
  const bool host = m_options.hostAccess;
  if (request.code == kControlChannel) {
    status = control(session, code, request, reply);
  } else if (request.code == kProcessChannel) {
    status = process(session, code, request, reply);
  } else if (request.code == kFileChannel && host) {
    status = m_files.serve(session, request, reply);
  } else if (request.code == kRegistryChannel && host) {
    status = m_registry.serve(session, request, reply);
  } else if (request.code == kObjectChannel && host) {
    status = serveObjectRequest(request, reply);
  } else if (request.code == kDiskChannel && code == kRequestBootData) {
    // The block must also state its own size in its first word before it is counted.
    if (bootBlock && wordAt(request.input, 0) == kBootDataBlockSize) {
      std::lock_guard lock(m_mutex);
      ++m_bootDataBlocks;
      status = kStatusSuccess;
    } else {
      status = kStatusInvalidParameter;
    }
  } else if (request.code == kDiskChannel && code == kRequestDiskTable && !bootBlock && host) {
    const DiskTableBlock table = readDiskTable();
    std::memcpy(reply.output.data(), &table, sizeof(table));
    status = kStatusSuccess;
  } else if (request.code == kDiskChannel && code == kRequestReadSectors && !bootBlock && host) {
    // The read runs without m_mutex, so a slow disk doesn't hold up other sessions. The lock is
    // taken afterwards, just for the log line.
    status = m_disks.read(session, request, reply);
    std::lock_guard lock(m_mutex);
    log("sectors " + hex(wordAt(request.input, disk_block::kDiskId)) + " " +
        std::to_string(wordAt(request.input, disk_block::kFirstSector)) + " " +
        std::to_string(wordAt(request.input, disk_block::kSectorCount)) + " " + hex(status));
  }
  // Written last, so it replaces whatever the request or a handler left in that word.
  setWord(reply.output, words.statusOffset, status);
  reply.bytesReturned = static_cast<std::uint32_t>(size);
  return reply;
}

// Answers its one control code with a record of zeros. The four input bytes must be present, but
// their value is not looked at.
WireReply BootDataDevice::handle(const SessionKey&, const WireRequest& request) {
  WireReply reply;
  if (request.code != kBootDataControl) {
    reply.error = err::kInvalidFunction;
    return reply;
  }
  if (request.input.size() != 4 || request.outputLength != kBootDataRecordSize) {
    reply.error = err::kInvalidParameter;
    return reply;
  }
  reply.output.assign(kBootDataRecordSize, std::byte{0});
  reply.bytesReturned = kBootDataRecordSize;
  return reply;
}

// Opens the service's key without creating it, so a missing key is reported as a missing service.
// Other errors are passed on unchanged.
Status storeDriverVersion(std::u16string_view serviceName, std::u16string_view version) {
  std::u16string path = u"SYSTEM\\CurrentControlSet\\Services\\";
  path += serviceName;
  auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, path);
  if (!key) return fail(key.code() == err::kFileNotFound ? err::kServiceDoesNotExist : key.code());
  return key->setString(u"Version", version);
}

// A missing key or value gives an empty path, which CommDriver::log takes as logging turned off.
std::filesystem::path parameterRequestLog(std::u16string_view serviceName) {
  std::u16string path = u"SYSTEM\\CurrentControlSet\\Services\\";
  path += serviceName;
  path += u"\\Parameters";
  auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, path);
  if (!key) return {};
  auto file = key->stringValue(std::u16string_view(u"RequestLog"));
  return file ? std::filesystem::path(platform::toUtf8(*file)) : std::filesystem::path();
}

}  // namespace vg::filterdriver::comm
