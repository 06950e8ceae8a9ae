// libBQX_OV: the management-server module's side of the router. A program declares itself the
// management-server module of its host (MR_DECLARE_OV_REQUEST) and makes and tests the tokens
// that address the management-server module of a host (both ids -2).
#pragma once

#include <cstdint>

#include "mgmt/router/token.h"
#include "platform/core/export.h"

namespace vg::mgmt {

extern "C" {

// Declares this program the management-server module; `result` the router's answer (0 when
// accepted, then the program's own token has both ids -2). KHV_ERR_NOT_CONNECTED while not
// attached.
VG_EXPORT int KHV_OV_declareOV(std::int32_t* result);                         // 1
// A new management-server token for `hostId` ("localhost": this program's host); freed with
// nv_mp_free (its host text and the token).
VG_EXPORT int KHV_OV_getOVToken(const char* hostId, BQX_Token** token);        // 2
// `flag` 1 when the token addresses a management-server module (both ids -2).
VG_EXPORT int KHV_OV_checkOVToken(const BQX_Token* token, std::int32_t* flag);  // 3
// `flag` 1 when the token's host is this program's (exact comparison).
VG_EXPORT int KHV_OV_checkLocalToken(const BQX_Token* token, std::int32_t* flag);  // 4
}

}  // namespace vg::mgmt
