// The console listener and the console request thread.
#include "infohub/listener.h"

#include <cstring>
#include <new>

#include "infohub/console_registry.h"
#include "infohub/data/data_manager.h"
#include "infohub/request_reader.h"
#include "nodelink/package_io.h"
#include "platform/core/error.h"
#include "platform/core/trace.h"
#include "platform/os/socket.h"
#include "protocol/is_commands.h"

namespace vg::infohub {
namespace {

// A receive time-out on the connection itself, beside the reader's own 300 s waits.
constexpr DWORD kConnectionReceiveTimeoutMs = 3600000;

}  // namespace

// Judges the command alone; CReqSocketThread::Run checks the header's CheckID beside it. Passing
// here does not bind the connection, so its next package is examined again.
bool IsAllowedBeforeRegistration(DWORD command) {
  return command == protocol::CMD_PING || command == protocol::CMD_REGISTER_CONSOLE ||
         command == protocol::CMD_UNREGISTER_CONSOLE || command == protocol::CMD_CREATE_DOMAIN ||
         command == protocol::CMD_ADD_SERVER;
}

CListenThread::CListenThread() {
  // The owner waits on the thread's handle and then deletes the object. If the thread deleted
  // itself, the pointer held by CInfoHub would dangle.
  m_bAutoDelete = false;
}

// The accept loop must have ended by now, since it uses the socket closed here and adds to the
// request list emptied here. CInfoHub::Stop waits for the thread first.
CListenThread::~CListenThread() {
  (void)DUDU_CloseSocket(&m_hSocket);
  CThreadManage& requests = ConsoleRequestThreads();
  platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                        "CListenThread::~CListenThread ThreadNum=%d",
                        static_cast<int>(requests.GetThreadCount()));
  (void)requests.TerminateAllThreads();
}

DWORD CListenThread::CreateListenPort(int* port) {
  const DWORD result = DUDU_PassiveSocket(&m_hSocket, port, "tcp");
  if (result != err::kSuccess) {
    m_bListening = false;
    platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelError,
                          "CListenThread::CreateListenPort Failed [%ld]", result);
    return result;
  }
  // Must be set before CreateThread: Run tests it ahead of its first accept and would end at once
  // without it.
  m_bListening = true;
  platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                        "CListenThread::CreateListenPort Success Port=%ld", *port);
  return err::kSuccess;
}

// Shuts the socket without closing it, so the handle stays valid for the accept loop until the
// destructor closes it. m_bListening stays true; the loop leaves through the failed accept. An
// invalid handle means that no port was opened.
void CListenThread::StopListening() {
  if (m_hSocket == nodelink::kInvalidSocketHandle) return;
  (void)WithBorrowedSocket(m_hSocket,
                           [](platform::Socket& socket) { return socket.shutdownBoth(); });
}

DWORD CListenThread::Run() {
  platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo, "CListenThread Start [%d]", 1);
  CThreadManage& requests = ConsoleRequestThreads();
  while (m_bListening) {
    auto accepted = WithBorrowedSocket(
        m_hSocket, [](platform::Socket& socket) { return socket.accept(kInfinite); });
    if (!accepted) {
      platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                            "CListenThread accept Failed [%ld]", accepted.code());
      break;
    }
    // From here the raw handle has no owner until the thread object takes it, so the out-of-memory
    // path has to close it by hand.
    const auto connection = static_cast<nodelink::SocketHandle>(accepted->release());
    CReqSocketThread* thread = nullptr;
    try {
      thread = new CReqSocketThread(connection);
    } catch (const std::bad_alloc&) {
      platform::trace(kTraceInfoHub, platform::kTraceLevelError,
                      "CListenThread Create CReqSocketThread Out-of-memory ");
      // DUDU_CloseSocket takes a pointer to a handle it may change, hence a copy that is not
      // const. Only this connection is lost; the loop goes on accepting.
      nodelink::SocketHandle lost = connection;
      (void)DUDU_CloseSocket(&lost);
      continue;
    }
    // Listed before it starts, so that a stop that comes meanwhile still finds it.
    (void)requests.AddThread(thread);
    // When the start fails, no thread will ever run for the object, so it is taken off the list
    // and deleted here. After a successful start the loop does not touch the object again.
    if (const DWORD started = thread->CreateThread(); started != err::kSuccess) {
      platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelError,
                            "CListenThread Create CReqSocketThread Failed [%ld]", started);
      (void)requests.RemoveThread(thread);
      delete thread;  // closes the connection
    }
  }
  return 0;
}

// Runs after the derived destructor, so CReqSocketThread gives back its console reference while
// the socket is still open.
CReqThreadBase::~CReqThreadBase() {
  m_Reply.Clear();
  (void)DUDU_CloseSocket(&m_hSocket);
}

long CReqThreadBase::ReceiveData(std::vector<BYTE>& request) {
  nodelink::SocketSource source(static_cast<int>(m_hSocket));
  return ReceiveRequest(source, request);
}

// Meant for calls from another thread: a receive blocked on the connection returns, and the handle
// stays valid until the destructor closes it.
void CReqThreadBase::CloseConnection() {
  (void)WithBorrowedSocket(m_hSocket,
                           [](platform::Socket& socket) { return socket.shutdownBoth(); });
}

CReqSocketThread::~CReqSocketThread() {
  // Uses the address and port saved at binding, so the decrement matches the increment even if
  // later packages carry another callback port.
  if (m_bBound) (void)g_DataMan->Console().DecConsoleRefTime(m_strAddress, m_dwCallbackPort);
}

bool CReqSocketThread::InitInstance() {
  const Status set = WithBorrowedSocket(m_hSocket, [](platform::Socket& socket) {
    return socket.setReceiveTimeout(kConnectionReceiveTimeoutMs);
  });
  // Run normally takes the thread off the list at its end. Here it is not reached, so the failure
  // path has to do that itself.
  if (!set) {
    platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelError,
                          "CReqSocketThread:InitInstance setsockopt Failed [%ld]", set.code());
    // Not listed any more: the thread ends without serving.
    (void)ConsoleRequestThreads().LeaveThread(this);
    return false;
  }
  return true;
}

// Each turn receives one package, makes sure the sender is known, lets a CReqObject fill m_Reply
// and sends it. Every way out of the loop is a break, so that the thread always leaves the list
// below.
DWORD CReqSocketThread::Run() {
  CThreadManage& requests = ConsoleRequestThreads();
  platform::trace(kTraceInfoHub, platform::kTraceLevelInfo, "CReqSocketThread Start");
  platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                        "CReqSocketThread::Run AddThread ThreadNum=%d",
                        static_cast<int>(requests.GetThreadCount()));
  CConsoleManage& consoles = g_DataMan->Console();
  // Read once, as the peer of a connection does not change. If it cannot be read, the console is
  // looked up under an empty address.
  const std::string peer = WithBorrowedSocket(m_hSocket, [](platform::Socket& socket) {
    auto address = socket.peerAddress();
    return address ? address->host() : std::string();
  });

  std::vector<BYTE> request;
  for (;;) {
    const long count = ReceiveData(request);
    // The signed comparison makes the -1 of a failed receive count as too short, so it ends the
    // connection like a truncated package.
    if (count < static_cast<long>(nodelink::kHeaderSize)) {
      platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                            "CReqSocketThread Receive Data Failed [%ld]", count);
      break;
    }
    structCommandHeader header{};
    std::memcpy(&header, request.data(), sizeof(header));
    // Binding is tried with each package until it succeeds. A new console's register command finds
    // no console and passes as an allowed command; its next package then finds the registered
    // console, takes the reference and binds. Once bound, the connection is not checked again.
    if (!m_bBound) {
      if (consoles.IncConsoleRefTime(peer, header.CallbackPort) == 0) {
        m_bBound = true;
        m_strAddress = peer;
        m_dwCallbackPort = header.CallbackPort;
      } else if (header.CheckID != nodelink::CMD_CHECK_ID ||
                 !IsAllowedBeforeRegistration(header.Command)) {
        // The connection ends here without a reply.
        platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelError,
                              "Reject client request from unregistered console[IP:%s, Port:%d]"
                              "[CheckID:%d, Command:%x]",
                              peer, static_cast<int>(header.CallbackPort),
                              static_cast<int>(header.CheckID), header.Command);
        break;
      }
    }
    m_Reply.Clear();
    CReqObject object(m_hSocket);
    // A result of 0 means nothing is sent for this package. The continue also passes over the
    // close and stop flags below.
    if (object.DoRequest(request.data(), static_cast<DWORD>(count), &m_Reply) == 0) continue;
    DWORD error = 0;
    if (DUDU_SendData(m_hSocket, m_Reply.bytes.data(), static_cast<int>(m_Reply.length), &error) <
        0) {
      platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelError,
                            "CReqSocketThread Send Data Failed [%ld]", error);
      break;
    }
    // Both flags are looked at only after the reply has gone out, so the console gets its answer
    // before the connection closes or the service stops.
    if (object.m_bCloseAfterReply) break;
    if (object.m_bStopService) {
      object.StopService();
      break;
    }
  }
  (void)requests.LeaveThread(this);
  platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                        "CReqSocketThread::Run DelThread ThreadNum=%d",
                        static_cast<int>(requests.GetThreadCount()));
  request.clear();
  m_Reply.Clear();
  platform::trace(kTraceInfoHub, platform::kTraceLevelInfo, "CReqSocketThread Stop");
  return 0;
}

}  // namespace vg::infohub
