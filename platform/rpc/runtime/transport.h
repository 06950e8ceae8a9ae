// Where the RPC runtime's endpoints live: TCP ports, and local endpoints and named pipes as
// Unix-domain sockets under the host root.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/core/expected.h"
#include "platform/os/socket.h"

namespace vg::platform::rpc {

enum class Protseq { Local, NamedPipe, Tcp };

// "ncalrpc", "ncacn_np", "ncacn_ip_tcp" (case-insensitive). Error: 1703 (not supported here).
Expected<Protseq> protseqFromText(std::u16string_view text);
std::u16string_view protseqText(Protseq protseq);

// The socket file of a local endpoint ("VGLRSVC") or a named pipe ("\pipe\NVRPC\VGLRSVC"):
// <root>/run/rpc/lrpc/<name> and <root>/run/rpc/pipe/<name with "\" as "_">, upper-cased, as
// endpoint and pipe names are case-insensitive. Error: 1706 for an empty name or one with "/".
Expected<std::filesystem::path> localEndpointPath(Protseq protseq, std::u16string_view endpoint);

// The TCP port an endpoint text names ("5168"). Error: 1706 for anything but 1 to 65535.
Expected<std::uint16_t> tcpPortOf(std::u16string_view endpoint);

// The port really used for a product port: the value of "<port>" in the [RpcPorts] section of
// the product configuration file, else the port itself. Lets several simulated hosts, and the
// tests, run side by side on one machine.
std::uint16_t mappedTcpPort(std::uint16_t port);

// The TCP port that stands for a named pipe on other hosts: the value of the pipe's name (as
// given, e.g. "\\pipe\\kobrawel") in the [RpcPipes] section of the product configuration file;
// 0 when none is set. A pipe without one cannot be reached on another host.
std::uint16_t pipeTcpPort(std::u16string_view pipe);

// The one address this host root's TCP endpoints listen on: "ListenAddress" in the [RpcPorts]
// section of the product configuration file; empty when they listen on every address.
std::string ownListenAddress();

// True for an empty address, ".", "localhost", a loopback address or this host's name: the
// addresses whose local endpoints and named pipes this host serves. When this root listens on a
// loopback address of its own (ownListenAddress), the other loopback addresses are other hosts.
bool isThisHost(std::u16string_view networkAddress);

// Connects to an endpoint. A named pipe of another host is reached over TCP at its mapped port
// (pipeTcpPort). Errors: 1722 when nothing answers there (or the pipe of another host has no
// mapped port), 1706 for a malformed endpoint.
Expected<Socket> connectEndpoint(Protseq protseq, std::u16string_view networkAddress,
                                 std::u16string_view endpoint, DWORD timeoutMs);

// Listens on an endpoint (TCP on every interface). A stale socket file is replaced; a live
// listener gives 1740 (duplicate endpoint). Errors: 1720 (cannot create the endpoint), 1706.
Expected<Socket> listenEndpoint(Protseq protseq, std::u16string_view endpoint);

}  // namespace vg::platform::rpc
