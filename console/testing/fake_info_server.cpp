// The fake information server: its own package framing, built-in answers and pushes.
#include "console/testing/fake_info_server.h"

#include "protocol/browse_records.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>
#include <random>
#include <thread>

#include "common/crypt_text.h"
#include "platform/core/text.h"
#include "platform/os/socket_address.h"
#include "testing/poll.h"

namespace vg::console::testing {
namespace {

// Plays an information server on a loopback address for tests of the console. One thread accepts
// connections and starts a thread for each, which reads framed packages, records them, gets a
// reply and sends it back in the same framing. A reply comes from the queue for its code first,
// then from a test's handler, then from the built-in answers, which work on lists of domains,
// servers and users. After a successful change the other registered consoles get an event over a
// new connection. The state shared by these threads and the test is guarded by m_mutex, and
// m_changed wakes those who wait on it.
constexpr DWORD kCheckId = 0x87654321u;
// Words of the header by offset: 0 check id, 4 code, 8 result, 12 count, 16 size of the whole
// package, 20 the console's callback port. The last word is not read here and is sent as zero.
constexpr std::size_t kHeader = 28;
// Bounds the size a header may claim before the payload buffer is allocated.
constexpr DWORD kMaxPackage = 8u * 1024 * 1024;
constexpr DWORD kUnknownCommand = 0x20120403;
constexpr DWORD kWrongPassword = 0x20120414;
// A name of up to 52 bytes with a count word at offset 52.
constexpr std::size_t kNameRecord = 56;
constexpr std::size_t kDomainPair = 180;
constexpr DWORD kDomainExists = 0x201204B0;
constexpr DWORD kNoSuchEntry = 0x201204B4;
constexpr DWORD kBadFormat = 0x20120401;
constexpr DWORD kLockRefused = 0x20120411;

// A zero-terminated narrow name of at most 52 bytes at `offset` of the payload.
std::string fixedText(const std::vector<std::byte>& payload, std::size_t offset) {
  // Reads up to 52 bytes from the offset without looking at the payload's size, so callers check
  // the size first. A name that fills all 52 bytes needs no terminator.
  const char* text = reinterpret_cast<const char*>(payload.data() + offset);
  return std::string(text, ::strnlen(text, 52));
}
constexpr std::size_t kRegistrationRecord = 336;
// The password field is 130 units long: 76 + 260 = 336, the end of the registration record.
constexpr std::size_t kRegistrationPassword = 76;

// Copied rather than cast, since a word may lie at any byte offset.
DWORD word(const std::byte* at) {
  DWORD value;
  std::memcpy(&value, at, 4);
  return value;
}

void putWord(std::vector<std::byte>& bytes, std::size_t at, DWORD value) {
  std::memcpy(bytes.data() + at, &value, 4);
}

std::vector<std::byte> nameRecord(const std::string& name, DWORD count) {
  std::vector<std::byte> record(kNameRecord, std::byte{0});
  // Copies at most 51 bytes so that byte 51 stays zero as the terminator; a name of 60 bytes loses
  // its last 9.
  std::memcpy(record.data(), name.data(), std::min<std::size_t>(name.size(), 51));
  putWord(record, 52, count);
  return record;
}

// The password is kept in encrypted form, and registering compares the text sent with the text
// kept, so equal passwords must encrypt to equal text. An encryption that fails gives an empty
// text, which registration refuses.
std::u16string cryptTextOf(const std::string& password) {
  char16_t text[common::kWideCryptTextSize] = {};
  const std::u16string plain = platform::toUtf16(password);
  if (common::EncryptStringW(plain.c_str(), text) == 0) return {};
  return text;
}

std::u16string wideField(std::span<const std::byte> bytes, std::size_t offset, std::size_t chars) {
  std::u16string text;
  // Stops at a zero, after the given number of units or at the end of the bytes, so a short
  // payload gives a shorter text. With 5 bytes from offset 0, two units are read and the odd byte
  // is left.
  for (std::size_t i = 0; i < chars && offset + 2 * i + 1 < bytes.size(); ++i) {
    char16_t c;
    std::memcpy(&c, bytes.data() + offset + 2 * i, 2);
    if (c == 0) break;
    text += c;
  }
  return text;
}

// A peer that closes partway counts as a failure, because fewer bytes than asked for have come.
bool readAll(platform::Socket& socket, void* buffer, std::size_t size) {
  auto received = socket.receiveAll(buffer, size);
  return received && *received == size;
}

}  // namespace

FakeReply FakeReply::answer(DWORD result, DWORD count, std::vector<std::byte> payload) {
  FakeReply reply;
  reply.result = result;
  reply.count = count;
  reply.payload = std::move(payload);
  return reply;
}

// The connection ends without a byte of reply.
FakeReply FakeReply::close() {
  FakeReply reply;
  reply.action = Action::Close;
  return reply;
}

// The bytes go out as they are, without a header, and the connection ends after them. This lets a
// test send broken framing.
FakeReply FakeReply::raw(std::vector<std::byte> bytes) {
  FakeReply reply;
  reply.action = Action::Raw;
  reply.payload = std::move(bytes);
  return reply;
}

// The request is recorded but gets no reply, while the connection stays open.
FakeReply FakeReply::silent() {
  FakeReply reply;
  reply.action = Action::Silent;
  return reply;
}

std::string privateLoopbackAddress() {
  static std::mt19937 random(std::random_device{}());
  // Leaves out 0 and 255 in each part. With 254 values in three places there are about 16 million
  // addresses, so fakes running side by side rarely meet.
  std::uniform_int_distribution<int> part(1, 254);
  return "127." + std::to_string(part(random)) + "." + std::to_string(part(random)) + "." +
         std::to_string(part(random));
}

FakeInfoServer::FakeInfoServer(std::string password, int firstPort, std::string fixedAddress,
                               PortChoice choice)
    : m_password(cryptTextOf(password)) {
  // Sets the listener, address and port only once listening has succeeded, so a failed try leaves
  // them as they were.
  const auto bindAt = [this](const std::string& address, int port) {
    auto where = platform::SocketAddress::parse(address, static_cast<std::uint16_t>(port));
    if (!where) return false;
    auto listening = platform::Socket::listenOn(*where);
    if (!listening) return false;
    m_listener = std::move(*listening);
    m_address = address;
    m_port = static_cast<DWORD>(port);
    return true;
  };
  if (choice == PortChoice::Searched) {
    // An address of its own is never taken by another fake, so a refused bind means a listener
    // on all addresses holds the port: wait until it is gone.
    const std::string address = fixedAddress.empty() ? privateLoopbackAddress() : fixedAddress;
    vg::testing::becomes([&] { return bindAt(address, firstPort); }, std::chrono::minutes(1));
  }
  // Goes through the ports from firstPort to 5014 on up to 20 random addresses. With firstPort
  // 5010 that is 5 ports an address and at most 100 tries. A fixed address gets one pass, since
  // another would try the same ports again.
  for (int attempt = 0; choice == PortChoice::FirstFree && attempt < 20 && !m_listener.valid();
       ++attempt) {
    if (!fixedAddress.empty() && attempt > 0) break;
    const std::string address = fixedAddress.empty() ? privateLoopbackAddress() : fixedAddress;
    for (int port = firstPort; port < 5015 && !bindAt(address, port); ++port) {
    }
  }
  // Started last, because the thread uses the listener and the address set above. If nothing could
  // be bound there is no thread, and the listener stays invalid.
  if (m_listener.valid()) m_acceptor = std::thread([this] { acceptLoop(); });
}

FakeInfoServer::~FakeInfoServer() { stop(); }

// May be called before the destructor calls it again: threads already joined are no longer
// joinable. The lock is given up before the joins because the connection threads need it to
// finish.
void FakeInfoServer::stop() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
    // Frees replies that are being held, so their threads do not wait out the bound.
    m_released = true;
    m_changed.notify_all();
    // Shut down but not closed, since the socket in the serving thread still owns the descriptor.
    // Its blocked read returns and the thread ends.
    for (const int descriptor : m_descriptors) ::shutdown(descriptor, SHUT_RDWR);
  }
  // Wakes the accept call that the acceptor is blocked in.
  if (m_listener.valid()) ::shutdown(m_listener.descriptor(), SHUT_RDWR);
  // Joined before the connections: the acceptor is the only one that adds to m_connections, so
  // from here on the list can be walked without the lock.
  if (m_acceptor.joinable()) m_acceptor.join();
  for (auto& thread : m_connections)
    if (thread.joinable()) thread.join();
}

void FakeInfoServer::acceptLoop() {
  for (;;) {
    auto connection = m_listener.accept();
    std::lock_guard lock(m_mutex);
    // A connection that arrives while stopping is dropped here. Its thread would start after stop
    // had gone through the descriptors, and nothing would wake it.
    if (m_stopping || !connection) return;
    const int number = ++m_accepted;
    m_changed.notify_all();
    // Read before the socket is moved into the thread, and listed under the same lock as the check
    // above, so stop finds each connection that is served.
    m_descriptors.push_back(connection->descriptor());
    m_connections.emplace_back([this, number, socket = std::move(*connection)]() mutable {
      serve(std::move(socket), number);
    });
  }
}

void FakeInfoServer::serve(platform::Socket connection, int number) {
  const int descriptor = connection.descriptor();
  const auto peerAddress = connection.peerAddress();
  const std::string peer = peerAddress ? peerAddress->host() : std::string();
  // As a local it is destroyed before the connection parameter closes its descriptor. The number
  // therefore leaves the list before the system can give it to another socket, which stop would
  // otherwise shut down.
  struct Forget {
    FakeInfoServer* self;
    int descriptor;
    ~Forget() {
      std::lock_guard lock(self->m_mutex);
      std::erase(self->m_descriptors, descriptor);
    }
  } forget{this, descriptor};
  // A connection may carry several requests, one after another; a failed read or a bad header ends
  // it.
  for (;;) {
    std::byte header[kHeader];
    if (!readAll(connection, header, kHeader)) return;
    const DWORD total = word(header + 16);
    // A total below 28 would wrap around in the subtraction for the payload size. A total of 28
    // means no payload, and 40 means 12 bytes.
    if (word(header) != kCheckId || total < kHeader || total > kMaxPackage) return;
    FakeRequest request;
    request.code = word(header + 4);
    request.count = word(header + 12);
    request.callbackPort = word(header + 20);
    request.connection = number;
    request.payload.resize(total - kHeader);
    if (!request.payload.empty() &&
        !readAll(connection, request.payload.data(), request.payload.size()))
      return;
    {
      // Recorded before it is answered, so waitForRequests can return while the reply is still
      // delayed or held.
      std::lock_guard lock(m_mutex);
      m_requests.push_back(request);
      m_changed.notify_all();
    }
    const FakeReply reply = answer(request);
    if (reply.action == FakeReply::Action::Close) return;
    if (reply.action == FakeReply::Action::Raw) {
      (void)connection.sendAll(reply.payload.data(), reply.payload.size());
      return;
    }
    if (reply.action == FakeReply::Action::Silent) {
      // Keeps the connection until the console drops it.
      std::byte sink[256];
      while (connection.receive(sink, sizeof(sink)).valueOr(0) > 0) {
      }
      return;
    }
    // The hold comes after the answer was worked out: the server's state has already changed while
    // the console still waits. A delay, in contrast, comes before.
    waitWhileHeld(request.code);
    std::vector<std::byte> package(kHeader + reply.payload.size(), std::byte{0});
    putWord(package, 0, kCheckId);
    putWord(package, 4, request.code);
    putWord(package, 8, reply.result);
    putWord(package, 12, reply.count);
    putWord(package, 16, static_cast<DWORD>(package.size()));
    if (!reply.payload.empty())
      std::memcpy(package.data() + kHeader, reply.payload.data(), reply.payload.size());
    // A reply that cannot be sent ends the connection before afterAnswer, so the console is not
    // registered and no event goes out.
    if (!connection.sendAll(package.data(), package.size())) return;
    afterAnswer(request, reply, peer);
  }
}

// Keeps the list of registered consoles and tells the others of a change. It runs after the reply
// is sent, so the console that asked has its answer before the others hear of the change.
void FakeInfoServer::afterAnswer(const FakeRequest& request, const FakeReply& reply,
                                 const std::string& peer) {
  // A refused request changed nothing, so it registers nobody and raises no event.
  if (reply.result != 0) return;
  std::vector<Console> others;
  DWORD event = 0;
  {
    std::lock_guard lock(m_mutex);
    // A console is known by its address together with its callback port, so two consoles on one
    // host count as two.
    const auto same = [&](const Console& console) {
      return console.address == peer && console.port == request.callbackPort;
    };
    switch (request.code) {
      case 0x2:
        // Registering again from the same address and port adds no second entry, which would bring
        // each event twice.
        if (std::none_of(m_consoles.begin(), m_consoles.end(), same))
          m_consoles.push_back({peer, request.callbackPort});
        return;
      case 0x3:
        std::erase_if(m_consoles, same);
        return;
      case 0x100A:
        event = 0x800C;
        break;
      case 0x100D:
        event = 0x800E;
        break;
      case 0x1009:
        event = 0x800B;
        break;
      case 0x100F:
        event = 0x800D;
        break;
      // Deleting and uninstalling a server raise the same event.
      case 0x100C:
      case 0x11009:
        event = 0x8010;
        break;
      default:
        return;
    }
    // Copied under the lock and sent to after it is released, so a slow console does not hold up
    // the other connections. The console that made the change is left out.
    std::copy_if(m_consoles.begin(), m_consoles.end(), std::back_inserter(others),
                 [&](const Console& console) { return !same(console); });
  }
  // As the information server does: not waiting for a console to handle the event.
  for (const Console& console : others)
    (void)send(m_address, console.address, static_cast<int>(console.port), event, request.payload,
               false);
}

int FakeInfoServer::registeredConsoles() const {
  std::lock_guard lock(m_mutex);
  return static_cast<int>(m_consoles.size());
}

void FakeInfoServer::waitWhileHeld(DWORD code) {
  std::unique_lock lock(m_mutex);
  auto held = m_held.find(code);
  if (held == m_held.end()) return;
  // Ends at release, at stop or after the bound. The predicate is needed because m_changed is also
  // signalled for each new connection and request. The entry is not touched once the wait begins,
  // since release clears the map.
  m_changed.wait_for(lock, std::chrono::milliseconds(held->second), [&] { return m_released; });
}

// Holds for each later request of this code; 0 turns it off again.
void FakeInfoServer::delay(DWORD code, unsigned ms) {
  std::lock_guard lock(m_mutex);
  m_delays[code] = ms;
}

// Picks the reply in order of precedence: a queued reply, which is used once, then the test's
// handler, then the built-in answer.
FakeReply FakeInfoServer::answer(const FakeRequest& request) {
  Handler handler;
  {
    std::unique_lock lock(m_mutex);
    const auto late = m_delays.find(request.code);
    if (late != m_delays.end() && late->second > 0) {
      const auto wait = std::chrono::milliseconds(late->second);
      // Sleeps without the lock so that other connections go on. The queue is looked at only
      // afterwards, so a reply queued during the delay still counts.
      lock.unlock();
      std::this_thread::sleep_for(wait);
      lock.lock();
    }
    auto queued = m_queued.find(request.code);
    if (queued != m_queued.end() && !queued->second.empty()) {
      FakeReply reply = std::move(queued->second.front());
      queued->second.pop_front();
      return reply;
    }
    auto found = m_handlers.find(request.code);
    if (found != m_handlers.end()) handler = found->second;
  }
  // Called without the lock: builtIn takes it itself, and a handler may call this server's own
  // methods, which do so too.
  return handler ? handler(request) : builtIn(request);
}

void FakeInfoServer::setNetwork(std::map<std::u16string, std::vector<NetworkEntry>> network) {
  std::lock_guard lock(m_mutex);
  m_network = std::move(network);
}

// User and password are given in plain text; browse decrypts the password that a request carries
// before comparing. The name must also be in the network for the container to be listed.
void FakeInfoServer::protectContainer(const std::u16string& name, std::u16string user,
                                      std::u16string password) {
  std::lock_guard lock(m_mutex);
  m_protected[name] = {std::move(user), std::move(password)};
}

// Lists one level of the scripted network; builtIn calls it with m_mutex held. The payload is an
// account block (code 0xB002 only), the record of the container to list, then the number of
// entries wanted.
FakeReply FakeInfoServer::browse(const FakeRequest& request) {
  const bool withAccount = request.code == 0xB002;
  const std::size_t accountSize = withAccount ? sizeof(protocol::NetCredentialBlock) : 0;
  protocol::NetBrowseRecord record{};
  DWORD maxEntries = 0;
  if (request.payload.size() < accountSize + sizeof(record) + 4) return FakeReply::answer(0x20120401);
  std::memcpy(&record, request.payload.data() + accountSize, sizeof(record));
  std::memcpy(&maxEntries, request.payload.data() + accountSize + sizeof(record), 4);
  if (maxEntries == 0) return FakeReply::answer(0x2012040B);
  if (maxEntries > protocol::kMaxBrowseEntries) return FakeReply::answer(0x20120406);
  // Terminated by force, because the string built from it reads up to the first zero and a request
  // may fill the whole field.
  record.RemoteName[255] = 0;
  const std::u16string name(record.RemoteName);
  // Checked before the network, so a protected name answers 5 without an account and 1326 with a
  // wrong one, even if the network does not have it.
  if (const auto guarded = m_protected.find(name); guarded != m_protected.end()) {
    if (!withAccount) return FakeReply::answer(5);
    protocol::NetCredentialBlock account{};
    std::memcpy(&account, request.payload.data(), sizeof(account));
    account.UserName[127] = 0;
    account.Password[127] = 0;
    WCHAR plain[common::kWidePlainSize + 1] = {};
    (void)common::DecryptStringW(account.Password, plain);
    if (std::u16string(account.UserName) != guarded->second.first ||
        std::u16string(plain) != guarded->second.second) {
      return FakeReply::answer(1326);
    }
  }
  const auto found = m_network.find(name);
  if (found == m_network.end()) return FakeReply::answer(53);
  // As the information server lists: only the kind asked for, when one is.
  std::vector<NetworkEntry> level;
  for (const NetworkEntry& each : found->second) {
    // A type of 0 on either side matches everything: the request then asks for all kinds, or the
    // entry belongs to each kind.
    if (record.ResourceType == 0 || each.resourceType == 0 ||
        each.resourceType == record.ResourceType) {
      level.push_back(each);
    }
  }
  const DWORD total = static_cast<DWORD>(level.size());
  // Has room for the number of entries asked for, and records not filled stay zero. With 5 entries
  // and room for 3, the reply is result 234, count 5 and three records; with room for 8 it is
  // result 0, count 5 and eight records, the last three zero.
  std::vector<std::byte> payload(std::size_t{maxEntries} * sizeof(protocol::NetBrowseRecord));
  for (DWORD i = 0; i < total && i < maxEntries; ++i) {
    protocol::NetBrowseRecord entry{};
    entry.NetType = record.NetType;
    entry.DisplayType = level[i].displayType;
    entry.ResourceType = level[i].resourceType;
    // Derived from the display type, so a scripted entry need not give it: types 0 to 2 get 2,
    // higher ones get 1.
    entry.Usage = level[i].displayType < 3 ? 2 : 1;
    const std::u16string& text = level[i].name;
    // At most 255 units, so that the last one stays zero.
    std::memcpy(entry.RemoteName, text.data(), std::min<std::size_t>(text.size(), 255) * 2);
    std::memcpy(payload.data() + i * sizeof(entry), &entry, sizeof(entry));
  }
  return FakeReply::answer(total > maxEntries ? 234 : 0, total, std::move(payload));
}

// A server without a key set here accepts whatever key is sent.
void FakeInfoServer::setPairingKey(const std::string& server, std::string key) {
  std::lock_guard lock(m_mutex);
  m_pairingKeys[server] = std::move(key);
}

// Makes a server reachable under the typed name. The name it answers with is used by requests 0x18
// and 0x19; 0xB and 0x1F only look whether there is an entry.
void FakeInfoServer::setAnsweringServer(const std::string& typed, std::string answersAs) {
  std::lock_guard lock(m_mutex);
  m_answering[typed] = std::move(answersAs);
}

// The order matters: userInfo uses the position in this list as the handle.
void FakeInfoServer::setUsers(std::vector<std::pair<std::string, DWORD>> users) {
  std::lock_guard lock(m_mutex);
  m_users = std::move(users);
}

std::vector<std::byte> FakeInfoServer::backupSettings() const {
  std::lock_guard lock(m_mutex);
  return m_backup;
}

// Call with m_mutex held. The payload is the server's record and its domain's record, followed by
// the logon block for code 0x1021.
FakeReply FakeInfoServer::addServer(const FakeRequest& request) {
  constexpr std::size_t kLogonBlock = 640;
  const bool withLogon = request.code == 0x1021;
  if (request.payload.size() < 2 * kNameRecord + (withLogon ? kLogonBlock : 0))
    return FakeReply::answer(0x20120401);
  const char* server = reinterpret_cast<const char*>(request.payload.data());
  const char* domainName = reinterpret_cast<const char*>(request.payload.data() + kNameRecord);
  const std::string name(server, strnlen(server, 52));
  const auto domain = findDomain(std::string(domainName, strnlen(domainName, 52)));
  if (domain == m_domains.end()) return FakeReply::answer(0x201204B2);
  if (withLogon) {
    // The key is the last 128 bytes of the logon block: 112 + 512 = 624, and 624 + 128 = 752 is
    // the least size checked above.
    const char* key = reinterpret_cast<const char*>(request.payload.data() + 2 * kNameRecord + 512);
    // The key comes as CryptText, as the information server reads it.
    const std::string cipher(key, strnlen(key, 128));
    // One byte more than the longer of 64 and the encrypted text: a text of 100 bytes gets a
    // buffer of 101.
    std::string typed(std::max<std::size_t>(cipher.size(), 64) + 1, '\0');
    common::DecryptStringA(cipher.c_str(), typed.data());
    // Cut at the terminator, because comparing strings counts the zero bytes left in the buffer
    // and an equal key would not match.
    typed.resize(std::strlen(typed.c_str()));
    const auto paired = m_pairingKeys.find(name);
    if (paired != m_pairingKeys.end() && paired->second != typed) return FakeReply::answer(0x20120306);
  }
  // A server already there is paired again.
  if (std::find(domain->second.begin(), domain->second.end(), name) == domain->second.end())
    domain->second.push_back(name);
  return FakeReply::answer(0);
}

// Call with m_mutex held. The server keeps nothing for an open listing, since the handle itself is
// the position, so closing has nothing to do.
FakeReply FakeInfoServer::userInfo(const FakeRequest& request) {
  constexpr std::size_t kUserRecord = 268;
  if (request.payload.size() < kNameRecord + 4) return FakeReply::answer(0x20120401);
  DWORD handle = 0;
  std::memcpy(&handle, request.payload.data() + kNameRecord, 4);
  if (request.code == 0x11111002) return FakeReply::answer(0);
  // The handle counts the entries read; open starts before the first.
  const DWORD next = request.code == 0x11111001 ? 0 : handle;
  // With two users, open gives the first and handle 1, the next call with 1 gives the second and
  // handle 2, and a call with 2 ends the listing with 18.
  if (next >= m_users.size()) return FakeReply::answer(18);
  std::vector<std::byte> record(kUserRecord, std::byte{0});
  const DWORD handleOut = next + 1;
  std::memcpy(record.data(), &handleOut, 4);
  const std::string& name = m_users[next].first;
  // At most 259 bytes from offset 4, which leaves byte 263 zero in front of the user's value at
  // 264.
  std::memcpy(record.data() + 4, name.data(), std::min<std::size_t>(name.size(), 259));
  std::memcpy(record.data() + 264, &m_users[next].second, 4);
  return FakeReply::answer(0, 1, record);
}

FakeReply FakeInfoServer::builtIn(const FakeRequest& request) {
  // Held for the whole switch, so that a check and the change after it are one step for other
  // connections. The helpers browse, addServer, userInfo and findDomain rely on it and must not
  // lock again.
  std::lock_guard lock(m_mutex);
  switch (request.code) {
    case 0xB001:
    case 0xB002:
      return browse(request);
    case 0x100B:
    case 0x1021:
      return addServer(request);
    case 0xB: {  // test a server
      const char* name = reinterpret_cast<const char*>(request.payload.data());
      if (request.payload.size() < kNameRecord) return FakeReply::answer(0x20120401);
      return FakeReply::answer(m_answering.count(std::string(name, strnlen(name, 52))) ? 0
                                                                                      : 0x20120426);
    }
    case 0x18:
    case 0x19: {  // test a NetWare server by its address: the name it gives itself
      if (request.payload.size() < kNameRecord) return FakeReply::answer(0x20120401);
      const char* name = reinterpret_cast<const char*>(request.payload.data());
      const auto found = m_answering.find(std::string(name, strnlen(name, 52)));
      if (found == m_answering.end()) return FakeReply::answer(0x20120426);
      // As the information server does: the type byte asked for.
      return FakeReply::answer(
          0, 1, nameRecord(found->second, static_cast<BYTE>(request.payload[kNameRecord - 4])));
    }
    case 0x11111001:
    case 0x11111002:
    case 0x11111003:
      return userInfo(request);
    case 0xC002:
      if (request.payload.size() < 1056) return FakeReply::answer(0x20120401);
      // Kept as plain bytes without reading them; 0xC003 returns the same 1056 bytes, or zeros
      // with result 2 if none were stored.
      m_backup.assign(request.payload.begin(), request.payload.begin() + 1056);
      return FakeReply::answer(0);
    case 0xC003:
      return m_backup.empty() ? FakeReply::answer(2, 0, std::vector<std::byte>(1056))
                              : FakeReply::answer(0, 0, m_backup);
    case 0x20:
      // The result word carries the answer here, so a result of 1 means yes and not a failure.
      return FakeReply::answer(m_overseerAgent ? 1 : 0);
    case 0x7:
    case 0xC001: {
      if (request.code == 0xC001 && request.payload.size() < 828) return FakeReply::answer(kBadFormat);
      // Other consoles stop the lock before it is set. Without them, locking a second time
      // succeeds again.
      if (!m_otherConsoles.empty()) return FakeReply::answer(kLockRefused);
      m_agentLocked = true;
      return FakeReply::answer(0);
    }
    case 0x8:
      m_agentLocked = false;
      return FakeReply::answer(0);
    case 0x14:
      return FakeReply::answer(request.payload.size() < kNameRecord + 512 ? kBadFormat : 0);
    case 0xC004:
    case 0xC005:
      return FakeReply::answer(0);
    case 0xF001: {
      const std::u16string folder = u"C:\\Program Files\\Vigilor";
      std::vector<std::byte> text(520, std::byte{0});
      std::memcpy(text.data(), folder.data(), folder.size() * 2);
      return FakeReply::answer(0, 0, text);
    }
    case 0x1:  // ping
    case 0x3:  // unregister
      return FakeReply::answer(0);
    case 0x2: {  // register
      std::vector<std::byte> text(104, std::byte{0});
      // At most 102 of the 104 bytes, so that the last unit stays zero.
      std::memcpy(text.data(), m_registrationText.data(),
                  std::min<std::size_t>(m_registrationText.size() * 2, 102));
      // A scripted result wins over the password check, so even the right password gets it. The
      // text is sent in either case.
      if (m_registrationResult != 0) return FakeReply::answer(m_registrationResult, 0, text);
      // An empty kept password is refused outright; otherwise a request with a blank password
      // field would match it.
      const bool right = request.payload.size() >= kRegistrationRecord && !m_password.empty() &&
                         wideField(request.payload, kRegistrationPassword, 130) == m_password;
      return FakeReply::answer(right ? 0 : kWrongPassword, 0, text);
    }
    case 0x9: {  // set the log-on password
      // The old password is at offset 0 and the new one at 256, behind the first 128 units. Both
      // come encrypted, so the new one is stored as sent and later registrations are compared with
      // it. A short payload needs no check, since wideField stops at its end.
      if (wideField(request.payload, 0, 128) != m_password)
        return FakeReply::answer(kWrongPassword);
      m_password = wideField(request.payload, 256, 128);
      return FakeReply::answer(0);
    }
    case 0x1C:
    case 0x1D:
      return FakeReply::answer(0, static_cast<DWORD>(m_otherConsoles.size()));
    case 0x1E: {
      std::vector<std::byte> records;
      for (const auto& name : m_otherConsoles) {
        const auto record = nameRecord(name, 0);
        records.insert(records.end(), record.begin(), record.end());
      }
      return FakeReply::answer(0, static_cast<DWORD>(m_otherConsoles.size()), records);
    }
    case 0x1004:  // number of domains
      return FakeReply::answer(0, static_cast<DWORD>(m_domains.size()));
    case 0x1001: {  // all domain names, with their server counts
      std::vector<std::byte> records;
      // Domains come in the map's order, by name; servers within a domain come in the order they
      // were added.
      for (const auto& [name, servers] : m_domains) {
        const auto record = nameRecord(name, static_cast<DWORD>(servers.size()));
        records.insert(records.end(), record.begin(), record.end());
      }
      return FakeReply::answer(0, static_cast<DWORD>(m_domains.size()), records);
    }
    case 0x1002: {  // the servers of a domain
      if (request.payload.size() < kNameRecord) return FakeReply::answer(87);
      const char* name = reinterpret_cast<const char*>(request.payload.data());
      const auto domain = m_domains.find(std::string(name, strnlen(name, 52)));
      if (domain == m_domains.end()) return FakeReply::answer(0x201204B2);
      std::vector<std::byte> records;
      for (const auto& server : domain->second) {
        const auto record = nameRecord(server, 0);
        records.insert(records.end(), record.begin(), record.end());
      }
      return FakeReply::answer(0, static_cast<DWORD>(domain->second.size()), records);
    }
    case 0x100A: {  // create a domain
      if (request.payload.size() < kNameRecord) return FakeReply::answer(kBadFormat);
      const std::string name = fixedText(request.payload, 0);
      // findDomain ignores case, so a domain "SALES" is refused when "Sales" is there.
      if (name.empty() || findDomain(name) != m_domains.end())
        return FakeReply::answer(name.empty() ? kBadFormat : kDomainExists);
      // Naming the key is enough to create the domain with an empty server list.
      m_domains[name];
      return FakeReply::answer(0);
    }
    case 0x100D: {  // rename a domain: the old and the new name
      if (request.payload.size() < kDomainPair) return FakeReply::answer(kBadFormat);
      const auto old = findDomain(fixedText(request.payload, 0));
      const std::string name = fixedText(request.payload, 52);
      if (old == m_domains.end()) return FakeReply::answer(kNoSuchEntry);
      // Compared with all domains, the one being renamed included, so a new name that differs only
      // in case is refused as existing.
      if (name.empty() || findDomain(name) != m_domains.end())
        return FakeReply::answer(name.empty() ? kBadFormat : kDomainExists);
      // A map's key cannot be changed in place, so the servers are taken out before the erase,
      // which destroys the entry that old points to.
      auto servers = std::move(old->second);
      m_domains.erase(old);
      m_domains[name] = std::move(servers);
      return FakeReply::answer(0);
    }
    case 0x1009: {  // move a server: its record, then its domain and the target
      if (request.payload.size() < kNameRecord + kDomainPair) return FakeReply::answer(kBadFormat);
      const std::string server = fixedText(request.payload, 0);
      const auto from = findDomain(fixedText(request.payload, kNameRecord));
      const auto to = findDomain(fixedText(request.payload, kNameRecord + 52));
      // Both domains and the server are looked up before anything is changed, so a refused move
      // leaves the lists as they were.
      if (from == m_domains.end() || to == m_domains.end()) return FakeReply::answer(kNoSuchEntry);
      auto& servers = from->second;
      const auto found = std::find(servers.begin(), servers.end(), server);
      if (found == servers.end()) return FakeReply::answer(kNoSuchEntry);
      servers.erase(found);
      to->second.push_back(server);
      return FakeReply::answer(0);
    }
    case 0x1005: {  // the number of servers of a domain
      if (request.payload.size() < kNameRecord) return FakeReply::answer(kBadFormat);
      const auto domain = findDomain(fixedText(request.payload, 0));
      if (domain == m_domains.end()) return FakeReply::answer(kNoSuchEntry);
      return FakeReply::answer(0, static_cast<DWORD>(domain->second.size()));
    }
    case 0x100F: {  // delete a domain (with its servers, as the information server does)
      if (request.payload.size() < kNameRecord) return FakeReply::answer(kBadFormat);
      const auto domain = findDomain(fixedText(request.payload, 0));
      if (domain == m_domains.end()) return FakeReply::answer(kNoSuchEntry);
      m_domains.erase(domain);
      return FakeReply::answer(0);
    }
    case 0x100C:     // delete a server: its record, then its domain's
    case 0x11009: {  // uninstall: the same records
      if (request.payload.size() < 2 * kNameRecord) return FakeReply::answer(kBadFormat);
      const std::string server = fixedText(request.payload, 0);
      const auto domain = findDomain(fixedText(request.payload, kNameRecord));
      if (domain == m_domains.end()) return FakeReply::answer(kNoSuchEntry);
      auto& servers = domain->second;
      const auto found = std::find(servers.begin(), servers.end(), server);
      if (found == servers.end()) return FakeReply::answer(kNoSuchEntry);
      servers.erase(found);
      return FakeReply::answer(0);
    }
    case 0x1100E:  // the service account is there (scan server, information server)
    case 0x1100F:
    case 0x1100A:  // and is set
    case 0x1100B:
      return FakeReply::answer(0);
    case 0x11007:    // install a scan server: it joins its domain
    case 0x1100D: {  // install an other-OS server
      // The two requests have different layouts: server at 660 and domain at 772 for 0x11007,
      // server at 0 and domain at 56 for 0x1100D. The size checks keep both names inside the
      // payload.
      const bool windows = request.code == 0x11007;
      if (request.payload.size() < (windows ? 828u : 900u)) return FakeReply::answer(kBadFormat);
      const std::string server = fixedText(request.payload, windows ? 660 : 0);
      const auto domain = findDomain(fixedText(request.payload, windows ? 772 : 56));
      if (domain == m_domains.end()) return FakeReply::answer(kNoSuchEntry);
      domain->second.push_back(server);
      return FakeReply::answer(0);
    }
    case 0x1F: {  // restart a server's service: only one that answers
      if (request.payload.size() < kNameRecord) return FakeReply::answer(kBadFormat);
      return FakeReply::answer(m_answering.count(fixedText(request.payload, 0)) ? 0 : 0x20120426);
    }
    default:
      return FakeReply::answer(kUnknownCommand);
  }
}

// Call with m_mutex held. Looks at each domain in turn, because the map is ordered by exact
// spelling and its own find would miss a name in another case. The end iterator means that there
// is none.
std::map<std::string, std::vector<std::string>>::iterator FakeInfoServer::findDomain(
    const std::string& name) {
  return std::find_if(m_domains.begin(), m_domains.end(), [&](const auto& domain) {
    return platform::toLower(domain.first) == platform::toLower(name);
  });
}

std::map<std::string, std::vector<std::string>> FakeInfoServer::domains() const {
  std::lock_guard lock(m_mutex);
  return m_domains;
}

// Replaces the built-in answer for this code until another handler is set. It runs on the
// connection's thread, so several calls may run at once.
void FakeInfoServer::on(DWORD code, Handler handler) {
  std::lock_guard lock(m_mutex);
  m_handlers[code] = std::move(handler);
}

// Each queued reply serves one request, in the order added; after the last one the handler or
// built-in answer is used again.
void FakeInfoServer::queue(DWORD code, FakeReply reply) {
  std::lock_guard lock(m_mutex);
  m_queued[code].push_back(std::move(reply));
}

// Replies to this code wait until release, but no longer than boundMs, so a test that forgets the
// release still ends.
void FakeInfoServer::hold(DWORD code, unsigned boundMs) {
  std::lock_guard lock(m_mutex);
  m_held[code] = boundMs;
  m_released = false;
}

void FakeInfoServer::release() {
  std::lock_guard lock(m_mutex);
  m_released = true;
  // Clearing the holds lets later requests through without waiting, until hold is called again.
  m_held.clear();
  m_changed.notify_all();
}

void FakeInfoServer::setOverseerAgentInstalled(bool installed) {
  std::lock_guard lock(m_mutex);
  m_overseerAgent = installed;
}

bool FakeInfoServer::agentLocked() const {
  std::lock_guard lock(m_mutex);
  return m_agentLocked;
}

// As long as this list is not empty, the lock requests 0x7 and 0xC001 are refused.
void FakeInfoServer::setOtherConsoles(std::vector<std::string> names) {
  std::lock_guard lock(m_mutex);
  m_otherConsoles = std::move(names);
}

void FakeInfoServer::setDomains(std::map<std::string, std::vector<std::string>> domains) {
  std::lock_guard lock(m_mutex);
  m_domains = std::move(domains);
}

// With result 0 the password is still checked and only the text changes.
void FakeInfoServer::setRegistrationReply(DWORD result, std::u16string text) {
  std::lock_guard lock(m_mutex);
  m_registrationResult = result;
  m_registrationText = std::move(text);
}

std::vector<FakeRequest> FakeInfoServer::requests() const {
  std::lock_guard lock(m_mutex);
  return m_requests;
}

int FakeInfoServer::requestCount(DWORD code) const {
  std::lock_guard lock(m_mutex);
  return static_cast<int>(std::count_if(m_requests.begin(), m_requests.end(),
                                        [&](const FakeRequest& r) { return r.code == code; }));
}

int FakeInfoServer::connections() const {
  std::lock_guard lock(m_mutex);
  return m_accepted;
}

// Counts the connections accepted since the start, closed ones included. False means that the time
// ran out first.
bool FakeInfoServer::waitForConnections(int count, unsigned timeoutMs) const {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&] { return m_accepted >= count; });
}

// Counts all requests of this code so far, also those from before the call, so the count to wait
// for is a total.
bool FakeInfoServer::waitForRequests(DWORD code, int count, unsigned timeoutMs) const {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    return std::count_if(m_requests.begin(), m_requests.end(),
                         [&](const FakeRequest& r) { return r.code == code; }) >= count;
  });
}

// Sends an event to a console on this host. An empty from means the server's own address, and
// another one lets a test play a different server.
bool FakeInfoServer::push(int consolePort, DWORD code, std::span<const std::byte> payload,
                          const std::string& from, bool waitHandled) const {
  return send(from.empty() ? m_address : from, "127.0.0.1", consolePort, code, payload,
              waitHandled);
}

// Uses no members, so afterAnswer and push can call it without the lock.
bool FakeInfoServer::send(const std::string& from, const std::string& host, int port, DWORD code,
                          std::span<const std::byte> payload, bool waitHandled) {
  auto socket = platform::Socket::open(platform::AddressFamily::Ipv4, platform::SocketType::Stream);
  if (!socket) return false;
  auto source = platform::SocketAddress::parse(from, 0);
  auto target = platform::SocketAddress::parse(host, static_cast<std::uint16_t>(port));
  // Bound to the source address before connecting, so that the console sees the event come from
  // that server; source port 0 lets the system choose one.
  if (!source || !target || !socket->bind(*source) || !socket->connect(*target, 10000))
    return false;
  // The result, count and callback words stay zero in an event.
  std::vector<std::byte> package(kHeader + payload.size(), std::byte{0});
  putWord(package, 0, kCheckId);
  putWord(package, 4, code);
  putWord(package, 16, static_cast<DWORD>(package.size()));
  if (!payload.empty()) std::memcpy(package.data() + kHeader, payload.data(), payload.size());
  if (!socket->sendAll(package.data(), package.size())) return false;
  if (waitHandled) {
    (void)socket->setReceiveTimeout(10000);
    std::byte sink[64];
    // Reads until the console closes the connection, or until a read fails or times out after 10
    // seconds. The function returns true in each of these cases: it tells that the event was sent,
    // not that it was handled.
    while (socket->receive(sink, sizeof(sink)).valueOr(0) > 0) {
    }
  }
  return true;
}

}  // namespace vg::console::testing
