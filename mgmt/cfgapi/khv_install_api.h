// KHVCfgApi: what product setups and removals use of the shared infrastructure (router and
// agent): the start and stop handshake through KHV.cfg, the registered product names, the
// infrastructure's version test and registry values, the package's silent-setup response file
// and the database table script. Results are the codes of cfg_codes.h.
#pragma once

#include "platform/core/export.h"

namespace vg::mgmt {

extern "C" {

// ---- The handshake ----------------------------------------------------------------------------
// Announces `product` (record "product;OV;second;OV;third" in "ProductInfo"), sets "AddProduct"
// and waits up to 120 s (the platform clock, one look a second) for the infrastructure's answer
// in "AddProductResult". 0 "OK", -1 a refusal or failure, -2020 no answer (the request is left
// set), -2021 no KHV.cfg, -2008 a null argument.
VG_EXPORT int KHV_addProduct(const char* product, const char* third, const char* second);
// Withdraws `product` the same way through "RemoveProduct"/"RemoveProductResult". 0, -1,
// -2020, -2021, -2022 ("ProductInfo" or the product's record missing), -2008.
VG_EXPORT int KHV_removeProduct(const char* product);

// ---- Registered products ("ProductRegistered": names, each followed by ";") --------------------
// Adds the name unless that exact name is listed (0 then). -2008 empty or null, -2015 the store
// failed.
VG_EXPORT int KHV_registerProduct(const char* name);
// Removes the name: the store's result; -2016 the key or the name is missing, -2008.
VG_EXPORT int KHV_unregisterProduct(const char* name);
// The number of names; 0 when the key is missing.
VG_EXPORT int KHV_countRegisteredProducts();

// ---- Versions and registry values -------------------------------------------------------------
// "KHVVersion" and "BuildNo" into the buffers (sizes in/out as KHV_getCfgData). -2008 a null
// argument; 23 when either cannot be fetched.
VG_EXPORT int KHV_getVersion(char* version, unsigned short* versionSize, char* build,
                             unsigned short* buildSize);
// A package's version and build against the installed ones, compared as decimal numbers:
// 0 nothing installed (install), 1 the installed one is older (update), 2 the same or newer;
// -2008 an empty or null argument.
VG_EXPORT int KHV_checkVersion(const char* version, const char* build);
// "InstallStatus" of the infrastructure key as a decimal number; 0 when missing.
VG_EXPORT int KHV_getInstallStatus();
// Writes "InstallStatus" = "0" into the existing key; -2009 when it cannot.
VG_EXPORT int KHV_setInstallStatus();
// KHV_checkDiskSpace on the programs folder ("ProgramFilesDir"); 11 when that value is missing.
VG_EXPORT int KHV_checkProgramFilesSpace();

// ---- Setup files ------------------------------------------------------------------------------
// Writes the infrastructure package's silent-setup response file at `path` (replacing it).
// -2008 empty or null, -2003 the first entry cannot be written.
VG_EXPORT int KHV_createResponseFile(const char* path);
// Runs "CreateTable.sh" of the current folder with the argument vector (server, database, user)
// and the password (`second`, may be null) on its standard input; on exit code 0 copies
// "SERVER=%s;DATABASE=%s;DRIVER=%s" (driver "SQL Server" when none) into out (*outSize: room in,
// length out). -2008 a missing user, server, database or out; -1 otherwise.
VG_EXPORT int KHV_createDBTable(const char* first, const char* second, const char* server,
                                const char* database, const char* driver, char* out,
                                unsigned short* outSize);

}  // extern "C"

}  // namespace vg::mgmt
