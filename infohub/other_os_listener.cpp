// The other-OS listeners and request threads.
#include "infohub/other_os_listener.h"

#include <cstring>
#include <mutex>
#include <new>

#include "infohub/home_key.h"
#include "infohub/is_settings.h"
#include "infohub/other_os_messages.h"
#include "infohub/other_os_transfer.h"
#include "infohub/request_reader.h"
#include "infohub/server_connection.h"
#include "nodelink/package_io.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/os/socket.h"
#include "platform/vglw/vglw_client.h"

namespace vg::infohub {
namespace {

// Used when the registry can't be opened or holds no value; in the latter case ReqThreadSleepTime
// also stores it there.
constexpr DWORD kDefaultReqThreadSleepMs = 5000;
// Upper limit, in milliseconds, of the wait at the end of CVglwReqThread::Run.
constexpr DWORD kLastReplyWaitMs = 10000;

// Guards the object returned by Handler(); hold it for every access. As function-local statics,
// both are built on first use, whatever the order in which other static objects are initialised.
std::mutex& HandlerLock() {
  static std::mutex lock;
  return lock;
}

OtherOsMessageHandler& Handler() {
  static OtherOsMessageHandler handler;
  return handler;
}

// Returns a copy made under the lock, so the caller can run it without holding the lock, even if
// it is replaced meanwhile. With no handler set, HandleOtherOsMessage is used.
OtherOsMessageHandler CurrentHandler() {
  std::lock_guard lock(HandlerLock());
  return Handler() ? Handler() : OtherOsMessageHandler(HandleOtherOsMessage);
}

// The request thread's socket as the message handling sees it: packages go out as replies do.
class RequestConnection final : public OtherOsConnection {
 public:
  // Borrows the socket and doesn't close it, so the object must not outlive the request thread
  // that owns the handle.
  RequestConnection(nodelink::SocketHandle socket, BYTE serverType)
      : m_socket(socket), m_serverType(serverType) {}
  DWORD Send(const BYTE* bytes, DWORD length) override {
    DWORD error = 0;
    void* buffer = const_cast<BYTE*>(bytes);  // only the header's size fields are rewritten
    // SPX takes the package in one send; other types send it in chunks with a pause between them,
    // the same choice Run makes for replies.
    const int sent = m_serverType == kServerTypeOtherOsSpx
                         ? DUDU_SendData(m_socket, buffer, static_cast<int>(length), &error)
                         : DUDU_SendData2(m_socket, buffer, static_cast<int>(length), &error,
                                          kOtherOsReplyChunk, kOtherOsReplyPauseMs);
    if (sent >= 0) return err::kSuccess;
    // A failed send may leave error at 0, which would read as success, so a general failure is
    // reported instead.
    return error != 0 ? error : static_cast<DWORD>(err::kGenFailure);
  }
  int Receive(BYTE* buffer, int size, DWORD* error) override {
    return DUDU_ReceiveData(m_socket, buffer, size, error);
  }

 private:
  nodelink::SocketHandle m_socket;
  BYTE m_serverType;
};

}  // namespace

// Returns the replaced handler so that the caller can put it back; an empty one brings back the
// built-in handling. Request threads fetch their handler once at the start of Run, so running
// threads keep the one they have.
OtherOsMessageHandler SetOtherOsMessageHandler(OtherOsMessageHandler handler) {
  std::lock_guard lock(HandlerLock());
  OtherOsMessageHandler previous = std::move(Handler());
  Handler() = std::move(handler);
  return previous;
}

// Each registry string may hold several addresses, parted by spaces, commas, semicolons or tabs.
// For "a, b" the first pass takes "a", the second finds an empty item between the comma and the
// space and drops it, and the third takes "b" and stops.
std::vector<std::string> ReadOtherOsAllowList() {
  std::vector<std::string> out;
  for (const std::string& text : ReadInformationServerStrings(u"NwAllowedAddresses")) {
    std::size_t start = 0;
    // Equality is allowed for a text that ends in a separator: start then equals the size, the
    // search finds nothing, and the empty item is dropped before the break.
    while (start <= text.size()) {
      const std::size_t end = text.find_first_of(" ,;\t", start);
      const std::string item = text.substr(start, end == std::string::npos ? end : end - start);
      if (!item.empty()) out.push_back(item);
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  return out;
}

// An empty list means no restriction. Otherwise the peer's address must equal an entry character
// by character, so ranges and host names don't match.
bool IsOtherOsPeerAllowed(const std::vector<std::string>& allowList, const std::string& peer) {
  if (allowList.empty()) return true;
  for (const std::string& allowed : allowList) {
    if (allowed == peer) return true;
  }
  return false;
}

// Read from the registry at each call, so a changed value applies without a restart. A stored
// number is returned as it is, 0 included.
DWORD ReqThreadSleepTime() {
  auto home = OpenHomeKey();
  if (!home) return kDefaultReqThreadSleepMs;
  auto agent = home->createSubkey(std::u16string_view(u"Agent"));
  if (!agent) return kDefaultReqThreadSleepMs;
  auto value = agent->key.dwordValue(std::u16string_view(u"ReqThreadSleepTime"));
  // A missing value is written with the default on the next line, which makes the setting visible
  // in the registry; failing to write it doesn't matter to the caller.
  if (value) return *value;
  (void)agent->key.setDword(std::u16string_view(u"ReqThreadSleepTime"), kDefaultReqThreadSleepMs);
  return kDefaultReqThreadSleepMs;
}

// ---- TCP listener

CNSTCPListenThread::CNSTCPListenThread() : CBaseThread(ServiceStopEvent()) {
  m_bAutoDelete = false;
}

// Closes the listening socket before it ends the request threads, so no new connection can arrive
// while they are being stopped.
CNSTCPListenThread::~CNSTCPListenThread() {
  (void)DUDU_CloseSocket(&m_hSocket);
  CThreadManage& requests = OtherOsRequestThreads();
  platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                        "CNSTCPListenThread::~CNSTCPListenThread ThreadNum=%d",
                        static_cast<int>(requests.GetThreadCount()));
  (void)requests.TerminateAllThreads();
}

// Must succeed before Run does anything, since Run loops only while m_bListening is set.
DWORD CNSTCPListenThread::CreateListenPort(int* port) {
  const DWORD result = DUDU_PassiveSocket(&m_hSocket, port, "tcp");
  if (result != err::kSuccess) {
    m_bListening = false;
    platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelError,
                          "CNSTCPListenThread::CreateListenPort Failed [%ld]", result);
    return result;
  }
  m_bListening = true;
  // Loaded once per call, so a change to the registry list takes effect when the port is next
  // opened.
  m_allowList = ReadOtherOsAllowList();
  platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                        "CNSTCPListenThread::CreateListenPort Success Port=%ld", *port);
  return err::kSuccess;
}

// Shuts the socket down to make a blocked accept in Run fail, but leaves the handle open. Closing
// it here could let the system reuse its number while Run still works with it; the destructor
// closes it.
void CNSTCPListenThread::StopListening() {
  if (m_hSocket == nodelink::kInvalidSocketHandle) return;
  (void)WithBorrowedSocket(m_hSocket,
                           [](platform::Socket& socket) { return socket.shutdownBoth(); });
}

DWORD CNSTCPListenThread::Run() {
  platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo, "CNSTCPListenThread Start [%d]",
                        1);
  CThreadManage& requests = OtherOsRequestThreads();
  while (m_bListening) {
    // Remembered across the accept, which waits without limit and isn't given the stop event.
    // Together with the second check below, a connection is dropped whether the stop came before
    // the wait or during it.
    const bool stopping = IsTerminate(0) != 0;
    platform::SocketAddress peerAddress;
    auto accepted = WithBorrowedSocket(m_hSocket, [&peerAddress](platform::Socket& socket) {
      return socket.accept(kInfinite, &peerAddress);
    });
    // An accept error ends the listener; this is also the way out after StopListening.
    if (!accepted) {
      platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                            "CNSTCPListenThread accept Failed [%ld]", accepted.code());
      break;
    }
    if (stopping || IsTerminate(0) != 0) {
      m_bListening = false;
      break;  // the accepted connection closes with `accepted`
    }
    const std::string peer = peerAddress.host();
    // Going on with the loop destroys `accepted`, which closes the refused connection without an
    // answer.
    if (!IsOtherOsPeerAllowed(m_allowList, peer)) {
      platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelError,
                            "CNSTCPListenThread refused %s: not in NwAllowedAddresses", peer);
      continue;
    }
    const DWORD count = requests.GetThreadCount();
    const DWORD limit = GetMaxNWListenThread();
    // The count doesn't yet include this connection. With a limit of 10, a connection that finds 9
    // threads is taken and one that finds 10 is refused. The limit is fetched anew for each
    // connection.
    if (count >= limit) {
      platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelError,
                            "CNSTCPListenThread:2: too many CVglwReqThread [number=%d][%d] ",
                            static_cast<int>(count), static_cast<int>(limit));
      continue;
    }
    // After release() the handle no longer closes by itself, so the out-of-memory path below has
    // to close it by hand.
    const auto connection = static_cast<nodelink::SocketHandle>(accepted->release());
    CVglwReqThread* thread = nullptr;
    try {
      thread = new CVglwReqThread(connection, kServerTypeOtherOsTcp, peer);
    } catch (const std::bad_alloc&) {
      platform::trace(kTraceInfoHub, platform::kTraceLevelError,
                      "CNSTCPListenThread Create CVglwReqThread Out-of-memory ");
      nodelink::SocketHandle lost = connection;
      (void)DUDU_CloseSocket(&lost);
      continue;
    }
    // Listed before it starts, so that a stop that comes meanwhile still finds it.
    (void)requests.AddThread(thread);
    // A thread that didn't start won't reach the end of Run, where it would leave the list. It is
    // removed here before the delete, or the list would keep a pointer to freed memory.
    if (const DWORD started = thread->CreateThread(); started != err::kSuccess) {
      platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelError,
                            "CNSTCPListenThread Create CVglwReqThread Failed [%ld]", started);
      (void)requests.RemoveThread(thread);
      delete thread;
    }
  }
  platform::trace(kTraceInfoHub, platform::kTraceLevelInfo, "CNSTCPListenThread Stop");
  return 0;
}

// ---- SPX listener

DWORD CVglwListenThread::CreateSocket(BYTE* ipxAddress) {
  platform::vglw::CVglwBaseSocket socket;
  const DWORD result = socket.PassiveSocket("spx", ipxAddress);
  m_bListening = result == err::kSuccess;
  platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                        "CVglwListenThread::CreateSocket [%ld]", result);
  return result;
}

// ---- Request thread

CVglwReqThread::CVglwReqThread(nodelink::SocketHandle socket, BYTE serverType, std::string peer)
    : CReqThreadBase(socket), m_ServerType(serverType), m_strPeer(std::move(peer)) {}

// Joining and leaving must use the same list: the TCP listener adds its threads to
// OtherOsRequestThreads(), which is what this returns for their type.
CThreadManage& CVglwReqThread::List() const {
  return m_ServerType == kServerTypeOtherOsSpx ? OtherOsSpxRequestThreads()
                                               : OtherOsRequestThreads();
}

const char* CVglwReqThread::ListenerName() const {
  return m_ServerType == kServerTypeOtherOsSpx ? "CVglwListenThread" : "CNSTCPListenThread";
}

bool CVglwReqThread::InitInstance() {
  // Sends are bounded as reads are: a server that stops reading loses its connection (and any
  // transfer it holds) after the same wait.
  const Status set = WithBorrowedSocket(m_hSocket, [](platform::Socket& socket) {
    const Status receive = socket.setReceiveTimeout(kOtherOsReadWaitMs);
    // The send limit is set only if the receive limit was accepted, so the error reported is that
    // of the first call that failed.
    return receive ? socket.setSendTimeout(kOtherOsReadWaitMs) : receive;
  });
  // The listener has already listed this thread, so the failure path takes it off again, as Run
  // does at its end.
  if (!set) {
    platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelError,
                          "CReqSocketThread:InitInstance setsockopt Failed [%ld]", set.code());
    (void)List().LeaveThread(this);
    return false;
  }
  return true;
}

// Serves one connection, package after package: read, check the header, call the handler, send its
// reply. A closed connection, a timeout, an incomplete package, a failed send or an outcome that
// asks for it ends the loop.
DWORD CVglwReqThread::Run() {
  CThreadManage& list = List();
  platform::trace(kTraceInfoHub, platform::kTraceLevelInfo, "CVglwReqThread Start");
  platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo, "%s::Run AddThread ThreadNum=%d",
                        ListenerName(), static_cast<int>(list.GetThreadCount()));
  const OtherOsMessageHandler handle = CurrentHandler();
  // Lets the handler send and receive packages of its own on this socket before it returns; the
  // final reply is still sent by the loop.
  RequestConnection connection(m_hSocket, m_ServerType);
  std::vector<BYTE> request;
  for (;;) {
    request.clear();
    nodelink::SocketSource source(static_cast<int>(m_hSocket));
    const long count = ReceiveRequest(source, request, kOtherOsReadWaitMs);
    if (count <= 0) {
      platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                            "CVglwReqThread Receive Data Failed [%ld]", count);
      break;
    }
    platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                          "CVglwReqThread::Run ReceiveData Size=%ld", count);
    structCommandHeader header{};
    // A package too short for a header, or with a wrong CheckID, is dropped and the connection
    // stays open for the next one.
    if (count < static_cast<long>(sizeof(header))) {
      platform::trace(kTraceInfoHub, platform::kTraceLevelError,
                      "CVglwReqThread::Run RetrieveDataFromBuffer Failed too small or "
                      "!=CMD_CHECK_ID");
      continue;
    }
    // Copied instead of cast, since the byte buffer isn't an object of the header's type.
    std::memcpy(&header, request.data(), sizeof(header));
    if (header.CheckID != nodelink::CMD_CHECK_ID) {
      platform::trace(kTraceInfoHub, platform::kTraceLevelError,
                      "CVglwReqThread::Run RetrieveDataFromBuffer Failed too small or "
                      "!=CMD_CHECK_ID");
      continue;
    }
    // The count includes the header, as TotalSize does: 60 bytes received of a stated 100 end the
    // connection. Reading on would risk taking the late remainder for a new header.
    if (static_cast<DWORD>(count) < header.TotalSize) {
      // The peer went silent in the middle of a package.
      platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                            "CVglwReqThread Receive Data Failed [%ld]", count);
      break;
    }
    // The reply object is reused for each package, so it is emptied to keep bytes of the previous
    // answer out of this one.
    m_Reply.Clear();
    const DWORD outcome =
        handle(m_ServerType, m_strPeer, header, request.data() + sizeof(header),
               static_cast<DWORD>(count) - static_cast<DWORD>(sizeof(header)), &m_Reply,
               &connection);
    if (outcome == kOutcomeNoReply) continue;
    // Reached by any outcome other than the three known ones: the thread sends nothing, waits for
    // the configured time, or less if the service stops, and closes.
    if (outcome != kOutcomeReply && outcome != kOutcomeReplyAndClose) {
      (void)ServiceStopEvent()->waitFor(ReqThreadSleepTime());
      break;
    }
    DWORD error = 0;
    const int sent =
        m_ServerType == kServerTypeOtherOsSpx
            ? DUDU_SendData(m_hSocket, m_Reply.bytes.data(), static_cast<int>(m_Reply.length),
                            &error)
            : DUDU_SendData2(m_hSocket, m_Reply.bytes.data(), static_cast<int>(m_Reply.length),
                             &error, kOtherOsReplyChunk, kOtherOsReplyPauseMs);
    if (sent < 0) {
      platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelError,
                            "CVglwReqThread Send Data Back Failed [%ld]", error);
      break;
    }
    DWORD result = 0;
    // Picks the 4-byte result at offset 8 of the reply for the trace only; a reply shorter than a
    // header is traced with 0.
    if (m_Reply.length >= sizeof(header)) std::memcpy(&result, m_Reply.bytes.data() + 8, 4);
    platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                          "CVglwReqThread Send Data Back Success Size=%ld Result=%ld",
                          m_Reply.length, result);
    if (outcome == kOutcomeReplyAndClose) break;
  }
  (void)list.LeaveThread(this);
  platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo, "%s::Run DelThread ThreadNum=%d",
                        ListenerName(), static_cast<int>(list.GetThreadCount()));
  // The thread has left its list by now, so the wait below doesn't count towards the listener's
  // limit.
  request.clear();
  m_Reply.Clear();
  // Gives the peer up to 10 seconds to take the last reply and close its side, which makes the
  // socket readable and ends the wait early.
  const DWORD waited = WithBorrowedSocket(
      m_hSocket, [](platform::Socket& socket) { return socket.waitReadable(kLastReplyWaitMs); });
  platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                        "CVglwReqThread Stop select [%ld]", waited);
  return 0;
}

}  // namespace vg::infohub
