// The node link library's exported functions: package framing, socket helpers, requests to an
// information server, the callback listener and host address lookup.
#pragma once

#include <cstdint>

#include "nodelink/records.h"
#include "platform/core/export.h"
#include "platform/core/types.h"

namespace vg::nodelink {

// A socket handle as the exports take it: the system's socket descriptor, all ones when invalid.
using SocketHandle = std::uintptr_t;
inline constexpr SocketHandle kInvalidSocketHandle = ~SocketHandle{0};

// The status word of the package functions when the readiness wait returned without the socket.
inline constexpr DWORD kWaitNotReady = 0xFFFFFFFFu;

// Called on a request thread of the callback listener with one received package: the bytes (the
// library's, valid only during the call), the number of bytes read, and the read status (that
// number, or -1 after a socket error or a package the listener refused).
using ListenCallback = void (*)(char* package, int count, int status);

// The listener's port list starts here (ten ports are tried).
inline constexpr int kFirstCallbackPort = 1000;
// Tag of DUDU_CreateListenThreadwithTag that selects the agent mode.
inline constexpr int kAgentListenerTag = 1;
// The named events of the agent mode (manual reset, made by the program that starts it).
inline constexpr const char* kAgentStopEventName = "Global\\StopEventToISCmdListenThread";
inline constexpr const char* kAgentStoppedEventName = "Global\\CmdListenThreadStopped";
// Exit code of a listener that had to be stopped while it ran.
inline constexpr DWORD kStillActive = 259;

// The console TCP ports of an information server: 5005 and the nine after it.
inline constexpr int kFirstConsolePort = 5005;
inline constexpr int kConsolePortCount = 10;

// The address list of DUDU_GetComputerIP: five dotted IPv4 texts of 16 bytes.
inline constexpr int kMaxComputerAddresses = 5;
inline constexpr int kComputerAddressSize = 16;

}  // namespace vg::nodelink

// ---- Package framing and socket helpers
// ----------------------------------------------------------

// Sends a whole package in chunks of 8000 bytes. Fills in CheckID, TotalSize, CallbackPort and
// Reserved of the buffer's header. Returns the bytes sent, 0 for a package shorter than 28 bytes
// (nothing sent), or -1 with the reason in *error (10060 when the send time-out ran out).
VG_EXTERN_C_EXPORT int DUDU_SendData(vg::nodelink::SocketHandle socket, void* buffer, int length,
                                     vg::DWORD* error);
// As DUDU_SendData with a chunk size (0 or less: 1000) and a pause after every chunk.
VG_EXTERN_C_EXPORT int DUDU_SendData2(vg::nodelink::SocketHandle socket, void* buffer, int length,
                                      vg::DWORD* error, int chunkSize, vg::DWORD pauseMs);
// Receives one package into the buffer; bytes past its size are read and dropped. Returns the
// bytes of the package consumed (may exceed the size), 0 when the peer closed first, fewer than 28
// when the peer sent less and closed, or -1 with the reason in *error.
VG_EXTERN_C_EXPORT int DUDU_ReceiveData(vg::nodelink::SocketHandle socket, void* buffer, int size,
                                        vg::DWORD* error);
// One platform send / receive: bytes, 0 at end of stream (receive), or -1.
VG_EXTERN_C_EXPORT int DUDU_Send(vg::nodelink::SocketHandle socket, const char* buffer, int length);
VG_EXTERN_C_EXPORT int DUDU_Receive(vg::nodelink::SocketHandle socket, char* buffer, int size);
// Connects to host (name or dotted address) and port over "tcp" or "udp": 0 or an error number.
VG_EXTERN_C_EXPORT vg::DWORD DUDU_ConnectSocketA(vg::nodelink::SocketHandle* socket,
                                                 const char* host, int port, const char* protocol);
VG_EXTERN_C_EXPORT vg::DWORD DUDU_ConnectSocketW(vg::nodelink::SocketHandle* socket,
                                                 const char16_t* host, int port,
                                                 const char* protocol);
// Binds the first free of ten ports from *port (TCP: listens and writes the port back).
VG_EXTERN_C_EXPORT vg::DWORD DUDU_PassiveSocket(vg::nodelink::SocketHandle* socket, int* port,
                                                const char* protocol);
// Closes with a 30-second linger; the handle becomes invalid. An invalid handle gives 0.
VG_EXTERN_C_EXPORT vg::DWORD DUDU_CloseSocket(vg::nodelink::SocketHandle* socket);

// ---- Requests to an information server
// ------------------------------------------------------------ Each connects, sends one request,
// reads one reply and closes. Results: 0, a transport error (10054 when the reply was cut short or
// is not a package), or the reply's Result.

VG_EXTERN_C_EXPORT vg::DWORD DUDU_RegisterConsole(const char* host, int port, vg::DWORD consoleType,
                                                  const char16_t* password, int unused,
                                                  char16_t* replyText, int replyTextSize,
                                                  vg::DWORD timeoutMs);
VG_EXTERN_C_EXPORT vg::BOOL DUDU_UnRegisterConsole(const char* host, int port, vg::DWORD timeoutMs);
// True when something accepted the connection and no error or failing Result came back.
VG_EXTERN_C_EXPORT vg::BOOL DUDU_IsAgentListen(const char* host, int port, vg::DWORD timeoutMs);
VG_EXTERN_C_EXPORT vg::DWORD DUDU_CreateDomain(const char* host, int port,
                                               vg::nodelink::structServerName domain,
                                               vg::DWORD timeoutMs);
VG_EXTERN_C_EXPORT vg::DWORD DUDU_AddServerToDomain(const char* host, int port,
                                                    vg::nodelink::structServerName domain,
                                                    vg::nodelink::structServerName server,
                                                    vg::DWORD timeoutMs);
VG_EXTERN_C_EXPORT vg::DWORD DUDU_DelServerFromDomain(const char* host, int port,
                                                      vg::nodelink::structServerName domain,
                                                      vg::nodelink::structServerName server,
                                                      vg::DWORD timeoutMs);
VG_EXTERN_C_EXPORT vg::DWORD DUDU_DelServer(const char* host, int port,
                                            vg::nodelink::structServerName server,
                                            vg::DWORD timeoutMs);
// extendedRecord: 640 bytes.
VG_EXTERN_C_EXPORT vg::DWORD DUDU_AddServerToDomainEx(const char* host, int port,
                                                      vg::nodelink::structServerName domain,
                                                      vg::nodelink::structServerName server,
                                                      const void* extendedRecord,
                                                      vg::DWORD timeoutMs);
// addressProtocolRecord: 52 bytes.
VG_EXTERN_C_EXPORT vg::DWORD DUDU_AddServerToDomainByAddrProto(
    const char* host, int port, vg::nodelink::structServerName domain,
    vg::nodelink::structServerName server, const void* addressProtocolRecord, vg::DWORD timeoutMs);
// With *count 0 or no buffer: stores the number of domains in *count. Otherwise fills *count
// records (the ones the reply lacks read as zeros).
VG_EXTERN_C_EXPORT vg::DWORD DUDU_GetDomainList(const char* host, int port,
                                                vg::nodelink::structServerName* records,
                                                vg::DWORD* count, vg::DWORD timeoutMs);
// Fills domain->dwServerCount records, then sets dwServerCount to the domain's real number.
// Returns 1 without any exchange when the count is 0 or there is no buffer.
VG_EXTERN_C_EXPORT vg::DWORD DUDU_GetServerList(const char* host, int port,
                                                vg::nodelink::structServerName* domain,
                                                vg::nodelink::structServerName* records,
                                                vg::DWORD timeoutMs);
// record / buffer: 3456 bytes.
VG_EXTERN_C_EXPORT vg::DWORD DUDU_SetOutputTaskRunStatisticInfo(const char* host, int port,
                                                                const void* record,
                                                                vg::DWORD timeoutMs);
VG_EXTERN_C_EXPORT vg::DWORD DUDU_GetOutputTaskRunStatisticInfo(const char* host, int port,
                                                                void* buffer, vg::DWORD timeoutMs);
// Mode 0: the IPv4 socket address of host itself; 1: the information server's SPX address;
// other: its TCP address for other-OS servers. Without a buffer: the size of the address.
VG_EXTERN_C_EXPORT vg::DWORD DUDU_GetAgentListenAddr(const char* host, int port, void* buffer,
                                                     int size, int mode, vg::DWORD timeoutMs);

// ---- Callback listener
// ------------------------------------------------------------------------------

// Starts the process's callback listener (replacing an earlier one) on the first free of ports
// 1000-1009: the port, which every later package carries, or 0.
VG_EXTERN_C_EXPORT int DUDU_CreateListenThread(vg::nodelink::ListenCallback callback);
// Tag 1: agent mode (stops on the named stop event, tracks its request threads).
VG_EXTERN_C_EXPORT int DUDU_CreateListenThreadwithTag(vg::nodelink::ListenCallback callback,
                                                      int tag);
// Called inside a listener callback: writes the dotted IPv4 address of the peer that sent the
// package (NUL-terminated, at most `size` bytes) and returns 0; -1 (buffer emptied) on any other
// thread or when the text does not fit. Lets a receiver check who pushed an event.
VG_EXTERN_C_EXPORT int DUDU_GetListenPeerAddress(char* buffer, int size);
// Stops the listener thread: its exit code (259 when it was still running), 0 without listener.
VG_EXTERN_C_EXPORT vg::DWORD DUDU_StopListenThread();

// ---- Finding an information server
// ---------------------------------------------------------------------------

// Probes each port of host with a ping package (each exchange bounded by timeoutMs of receive
// time) until one answers with a package opened by CMD_CHECK_ID: true and that port in *port;
// false with *port = 5015 when none answered.
VG_EXTERN_C_EXPORT vg::BOOL DUDU_SearchForAgentByName(const char* host, vg::DWORD* port,
                                                      vg::DWORD timeoutMs);
// Broadcasts a search to the ten discovery ports (nodelink/discovery.h) and collects the answers
// of each for timeoutMs of receive time, all ports at once; the results replace the last
// search's (one per address and console port). 1 when the search ran, 0 when it could not.
// The other two arguments are not used.
VG_EXTERN_C_EXPORT vg::BOOL DUDU_SearchForAgent(vg::DWORD timeoutMs, vg::DWORD unused1,
                                                vg::DWORD unused2);
// Copies entry `index` of the last search (texts cut to the buffer sizes; a null buffer is
// skipped; the port is required): 1, or 0 for an index outside the results.
VG_EXTERN_C_EXPORT vg::BOOL DUDU_GetSearchForAgentInfo(int index, char* computerName,
                                                       int computerSize, char* hostName,
                                                       int hostSize, char* address,
                                                       int addressSize, vg::DWORD* port);
// ICMP echo of a host, `count` rounds of one request and one received datagram each, a second
// apart: 0 when the last round got this process's echo reply, 0xFFFFFFFF (-1) when it got
// another ICMP message, 10060 when it timed out, else the socket or lookup error (raw sockets
// need CAP_NET_RAW). The host's dotted address goes to addressText when given.
VG_EXTERN_C_EXPORT vg::DWORD DUDU_Ping(const char* host, vg::BOOL stopAtFirstReply,
                                       vg::DWORD timeoutMs, int count, int dataSize,
                                       char* addressText, int addressSize);

// ---- Host addresses
// ------------------------------------------------------------------------------------

// Up to five dotted IPv4 addresses of a host into 80 bytes (16 a text): 0, or -1 when no lookup
// found the host.
VG_EXTERN_C_EXPORT int DUDU_GetComputerIP(const char* host, char* addresses, vg::DWORD* count);
