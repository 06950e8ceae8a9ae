// The information server's pushed events to the product library (the node link's listener runs
// the handler on its own threads), and the name conversion the server-online and server-offline
// events use.
#pragma once

#include <cstddef>

namespace vg::prodlib {

class ProdLibInfoServer;

// The destination size of ConvertIPAndName.
inline constexpr std::size_t kConvertedNameSize = 51;

// A dotted IPv4 address becomes the host's name (up to its first "."), a host name its first
// IPv4 address as "%u.%u.%u.%u"; the result is cut to fit `destination` (kConvertedNameSize
// bytes, terminated). 0, or the resolver's error (11001 when nothing was found); the
// destination is then empty.
int ConvertIPAndName(char* destination, const char* name);

// One pushed package (the 28-byte header, then its payload) against `tree` (none: only the
// events that need no tree act): a virus found queues its server for the log thread; a version
// update or a server on line sends that server's status; a server off line logs it off; the
// information server's shutdown takes the product entity off line, its announcement registers
// the library as its console again at the port it names; domain and server changes are traced.
// 0, or -1012 for a null package. Short or unknown packages are ignored. Thread-safe.
int HandleISEvents(ProdLibInfoServer* tree, const char* package, std::size_t size);
// The same against the library's tree.
int HandleISEventsThread(const char* package, std::size_t size);

// The node link listener's callback.
void onInformationServerEvent(char* package, int count, int status);

}  // namespace vg::prodlib
