// Event push to the registered consoles.
#include "infohub/event_push.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <thread>

#include "infohub/console_registry.h"
#include "infohub/data/data_manager.h"
#include "infohub/is_settings.h"
#include "infohub/send_socket.h"
#include "nodelink/records.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "protocol/console_events.h"

namespace vg::infohub {

// Delivers one package to the registered consoles, either blocking until the clients were tried or
// on a thread that runs by itself. BroadcastData and BroadcastExcept both build a
// CBroadcastThread, give it the package and start it; its Run takes a snapshot of the console
// registry and hands it to SendToEachClient. There several senders draw clients from one shared
// atomic index, so no order of delivery is promised. The package must be set before the thread
// starts, because it is read there without a lock. The blocking form keeps ownership of the thread
// object, while the other form lists it in BroadcastThreads until it ends.
CBroadcastThread::CBroadcastThread(std::string exceptAddress, DWORD exceptPort)
    : m_exceptAddress(std::move(exceptAddress)), m_exceptPort(exceptPort) {}

// Replaces any package set before. Both refusals leave the old package as it was; a null pointer
// is traced, a zero length is not.
int CBroadcastThread::SetBroadcastData(const BYTE* buffer, DWORD length) {
  if (buffer == nullptr) {
    platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelError,
                          "CBroadcastThread::SetBroadcastData BadReadPtr pBuffer [%ld]",
                          err::kInvalidParameter);
    return 0;
  }
  if (length == 0) return 0;
  m_package.assign(buffer, buffer + length);
  return 1;
}

namespace {

// One client's delivery over `socket` (a fresh connection), traced under `label`.
void SendToClient(CSendSocket& socket, const ConsoleEndpoint& client,
                  const std::vector<BYTE>& package, const char* label) {
  // The senders share `package`, so the write must land in a private copy; copying per client also
  // gives the next client the header as it was.
  std::vector<BYTE> copy = package;  // the node link writes into the header
  const std::u16string host = platform::toUtf16(client.address);
  DWORD error = 0;
  // The two calls report failure differently: Initial returns 0, Send a negative number. The error
  // is read right after the call that failed, before the socket is used again.
  if (socket.Initial(host.c_str(), client.port, 0) == 0) {
    error = socket.LastError();
  } else if (socket.Send(copy.data(), static_cast<int>(copy.size())) < 0) {
    error = socket.LastError();
  }
  if (error == err::kSuccess) {
    platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo, "%s Send %s[%ld] Success",
                          label, client.address, client.port);
  } else {
    platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelError, "%s Send [%s] Failed [%ld]",
                          label, client.address, error);
  }
}

}  // namespace

// Blocks until all senders have ended, which is why the lambda below may capture the arguments and
// the counters by reference.
void SendToEachClient(const std::vector<ConsoleEndpoint>& clients, const std::vector<BYTE>& package,
                      const ConsoleEndpoint& except, const char* label) {
  if (clients.empty()) return;
  // Several senders at once, each taking the next client, so a client that does not answer holds
  // up only the sender that waits for it (at most the connect time-out), never the clients after
  // it.
  const DWORD connectTimeout = ConsoleConnectTimeoutMs();
  // next++ hands out the old value, so no two senders get the same client. With 20 clients and 16
  // senders, indexes 0 to 15 go first, 16 to 19 go to whichever senders finish, and each sender
  // stops once it draws 20 or more.
  std::atomic<std::size_t> next{0};
  std::atomic<bool> outOfMemory{false};
  const auto serve = [&] {
    std::unique_ptr<CSendSocket> socket;
    try {
      // One socket object per sender, reused for the clients it draws. The catch stands inside the
      // lambda because an exception that leaves a std::thread function ends the process. A sender
      // without a socket takes no index, so the remaining senders still reach those clients.
      socket = std::make_unique<CSendSocket>(connectTimeout);
    } catch (const std::bad_alloc&) {
      outOfMemory = true;
      return;
    }
    for (std::size_t index = next++; index < clients.size(); index = next++) {
      const ConsoleEndpoint& client = clients[index];
      // Address and port must both match, so a second console on the same machine but on another
      // port is still served.
      if (!except.address.empty() && client.address == except.address &&
          client.port == except.port) {
        platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                              "%s Send Except %s[%ld] Success", label, client.address, client.port);
        continue;
      }
      SendToClient(*socket, client, package, label);
    }
  };
  std::vector<std::thread> senders;
  const std::size_t wanted = std::min(clients.size(), kMostBroadcastSenders);
  // Starts at 1 because the calling thread is a sender too: 5 clients give 4 threads plus the
  // caller, 40 clients give 15 plus the caller.
  for (std::size_t i = 1; i < wanted; ++i) {
    try {
      senders.emplace_back(serve);
    } catch (const std::exception&) {
      break;  // fewer senders serve them all
    }
  }
  serve();
  // Destroying a joinable std::thread would terminate the process, and the senders use this
  // function's locals until they end.
  for (std::thread& sender : senders) sender.join();
  if (outOfMemory) {
    platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelError, "%s Failed Out-of-memory",
                          label);
  }
}

// Runs for both kinds of broadcast. A blocking one was not added to BroadcastThreads, so
// LeaveThread is also called for a thread that is not listed, and its result is ignored.
DWORD CBroadcastThread::Run() {
  Broadcast();
  // A broadcast nobody waits for unlists itself; the stop still waits for its end.
  (void)BroadcastThreads().LeaveThread(this);
  return 0;
}

void CBroadcastThread::Broadcast() {
  platform::trace(kTraceInfoHub, platform::kTraceLevelInfo, "CBroadcastThread Start");
  if (g_DataMan.get() == nullptr) {
    platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelError,
                          "CBroadcastThread GetAllConsoleInfo Failed [%ld]", err::kInvalidState);
    return;
  }
  const std::vector<ConsoleEndpoint> clients = g_DataMan->Console().GetAllConsoleInfo();
  if (clients.empty()) return;
  SendToEachClient(clients, m_package, ConsoleEndpoint{m_exceptAddress, m_exceptPort},
                   "CBroadcastThread");
  platform::trace(kTraceInfoHub, platform::kTraceLevelInfo, "CBroadcastThread Stop");
}

DWORD BroadcastData(const BYTE* package, DWORD length) {
  std::unique_ptr<CBroadcastThread> thread;
  try {
    thread = std::make_unique<CBroadcastThread>(std::string(), 0);
  } catch (const std::bad_alloc&) {
    return err::kProductOutOfMemory;
  }
  // The unique_ptr owns the object and destroys it after the wait, so the thread must not delete
  // itself.
  thread->m_bAutoDelete = false;
  if (thread->SetBroadcastData(package, length) == 0) return err::kInvalidParameter;
  if (const DWORD started = thread->CreateThread(); started != err::kSuccess) return started;
  (void)thread->Handle()->WaitFor(kInfinite);
  return err::kSuccess;
}

int BroadcastExcept(const BYTE* package, DWORD length, std::string_view address, DWORD port) {
  // No thread when no console but the sender is registered: a tree operation from the only
  // console would otherwise start (and end) a thread per request that tells nobody.
  if (g_DataMan.get() != nullptr) {
    const std::vector<ConsoleEndpoint> clients = g_DataMan->Console().GetAllConsoleInfo();
    const bool others = std::any_of(clients.begin(), clients.end(), [&](const ConsoleEndpoint& c) {
      // With no address to skip, any registered console counts as another one. Nobody to tell is
      // reported as success. The thread takes its own snapshot later, so this check only saves the
      // thread and does not fix who is served.
      return address.empty() || c.address != address || c.port != port;
    });
    if (!others) return 1;
  }
  CBroadcastThread* thread = nullptr;
  try {
    thread = new CBroadcastThread(std::string(address), port);
  } catch (const std::bad_alloc&) {
    platform::trace(kTraceInfoHub, platform::kTraceLevelError,
                    "CReqObject::BroadcastInfo Failed Out-of-memory");
    return 0;
  }
  // Listed before the start: a short broadcast could otherwise reach LeaveThread in Run before it
  // was added.
  CThreadList& running = BroadcastThreads();
  (void)running.AddThread(thread);
  // An unusable package short-circuits the start. On failure the thread leaves the list before it
  // is deleted, so the list keeps no dangling pointer. After a successful start the pointer is not
  // touched again, as the broadcast may already be over.
  if (thread->SetBroadcastData(package, length) == 0 || thread->CreateThread() != err::kSuccess) {
    (void)running.RemoveThread(thread);
    delete thread;
    platform::trace(kTraceInfoHub, platform::kTraceLevelError, "CReqObject::BroadcastInfo Failed");
    return 0;
  }
  return 1;
}

DWORD BroadcastAgentShutdown() {
  nodelink::structCommandHeader header{};
  header.CheckID = nodelink::CMD_CHECK_ID;
  header.Command = protocol::CMD_EVENT_BACK_AGENT_SHUTDOWN;
  const DWORD result = BroadcastData(reinterpret_cast<const BYTE*>(&header), sizeof(header));
  if (result != err::kSuccess) {
    platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelError,
                          "CAgentInitThread::~CAgentInitThread CBroadcastThread Failed [%ld]",
                          result);
  }
  return result;
}

}  // namespace vg::infohub
