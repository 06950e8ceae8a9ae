// A recording stand-in of the entity SDK library. Calls are appended to the file named by
// VG_STUB_RECORD as "KHV_EN_<call> <GUID as hex>". Answers from the environment at the call:
// VG_FAKE_LOGON_RETURN and VG_FAKE_LOGON_RESULT (the call and server results of a logon with a
// stored certificate, 0; a logon with the certificate of a registration succeeds),
// VG_FAKE_REGISTER_RESULT (the registration's server result, 0) and VG_FAKE_HEARTBEAT (the
// heartbeat mode's answer, 0). A registration hands out the certificate "CERT-FAKE".
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mgmt/agent/entmain/tests/stub_record.h"
#include "mgmt/sdk/msgbuf.h"
#include "platform/core/export.h"

namespace {

using vg::agent::stub::environmentNumber;
using vg::agent::stub::record;

std::string hexOf(const unsigned char* guid) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (int i = 0; guid && i < 16; ++i) {
    hex += digits[guid[i] >> 4];
    hex += digits[guid[i] & 15];
  }
  return hex;
}

}  // namespace

extern "C" {

VG_EXPORT int KHV_EN_registerEntity(const char*, const char*, const char*, const char*, const char*,
                                    const unsigned char* guid, vg::mgmt::KHV_MsgbufDesc*,
                                    vg::mgmt::KHV_MsgbufDesc*, int, char** certificate,
                                    std::int32_t* result, vg::mgmt::KHV_MsgbufDesc** resultBlock) {
  record("KHV_EN_registerEntity " + hexOf(guid));
  if (result) *result = environmentNumber("VG_FAKE_REGISTER_RESULT");
  if (resultBlock) *resultBlock = nullptr;
  if (certificate) {
    static const char kCertificate[] = "CERT-FAKE";
    *certificate = static_cast<char*>(vg::mgmt::nv_mp_malloc(sizeof kCertificate));
    std::memcpy(*certificate, kCertificate, sizeof kCertificate);
  }
  return 0;
}

VG_EXPORT int KHV_EN_unregisterEntity(const char*, const char*, const char*, const char*,
                                      const unsigned char* guid, const char*, int,
                                      std::int32_t* result) {
  record("KHV_EN_unregisterEntity " + hexOf(guid));
  if (result) *result = 0;
  return 0;
}

VG_EXPORT int KHV_EN_logonEntity(const char*, const char* certificate, int,
                                 const unsigned char* guid, std::int32_t* result,
                                 vg::mgmt::KHV_MsgbufDesc** logonResult) {
  record("KHV_EN_logonEntity " + hexOf(guid) + " " + (certificate ? certificate : ""));
  const bool registered = certificate && std::strcmp(certificate, "CERT-FAKE") == 0;
  if (result) *result = registered ? 0 : environmentNumber("VG_FAKE_LOGON_RESULT");
  if (logonResult) *logonResult = nullptr;
  return registered ? 0 : environmentNumber("VG_FAKE_LOGON_RETURN");
}

VG_EXPORT int KHV_EN_logoffEntity(const char*, const char*, int, const unsigned char* guid,
                                  std::int32_t* result) {
  record("KHV_EN_logoffEntity " + hexOf(guid));
  if (result) *result = 0;
  return 0;
}

VG_EXPORT int MR_EN_setHeartbeatMode(const unsigned char* guid, std::uint16_t mode,
                                     std::uint32_t interval, std::int32_t* result) {
  record("MR_EN_setHeartbeatMode " + std::to_string(mode));
  if (result) *result = environmentNumber("VG_FAKE_HEARTBEAT");
  return 0;
}

}  // extern "C"
