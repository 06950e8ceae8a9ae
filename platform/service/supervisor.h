// The per-host service supervisor: spawns services, tracks their states and answers controls.
#pragma once

namespace vg::platform {

// Runs this host's supervisor (the vgsvcd program): takes the lock in runDir(), listens on its
// socket (mode 0660; peers must be root or this user), and serves until asked to shut down, until
// its socket is removed, or until it has been idle (no service active, no request) for the idle
// time-out. Settings of the product configuration file, in ms: [ServiceManager] ControlTimeout
// (default 30000), StartTimeout (for a started program to reach its dispatcher; default 30000)
// and IdleTimeout (default 60000). Returns the process exit code.
int runServiceSupervisor();

}  // namespace vg::platform
