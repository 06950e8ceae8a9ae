// The plug-in's request channel to the local information server: one connection to its console
// port on the loopback address and one request/reply exchange of node-link packages per call.
#pragma once

#include <memory>
#include <string>

#include "console/channel/send_socket.h"
#include "platform/core/types.h"

namespace vg::entproduct {

class ServiceRunState;

// Replies whose payload still reaches the caller although their Result is not 0: end of data,
// seek before start, no more items.
inline constexpr DWORD kResultEndOfData = 38;
inline constexpr DWORD kResultNegativeSeek = 131;
inline constexpr DWORD kResultNoMoreItems = 259;
// The longest receive time-out a multi-server request raises to, and its step per server.
inline constexpr DWORD kMaxCountTimeOutMs = 600000;
inline constexpr DWORD kTimeOutPerCountMs = 10000;

// One per piece of work, used by one thread at a time.
class CCommandSender {
 public:
  // Finds the console port (5005 to 5014, the first that answers a ping within 5 s) and connects
  // to it. Never fails: without an information server the first exchange fails.
  CCommandSender();
  // Connects to a known console port on the loopback address, without the search.
  explicit CCommandSender(int port);
  // Answers "not running" from `runState` instead of the plug-in's own state (tests).
  CCommandSender(int port, ServiceRunState& runState);
  virtual ~CCommandSender();
  // A sender to `port`, or to the port the search finds for 0.
  static std::unique_ptr<CCommandSender> ForPort(int port);
  CCommandSender(const CCommandSender&) = delete;
  CCommandSender& operator=(const CCommandSender&) = delete;

  // One exchange with three request blocks; refused ("IS stop") without touching the network
  // while the information server is not running. True when the reply's Result is 0. Count and
  // Result may be null; a block of length 0 is absent.
  bool IOCommand(DWORD command, DWORD count, DWORD* replyCount, const void* request1,
                 DWORD length1, const void* request2, DWORD length2, const void* request3,
                 DWORD length3, void* reply1, DWORD replyLength1, void* reply2,
                 DWORD replyLength2, DWORD* result, bool retryOnTimeOut, bool copyOnFailure,
                 DWORD timeOutMs);
  // The same with five request blocks (blocks are copied up to the first empty one; the package
  // keeps the size of all five).
  bool IOCommandEx(DWORD command, DWORD count, DWORD* replyCount, const void* const request[5],
                   const DWORD requestLength[5], void* reply1, DWORD replyLength1, void* reply2,
                   DWORD replyLength2, DWORD* result, bool retryOnTimeOut, bool copyOnFailure,
                   DWORD timeOutMs);
  // Sends the request and receives one reply into `reply` (at most two attempts, reconnecting
  // between them): true when a reply came and its Result is 0. On failure the reply's Result
  // word holds 10060 (time-out without retry) or -1.
  bool Exchange(void* request, DWORD requestSize, void* reply, DWORD replySize,
                bool retryOnTimeOut);

  int port() const { return m_port; }
  bool connected() const { return m_socket->connected(); }
  // The receive time-out in effect for the last exchange (ms; 0 none).
  DWORD timeOut() const { return m_timeOutMs; }

  // The receive time-out of a request for `count` servers given the caller's.
  static DWORD EffectiveTimeOut(DWORD count, DWORD timeOutMs);

 protected:
  // The gate before any exchange: true lets the request go to the network. The plug-in's gate
  // refuses while the information server's state as it stands is "not running"; a refusal leaves
  // *result untouched.
  virtual bool Admit(DWORD* result);
  ServiceRunState& RunState() { return *m_runState; }

 private:
  bool BuildPackage(void* package, DWORD packageSize, DWORD command, DWORD count,
                    const void* const request[5], const DWORD requestLength[5]);

  std::string m_host = "127.0.0.1";
  int m_port;
  std::unique_ptr<console::CSendSocket> m_socket;
  ServiceRunState* m_runState;
  DWORD m_timeOutMs = 0;
};

}  // namespace vg::entproduct
