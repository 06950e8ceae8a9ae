// The per-host service supervisor: spawns services, tracks their states and answers controls.
#pragma once

namespace vg::platform {

// Runs this host's supervisor (the vgsvcd program): takes the lock in runDir(), listens on its
// socket (mode 0660; peers must be root or this user), and serves until asked to shut down, until
// its socket is removed, or until it has been idle (no service active, no request) for the idle
// time-out. Settings: [ServiceManager] ControlTimeout (ms, default 30000) and IdleTimeout (ms,
// default 60000) of the product configuration file. Returns the process exit code.
int runServiceSupervisor();

}  // namespace vg::platform
