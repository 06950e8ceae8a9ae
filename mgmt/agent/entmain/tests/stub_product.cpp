// A recording stand-in of the product plug-in. Each call appends its name to the file named by
// VG_STUB_RECORD. VG_STUB_ATTACH_RESULT sets what EN_processAttach returns (1 by default);
// VG_STUB_HOLD names a FIFO that EN_processAttach reads from before it returns, so that a test
// holds the agent in its run. EN_getProductServiceStatus answers -1 (stopped) while the file
// named by VG_STUB_SERVICE_DOWN exists.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mgmt/agent/entmain/product_api.h"
#include "platform/core/export.h"

namespace {

int record(const char* call) {
  const char* file = std::getenv("VG_STUB_RECORD");
  if (!file) return 0;
  const int descriptor = ::open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (descriptor < 0) return 0;
  const std::string line = std::string(call) + "\n";
  (void)!::write(descriptor, line.data(), line.size());
  ::close(descriptor);
  return 0;
}

}  // namespace

namespace vg::agent {
extern "C" {

VG_EXPORT int EN_processAttach() {
  record("EN_processAttach");
  if (const char* hold = std::getenv("VG_STUB_HOLD")) {
    const int descriptor = ::open(hold, O_RDONLY | O_CLOEXEC);
    char byte;
    if (descriptor >= 0) {
      (void)!::read(descriptor, &byte, 1);
      ::close(descriptor);
    }
  }
  const char* result = std::getenv("VG_STUB_ATTACH_RESULT");
  return result ? std::atoi(result) : 1;
}
VG_EXPORT int EN_processDetach() {
  record("EN_processDetach");
  return 1;
}
VG_EXPORT int EN_processAttachAfterLogon() {
  record("EN_processAttachAfterLogon");
  return 1;
}
VG_EXPORT int EN_processDetachBeforeLogoff() {
  record("EN_processDetachBeforeLogoff");
  return 1;
}
VG_EXPORT int EN_initialProduct() {
  record("EN_initialProduct");
  return 1;
}
VG_EXPORT int EN_isCommandSupported(int) {
  return 0;
}
VG_EXPORT int EN_stopProduct() {
  record("EN_stopProduct");
  return 0;
}
VG_EXPORT int EN_getStatusInfo(int* product, char* version, int* language, char* setupTime) {
  *product = 53;
  std::strcpy(version, "5.80");
  *language = 0;
  std::strcpy(setupTime, "2026-01-01 00:00:00");
  return 0;
}
VG_EXPORT int EN_getProductName(int* product) {
  *product = 53;
  return 0;
}
VG_EXPORT int EN_getConfigURL(char* url, char* user, char* password) {
  *url = *user = *password = 0;
  return 0;
}
VG_EXPORT int EN_updateScanEngine(int, int, EngineInfo*, const char*, const char*) {
  return 0;
}
VG_EXPORT int EN_updatePattern(int, const char*, const char*, const char*, const char*,
                               const char*) {
  return 0;
}
VG_EXPORT int EN_upgradeProduct(int, const char*, const char*, const char*) {
  return 0;
}
VG_EXPORT int EN_startRealtimeScan(int, const char*) {
  return 0;
}
VG_EXPORT int EN_stopRealtimeScan(int, const char*) {
  return 0;
}
VG_EXPORT int EN_startScanNow(int, const char*, const char*) {
  return 0;
}
VG_EXPORT int EN_stopScanNow(int, const char*, const char*) {
  return 0;
}
VG_EXPORT int EN_dealPrivateCommandMessage(Recv_Msg*) {
  return -1;
}
VG_EXPORT int EN_setBlockConfPair(int, int, ConfInfo*, const char*) {
  return 0;
}
VG_EXPORT int EN_setScanNowConfPair(int, int, ConfInfo*, const char*) {
  return 0;
}
VG_EXPORT int EN_setRealTimeConfPair(int, int, ConfInfo*, const char*) {
  return 0;
}
VG_EXPORT int EN_getProductServiceStatus() {
  record("EN_getProductServiceStatus");
  const char* down = std::getenv("VG_STUB_SERVICE_DOWN");
  return down && ::access(down, F_OK) == 0 ? -1 : 0;
}
VG_EXPORT int EN_generateStatusLog(int) {
  record("EN_generateStatusLog");
  return 0;
}
VG_EXPORT void EN_freeBuf(void* block) {
  std::free(block);
}
VG_EXPORT int EN_getData_Request(const char*, std::uint32_t*, char**, void**) {
  return 0;
}
VG_EXPORT int EN_setData_Request(const char*, std::uint32_t, const char*, const void*) {
  return 0;
}
VG_EXPORT int EN_handleGenericCommand(const char*) {
  return 0;
}
VG_EXPORT int EN_getCurrentMenuVersion(char* version) {
  std::strcpy(version, "2.0");
  return 0;
}
VG_EXPORT int EN_startBeacon(int, const char*) {
  return 0;
}
VG_EXPORT int EN_stopBeacon(int, const char*) {
  return 0;
}
VG_EXPORT int EN_unRegisterProduct() {
  record("EN_unRegisterProduct");
  return 1;
}
VG_EXPORT int EN_entityStatuChanged() {
  return 1;
}

}  // extern "C"
}  // namespace vg::agent
