// The discovery exports: broadcast search for information servers, its results, and the ICMP
// echo of a host.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "nodelink/discovery.h"
#include "nodelink/node_link.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/resolver.h"
#include "platform/os/socket.h"
#include "platform/os/system_info.h"

namespace nl = vg::nodelink;
using vg::BOOL;
using vg::BYTE;
using vg::DWORD;
using vg::WORD;

namespace {

// Well above the 112 bytes of a search packet, so a longer datagram still shows a wrong size and
// is refused instead of being cut to a fitting one.
constexpr std::size_t kDatagramBuffer = 512;
constexpr std::size_t kEchoBuffer = 1024;
// The 12 bytes are the ICMP header and tick count that MakeEchoRequest puts before the data, so a
// request is at most 1024 bytes with 1012 of data.
constexpr std::size_t kMostEchoData = kEchoBuffer - 12;
constexpr auto kEchoPause = std::chrono::milliseconds(1000);
constexpr int kMostDatagramsPerRound = 16;

// The last search's results, read by DUDU_GetSearchForAgentInfo.
std::mutex g_resultsLock;
// Guarded by g_resultsLock and replaced as a whole by each completed search, so an index is
// meaningful only until the next search starts.
std::vector<nl::CAgentInfo> g_results;

// One port's search: send once, collect answers until a receive times out.
std::vector<nl::CAgentInfo> SearchPort(int port, DWORD timeoutMs, const std::string& target,
                                       const nl::structAgentSearchPacket& packet) {
  std::vector<nl::CAgentInfo> found;
  auto socket = vg::platform::Socket::open(vg::platform::AddressFamily::Ipv4,
                                           vg::platform::SocketType::Datagram);
  // Broadcast must be allowed before the send, and the receive time-out must be set before the
  // loop, which relies on a failed receive to end. A failure here gives an empty list, the same as
  // a port nobody answered on.
  if (!socket || !socket->setBroadcast(true) || !socket->setReceiveTimeout(timeoutMs)) return found;
  auto to = vg::platform::SocketAddress::parse(target, static_cast<std::uint16_t>(port));
  if (!to || !socket->sendTo(&packet, sizeof(packet), *to)) return found;
  for (;;) {
    BYTE datagram[kDatagramBuffer];
    vg::platform::SocketAddress from;
    auto received = socket->receiveFrom(datagram, sizeof(datagram), &from);
    // The time-out covers one receive, not the whole collection: each datagram that arrives starts
    // a new wait.
    if (!received) break;
    // A datagram that is no answer is skipped and the collecting goes on.
    if (auto info = nl::ReadSearchReply({datagram, *received}, from.host())) found.push_back(*info);
  }
  return found;
}

}  // namespace

VG_EXTERN_C_EXPORT BOOL DUDU_SearchForAgent(DWORD timeoutMs, DWORD /*unused*/, DWORD /*unused*/) {
  {
    // The old results go first, so a search that fails leaves an empty list. The lock is not held
    // while the threads wait; a reader meanwhile finds no entries instead of blocking.
    std::lock_guard lock(g_resultsLock);
    g_results.clear();
  }
  auto computer = vg::platform::computerName();
  const auto packet = nl::MakeSearchPacket(computer ? *computer : std::string());
  const std::string target = nl::BroadcastAddress();
  const int first = nl::FirstDiscoveryPort();
  // Sized before the threads start: each thread writes its own element and the vector never grows,
  // so no lock is needed.
  std::vector<std::vector<nl::CAgentInfo>> perPort(nl::kDiscoveryPortCount);
  std::vector<std::thread> threads;
  try {
    for (int i = 0; i < nl::kDiscoveryPortCount; ++i) {
      // Only `i` is copied, because it changes with the loop; the rest is borrowed from this
      // frame, so every path must join the threads before returning.
      threads.emplace_back([&, i] { perPort[i] = SearchPort(first + i, timeoutMs, target, packet); });
    }
  } catch (const std::system_error&) {
    // The threads already started must be joined here: destroying a joinable std::thread ends the
    // process.
    for (auto& thread : threads) thread.join();
    return vg::kFalse;
  }
  for (auto& thread : threads) thread.join();
  std::vector<nl::CAgentInfo> merged;
  // Merged in port order, not in order of arrival, so the lowest port's entry stays when one
  // server is found through several ports.
  for (const auto& found : perPort) nl::MergeSearchResults(merged, found);
  std::lock_guard lock(g_resultsLock);
  g_results = std::move(merged);
  // True means the search ran; the list may still be empty.
  return vg::kTrue;
}

// Callers step `index` up from 0 until the result is false. `port` is required, while a text
// buffer that is null or has no size is left out. A text that is too long is cut and the call
// still succeeds.
VG_EXTERN_C_EXPORT BOOL DUDU_GetSearchForAgentInfo(int index, char* computerName, int computerSize,
                                                   char* hostName, int hostSize, char* address,
                                                   int addressSize, DWORD* port) {
  if (port == nullptr) return vg::kFalse;
  std::lock_guard lock(g_resultsLock);
  if (index < 0 || static_cast<std::size_t>(index) >= g_results.size()) return vg::kFalse;
  const nl::CAgentInfo& entry = g_results[static_cast<std::size_t>(index)];
  const auto copy = [](char* buffer, int size, const char* text, std::size_t field) {
    if (buffer == nullptr || size <= 0) return;
    // One byte is kept for the terminator: a buffer of 8 receives "ARCHIVE01" as "ARCHIVE". The
    // field size bounds the scan of the source.
    const std::size_t length = std::min(::strnlen(text, field), static_cast<std::size_t>(size) - 1);
    std::memcpy(buffer, text, length);
    buffer[length] = 0;
  };
  copy(computerName, computerSize, entry.szComputerName, sizeof(entry.szComputerName));
  copy(hostName, hostSize, entry.szHostName, sizeof(entry.szHostName));
  copy(address, addressSize, entry.szIPAddress, sizeof(entry.szIPAddress));
  *port = entry.dwListenPort;
  return vg::kTrue;
}

// Returns 0 for an echo reply, 0xFFFFFFFF (-1 as DWORD) for another ICMP message, or an error
// code. The value is that of the last round made: a reply in round 0 followed by a time-out in the
// final round returns kWsaTimedOut.
VG_EXTERN_C_EXPORT DWORD DUDU_Ping(const char* host, BOOL stopAtFirstReply, DWORD timeoutMs,
                                   int count, int dataSize, char* addressText, int addressSize) {
  // Looks at no more than 256 characters, so names of up to 255 pass and an overlong one is not
  // scanned to its end.
  if (host == nullptr || ::strnlen(host, 256) > 255) return vg::err::kInvalidParameter;
  if (dataSize < 0 || static_cast<std::size_t>(dataSize) > kMostEchoData)
    return vg::err::kInvalidParameter;
  auto found = vg::platform::resolver().lookup(host, 0);
  if (!found) return found.code();
  auto target = std::find_if(found->begin(), found->end(), [](const auto& a) {
    return a.family() == vg::platform::AddressFamily::Ipv4;
  });
  if (target == found->end()) return vg::err::kWsaHostNotFound;
  // Filled before the socket is opened, so the caller learns the resolved address even when the
  // ping itself fails.
  if (addressText != nullptr && addressSize > 0) {
    const std::string text = target->host();
    const std::size_t length = std::min(text.size(), static_cast<std::size_t>(addressSize) - 1);
    std::memcpy(addressText, text.data(), length);
    addressText[length] = 0;
  }
  auto socket = vg::platform::Socket::open(vg::platform::AddressFamily::Ipv4,
                                           vg::platform::SocketType::RawIcmp);
  if (!socket) return socket.code();
  if (auto set = socket->setReceiveTimeout(timeoutMs); !set) return set.code();
  if (auto set = socket->setSendTimeout(timeoutMs); !set) return set.code();
  // JudgeEchoReply tells our messages from those of other processes by this value, the low 16 bits
  // of the process id.
  const WORD identifier = static_cast<WORD>(::getpid() & 0xFFFF);
  DWORD status = 0;
  for (int round = 0; round < count; ++round) {
    const auto ticks = std::chrono::duration_cast<std::chrono::milliseconds>(
                           vg::platform::clock().monotonic().time_since_epoch())
                           .count();
    const auto message = nl::MakeEchoRequest(identifier, static_cast<WORD>(round),
                                             static_cast<DWORD>(ticks),
                                             static_cast<std::size_t>(dataSize));
    auto sent = socket->sendTo(message.data(), message.size(), *target);
    if (!sent) {
      // A send that times out uses up its round and the next one is tried; other send errors end
      // the call.
      if (sent.code() == vg::err::kWsaTimedOut) {
        status = sent.code();
        continue;
      }
      return sent.code();
    }
    // Our own request may come back first (on this host): it is passed over, a bounded number
    // of times.
    std::optional<int> judged;
    DWORD failed = 0;
    // Goes on only while nothing is judged, that is while our own requests are seen; a verdict or
    // a receive error ends the round.
    for (int datagrams = 0; !judged && failed == 0 && datagrams < kMostDatagramsPerRound; ++datagrams) {
      BYTE reply[kEchoBuffer];
      auto received = socket->receiveFrom(reply, sizeof(reply));
      if (!received) {
        failed = received.code();
      } else {
        judged = nl::JudgeEchoReply({reply, *received}, identifier);
      }
    }
    // No pause on this path: the receive has already waited out its time-out.
    if (failed == vg::err::kWsaTimedOut) {
      status = failed;
      continue;
    }
    if (failed != 0) return failed;
    // All sixteen datagrams were our own requests, which counts as no valid reply.
    if (!judged) judged = -1;
    status = static_cast<DWORD>(*judged);
    // With stopAtFirstReply the first good reply ends the rounds; without it they go on as long as
    // replies are good and the first bad one ends them. Time-outs never reach this test and end
    // neither mode.
    const bool stop = stopAtFirstReply ? *judged == 0 : *judged != 0;
    if (stop) break;
    if (round + 1 < count) vg::platform::clock().sleepFor(kEchoPause);
  }
  return status;
}
