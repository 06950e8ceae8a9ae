// The request channel to the local information server.
#include "mgmt/agent/entproduct/command_sender.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "mgmt/agent/entproduct/product_facts.h"
#include "mgmt/agent/entproduct/product_trace.h"
#include "nodelink/node_link.h"
#include "platform/core/error.h"

namespace vg::entproduct {
namespace {

// Carries one request and one reply per call over a socket to the information server. IOCommand
// asks Admit first and then hands on to IOCommandEx, which allocates both packages, has
// BuildPackage fill the request, lets Exchange do the network part and copies the reply's payload
// out. Exchange leaves a Result word in the reply on every path, so the caller gets a code for
// network failures too. The time-out is stored in m_timeOutMs before the exchange, because
// Exchange needs it again when it reconnects.
constexpr DWORD kSearchTimeOutMs = 5000;
constexpr DWORD kHeaderSize = sizeof(nodelink::structCommandHeader);
constexpr DWORD kFailedResult = 0xFFFFFFFFu;

nodelink::structCommandHeader* headerOf(void* package) {
  return static_cast<nodelink::structCommandHeader*>(package);
}

// Gives a failed exchange the shape of a reply with an error Result, so IOCommandEx reads both
// cases from the same place.
void setResult(void* reply, DWORD result) {
  std::memcpy(static_cast<char*>(reply) + offsetof(nodelink::structCommandHeader, Result), &result,
              sizeof result);
}

// Copying the bytes avoids reading a DWORD through a pointer into a raw buffer, whatever the
// offset's alignment.
DWORD wordAt(const void* package, std::size_t offset) {
  DWORD word;
  std::memcpy(&word, static_cast<const char*>(package) + offset, sizeof word);
  return word;
}

}  // namespace

CCommandSender::CCommandSender()
    : m_port(nodelink::kFirstConsolePort),
      m_socket(std::make_unique<console::CSendSocket>()),
      m_runState(&productRunState()) {
  // The search gets the first console port as its starting value. When it finds nothing, m_port
  // keeps that port and the socket stays unconnected; Exchange then tries to connect to it itself.
  DWORD found = static_cast<DWORD>(m_port);
  if (DUDU_SearchForAgentByName(m_host.c_str(), &found, kSearchTimeOutMs)) {
    m_port = static_cast<int>(found);
    (void)m_socket->Initial(m_host, m_port, 0);
  }
}

CCommandSender::CCommandSender(int port) : CCommandSender(port, productRunState()) {}

// A failed connection is ignored here because Exchange reconnects before its second attempt.
CCommandSender::CCommandSender(int port, ServiceRunState& runState)
    : m_port(port), m_socket(std::make_unique<console::CSendSocket>()), m_runState(&runState) {
  (void)m_socket->Initial(m_host, m_port, 0);
}

CCommandSender::~CCommandSender() = default;

std::unique_ptr<CCommandSender> CCommandSender::ForPort(int port) {
  return port == 0 ? std::make_unique<CCommandSender>() : std::make_unique<CCommandSender>(port);
}

DWORD CCommandSender::EffectiveTimeOut(DWORD count, DWORD timeOutMs) {
  if (count <= 1) return timeOutMs;
  // The product is formed in 64 bits so that a large count cannot wrap before the cap applies.
  // With 5000 ms from the caller, 3 servers give 30000 ms and 100 servers give 600000 ms instead
  // of 1000000. A caller's longer time-out wins: 700000 ms stays 700000.
  const std::uint64_t byCount =
      std::min<std::uint64_t>(std::uint64_t{count} * kTimeOutPerCountMs, kMaxCountTimeOutMs);
  return std::max<DWORD>(timeOutMs, static_cast<DWORD>(byCount));
}

bool CCommandSender::IOCommand(DWORD command, DWORD count, DWORD* replyCount,
                               const void* request1, DWORD length1, const void* request2,
                               DWORD length2, const void* request3, DWORD length3, void* reply1,
                               DWORD replyLength1, void* reply2, DWORD replyLength2,
                               DWORD* result, bool retryOnTimeOut, bool copyOnFailure,
                               DWORD timeOutMs) {
  if (!Admit(result)) return false;
  const void* const request[5] = {request1, request2, request3, nullptr, nullptr};
  const DWORD lengths[5] = {length1, length2, length3, 0, 0};
  return IOCommandEx(command, count, replyCount, request, lengths, reply1, replyLength1, reply2,
                     replyLength2, result, retryOnTimeOut, copyOnFailure, timeOutMs);
}

bool CCommandSender::Admit(DWORD*) {
  // State 0 lets the request through; every other value refuses it.
  if (m_runState->get() == 0) return true;
  EP_TRACE(kTraceDebug, "IS stop", 0);
  return false;
}

bool CCommandSender::IOCommandEx(DWORD command, DWORD count, DWORD* replyCount,
                                 const void* const request[5], const DWORD requestLength[5],
                                 void* reply1, DWORD replyLength1, void* reply2,
                                 DWORD replyLength2, DWORD* result, bool retryOnTimeOut,
                                 bool copyOnFailure, DWORD timeOutMs) {
  if ((replyLength1 > 0 && !reply1) || (replyLength2 > 0 && !reply2)) return false;
  // Both sizes are summed in 64 bits so that the DWORD lengths cannot wrap, and are limited to
  // 0x7FFFFFFF because Exchange passes them to the socket as int.
  std::uint64_t requestSize = kHeaderSize;
  for (int block = 0; block < 5; ++block) requestSize += requestLength[block];
  const std::uint64_t replySize = std::uint64_t{kHeaderSize} + replyLength1 + replyLength2;
  if (requestSize > 0x7FFFFFFF || replySize > 0x7FFFFFFF) return false;
  void* package = std::calloc(1, static_cast<std::size_t>(requestSize));
  void* reply = std::calloc(1, static_cast<std::size_t>(replySize));
  if (!package || !reply) {
    std::free(package);
    std::free(reply);
    return false;
  }
  if (!BuildPackage(package, static_cast<DWORD>(requestSize), command, count, request,
                    requestLength)) {
    std::free(package);
    std::free(reply);
    return false;
  }
  // Stored even when the socket is not connected: Exchange then hands the value to Initial, which
  // opens the connection with it.
  m_timeOutMs = EffectiveTimeOut(count, timeOutMs);
  if (m_socket->connected()) (void)m_socket->SetTimeOut(static_cast<int>(m_timeOutMs));

  const bool exchanged = Exchange(package, static_cast<DWORD>(requestSize), reply,
                                  static_cast<DWORD>(replySize), retryOnTimeOut);
  const DWORD replyResult = wordAt(reply, offsetof(nodelink::structCommandHeader, Result));
  if (replyCount) *replyCount = wordAt(reply, offsetof(nodelink::structCommandHeader, Count));
  if (result) *result = replyResult;
  // Exchange returns false for every non-zero Result, so the three codes that still carry a
  // payload are named here. With copyOnFailure after a network failure the caller's buffers are
  // filled with zeros, because Exchange has cleared the reply. The second buffer is filled from
  // offset replyLength1 of the payload, however much was received.
  if (exchanged || copyOnFailure || replyResult == kResultEndOfData ||
      replyResult == kResultNegativeSeek || replyResult == kResultNoMoreItems) {
    const char* payload = static_cast<const char*>(reply) + kHeaderSize;
    if (replyLength1 > 0) std::memcpy(reply1, payload, replyLength1);
    if (replyLength2 > 0) std::memcpy(reply2, payload + replyLength1, replyLength2);
  }
  std::free(package);
  std::free(reply);
  return exchanged;
}

bool CCommandSender::BuildPackage(void* package, DWORD packageSize, DWORD command, DWORD count,
                                  const void* const request[5], const DWORD requestLength[5]) {
  if (!package || packageSize < kHeaderSize) return false;
  // Checks every block before anything is written, including those behind an empty one that the
  // copy loop will not reach.
  for (int block = 0; block < 5; ++block) {
    if (requestLength[block] > 0 && !request[block]) return false;
  }
  nodelink::structCommandHeader* header = headerOf(package);
  *header = nodelink::structCommandHeader{nodelink::CMD_CHECK_ID, command, 0, count, 0, 0, 0};
  char* next = static_cast<char*>(package) + kHeaderSize;
  for (int block = 0; block < 5; ++block) {
    // Blocks behind an empty one still count in the package size but go out as zeros. Lengths 10,
    // 0, 20 give a package of the header plus 30 bytes, of which only the first 10 are copied.
    if (requestLength[block] == 0) break;
    std::memcpy(next, request[block], requestLength[block]);
    next += requestLength[block];
  }
  return true;
}

bool CCommandSender::Exchange(void* request, DWORD requestSize, void* reply, DWORD replySize,
                              bool retryOnTimeOut) {
  // The second attempt covers a connection that was missing or has broken. If the request was sent
  // but its reply was lost, the same package goes out again, so the server can receive one command
  // twice.
  for (int attempt = 0; attempt < 2; ++attempt) {
    DWORD error = err::kSuccess;
    if (m_socket->connected() &&
        m_socket->Send(request, static_cast<int>(requestSize), &error) > 0) {
      // Clears what an earlier attempt received, and leaves zeros behind a reply shorter than the
      // buffer.
      std::memset(reply, 0, replySize);
      const int received = m_socket->Receive(reply, static_cast<int>(replySize), &error);
      // A reply is a whole package header opened by CMD_CHECK_ID; anything else is a broken
      // connection, never a success.
      if (received >= static_cast<int>(kHeaderSize) &&
          wordAt(reply, offsetof(nodelink::structCommandHeader, CheckID)) ==
              nodelink::CMD_CHECK_ID) {
        // A valid header ends the exchange even with an error Result: the server has answered, so
        // the request is not repeated.
        return wordAt(reply, offsetof(nodelink::structCommandHeader, Result)) == err::kSuccess;
      }
      // Replaces the error so that a broken reply is not taken for a time-out and is retried even
      // without retryOnTimeOut.
      if (received > 0) error = err::kWsaConnReset;
    }
    // Reconnects before the time-out check, so that a late reply on the old connection is not read
    // as the answer to the next request.
    const DWORD reconnected = m_socket->Initial(m_host, m_port, static_cast<int>(m_timeOutMs));
    if (error == err::kWsaTimedOut && !retryOnTimeOut) {
      std::memset(reply, 0, replySize);
      setResult(reply, err::kWsaTimedOut);
      return false;
    }
    if (reconnected != err::kSuccess) break;
  }
  std::memset(reply, 0, replySize);
  setResult(reply, kFailedResult);
  return false;
}

}  // namespace vg::entproduct
