// The packages the information server pushes to the plug-in's callback listener.
#pragma once

#include <cstddef>

namespace vg::entproduct {

// Handles one pushed package (a 28-byte header, then its payload): a virus found queues the
// server for the log thread; a version update or a server on line checks the server's
// registration data through its status log; a server off line logs it off; the information
// server's shutdown and availability set its run state (availability also registers the
// plug-in as its console again); domain and server changes are only traced (the sync thread
// follows the store). Any package is safe: short or unknown ones are ignored. Thread-safe.
void HandleISEventsThread(const char* package, std::size_t size);

}  // namespace vg::entproduct
