// What the domain and scan-server entities share when they register with the management server:
// the registration document, the update-language fallback and the file "RegEntity.dat" of GUIDs
// still to unregister.
#pragma once

#include <functional>
#include <string>

#include "mgmt/agent/entutil/entutil.h"
#include "platform/core/types.h"

namespace vg::entproduct {

inline constexpr const char* kRegEntityFileName = "RegEntity.dat";
inline constexpr const char* kRegEntityServers = "NS";
inline constexpr const char* kRegEntityDomains = "Domain";
// Unregistration results after which a GUID is no longer kept.
inline constexpr int kEntityNotExist = -298;
inline constexpr int kEntityGone = 299;

// The product's home folder ("HomeDirectory" of the home key, else the program's folder); empty
// when it cannot be had.
std::string productHomeFolder();
// "RegEntity.dat" in the product's home folder; empty when the home folder cannot be had.
std::string regEntityPath();

// The next value of a "RegEntity.dat" line: the new GUID and every GUID of `line` (each ended by
// "|"; text after the last "|" is ignored) that is neither the new GUID (without regard to case)
// nor the entity's current one, and whose unregistration does not end in 0, 299 or -298 (with
// `onlySuccessDrops`, in 0). The line stays within 1040 characters: a GUID that does not fit is
// left out.
std::string reconcileRegisteredGuids(const std::string& line, const std::string& newGuid,
                                     const std::function<bool(const std::string&)>& isCurrent,
                                     const std::function<int(const std::string&)>& unregister,
                                     bool onlySuccessDrops = false);
// Reads the line of `key` in `section`, reconciles it and writes it back.
void checkRegisterEntity(const std::string& section, const std::string& key,
                         const std::string& newGuid,
                         const std::function<bool(const std::string&)>& isCurrent,
                         const std::function<int(const std::string&)>& unregister,
                         bool onlySuccessDrops = false);

// A registration document for the GUID ("SC_ENTITY_REG_NVS_REQUEST"), null when it cannot be
// made. Freed with agent::EN_FreeHandler.
agent::EN_LogHandler* registrationDocument(const char* guid, const std::u16string& productVersion,
                                           WORD languageId);

}  // namespace vg::entproduct
