// The kit's state shared by its operations: the shutdown count that ends work in progress.
#pragma once

#include <atomic>

namespace vg::nvnotify {

// Raised by every NVN_Shutdown. An operation that waits on a peer notes the count when it starts
// and gives up once it has changed.
std::atomic<unsigned>& shutdownCount();

// Frees the print jobs' connections (kept between calls).
void forgetPrinterConnections();

}  // namespace vg::nvnotify
