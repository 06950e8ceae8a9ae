// The registry and service manager of another host, reached through its vgremote.
#include "platform/remote/detail/remote_backends.h"

#include "platform/core/error.h"
#include "platform/remote/remote_protocol.h"
#include "platform/service/frames.h"

namespace vg::platform::remote::detail {
namespace {

using platform::FrameReader;
using platform::FrameWriter;

// Turns each registry or service-manager operation into one request frame and one call on a
// session. A frame opens with the operation word from request, followed by the arguments in a
// fixed order, and the reply is read back field by field in the order the peer wrote it. An error
// from the call is passed on unchanged, while a reply that cannot be read becomes kBadReply. Both
// backends hold shared ownership of their session and keep no other state, so key ids mean
// something only within the session that issued them.
FrameWriter request(RemoteOp op) {
  FrameWriter frame;
  frame.word(static_cast<DWORD>(op));
  return frame;
}

// A reply whose data does not read as the operation promises is a broken peer.
constexpr DWORD kBadReply = err::kInvalidData;

// Key ids returned by openKey and createKey are the peer's own and are sent back as they came.
// Nothing is cached here, so each query is a fresh round trip.
class RemoteRegistry final : public RegistryBackend {
 public:
  explicit RemoteRegistry(std::shared_ptr<Session> session) : m_session(std::move(session)) {}

  // Computed without a call: root ids are fixed numbers counted up from kFirstRootId, so a root
  // needs no opening, and closeKey relies on the same range to recognise one.
  KeyId rootId(RootKey root) override { return kFirstRootId + static_cast<DWORD>(root); }

  Expected<KeyId> openKey(KeyId parent, std::u16string_view path) override {
    auto reply = m_session->call(request(RemoteOp::RegOpen).word(id(parent)).text(path));
    if (!reply) return fail(reply.code());
    // The reader takes over the reply's contents, so reply must not be read after this line.
    FrameReader in(std::move(*reply));
    DWORD opened = 0;
    if (!in.word(opened)) return fail(kBadReply);
    return KeyId{opened};
  }

  Expected<std::pair<KeyId, bool>> createKey(KeyId parent, std::u16string_view path) override {
    auto reply = m_session->call(request(RemoteOp::RegCreate).word(id(parent)).text(path));
    if (!reply) return fail(reply.code());
    FrameReader in(std::move(*reply));
    DWORD opened = 0;
    DWORD created = 0;
    // The order of the two reads is part of the wire format: the key id comes first, then the
    // flag, where any nonzero word means the key was newly created.
    if (!in.word(opened) || !in.word(created)) return fail(kBadReply);
    return std::pair<KeyId, bool>{opened, created != 0};
  }

  Expected<RegValue> queryValue(KeyId key, std::u16string_view name) override {
    auto reply = m_session->call(request(RemoteOp::RegQueryValue).word(id(key)).text(name));
    if (!reply) return fail(reply.code());
    FrameReader in(std::move(*reply));
    RegValue value;
    if (!in.word(value.type) || !in.blob(value.data)) return fail(kBadReply);
    return value;
  }

  Status setValue(KeyId key, std::u16string_view name, DWORD type,
                  std::span<const BYTE> data) override {
    auto reply = m_session->call(
        request(RemoteOp::RegSetValue).word(id(key)).text(name).word(type).blob(data));
    return reply ? Status{} : fail(reply.code());
  }

  // Sends the whole batch in one call, so there is one result for all changes and no telling from
  // it which change failed. The frame holds the key, the number of changes and then the changes in
  // the caller's order; two changes give the key, 2 and two records of four fields.
  Status setValues(KeyId key, std::span<const RegValueChange> changes) override {
    FrameWriter frame = request(RemoteOp::RegSetValues);
    frame.word(id(key)).word(static_cast<DWORD>(changes.size()));
    for (const auto& change : changes) {
      // A removal carries type and data as well, so every record has the same four fields and the
      // reader needs no special case.
      frame.word(change.remove ? 1 : 0).text(change.name).word(change.type).blob(change.data);
    }
    auto reply = m_session->call(frame);
    return reply ? Status{} : fail(reply.code());
  }

  Status deleteValue(KeyId key, std::u16string_view name) override {
    auto reply = m_session->call(request(RemoteOp::RegDeleteValue).word(id(key)).text(name));
    return reply ? Status{} : fail(reply.code());
  }

  Status deleteKey(KeyId parent, std::u16string_view path) override {
    auto reply = m_session->call(request(RemoteOp::RegDeleteKey).word(id(parent)).text(path));
    return reply ? Status{} : fail(reply.code());
  }

  Status deleteTree(KeyId parent, std::u16string_view path) override {
    auto reply = m_session->call(request(RemoteOp::RegDeleteTree).word(id(parent)).text(path));
    return reply ? Status{} : fail(reply.code());
  }

  // The index goes to the peer unchecked; a caller walking the subkeys learns of the end from the
  // error code that comes back.
  Expected<std::u16string> subkeyName(KeyId key, DWORD index) override {
    auto reply = m_session->call(request(RemoteOp::RegSubkeyName).word(id(key)).word(index));
    if (!reply) return fail(reply.code());
    FrameReader in(std::move(*reply));
    std::u16string name;
    if (!in.text(name)) return fail(kBadReply);
    return name;
  }

  Expected<RegValueEntry> valueAt(KeyId key, DWORD index) override {
    auto reply = m_session->call(request(RemoteOp::RegValueAt).word(id(key)).word(index));
    if (!reply) return fail(reply.code());
    FrameReader in(std::move(*reply));
    RegValueEntry entry;
    // Short-circuiting stops at the first field that fails to read, and the partly filled entry is
    // dropped rather than returned.
    if (!in.text(entry.name) || !in.word(entry.type) || !in.blob(entry.data)) {
      return fail(kBadReply);
    }
    return entry;
  }

  Expected<RegKeyInfo> queryInfo(KeyId key) override {
    auto reply = m_session->call(request(RemoteOp::RegQueryInfo).word(id(key)));
    if (!reply) return fail(reply.code());
    FrameReader in(std::move(*reply));
    RegKeyInfo info;
    if (!in.word(info.subkeys) || !in.word(info.maxSubkeyNameLength) || !in.word(info.values) ||
        !in.word(info.maxValueNameLength) || !in.word(info.maxValueDataLength)) {
      return fail(kBadReply);
    }
    return info;
  }

  void closeKey(KeyId key) override {
    // Root ids were never handed out by the peer, so closing one costs no call.
    if (key >= kFirstRootId && key <= kLastRootId) return;
    (void)m_session->call(request(RemoteOp::RegClose).word(id(key)));
  }

 private:
  // Ids from openKey and createKey arrived as a DWORD, so narrowing them back loses nothing.
  static DWORD id(KeyId key) { return static_cast<DWORD>(key); }
  std::shared_ptr<Session> m_session;
};

// Services are addressed by name in each request, so unlike registry keys there is no id to hold
// or close. The methods differ only in the frame they build; done and status handle the two common
// reply shapes.
class RemoteServices final : public ServiceControlBackend {
 public:
  explicit RemoteServices(std::shared_ptr<Session> session) : m_session(std::move(session)) {}

  Status createService(std::u16string_view name, const ServiceConfig& config) override {
    return done(request(RemoteOp::SvcCreate).text(name).config(config));
  }
  Status deleteService(std::u16string_view name) override {
    return done(request(RemoteOp::SvcDelete).text(name));
  }
  Status startService(std::u16string_view name,
                      const std::vector<std::u16string>& arguments) override {
    return done(request(RemoteOp::SvcStart).text(name).texts(arguments));
  }
  Expected<ServiceStatus> controlService(std::u16string_view name, DWORD control) override {
    return status(request(RemoteOp::SvcControl).text(name).word(control));
  }
  Expected<ServiceStatus> queryStatus(std::u16string_view name) override {
    return status(request(RemoteOp::SvcQueryStatus).text(name));
  }
  Expected<ServiceConfig> queryConfig(std::u16string_view name) override {
    auto reply = m_session->call(request(RemoteOp::SvcQueryConfig).text(name));
    if (!reply) return fail(reply.code());
    FrameReader in(std::move(*reply));
    ServiceConfig config;
    if (!in.config(config)) return fail(kBadReply);
    return config;
  }
  Status changeConfig(std::u16string_view name, const ServiceConfigChange& change) override {
    return done(request(RemoteOp::SvcChangeConfig).text(name).change(change));
  }
  // The reply is a count followed by that many entries of service name, display name and status. A
  // count of 0 gives an empty list, and one unreadable entry fails the whole call, so a caller
  // never mistakes a cut-off list for a full one.
  Expected<std::vector<ServiceEntry>> enumerate() override {
    auto reply = m_session->call(request(RemoteOp::SvcEnumerate));
    if (!reply) return fail(reply.code());
    FrameReader in(std::move(*reply));
    DWORD count = 0;
    if (!in.word(count)) return fail(kBadReply);
    std::vector<ServiceEntry> entries;
    for (DWORD i = 0; i < count; ++i) {
      ServiceEntry entry;
      if (!in.text(entry.serviceName) || !in.text(entry.displayName) || !in.status(entry.status)) {
        return fail(kBadReply);
      }
      entries.push_back(std::move(entry));
    }
    return entries;
  }

 private:
  // For operations whose only result is success or an error code: any data in a successful reply
  // is ignored.
  Status done(const FrameWriter& frame) {
    auto reply = m_session->call(frame);
    return reply ? Status{} : fail(reply.code());
  }
  // For operations that answer with a service status; a success whose status cannot be read still
  // counts as a failure.
  Expected<ServiceStatus> status(const FrameWriter& frame) {
    auto reply = m_session->call(frame);
    if (!reply) return fail(reply.code());
    FrameReader in(std::move(*reply));
    ServiceStatus value;
    if (!in.status(value)) return fail(kBadReply);
    return value;
  }
  std::shared_ptr<Session> m_session;
};

}  // namespace

// The backend shares the session, keeping it alive for as long as the backend exists, even after
// the connection table has dropped its own reference.
std::shared_ptr<RegistryBackend> makeRegistryBackend(std::shared_ptr<Session> session) {
  return std::make_shared<RemoteRegistry>(std::move(session));
}

std::shared_ptr<ServiceControlBackend> makeServiceBackend(std::shared_ptr<Session> session) {
  return std::make_shared<RemoteServices>(std::move(session));
}

}  // namespace vg::platform::remote::detail
