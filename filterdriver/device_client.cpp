// The client side of device control requests: marshalling over the driver program's socket.
#include "filterdriver/device_client.h"

#include <cstring>

#include "filterdriver/device_wire.h"
#include "filterdriver/iot_protocol.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/paths.h"
#include "platform/os/socket.h"
#include "platform/os/socket_address.h"
#include "platform/os/thread.h"

namespace vg::filterdriver {
namespace {

// Client half of a device request. A device name becomes a socket path, open() makes one
// connection to prove that a driver answers, and ioControl() turns the caller's pointers into
// sections, sends the frame through exchange() and copies the reply back to the addresses it kept.
// Connections wait in a pool keyed by nice value; the mutex covers the pool alone, so connecting
// and waiting for a reply happen outside it. A connection goes back to the pool only after a
// complete reply.
constexpr std::size_t kMaxStringUnits = 32768;
constexpr std::uint32_t kNestedSlot = 100;  // a section written through a descriptor's pointer

// Unique within this process only; the driver's SessionKey pairs it with the process id.
std::atomic<std::uint32_t> g_nextSession{1};

std::vector<std::byte> bytesOf(const void* data, std::size_t size) {
  const auto* p = static_cast<const std::byte*>(data);
  return {p, p + size};
}

// Copies up to the closing zero and appends a zero unit of its own, so u"ab" gives 6 bytes. A text
// with no zero in its first 32768 units is cut there and still ends in one.
std::vector<std::byte> wideStringBytes(const char16_t* text) {
  std::size_t n = 0;
  while (n < kMaxStringUnits && text[n] != 0) ++n;
  std::vector<std::byte> out = bytesOf(text, n * 2);
  out.resize(out.size() + 2);
  return out;
}

std::vector<std::byte> ansiStringBytes(const char* text) {
  std::size_t n = 0;
  while (n < kMaxStringUnits && text[n] != 0) ++n;
  std::vector<std::byte> out = bytesOf(text, n);
  out.push_back(std::byte{0});
  return out;
}

}  // namespace

// The longer prefix is tested first because the shorter one is its beginning: tried the other way
// round, "\\.\Global\NVFILTER" would leave "Global\NVFILTER", which the character check refuses
// for its backslash.
Expected<std::filesystem::path> deviceSocketPath(std::u16string_view deviceName) {
  constexpr std::u16string_view kGlobal = u"\\\\.\\Global\\";
  constexpr std::u16string_view kLocal = u"\\\\.\\";
  std::u16string_view name;
  if (deviceName.substr(0, kGlobal.size()) == kGlobal) {
    name = deviceName.substr(kGlobal.size());
  } else if (deviceName.substr(0, kLocal.size()) == kLocal) {
    name = deviceName.substr(kLocal.size());
  } else {
    return fail(err::kInvalidName);
  }
  if (name.empty() || name.size() > 64) return fail(err::kInvalidName);
  // Letters, digits, '_' and '-' only: with no separator or dot allowed, the name stays a single
  // entry directly under "devices".
  for (char16_t c : name) {
    const bool ok = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') ||
                    (c >= u'0' && c <= u'9') || c == u'_' || c == u'-';
    if (!ok) return fail(err::kInvalidName);
  }
  return platform::runDir() / "devices" / platform::toUtf8(name);
}

Device::Device(std::filesystem::path socketPath, std::uint32_t session)
    : m_socketPath(std::move(socketPath)), m_session(session) {}

Device::~Device() {
  close();
}

Expected<std::unique_ptr<Device>> Device::open(std::u16string_view deviceName) {
  auto path = deviceSocketPath(deviceName);
  if (!path) return fail(path.code());
  // The constructor is private, so std::make_unique cannot reach it. The session number is spent
  // even when the connection below fails.
  std::unique_ptr<Device> device(new Device(*path, g_nextSession.fetch_add(1)));
  // The first connection proves that a driver serves the device; it stays for the session.
  const int nice = platform::threadNiceValue();
  auto connection = device->takeConnection(nice);
  if (!connection) {
    const DWORD error = connection.code();
    // A refused connection means that the socket file exists but nobody listens on it; to the
    // caller that is the same as a missing device.
    return fail(error == err::kWsaConnRefused || error == err::kFileNotFound ||
                        error == err::kPathNotFound
                    ? err::kFileNotFound
                    : error);
  }
  device->giveBack(nice, std::move(*connection));
  return device;
}

// Hands out an idle connection of this nice value, or else opens a new one. Connections of another
// value are not borrowed, since the driver was told their priority in the greeting. The lock ends
// before connecting, so a slow connect does not hold up other threads.
Expected<std::unique_ptr<platform::Socket>> Device::takeConnection(int nice) {
  {
    std::lock_guard lock(m_mutex);
    auto idle = m_idle.find(nice);
    if (idle != m_idle.end() && !idle->second.empty()) {
      auto connection = std::move(idle->second.back());
      idle->second.pop_back();
      return connection;
    }
  }
  auto address = platform::SocketAddress::local(m_socketPath);
  if (!address) return fail(address.code());
  auto socket =
      platform::Socket::open(platform::AddressFamily::Local, platform::SocketType::Stream);
  if (!socket) return fail(socket.code());
  if (auto s = socket->connect(*address, 10000); !s) {
    // Whatever the connect error was, a socket file that is gone is reported as a missing driver.
    if (!std::filesystem::exists(m_socketPath)) return fail(err::kFileNotFound);
    return fail(s.code());
  }
  // Announces the session this connection belongs to and the priority it is served at.
  const std::uint32_t hello[3] = {0x4C454856 /* "VHEL" */, m_session,
                                  static_cast<std::uint32_t>(nice)};
  if (auto s = socket->sendAll(hello, sizeof(hello)); !s) return fail(s.code());
  return std::make_unique<platform::Socket>(std::move(*socket));
}

// After close() the connection is dropped here instead of pooled, so a request that was in flight
// does not keep the session open.
void Device::giveBack(int nice, std::unique_ptr<platform::Socket> connection) {
  std::lock_guard lock(m_mutex);
  if (m_closed) return;
  m_idle[nice].push_back(std::move(connection));
}

void Device::close() {
  // Declared outside the locked block: the sockets are swapped out under the lock and closed when
  // the function returns, with the mutex already free.
  std::map<int, std::vector<std::unique_ptr<platform::Socket>>> idle;
  {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    idle.swap(m_idle);
  }
}

Expected<WireReply> Device::exchange(const WireRequest& request,
                                     std::span<const ReplyTarget> targets) {
  if (m_closed) return fail(err::kInvalidHandle);
  const int nice = platform::threadNiceValue();
  auto connection = takeConnection(nice);
  if (!connection)
    return fail(connection.code() == err::kFileNotFound ? err::kInvalidHandle : connection.code());
  const auto frame = encodeRequest(request);
  // From here on a failure returns without giveBack(), which closes the connection. Part of a
  // frame may have passed by then, and the next request on it would start in the middle of that
  // frame.
  if (auto s = sendFrame(**connection, frame, request.descriptors); !s)
    return fail(err::kBrokenPipe);
  FrameReader frames(**connection);
  auto reply = receiveReply(frames, targets);
  if (!reply) return fail(err::kBrokenPipe);
  giveBack(nice, std::move(*connection));
  return reply;
}

bool Device::ioControl(DWORD code, void* input, DWORD inputLength, void* output, DWORD outputLength,
                       DWORD* bytesReturned) {
  // Cleared before the checks, so each failing return below reports zero bytes.
  if (bytesReturned) *bytesReturned = 0;
  if (m_closed) {
    setLastError(err::kInvalidHandle);
    return false;
  }
  if ((inputLength && !input) || (outputLength && !output) || inputLength > kMaxWireItem ||
      outputLength > kMaxWireItem) {
    setLastError(err::kInvalidParameter);
    return false;
  }
  const DWORD function = iotFunctionOf(code);
  // The driver reads such a list through the caller's pointer up to its closing zero; its buffer
  // holds twice the length given.
  const std::size_t inputBytes =
      inputLengthInCharacters(function) ? std::size_t{inputLength} * 2 : std::size_t{inputLength};
  WireRequest request;
  request.code = code;
  request.input = bytesOf(input, inputBytes);
  request.outputLength = outputLength;

  // Pointer slots of a request block: sent as 0/1 with their bytes beside the block.
  const InputForm form = requestForm(function);
  // A private copy of the block as 8-byte slots. The addresses stay here while the sent block
  // carries only markers, and they survive even if the output buffer is the same memory as the
  // input.
  std::vector<std::uint64_t> callerSlots;
  std::vector<PointerSlot> pointers;
  std::uint64_t nestedAddress = 0;
  if (form != InputForm::Raw && inputLength >= 8) {
    callerSlots.resize(inputLength / 8);
    std::memcpy(callerSlots.data(), input, callerSlots.size() * 8);
    pointers = requestPointers(function, callerSlots);
    for (const auto& pointer : pointers) {
      // A layout may name a slot that a shorter block does not have: a block of 64 bytes has slots
      // 0 to 7, so a pointer in slot 8 is passed over.
      if (pointer.slot >= callerSlots.size()) continue;
      const std::uint64_t address = callerSlots[pointer.slot];
      // The address means nothing in the driver's process; it only learns whether there was one. A
      // null pointer leaves 0 in the slot and gets no section.
      const std::uint64_t marker = address ? 1 : 0;
      std::memcpy(request.input.data() + pointer.slot * 8, &marker, 8);
      if (!address) continue;
      WireSection section;
      section.slot = pointer.slot;
      section.kind = pointer.kind;
      section.length = pointer.size;
      const void* where = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(address));
      // Strings are measured here, so their length replaces the one from the layout. A BufferOut
      // section sends no data, only the length the driver may fill.
      switch (pointer.kind) {
        case PointerKind::StringIn:
          section.data = wideStringBytes(static_cast<const char16_t*>(where));
          section.length = static_cast<std::uint32_t>(section.data.size());
          break;
        case PointerKind::AnsiIn:
          section.data = ansiStringBytes(static_cast<const char*>(where));
          section.length = static_cast<std::uint32_t>(section.data.size());
          break;
        case PointerKind::BufferIn:
        case PointerKind::BufferInOut:
          section.data = bytesOf(where, pointer.size);
          break;
        case PointerKind::BufferOut:
          break;
      }
      // A descriptor of 22-byte entries: the array it points to comes back as its own section.
      if (function == 0x1CA && pointer.kind == PointerKind::BufferIn &&
          pointer.size == sizeof(IotDetectionTypeList)) {
        IotDetectionTypeList list;
        // Copied out rather than read in place, as the caller's pointer need not be aligned for
        // the structure.
        std::memcpy(&list, where, sizeof(list));
        if (list.entries && list.capacity) {
          nestedAddress = list.entries;
          WireSection nested;
          // Slot 7 becomes 107, which keeps the array apart from the block's own slots when the
          // reply comes back. The product below is taken in 64 bits and clamped before it is
          // narrowed: 10 entries of 22 bytes ask for 220.
          nested.slot = kNestedSlot + pointer.slot;
          nested.kind = PointerKind::BufferOut;
          nested.length = static_cast<std::uint32_t>(std::min<std::uint64_t>(
              std::uint64_t{list.capacity} * kMinorTypeEntrySize, kMaxWireItem));
          request.sections.push_back(std::move(section));
          request.sections.push_back(std::move(nested));
          // Both sections have been moved into the request, so the push after the switch must not
          // run for this pointer.
          continue;
        }
      }
      request.sections.push_back(std::move(section));
    }
  }

  auto reply = exchange(request);
  if (!reply) {
    setLastError(reply.code());
    return false;
  }
  // The channel's requests hand over no descriptors: any that came are not kept.
  closeDescriptors(reply->descriptors);

  // Output, sections and byte count are written back even when the reply carries an error; the
  // error only decides the last error and the return value.
  const std::size_t copied = std::min<std::size_t>(reply->output.size(), outputLength);
  if (copied) std::memcpy(output, reply->output.data(), copied);
  if (output && !callerSlots.empty()) {
    // The returned block keeps the caller's pointers.
    const std::size_t outSlots = outputLength / 8;
    for (const auto& pointer : pointers) {
      if (pointer.slot < outSlots && pointer.slot < callerSlots.size()) {
        std::memcpy(static_cast<std::byte*>(output) + pointer.slot * 8, &callerSlots[pointer.slot],
                    8);
      }
    }
  }
  // The reply does not choose where to write. A section is matched by slot to a pointer this
  // request offered for writing, and the copy is limited to the size offered with it; a section
  // that matches none keeps a zero address and is skipped.
  for (const auto& section : reply->sections) {
    std::uint64_t address = 0;
    std::uint32_t capacity = 0;
    if (section.slot >= kNestedSlot) {
      address = nestedAddress;
      for (const auto& sent : request.sections) {
        // If no section with this slot was sent, the capacity stays 0 and nothing is copied.
        if (sent.slot == section.slot) capacity = sent.length;
      }
    } else {
      for (const auto& pointer : pointers) {
        if (pointer.slot == section.slot && section.slot < callerSlots.size() &&
            (pointer.kind == PointerKind::BufferOut || pointer.kind == PointerKind::BufferInOut)) {
          address = callerSlots[section.slot];
          capacity = pointer.size;
        }
      }
    }
    if (!address) continue;
    const std::size_t n = std::min<std::size_t>(section.data.size(), capacity);
    std::memcpy(reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)), section.data.data(),
                n);
  }
  // Limited to the caller's buffer: a driver reporting 300 bytes for a buffer of 256 yields 256.
  if (bytesReturned) *bytesReturned = std::min<DWORD>(reply->bytesReturned, outputLength);
  setLastError(reply->error);
  return reply->error == 0;
}

}  // namespace vg::filterdriver
