// The entity SDK library (libBQX_Entity) bound by name: registration, logon, unregistration and
// the heartbeat mode of an entity with its management server, through the local router.
#pragma once

#include <cstdint>
#include <string>

namespace vg::mgmt {
struct KHV_MsgbufDesc;
}

namespace vg::agent {

struct EntityClient {
  int (*registerEntity)(const char* hostId, const char* login, const char* text2,
                        const char* serverType, const char* productType, const unsigned char* guid,
                        mgmt::KHV_MsgbufDesc* description, mgmt::KHV_MsgbufDesc* document,
                        int timeout, char** certificate, std::int32_t* result,
                        mgmt::KHV_MsgbufDesc** resultBlock) = nullptr;
  int (*unregisterEntity)(const char* hostId, const char* login, const char* text2,
                          const char* serverType, const unsigned char* guid, const char* document,
                          int timeout, std::int32_t* result) = nullptr;
  int (*logonEntity)(const char* hostId, const char* certificate, int timeout,
                     const unsigned char* guid, std::int32_t* result,
                     mgmt::KHV_MsgbufDesc** logonResult) = nullptr;
  int (*logoffEntity)(const char* hostId, const char* certificate, int timeout,
                      const unsigned char* guid, std::int32_t* result) = nullptr;
  int (*setHeartbeatMode)(const unsigned char* guid, std::uint16_t mode, std::uint32_t interval,
                          std::int32_t* result) = nullptr;
};

// The library's file: $VG_BQX_ENTITY_PATH when set, else libBQX_Entity.so beside the program.
std::string entityClientPath();
// The process's client, bound on first use; nullptr when the library or an export is missing.
const EntityClient* sharedEntityClient();

}  // namespace vg::agent
