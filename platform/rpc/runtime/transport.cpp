// Endpoint texts to sockets. May call the socket layer and the file system.
#include "platform/rpc/runtime/transport.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/os/resolver.h"

namespace vg::platform::rpc {
namespace {

// Turns a protocol sequence and an endpoint text into a connected or listening socket. Both
// connectEndpoint and listenEndpoint split on the sequence: TCP endpoints become a port number
// that passes through the configured mapping, while local endpoints and pipes become a socket file
// under the run directory. Client and server use the same helpers for this, so they meet only when
// their configuration and run directory agree. A pipe on another host is dialled over TCP, yet
// listenEndpoint itself opens just the socket file for a pipe. Configuration is read anew on each
// call.
constexpr DWORD kProtseqNotSupported = 1703;
constexpr DWORD kInvalidEndpointFormat = 1706;
constexpr DWORD kCannotCreateEndpoint = 1720;
constexpr DWORD kDuplicateEndpoint = 1740;

std::string upperAscii(std::u16string_view text) {
  return toUpperAscii(toUtf8(text));
}

bool equalsIgnoringCase(std::u16string_view a, std::string_view b) {
  return upperAscii(a) == upperAscii(toUtf16(b));
}

}  // namespace

Expected<Protseq> protseqFromText(std::u16string_view text) {
  if (equalsIgnoringCase(text, "ncalrpc")) return Protseq::Local;
  if (equalsIgnoringCase(text, "ncacn_np")) return Protseq::NamedPipe;
  if (equalsIgnoringCase(text, "ncacn_ip_tcp")) return Protseq::Tcp;
  return fail(kProtseqNotSupported);
}

std::u16string_view protseqText(Protseq protseq) {
  switch (protseq) {
    case Protseq::Local:
      return u"ncalrpc";
    case Protseq::NamedPipe:
      return u"ncacn_np";
    case Protseq::Tcp:
      // Leaves the switch for the shared return below, which also gives a result for a value
      // outside the enumerators.
      break;
  }
  return u"ncacn_ip_tcp";
}

Expected<std::filesystem::path> localEndpointPath(Protseq protseq, std::u16string_view endpoint) {
  std::string name = upperAscii(endpoint);
  // A slash would lead out of the endpoint directory, and a NUL would cut the path short once it
  // is passed as a C string.
  if (name.empty() || name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
    return fail(kInvalidEndpointFormat);
  if (protseq == Protseq::NamedPipe) {
    // Flattens the pipe's hierarchy into one file name: "\pipe\NVRPC\VGLRSVC" becomes
    // "_PIPE_NVRPC_VGLRSVC".
    for (char& c : name) {
      if (c == '\\') c = '_';
    }
    return runDir() / "rpc" / "pipe" / name;
  }
  // Local endpoint names are not flattened, so a backslash is refused; "." and ".." would name
  // directories instead of a socket file.
  if (name.find('\\') != std::string::npos || name == "." || name == "..")
    return fail(kInvalidEndpointFormat);
  return runDir() / "rpc" / "lrpc" / name;
}

Expected<std::uint16_t> tcpPortOf(std::u16string_view endpoint) {
  // Five digits are enough for 65535 and keep the sum below at 99999 or less, so it cannot
  // overflow. Leading zeros pass: "00135" gives 135.
  if (endpoint.empty() || endpoint.size() > 5) return fail(kInvalidEndpointFormat);
  unsigned value = 0;
  for (char16_t c : endpoint) {
    if (c < u'0' || c > u'9') return fail(kInvalidEndpointFormat);
    value = value * 10 + (c - u'0');
  }
  if (value == 0 || value > 65535) return fail(kInvalidEndpointFormat);
  return static_cast<std::uint16_t>(value);
}

std::uint16_t mappedTcpPort(std::uint16_t port) {
  const int mapped = ini::readInt(productConfigFile(), "RpcPorts", std::to_string(port), port);
  // An unusable entry counts as no entry: 5168 mapped to 70000 stays 5168.
  if (mapped <= 0 || mapped > 65535) return port;
  return static_cast<std::uint16_t>(mapped);
}

std::uint16_t pipeTcpPort(std::u16string_view pipe) {
  if (pipe.empty()) return 0;
  const int port = ini::readInt(productConfigFile(), "RpcPipes", upperAscii(pipe), 0);
  // Unlike mappedTcpPort there is no port to fall back on, so an out-of-range value reads as "not
  // mapped".
  if (port <= 0 || port > 65535) return 0;
  return static_cast<std::uint16_t>(port);
}

std::string ownListenAddress() {
  return ini::readString(productConfigFile(), "RpcPorts", "ListenAddress", "");
}

bool isThisHost(std::u16string_view networkAddress) {
  const std::string address = upperAscii(networkAddress);
  if (address.empty() || address == "." || address == "LOCALHOST" || address == "::1") return true;
  if (address.rfind("127.", 0) == 0) {
    // A host root that serves its own loopback address shares the loopback network with the
    // roots beside it: their addresses are other computers.
    const std::string own = ownListenAddress();
    return own.empty() || own.rfind("127.", 0) != 0 || own == address;
  }
  auto host = resolver().hostName();
  // If the host name cannot be read, the address counts as another host.
  return host && upperAscii(toUtf16(*host)) == address;
}

Expected<Socket> connectEndpoint(Protseq protseq, std::u16string_view networkAddress,
                                 std::u16string_view endpoint, DWORD timeoutMs) {
  if (protseq == Protseq::Tcp) {
    auto port = tcpPortOf(endpoint);
    // A malformed port keeps its own code, 1706, while every connection failure below is folded
    // into 1722.
    if (!port) return fail(port.code());
    const std::string host =
        networkAddress.empty() ? std::string("127.0.0.1") : toUtf8(networkAddress);
    auto socket = Socket::connectTo(host, mappedTcpPort(*port), timeoutMs);
    if (!socket) return fail(err::kRpcServerUnavailable);
    (void)socket->setNoDelay();  // a request's fragments and a call's reply go out at once
    return socket;
  }
  // The name is checked before the host, so a malformed one gives 1706 even when the call would go
  // to another computer.
  auto path = localEndpointPath(protseq, endpoint);
  if (!path) return fail(path.code());
  if (!isThisHost(networkAddress)) {
    // Local endpoints of other hosts are out of reach; their pipes go over TCP when mapped.
    const std::uint16_t port =
        protseq == Protseq::NamedPipe ? pipeTcpPort(endpoint) : std::uint16_t{0};
    if (port == 0) return fail(err::kRpcServerUnavailable);
    auto socket = Socket::connectTo(toUtf8(networkAddress), port, timeoutMs);
    if (!socket) return fail(err::kRpcServerUnavailable);
    (void)socket->setNoDelay();
    return socket;
  }
  auto address = SocketAddress::local(*path);
  if (!address) return fail(kInvalidEndpointFormat);
  auto socket = Socket::open(AddressFamily::Local, SocketType::Stream);
  if (!socket) return fail(err::kRpcServerUnavailable);
  if (!socket->connect(*address, timeoutMs)) return fail(err::kRpcServerUnavailable);
  return socket;
}

Expected<Socket> listenEndpoint(Protseq protseq, std::u16string_view endpoint) {
  if (protseq == Protseq::Tcp) {
    auto port = tcpPortOf(endpoint);
    if (!port) return fail(port.code());
    // "ListenAddress" in [RpcPorts] binds one address instead of all, so that several simulated
    // hosts serve one port on their own loopback addresses.
    const std::string only = ownListenAddress();
    auto bound = SocketAddress::any(mappedTcpPort(*port));
    if (!only.empty()) {
      auto parsed = SocketAddress::parse(only, mappedTcpPort(*port));
      // An unreadable listen address fails the call; falling back to the any-address would open
      // the port on more interfaces than configured.
      if (!parsed) return fail(kCannotCreateEndpoint);
      bound = *parsed;
    }
    auto socket = Socket::listenOn(bound);
    if (!socket)
      return fail(socket.code() == err::kWsaAddrInUse ? kDuplicateEndpoint : kCannotCreateEndpoint);
    return socket;
  }
  auto path = localEndpointPath(protseq, endpoint);
  if (!path) return fail(path.code());
  // Binding creates the socket file but not its directory, which must exist first.
  if (!ensureDirectory(path->parent_path())) return fail(kCannotCreateEndpoint);
  auto address = SocketAddress::local(*path);
  if (!address) return fail(kInvalidEndpointFormat);
  // A socket file that nobody answers on is left over from a server that ended.
  if (auto probe = Socket::open(AddressFamily::Local, SocketType::Stream);
      probe && probe->connect(*address, 1000))
    return fail(kDuplicateEndpoint);
  ::unlink(path->c_str());
  // Binding fails while a file exists at the path, even a stale one, hence the unlink before it.
  // The mode can be set only afterwards, as this call creates the file; connecting needs write
  // permission, which 0660 gives to owner and group.
  auto socket = Socket::listenOn(*address);
  if (!socket) return fail(kCannotCreateEndpoint);
  ::chmod(path->c_str(), 0660);
  return socket;
}

}  // namespace vg::platform::rpc
