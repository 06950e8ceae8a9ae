// The tree synchronisation: the entity tree follows the information server's store (new,
// renamed, moved and vanished domains and servers), and GUIDs left in "RegEntity.dat" that no
// entity owns any more are unregistered.
#pragma once

#include <cstddef>
#include <string>

#include "platform/core/types.h"

namespace vg::entproduct {

class InfoServer;
class DomainServer;

// One synchronisation pass: marks cleared, the store walked (renames, moves and registrations
// done at once, unknown servers queued), entities the store no longer holds taken out of the
// tree (a domain is unregistered, a server's GUID is left to the next check of
// "RegEntity.dat"), then the queued servers and domains made and registered. A guard wait that
// fails ends the pass; what is queued waits for the next one. Runs on the sync thread only.
void SynchronizeVGLRwithNVOV(InfoServer& tree);

// The queues between the passes (for tests): records waiting to be added or removed.
std::size_t pendingAdditions();
std::size_t pendingRemovals();
// How many entities were taken out of the tree: they are kept, never freed, while the process
// runs, since other threads may still hold them.
std::size_t removedEntities();

}  // namespace vg::entproduct
