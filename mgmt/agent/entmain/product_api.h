// The exports of the product plug-in (libEntProduct) that the agent program binds, with their
// ordinals. Every export takes and returns 32-bit values; texts go into caller buffers.
#pragma once

#include <cstdint>

namespace vg::agent {

// Declares the C interface between the agent program and the product plug-in. C linkage keeps the
// export names unmangled, so bindProductPlugin can look them up as plain text and store them in a
// ProductPlugin. The product commands then reach their exports through the table in
// product_commands.cpp. A change to a name or parameter list here has to be made in the plug-in,
// the ProductPlugin member and the table as well, because a lookup by name does not check types.
struct EngineInfo;
struct ConfInfo;
struct Recv_Msg;

extern "C" {
int EN_initialProduct();
int EN_isCommandSupported(int messageType);
int EN_stopProduct();
// No buffer sizes are passed, so the caller has to provide room for the longest text the plug-in
// writes.
int EN_getStatusInfo(int* productCode, char* version, int* languageCode, char* setupTime);
int EN_getProductName(int* productCode);
int EN_getConfigURL(char* url, char* userId, char* password);
// `engineCount` is the only sign of how many entries `engines` has, so the two must come from the
// same record.
int EN_updateScanEngine(int waitingTime, int engineCount, EngineInfo* engines,
                        const char* packageAddress, const char* trackingId);
int EN_updatePattern(int waitingTime, const char* patternNumber, const char* bigPattern,
                     const char* smallPattern, const char* packageAddress, const char* trackingId);
int EN_upgradeProduct(int waitingTime, const char* programVersion, const char* packageAddress,
                      const char* trackingId);
int EN_startRealtimeScan(int waitingTime, const char* trackingId);
int EN_stopRealtimeScan(int waitingTime, const char* trackingId);
int EN_startScanNow(int waitingTime, const char* serverName, const char* trackingId);
int EN_stopScanNow(int waitingTime, const char* serverName, const char* trackingId);
int EN_dealPrivateCommandMessage(Recv_Msg* message);
int EN_setBlockConfPair(int waitingTime, int totalConfCount, ConfInfo* confInfoList,
                        const char* trackingId);
int EN_setScanNowConfPair(int waitingTime, int totalConfCount, ConfInfo* confInfoList,
                          const char* trackingId);
int EN_setRealTimeConfPair(int waitingTime, int totalConfCount, ConfInfo* confInfoList,
                           const char* trackingId);
// The status update handler reads 0 as running state 100 and any other value as 101.
int EN_getProductServiceStatus();
int EN_generateStatusLog(int force);
void EN_freeBuf(void* block);
int EN_getData_Request(const char* dataId, std::uint32_t* blobLength, char** replyDocument,
                       void** blob);
int EN_setData_Request(const char* dataId, std::uint32_t blobLength, const char* requestDocument,
                       const void* blob);
int EN_handleGenericCommand(const char* commandDocument);
int EN_getCurrentMenuVersion(char* version);
// Unlike the scan and update commands, the beacon pair gets the command document in place of a
// tracking id.
int EN_startBeacon(int waitingTime, const char* commandDocument);
int EN_stopBeacon(int waitingTime, const char* commandDocument);
int EN_unRegisterProduct();
int EN_processAttach();
int EN_processDetach();
int EN_entityStatuChanged();
int EN_processAttachAfterLogon();
int EN_processDetachBeforeLogoff();
}

}  // namespace vg::agent
