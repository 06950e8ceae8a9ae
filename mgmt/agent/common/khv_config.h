// The agent's reads of KHV.cfg, under the names the agent binds.
#pragma once

namespace vg::agent {

inline constexpr unsigned kServerGuidSize = 80;
inline constexpr unsigned kHostIdSize = 1024;
inline constexpr unsigned kKeyFileSize = 80;

// Entry `n` (from 1) of an "E2EPublicKey" list value: its server GUID (80 bytes), host id (1024
// bytes) and key file name (80 bytes). 0 with the three parts; -2008 for a null argument or a
// part too long for its buffer; -2100 when the list has no such entry or is malformed.
int KHV_getCfgListEntry(int n, char* serverGuid, char* hostId, char* keyFile, const char* list);

}  // namespace vg::agent
