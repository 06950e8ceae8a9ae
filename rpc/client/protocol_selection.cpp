// Protocol selection: the order of attempts and the memory of what worked.
#include "rpc/client/protocol_selection.h"

#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/rpc/runtime/nv_rpc_io.h"
#include "rpc/detail/pairing_keys.h"

namespace vg::rpc {
namespace {

namespace prpc = platform::rpc;

// Turns a server name and endpoint name into a binding that answers. selectProtocol checks for
// this computer first and returns a local binding at once; for another server it starts from the
// index stored in the ini file, or 2 without an entry, then falls back to the other network
// protocols. bindIndex builds the handle from the endpoint endpointFor picks, and ping decides
// whether the attempt counts. The ini file is the only state kept between calls.
std::u16string upper(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return out;
}

DWORD ping(prpc::RpcBinding& binding) {
  return prpc::callNvRpcIo(binding, 0, nullptr, 0, nullptr, 0);
}

}  // namespace

std::filesystem::path protocolMemoryFile() {
  const auto folder = platform::configDir();
  platform::ensureDirectory(folder);
  return folder / "NvRpc.ini";
}

// The name is compared in upper case, so "AgentRpc" and "AGENTRPC" both give port 3628; a name
// that matches neither gets 5168.
std::u16string endpointFor(int index, std::u16string_view endpointName) {
  if (index == 0) return std::u16string(endpointName);
  if (index == 1) return u"\\pipe\\NVRPC\\" + std::u16string(endpointName);
  const std::u16string name = upper(endpointName);
  if (name == u"AGENTRPC") return u"3628";
  if (name == u"GDWATCHDOG") return u"5169";
  return u"5168";
}

Expected<std::unique_ptr<prpc::RpcBinding>> bindIndex(int index, std::u16string_view networkAddress,
                                                      std::u16string_view endpointName) {
  // The order must match the indexes in endpointFor, since one index picks both protocol and
  // endpoint.
  static constexpr prpc::Protseq kProtseqs[] = {prpc::Protseq::Local, prpc::Protseq::NamedPipe,
                                                prpc::Protseq::Tcp};
  if (index < 0 || index > 2) return fail(err::kRpcServerUnavailable);
  const auto text = prpc::composeStringBinding(prpc::protseqText(kProtseqs[index]), networkAddress,
                                               endpointFor(index, endpointName));
  return prpc::RpcBinding::fromStringBinding(text);
}

Expected<std::unique_ptr<prpc::RpcBinding>> selectProtocol(std::u16string_view serverName,
                                                           std::u16string_view endpointName) {
  const std::u16string computer = platform::toUtf16(detail::localComputerName());
  const std::u16string key = serverName.empty() ? computer : std::u16string(serverName);
  std::u16string remembered =
      platform::ini::readString(protocolMemoryFile(), u"DefaultProtocol", key, u"");
  if (remembered.size() > 30) remembered.resize(30);
  const bool fromDefault = remembered.empty();
  if (fromDefault) remembered = u"2";

  // The computer name is cut at its first dot, so a full domain name of this machine does not
  // match here and takes the network path.
  if (serverName.empty() || upper(serverName) == upper(computer))
    return bindIndex(0, computer, endpointName);

  int index = 0;
  for (char16_t c : remembered) {
    // Parsing stops at the first other character, and the bound keeps the number small: "12345"
    // ends as 123, which is out of range and skips the first attempt.
    if (c < u'0' || c > u'9' || index > 100) break;
    index = index * 10 + (c - u'0');
  }
  DWORD lastError = err::kRpcServerUnavailable;
  int tried = -1;
  if (index >= 0 && index <= 2) {
    tried = index;
    auto binding = bindIndex(index, serverName, endpointName);
    if (!binding) {
      lastError = binding.code();
    } else if (DWORD result = ping(**binding); result == err::kSuccess) {
      // Only a missing entry is written; a remembered index that works is already stored. A failed
      // write does not spoil the binding.
      if (fromDefault)
        (void)platform::ini::writeString(protocolMemoryFile(), u"DefaultProtocol", key, u"2");
      return binding;
    } else {
      lastError = result;
    }
  }
  for (int next : {1, 2}) {
    // With 2 already tried, only 1 is left; after 0 or an out-of-range index both are tried.
    if (next == tried) continue;
    auto binding = bindIndex(next, serverName, endpointName);
    if (!binding) {
      lastError = binding.code();
      continue;
    }
    const DWORD result = ping(**binding);
    if (result == err::kSuccess) {
      (void)platform::ini::writeString(protocolMemoryFile(), u"DefaultProtocol", key,
                                       platform::toUtf16(std::to_string(next)));
      return binding;
    }
    lastError = result;
  }
  return fail(lastError);
}

}  // namespace vg::rpc
