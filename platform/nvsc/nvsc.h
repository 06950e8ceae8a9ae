// The secure-socket library that carries router-to-router traffic: TCP and UDP sockets, connects
// directly or through an HTTP CONNECT or SOCKS5 proxy, readiness waits over sets of connections,
// and the security negotiation of a new connection (plain or TLS) with its contexts, cipher
// classes and the peer's verified identity.
//
// Results: 0 (or a byte count above 0) for success, a negative number for failure: -1 in
// general, and the numbers below where the caller acts on them. Time-outs are whole seconds on
// the process clock (platform/core/clock.h); 0 means none.
//
// Negotiation on the wire (both ends are this library): the opening side offers mode 1 (plain)
// by sending the 8 bytes "BQXPLAIN", or mode 4 (TLS) by starting a TLS handshake at once. The
// accepting side looks at the first byte: 0x16 (a TLS handshake record) starts the server side
// of the handshake, the marker's bytes mean plain (the marker is read away), anything else, a
// marker cut short or silence for the connection's time-out is refused. So any TLS client
// (openssl s_client) can handshake with an accepting end.
//
// TLS: version 1.2 at least, certificates of keys of 112 bits of security at least (RSA 2048,
// P-256). Both sides verify the peer's certificate chain against the context's CA file, and an
// accepting context asks for the client's certificate; a context may be told to let a peer
// without a verifiable certificate through (its identity then says "not verified").
//
// Thread safety: one thread may receive on a connection while another sends on it; other calls
// on one connection are not to be made concurrently. Contexts are read-only once set up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vg::platform::nvsc {

inline constexpr int kNvscOk = 0;
inline constexpr int kNvscError = -1;
inline constexpr int kNvscSelectTimeout = -1031;
inline constexpr int kNvscSendTimeout = -1062;
inline constexpr int kNvscReceiveTimeout = -1063;
inline constexpr int kNvscPlainConnection = -1066;

// Socket kinds.
inline constexpr int kNvscTcp = 1;
inline constexpr int kNvscUdp = 2;
// Negotiation modes. The accepting side takes kNvscModeEither (or one of the two) and gives back
// the mode the peer chose.
inline constexpr int kNvscModePlain = 1;
inline constexpr int kNvscModeTls = 4;
inline constexpr int kNvscModeEither = 5;
// Listening scopes.
inline constexpr int kNvscListenAll = 1;
inline constexpr int kNvscListenLoopback = 2;
// Proxy kinds.
inline constexpr std::int32_t kNvscProxySocks5 = 1;
inline constexpr std::int32_t kNvscProxyHttpConnect = 2;

// The cipher class tags and their built-in suites (OpenSSL names, ':'-separated; TLS 1.3 suites
// are the "TLS_" names).
inline constexpr const char* kExportClass = "EXP-RC4-MD5";
inline constexpr const char* kStrongClass = "RC4-MD5";
inline constexpr const char* kExportClassSuites =
    "TLS_AES_128_GCM_SHA256:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256";
inline constexpr const char* kStrongClassSuites =
    "TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// A remote end: host text (a numeric IPv4 address or a name) and port.
struct NVSC_AddrInfo {
  char host[256];
  std::int32_t port;
  const char* option1;  // unused; null
  const char* option2;  // unused; null
};

// A proxy to connect through. kind kNvscProxyHttpConnect: HTTP CONNECT, with Basic credentials
// when a user is given; kNvscProxySocks5: SOCKS5, with user and password (RFC 1929) when a user
// is given, else without authentication. User and password: at most 255 bytes each.
struct NVSC_ProxyInfo {
  std::int32_t kind;
  char host[256];
  std::uint32_t port;
  char* user;      // owned by whoever made the record; null for none
  char* password;  // owned by whoever made the record; null for none
};

struct NVSC_Conn;  // a socket: listening, connected (plain or TLS) or a datagram socket
struct NVSC_Set;   // a set of sockets for NVSC_Select
struct NVSC_Ctx;   // a TLS context

// The far end of a connection as the negotiation left it.
struct NVSC_PeerInfo {
  std::string host;  // numeric address text
  std::int32_t port = 0;
  bool tls = false;
  bool verified = false;            // TLS and its certificate chain verified
  std::vector<std::string> names;   // the certificate's DNS and IP alternative names, else its CN
  std::string verifyError;          // why the chain was not verified (empty when it was)
};

// ---- The library ---------------------------------------------------------------------------------
// Starts the library (version 1); 0, or -1 for another version.
int NVSC_Startup(int version);
// The limit of every connect, including a proxy's exchange (seconds, at least 1; 10 at start).
int NVSC_Set_Connect_Timeout(int seconds);

// ---- Sockets ---------------------------------------------------------------------------------
// A socket of `kind`. TCP with port 0: not yet connected (NVSC_Socket_Connect); TCP with a port:
// listening on every local address. UDP: bound to `port`, or unbound for 0. 0 or -1.
int NVSC_Socket_Initiate(int kind, int port, NVSC_Conn** out);
// A listening TCP socket (kind 1) on `port` in `scope`, with `backlog` (0: the default). 0, or -1
// (the port is taken, for one).
int NVSC_Socket_Listen(int kind, int port, NVSC_Conn** out, int scope, int backlog);
// Connects a socket from NVSC_Socket_Initiate(1, 0) to `address`, through `proxy` when one is
// given, within the connect time-out: the first IPv4 address of the host (or the proxy's) that
// answers. 0, or -1 (nothing answered, the proxy refused or asked for other credentials).
int NVSC_Socket_Connect(const NVSC_AddrInfo* address, const NVSC_ProxyInfo* proxy,
                        NVSC_Conn* connection);
// Waits for a connection on a listening socket; fills the peer's numeric address and port.
int NVSC_Socket_Accept(NVSC_Conn* listener, NVSC_AddrInfo* peer, NVSC_Conn** out);
// The connection's send and receive time-out (seconds; 0 none).
int NVSC_Conn_Set_Timeout(int seconds, NVSC_Conn* connection);
int NVSC_Conn_Get_Timeout(int* seconds, NVSC_Conn* connection);

// The opening side's negotiation: `mode` kNvscModePlain (context ignored) or kNvscModeTls with a
// client context. Bounded by the connection's time-out. 0 or -1.
int NVSC_Nego_Send(NVSC_Ctx* context, int mode, NVSC_Conn* connection);
// The accepting side's negotiation with a server context; *mode in: the modes accepted, out: the
// one the peer chose. Bounded as a whole by the connection's time-out. 0 or -1.
int NVSC_Nego_Recv(NVSC_Ctx* context, int* mode, NVSC_Conn* connection);

// Sends once, after waiting for room within the time-out: bytes sent (above 0), kNvscSendTimeout,
// or -1.
int NVSC_Send(NVSC_Conn* connection, const void* bytes, int length);
// Sends only when the connection has nothing left unsent, without waiting: bytes sent (all of a
// short message but for the rarest case; on a TLS connection a record that could not go whole
// counts as 1, as a message cut short), 0 when the connection still has bytes to send or no room,
// or -1.
int NVSC_Send_Idle(NVSC_Conn* connection, const void* bytes, int length);
// Receives once, after waiting for data within the time-out: bytes received (above 0), 0 when
// the peer closed, kNvscReceiveTimeout, or -1.
int NVSC_Recv(NVSC_Conn* connection, void* buffer, int length);
// Receives what has arrived, without waiting: bytes received (above 0), 0 when the peer closed,
// kNvscReceiveTimeout when nothing has, or -1.
int NVSC_Recv_Ready(NVSC_Conn* connection, void* buffer, int length);
// Closes and frees the socket (null: nothing to do). 0 or -1; the handle is gone either way.
int NVSC_Close(NVSC_Conn* connection);
// Ends sending and receiving while the handle stays: a wait, accept or receive in another
// thread returns. 0 or -1.
int NVSC_Shutdown(NVSC_Conn* connection);

// ---- Readiness ---------------------------------------------------------------------------------
int NVSC_Set_Create(NVSC_Set** out);
int NVSC_Set_Free(NVSC_Set* set);
int NVSC_Set_Copy(NVSC_Set* target, const NVSC_Set* source);
int NVSC_Set_Clear(NVSC_Set* set);
int NVSC_Set_Add(NVSC_Set* set, NVSC_Conn* connection);
int NVSC_Set_Remove(NVSC_Set* set, NVSC_Conn* connection);
// Non-zero when the socket is in the set.
int NVSC_Set_IsMember(const NVSC_Set* set, const NVSC_Conn* connection);
// Waits until a socket of `readSet` can be read (data, TLS data already decrypted, a connection
// to accept, end of stream) or one of `writeSet` written, at most *timeoutSeconds (null: no
// limit). Leaves in each set only its ready sockets. No limit on the number of sockets.
// 0 (ready), kNvscSelectTimeout, or -1. `exceptSet` must be null.
int NVSC_Select(NVSC_Set* readSet, NVSC_Set* writeSet, NVSC_Set* exceptSet,
                const int* timeoutSeconds);

// ---- Datagrams ---------------------------------------------------------------------------------
// Sends `length` bytes as one datagram to `address`: the bytes sent, or -1.
int NVSC_SendTo(NVSC_Conn* socket, const NVSC_AddrInfo* address, const void* unused,
                const void* bytes, int length);
// Receives the next datagram (waits without limit): its length, or -1 (also for a datagram
// longer than `length`, which is dropped). `sender` (optional) gets its address.
int NVSC_RecvFrom(NVSC_Conn* socket, NVSC_AddrInfo* sender, void* buffer, int length);
// Copies the first 4 bytes of the next datagram without taking it: 4, or the length of a shorter
// datagram, which is dropped (it cannot be a message), or -1. `sender` gets its address.
int NVSC_PeekFrom(NVSC_Conn* socket, NVSC_AddrInfo* sender, void* buffer4);

// ---- TLS ---------------------------------------------------------------------------------------
// A new context. Its suites are those of every defined class until NVSC_Set_Cipher_List; it
// verifies peers and finds no CA until NVSC_Set_Peer_Verification. 0 or -1.
int NVSC_SSL_Initiate(NVSC_Ctx** out);
int NVSC_SSL_Free(NVSC_Ctx* context);
// Defines (or replaces) a cipher class: its tag and its suites, the client's order. 0, or -1
// for a list OpenSSL does not know.
int NVSC_Define_Cipher_Class(const char* tag, const char* suites);
// The context's suites: a class tag gives the class's suites (and the context offers them as
// that class), any other text is taken as a suite list. 0 or -1.
int NVSC_Set_Cipher_List(const char* list, NVSC_Ctx* context);
// The context's certificate chain (PEM, leaf first). -1 also for a key below 112 bits of security.
int NVSC_Use_Certificate_File(const char* file, NVSC_Ctx* context);
// The private key (PEM, enciphered under `passPhrase` or not) matching the certificate. 0 or -1.
int NVSC_Use_Private_Key_File(const char* file, const char* passPhrase, NVSC_Ctx* context);
// Verification of peers: the CA file (PEM; null keeps none) and whether a peer whose chain does
// not verify (or, for an accepting context, who shows no certificate) is let through. 0 or -1.
int NVSC_Set_Peer_Verification(NVSC_Ctx* context, const char* caFile, bool allowUnverified);
// The negotiated cipher as a class tag ("EXP-RC4-MD5", "RC4-MD5"; a suite of no class: its
// OpenSSL name) into `buffer` of `size` bytes: 0; for a plain connection "" and
// kNvscPlainConnection; -1 for a buffer too small or no negotiation yet.
int NVSC_Get_Cipher(char* buffer, int size, NVSC_Conn* connection);
// The far end and its identity as the negotiation found them. 0 or -1.
int NVSC_Get_Peer(NVSC_Conn* connection, NVSC_PeerInfo* peer);

}  // namespace vg::platform::nvsc
