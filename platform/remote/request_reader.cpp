// The far end of the remote-administration subsystem: one request frame in, one reply out.
// Linux implementation: the process list comes from /proc.
#include "platform/remote/request_reader.h"

#include <filesystem>
#include <fstream>

#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/remote/remote_protocol.h"
#include "platform/service/frames.h"

namespace vg::platform::remote {
namespace {

// Turns one request frame into one reply frame: answer() reads the operation word and its
// arguments, acts on the local registry, service manager or process list, and returns a reply
// whose first word is a result code, with data behind it where the operation yields some. Registry
// keys stay open between requests: keep() gives an opened key an id, key() turns an id back into a
// key, and RegClose drops it. A client therefore starts from a root id and works with the ids it
// was given. Service requests share one manager, reached at the first well-formed one and then
// kept.
FrameWriter result(DWORD code) {
  FrameWriter reply;
  reply.word(code);
  return reply;
}

// Names and paths travel as counted texts: an embedded NUL would name something else than the
// caller sees.
bool clean(std::u16string_view text) {
  return text.find(u'\0') == std::u16string_view::npos;
}

}  // namespace

// Calls neither function yet. Either may be empty: service requests then fail with
// kFailedServiceControllerConnect, and the process list comes back empty.
RequestReader::RequestReader(ServiceManagerSource services, ProcessLister processes)
    : m_serviceSource(std::move(services)), m_processes(std::move(processes)) {}

// Root ids need no open request: they map by offset onto RootKey, so kFirstRootId gives the root
// with value 0. The range check has to come before the cast. Any other id must be in m_keys, so
// one never handed out or already closed gives kInvalidHandle.
Expected<RegistryKey> RequestReader::key(DWORD id) {
  if (id >= kFirstRootId && id <= kLastRootId) {
    return RegistryKey::root(static_cast<RootKey>(id - kFirstRootId));
  }
  const auto found = m_keys.find(id);
  if (found == m_keys.end()) return fail(err::kInvalidHandle);
  // This is a copy; the table keeps its own entry, so the id stays usable for later requests.
  return found->second;
}

// Ids count up from 16: three opened keys get 16, 17 and 18, and after 17 is closed the next key
// still gets 19. Testing the limit first also means that the search below has a free id to find.
Expected<DWORD> RequestReader::keep(RegistryKey opened) {
  if (m_keys.size() >= kMaxOpenKeys) return fail(err::kTooManyOpenFiles);
  // Ids are never reused while open; a wrap past 2^32 skips the roots and live ids.
  while (m_nextId <= kLastRootId || m_keys.count(m_nextId) != 0) ++m_nextId;
  const DWORD id = m_nextId++;
  m_keys.emplace(id, std::move(opened));
  return id;
}

// The cases keep one order: read the arguments, require the end of the body, and only then look up
// a key or the manager and act. A malformed request thus changes nothing in the registry or the
// services. Keep that order when adding an operation.
std::vector<std::uint8_t> RequestReader::answer(std::span<const std::uint8_t> request) {
  FrameReader in(std::vector<std::uint8_t>(request.begin(), request.end()));
  DWORD op = 0;
  if (!in.word(op)) return result(err::kInvalidData).bytes();

  // The closing atEnd() makes bytes left over after the text an error instead of silently ignoring
  // them.
  const auto keyAndText = [&](DWORD& id, std::u16string& text) {
    return in.word(id) && in.text(text) && in.atEnd();
  };
  // Tells the two kinds of malformed request apart by the reader's state. If a read failed, the
  // body was too short: kInvalidData. If the reads worked but bytes were left over or a name held
  // a NUL, it is kInvalidParameter.
  const auto bad = [&]() { return result(in.ok() ? err::kInvalidParameter : err::kInvalidData); };

  switch (static_cast<RemoteOp>(op)) {
    case RemoteOp::Hello: {
      if (!in.atEnd()) return bad().bytes();
      return result(0).word(kProtocolVersion).bytes();
    }
    case RemoteOp::RegOpen:
    case RemoteOp::RegCreate: {
      DWORD parentId = 0;
      std::u16string path;
      if (!keyAndText(parentId, path) || !clean(path)) return bad().bytes();
      auto parent = key(parentId);
      if (!parent) return result(parent.code()).bytes();
      if (static_cast<RemoteOp>(op) == RemoteOp::RegOpen) {
        auto opened = parent->openSubkey(path);
        if (!opened) return result(opened.code()).bytes();
        auto id = keep(std::move(*opened));
        if (!id) return result(id.code()).bytes();
        return result(0).word(*id).bytes();
      }
      auto created = parent->createSubkey(path);
      if (!created) return result(created.code()).bytes();
      auto id = keep(std::move(created->key));
      if (!id) return result(id.code()).bytes();
      // The word after the id is 1 for a newly made key and 0 for one that was already there; a
      // RegOpen reply has no such word.
      return result(0).word(*id).word(created->created ? 1 : 0).bytes();
    }
    case RemoteOp::RegClose: {
      DWORD id = 0;
      if (!in.word(id) || !in.atEnd()) return bad().bytes();
      // Closing a root id gives kInvalidHandle, since keep() never stores a key under one. Closing
      // the same id twice does so the second time.
      return result(m_keys.erase(id) == 1 ? 0 : err::kInvalidHandle).bytes();
    }
    case RemoteOp::RegQueryValue:
    case RemoteOp::RegDeleteValue: {
      DWORD id = 0;
      std::u16string name;
      if (!keyAndText(id, name) || !clean(name)) return bad().bytes();
      auto opened = key(id);
      if (!opened) return result(opened.code()).bytes();
      if (static_cast<RemoteOp>(op) == RemoteOp::RegDeleteValue) {
        // A successful Status has code 0, so success and failure can share this one reply.
        return result(opened->deleteValue(name).code()).bytes();
      }
      auto value = opened->value(name);
      if (!value) return result(value.code()).bytes();
      return result(0).word(value->type).blob(value->data).bytes();
    }
    case RemoteOp::RegSetValue: {
      DWORD id = 0;
      DWORD type = 0;
      std::u16string name;
      std::vector<std::uint8_t> data;
      if (!in.word(id) || !in.text(name) || !in.word(type) || !in.blob(data) || !in.atEnd() ||
          !clean(name)) {
        return bad().bytes();
      }
      auto opened = key(id);
      if (!opened) return result(opened.code()).bytes();
      return result(
                 opened->setValue(name, type, data.data(), static_cast<DWORD>(data.size())).code())
          .bytes();
    }
    case RemoteOp::RegSetValues: {
      DWORD id = 0;
      DWORD count = 0;
      if (!in.word(id) || !in.word(count)) return bad().bytes();
      std::vector<RegValueChange> changes;
      // The count comes from the request and nothing is reserved for it. If it claims more entries
      // than the body holds, the first read past the end stops the loop with kInvalidData.
      for (DWORD i = 0; i < count; ++i) {
        RegValueChange change;
        DWORD remove = 0;
        if (!in.word(remove) || !in.text(change.name) || !in.word(change.type) ||
            !in.blob(change.data) || !clean(change.name)) {
          return bad().bytes();
        }
        change.remove = remove != 0;
        changes.push_back(std::move(change));
      }
      if (!in.atEnd()) return bad().bytes();
      auto opened = key(id);
      if (!opened) return result(opened.code()).bytes();
      // The changes go to the store in a single call after the whole list was read: with a
      // malformed third entry, the first two are not applied either.
      return result(opened->setValues(changes).code()).bytes();
    }
    case RemoteOp::RegDeleteKey:
    case RemoteOp::RegDeleteTree: {
      DWORD parentId = 0;
      std::u16string path;
      if (!keyAndText(parentId, path) || !clean(path)) return bad().bytes();
      auto parent = key(parentId);
      if (!parent) return result(parent.code()).bytes();
      const Status done = static_cast<RemoteOp>(op) == RemoteOp::RegDeleteKey
                              ? parent->deleteSubkey(path)
                              : parent->deleteTree(path);
      return result(done.code()).bytes();
    }
    case RemoteOp::RegSubkeyName:
    case RemoteOp::RegValueAt: {
      DWORD id = 0;
      DWORD index = 0;
      if (!in.word(id) || !in.word(index) || !in.atEnd()) return bad().bytes();
      auto opened = key(id);
      if (!opened) return result(opened.code()).bytes();
      if (static_cast<RemoteOp>(op) == RemoteOp::RegSubkeyName) {
        // An index past the end comes back as an error code, which is how a caller counting up
        // from 0 learns where to stop.
        auto name = opened->subkeyName(index);
        if (!name) return result(name.code()).bytes();
        return result(0).text(*name).bytes();
      }
      auto entry = opened->valueAt(index);
      if (!entry) return result(entry.code()).bytes();
      return result(0).text(entry->name).word(entry->type).blob(entry->data).bytes();
    }
    case RemoteOp::RegQueryInfo: {
      DWORD id = 0;
      if (!in.word(id) || !in.atEnd()) return bad().bytes();
      auto opened = key(id);
      if (!opened) return result(opened.code()).bytes();
      auto info = opened->queryInfo();
      if (!info) return result(info.code()).bytes();
      // The five words carry no tags, so the receiving side has to read them in exactly this
      // order.
      return result(0)
          .word(info->subkeys)
          .word(info->maxSubkeyNameLength)
          .word(info->values)
          .word(info->maxValueNameLength)
          .word(info->maxValueDataLength)
          .bytes();
    }
    case RemoteOp::Processes: {
      if (!in.atEnd()) return bad().bytes();
      return result(0).texts(m_processes ? m_processes() : std::vector<std::u16string>{}).bytes();
    }
    case RemoteOp::SvcCreate:
    case RemoteOp::SvcDelete:
    case RemoteOp::SvcStart:
    case RemoteOp::SvcControl:
    case RemoteOp::SvcQueryStatus:
    case RemoteOp::SvcQueryConfig:
    case RemoteOp::SvcChangeConfig:
    case RemoteOp::SvcEnumerate:
      // Leaves the switch for the service part below. A new service operation must be listed here
      // as well, or the default answers it with kInvalidFunction.
      break;
    default:
      return result(err::kInvalidFunction).bytes();
  }

  // Service requests: read the whole request before reaching the manager.
  std::u16string name;
  const auto remoteOp = static_cast<RemoteOp>(op);
  // Enumerating is the one service operation without a service name; the others begin with it.
  if (remoteOp != RemoteOp::SvcEnumerate && (!in.text(name) || !clean(name))) {
    return bad().bytes();
  }
  ServiceConfig config;
  ServiceConfigChange change;
  std::vector<std::u16string> arguments;
  DWORD control = 0;
  bool read = true;
  switch (remoteOp) {
    case RemoteOp::SvcCreate:
      read = in.config(config);
      break;
    case RemoteOp::SvcStart:
      read = in.texts(arguments);
      break;
    case RemoteOp::SvcControl:
      read = in.word(control);
      break;
    case RemoteOp::SvcChangeConfig:
      read = in.change(change);
      break;
    // Delete, the two queries and enumerate carry nothing more, so read stays true and only the
    // end of the body is checked.
    default:
      break;
  }
  if (!read || !in.atEnd()) return bad().bytes();
  // Only a manager that was reached is remembered. After a failure m_services stays empty, and the
  // next service request tries the source again.
  if (!m_services) {
    if (!m_serviceSource) return result(err::kFailedServiceControllerConnect).bytes();
    auto reached = m_serviceSource();
    if (!reached) return result(reached.code()).bytes();
    if (*reached == nullptr) return result(err::kFailedServiceControllerConnect).bytes();
    m_services = std::move(*reached);
  }
  ServiceControlBackend& services = *m_services;
  switch (remoteOp) {
    case RemoteOp::SvcCreate:
      return result(services.createService(name, config).code()).bytes();
    case RemoteOp::SvcDelete:
      return result(services.deleteService(name).code()).bytes();
    case RemoteOp::SvcStart:
      return result(services.startService(name, arguments).code()).bytes();
    case RemoteOp::SvcChangeConfig:
      return result(services.changeConfig(name, change).code()).bytes();
    case RemoteOp::SvcControl:
    case RemoteOp::SvcQueryStatus: {
      auto status = remoteOp == RemoteOp::SvcControl ? services.controlService(name, control)
                                                     : services.queryStatus(name);
      if (!status) return result(status.code()).bytes();
      return result(0).status(*status).bytes();
    }
    case RemoteOp::SvcQueryConfig: {
      auto stored = services.queryConfig(name);
      if (!stored) return result(stored.code()).bytes();
      return result(0).config(*stored).bytes();
    }
    // Only SvcEnumerate gets here, as the first switch has answered everything that is not a
    // service request. The entry count goes first so that the receiver knows how many name,
    // display name and status groups follow.
    default: {
      auto entries = services.enumerate();
      if (!entries) return result(entries.code()).bytes();
      FrameWriter reply = result(0);
      reply.word(static_cast<DWORD>(entries->size()));
      for (const auto& entry : *entries) {
        reply.text(entry.serviceName).text(entry.displayName).status(entry.status);
      }
      return reply.bytes();
    }
  }
}

Expected<std::shared_ptr<ServiceControlBackend>> localServiceManager() {
  auto manager = ServiceManager::open();
  if (!manager) return fail(manager.code());
  // The manager's backend lives as long as any copy of it: keep one with the pointer.
  auto holder = std::make_shared<ServiceManager>(std::move(*manager));
  // The returned pointer shares ownership of the holder but points at its backend, so the manager
  // is destroyed only when the last copy of the pointer goes.
  return std::shared_ptr<ServiceControlBackend>(holder, holder->backend());
}

std::vector<std::u16string> localProcessNames() {
  std::vector<std::u16string> names;
  std::error_code error;
  // With the error code given, a /proc that cannot be opened yields an empty loop and so an empty
  // list, not an exception.
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string pid = entry.path().filename().string();
    // Process directories have all-digit names; this skips entries such as "self" or "meminfo".
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    // A process may end between the listing and this read; its file then gives no line and it is
    // left out. Programs running several times appear several times, and the kernel cuts a
    // program's name here to 15 bytes.
    if (std::getline(comm, name) && !name.empty()) names.push_back(toUtf16(name));
  }
  return names;
}

}  // namespace vg::platform::remote
