// Test support for the information server tests.
#include "infohub/tests/client_support.h"

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "infohub/thread_base.h"
#include "platform/core/text.h"
#include "platform/os/paths.h"
#include "testing/child_program.h"

namespace vg::infohub::testing {
namespace {

// Only a bound against a hang: a loaded machine (the whole suite at once) may take many seconds
// to answer a command that starts programs.
constexpr DWORD kReadWaitMs = 120000;

}  // namespace

// Lays out one message as the header followed directly by the payload. TotalSize covers both, so
// an 8-byte payload gives sizeof(header) + 8. Count is taken as passed and is not worked out from
// the payload.
std::vector<BYTE> Package(DWORD command, std::span<const BYTE> payload, DWORD callbackPort,
                          DWORD count) {
  nodelink::structCommandHeader header{};
  header.CheckID = nodelink::CMD_CHECK_ID;
  header.Command = command;
  header.Count = count;
  header.TotalSize = static_cast<DWORD>(sizeof(header) + payload.size());
  header.CallbackPort = callbackPort;
  std::vector<BYTE> bytes(sizeof(header) + payload.size());
  std::memcpy(bytes.data(), &header, sizeof(header));
  // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!payload.empty()) std::memcpy(bytes.data() + sizeof(header), payload.data(), payload.size());
  return bytes;
}

nodelink::structConsoleRegistration Registration(const std::string& name, DWORD callbackPort,
                                                 DWORD type, std::u16string_view password) {
  nodelink::structConsoleRegistration record{};
  platform::copyToField(std::span<char>(record.szComputerName), name);
  record.dwCallbackPort = callbackPort;
  record.dwConsoleType = type;
  platform::copyToField(std::span<char16_t>(record.wszPassword), password);
  return record;
}

// Copies instead of casting, so the byte buffer needs no particular alignment. A package shorter
// than a header yields an all-zero header.
nodelink::structCommandHeader HeaderOf(const std::vector<BYTE>& package) {
  nodelink::structCommandHeader header{};
  if (package.size() >= sizeof(header)) std::memcpy(&header, package.data(), sizeof(header));
  return header;
}

// Binding before connecting fixes the source address the server sees, while port 0 leaves the
// source port to the system. A constructor returns no status, so a failed step just returns early
// and m_socket never receives the connection.
RawClient::RawClient(int port, const std::string& fromAddress) {
  auto socket = platform::Socket::open(platform::AddressFamily::Ipv4, platform::SocketType::Stream);
  if (!socket) return;
  auto local = platform::SocketAddress::parse(fromAddress, 0);
  if (!local || !socket->bind(*local)) return;
  if (!socket->connect(platform::SocketAddress::loopback(static_cast<std::uint16_t>(port)),
                       kReadWaitMs)) {
    return;
  }
  (void)socket->setReceiveTimeout(kReadWaitMs);
  m_socket = std::move(*socket);
}

bool RawClient::Send(const std::vector<BYTE>& bytes) {
  return static_cast<bool>(m_socket.sendAll(bytes.data(), bytes.size()));
}

// Reads in two steps, because the length is known only once the header is in. If TotalSize is
// sizeof(header) + 12, the second read asks for exactly 12 bytes; if it is no larger than the
// header, the header alone is returned. A short read gives nullopt.
std::optional<std::vector<BYTE>> RawClient::ReadPackage() {
  std::vector<BYTE> bytes(sizeof(nodelink::structCommandHeader));
  auto got = m_socket.receiveAll(bytes.data(), bytes.size());
  if (!got || *got != bytes.size()) return std::nullopt;
  const DWORD total = HeaderOf(bytes).TotalSize;
  if (total > bytes.size()) {
    const std::size_t header = bytes.size();
    bytes.resize(total);
    got = m_socket.receiveAll(bytes.data() + header, total - header);
    if (!got || *got != total - header) return std::nullopt;
  }
  return bytes;
}

// Poll also wakes when the peer closes, so the one-byte read decides: a byte received means a
// reply came, and that byte is consumed. A timeout returns false.
bool RawClient::ClosedWithoutReply() {
  // Real time on purpose: the server may run on a scaled test clock.
  pollfd entry{m_socket.descriptor(), POLLIN, 0};
  if (::poll(&entry, 1, static_cast<int>(kReadWaitMs)) != 1) return false;
  BYTE byte = 0;
  // MSG_DONTWAIT keeps this from blocking if poll woke with nothing to read.
  const ssize_t got = ::recv(m_socket.descriptor(), &byte, 1, MSG_DONTWAIT);
  // Closed (0 bytes) or reset: either way nothing was sent.
  return got == 0 || (got < 0 && errno == ECONNRESET);
}

// nullopt stands for a failed send as well as a failed read.
std::optional<std::vector<BYTE>> RawClient::Exchange(const std::vector<BYTE>& bytes) {
  if (!Send(bytes)) return std::nullopt;
  return ReadPackage();
}

// Affects later receives only; ClosedWithoutReply keeps polling with kReadWaitMs.
void RawClient::SetReceiveWait(DWORD milliseconds) {
  (void)m_socket.setReceiveTimeout(milliseconds);
}

// The password is set before Start, so it is in place before the server runs. EXPECT records a
// failure and carries on, since ASSERT cannot be used in a constructor.
ServerFixture::ServerFixture() {
  EXPECT_EQ(m_dataMan.SetAgentPassword(std::u16string(kPassword).c_str()), 0u);
  EXPECT_EQ(m_hub.Start(vg::testing::freeTcpPort()), 0u);
}

// The old settings are saved before the body replaces them, and the destructor puts them back.
// Nested captures must therefore end in reverse order.
TraceCapture::TraceCapture(std::string file)
    : m_saved(platform::traceSettings()), m_file(std::move(file)) {
  platform::setTraceSettings(
      {platform::kTraceToFile, kTraceInfoHub, platform::kTraceLevelInfo, m_file});
}

TraceCapture::~TraceCapture() { platform::setTraceSettings(m_saved); }

// Opens the file anew on each call, so later calls see newer output. A file that cannot be opened
// gives an empty string.
std::string TraceCapture::Text() const {
  std::ifstream in(platform::logDir() / m_file);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

ServerFixture::~ServerFixture() {
  m_hub.Stop();
}

// A body under 4 bytes gives 0xDEAD, so a missing word does not read as zero. Bytes after the
// fourth are ignored.
DWORD Answer::Word() const {
  DWORD word = 0xDEAD;
  if (body.size() >= 4) std::memcpy(&word, body.data(), 4);
  return word;
}

// Without a reply the test is marked failed and a default Answer comes back, so the caller
// continues. The body is whatever follows the header, which ReadPackage guarantees is complete.
Answer Ask(RawClient& client, DWORD command, const std::vector<BYTE>& payload, DWORD callbackPort) {
  auto reply = client.Exchange(Package(command, payload, callbackPort));
  EXPECT_TRUE(reply);
  if (!reply) return {};
  const auto header = HeaderOf(*reply);
  return {header.Result, header.Count,
          std::vector<BYTE>(reply->begin() + sizeof(header), reply->end())};
}

int DeadPort() {
  return vg::testing::freeTcpPort();
}

// Target records come first and the payload follows; Count tells where one ends and the other
// begins. Two targets with a 10-byte payload give Count 2 and a body of 2 *
// sizeof(structServerName) + 10 bytes.
std::vector<BYTE> ConsoleCommand(DWORD command, const ConsolePeer& console,
                                 const std::vector<nodelink::structServerName>& targets,
                                 const std::vector<BYTE>& payload) {
  std::vector<BYTE> body(targets.size() * sizeof(nodelink::structServerName));
  if (!targets.empty()) std::memcpy(body.data(), targets.data(), body.size());
  body.insert(body.end(), payload.begin(), payload.end());
  return Package(command, body, console.Port(), static_cast<DWORD>(targets.size()));
}

}  // namespace vg::infohub::testing
