// Pieces of the engine's start-up and shutdown.
#pragma once

#include <string>

namespace vg::engine {

// The service-unload alert of `user` through the channels the alert settings enable.
void serviceUnloadNotification(const std::u16string& user);

}  // namespace vg::engine
