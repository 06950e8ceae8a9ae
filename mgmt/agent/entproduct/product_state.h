// The plug-in's process-wide state: built when the library loads or in EN_processAttach, owned by
// the library.
#pragma once

#include "mgmt/agent/entproduct/info_server.h"
#include "mgmt/agent/entproduct/plugin_threads.h"
#include "mgmt/agent/entproduct/product_facts.h"
#include "mgmt/agent/entproduct/tree_guard.h"
#include "platform/sync/named_objects.h"

namespace vg::entproduct {

// The node-link callback listener's named events (manual reset), made by the plug-in.
inline constexpr const char* kListenerStopEvent = "Global\\StopEventToISCmdListenThread";
inline constexpr const char* kListenerStoppedEvent = "Global\\CmdListenThreadStopped";
// The plug-in's general stop signal, which its threads and the guard waits watch.
inline constexpr const char* kChildStopEvent = "StopEventToChildThread";
// How long EN_stopProduct waits for the listener to end.
inline constexpr DWORD kListenerStopWaitMs = 5000;
// The agent's queue length the plug-in sets when none is configured.
inline constexpr const char* kDefaultCommandQueue = "4096";

ProductVersion& productVersion();
OsNameTable& osNameTable();
EntityTreeGuard& entityTreeGuard();
LogEventBackQueue& logEventBackQueue();
InfoServer& infoServer();
// The stop event of the plug-in's threads, or null before EN_processAttach made it.
platform::NamedEvent* childStopEvent();
bool makeChildStopEvent();
// True once the stop event is set (false before it was made).
bool stopRequested();
void closeChildStopEvent();

// "ENTITY_max_num_of_cmd_queue" kept when set to something other than "" or "0", else 4096.
void SetSpecialDefaultValues();

}  // namespace vg::entproduct
