// The engine's own reading of scan reports: the report view (scan_report.h) and the report's user.
#pragma once

#include "engine/engcore/scan_report.h"
#include "platform/identity/identity.h"

namespace vg::engine {

// The binary SID of the user a report names; empty when it names none or a malformed one.
platform::Sid reportUserSid(const ScanReport& report);

}  // namespace vg::engine
