// The product plug-in bound by name: every export the agent program calls, resolved at start.
#pragma once

#include <string>

#include "mgmt/agent/entmain/product_api.h"
#include "mgmt/sdk/ordinals.h"

namespace vg::agent {

// The plug-in's exports by ordinal (no export 25).
inline constexpr mgmt::OrdinalExport kEntProductOrdinals[] = {
    {1, "EN_initialProduct"},         {2, "EN_isCommandSupported"},
    {3, "EN_stopProduct"},            {4, "EN_getStatusInfo"},
    {5, "EN_getProductName"},         {6, "EN_getConfigURL"},
    {7, "EN_updateScanEngine"},       {8, "EN_updatePattern"},
    {9, "EN_upgradeProduct"},         {10, "EN_startRealtimeScan"},
    {11, "EN_stopRealtimeScan"},      {12, "EN_startScanNow"},
    {13, "EN_stopScanNow"},           {14, "EN_dealPrivateCommandMessage"},
    {15, "EN_setBlockConfPair"},      {16, "EN_setScanNowConfPair"},
    {17, "EN_setRealTimeConfPair"},   {18, "EN_getProductServiceStatus"},
    {19, "EN_generateStatusLog"},     {20, "EN_freeBuf"},
    {21, "EN_getData_Request"},       {22, "EN_setData_Request"},
    {23, "EN_handleGenericCommand"},  {24, "EN_getCurrentMenuVersion"},
    {26, "EN_startBeacon"},           {27, "EN_stopBeacon"},
    {28, "EN_unRegisterProduct"},     {29, "EN_processAttach"},
    {30, "EN_processDetach"},         {31, "EN_entityStatuChanged"},
    {32, "EN_processAttachAfterLogon"}, {33, "EN_processDetachBeforeLogoff"},
};

// The plug-in's file: $VG_ENTPRODUCT_PATH when set, else libEntProduct.so beside the program.
std::string productPluginPath();

// Holds one function pointer for each plug-in export, so the agent calls the product through this
// table instead of linking against it. bindProductPlugin fills it from a file path, normally the
// one productPluginPath gives, and afterwards the start-up, shut-down and reply code call through
// the members. Each pointer is null until bound, and calling a null one is undefined, so binding
// has to succeed before real_main runs with this object. The members follow the order of the
// ordinal table; a new export needs both a row there and a pointer here.
struct ProductPlugin {
  // decltype takes the signature from the declaration in product_api.h without evaluating the
  // name, so this line alone needs no linked symbol, and a changed declaration changes the pointer
  // type with it.
  decltype(&EN_initialProduct) initialProduct = nullptr;
  decltype(&EN_isCommandSupported) isCommandSupported = nullptr;
  decltype(&EN_stopProduct) stopProduct = nullptr;
  decltype(&EN_getStatusInfo) getStatusInfo = nullptr;
  // Despite the name it delivers a number: EN_GetXMLReplyMsg passes the address of an int and
  // turns the code it receives into text with EN_productCodeToName.
  decltype(&EN_getProductName) getProductName = nullptr;
  decltype(&EN_getConfigURL) getConfigURL = nullptr;
  decltype(&EN_updateScanEngine) updateScanEngine = nullptr;
  decltype(&EN_updatePattern) updatePattern = nullptr;
  decltype(&EN_upgradeProduct) upgradeProduct = nullptr;
  decltype(&EN_startRealtimeScan) startRealtimeScan = nullptr;
  decltype(&EN_stopRealtimeScan) stopRealtimeScan = nullptr;
  decltype(&EN_startScanNow) startScanNow = nullptr;
  decltype(&EN_stopScanNow) stopScanNow = nullptr;
  decltype(&EN_dealPrivateCommandMessage) dealPrivateCommandMessage = nullptr;
  decltype(&EN_setBlockConfPair) setBlockConfPair = nullptr;
  decltype(&EN_setScanNowConfPair) setScanNowConfPair = nullptr;
  decltype(&EN_setRealTimeConfPair) setRealTimeConfPair = nullptr;
  decltype(&EN_getProductServiceStatus) getProductServiceStatus = nullptr;
  decltype(&EN_generateStatusLog) generateStatusLog = nullptr;
  decltype(&EN_freeBuf) freeBuf = nullptr;
  // The member drops the export's inner underscore; the same holds for setDataRequest.
  decltype(&EN_getData_Request) getDataRequest = nullptr;
  decltype(&EN_setData_Request) setDataRequest = nullptr;
  decltype(&EN_handleGenericCommand) handleGenericCommand = nullptr;
  decltype(&EN_getCurrentMenuVersion) getCurrentMenuVersion = nullptr;
  decltype(&EN_startBeacon) startBeacon = nullptr;
  decltype(&EN_stopBeacon) stopBeacon = nullptr;
  decltype(&EN_unRegisterProduct) unRegisterProduct = nullptr;
  // A result of 0 means failure here: real_main then skips the session and returns -1.
  decltype(&EN_processAttach) processAttach = nullptr;
  decltype(&EN_processDetach) processDetach = nullptr;
  decltype(&EN_entityStatuChanged) entityStatuChanged = nullptr;
  decltype(&EN_processAttachAfterLogon) processAttachAfterLogon = nullptr;
  // Called while the entity is still logged on, ahead of the session's logOff, and only when
  // attachedAfterLogon is set.
  decltype(&EN_processDetachBeforeLogoff) processDetachBeforeLogoff = nullptr;
};

// Loads the plug-in at `path` and resolves every export. On failure `problem` says what failed
// (the file, or the first missing export's name) and nothing stays loaded.
bool bindProductPlugin(const std::string& path, ProductPlugin& plugin, std::string& problem);

}  // namespace vg::agent
