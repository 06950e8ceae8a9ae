// Protocol selection for a server and endpoint name, with the per-server memory "NvRpc.ini".
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/core/expected.h"
#include "platform/rpc/runtime/client.h"

namespace vg::rpc {

// "NvRpc.ini" in the host's configuration folder (like every state file, under the host root).
std::filesystem::path protocolMemoryFile();

// The endpoint of protocol index 0 (local), 1 (named pipe) or 2 (TCP) for an endpoint name:
// the name, "\pipe\NVRPC\<name>", or "5168" ("3628" for "AgentRPC", "5169" for "GdWatchDog").
std::u16string endpointFor(int index, std::u16string_view endpointName);

// Makes a binding handle for an index (1722 for an index outside 0 to 2).
Expected<std::unique_ptr<platform::rpc::RpcBinding>> bindIndex(int index,
                                                               std::u16string_view networkAddress,
                                                               std::u16string_view endpointName);

// Binds the request interface of a server: this computer over the local endpoint (no ping),
// others by the remembered index, then the named pipe and TCP, each confirmed by a ping; the
// index that worked is remembered. The error of the last attempt when nothing works.
Expected<std::unique_ptr<platform::rpc::RpcBinding>> selectProtocol(
    std::u16string_view serverName, std::u16string_view endpointName);

}  // namespace vg::rpc
