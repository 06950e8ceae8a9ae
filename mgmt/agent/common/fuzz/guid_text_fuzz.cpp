// GUID text parsing: any bytes either parse to a record that formats back to a text parsing to
// the same record, or fail and leave the record untouched.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mgmt/agent/common/guid_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  vg::agent::EN_GUIDRecord record;
  std::memset(&record, 0xA5, sizeof record);
  const vg::agent::EN_GUIDRecord before = record;
  if (vg::agent::EN_StrToGuid(&record, text.c_str()) != 1) {
    if (std::memcmp(&record, &before, sizeof record) != 0) std::abort();
    return 0;
  }
  char formatted[37];
  if (vg::agent::EN_GuidToStr(&record, formatted, sizeof formatted) != 1) std::abort();
  vg::agent::EN_GUIDRecord again{};
  if (vg::agent::EN_StrToGuid(&again, formatted) != 1) std::abort();
  if (std::memcmp(&again, &record, sizeof record) != 0) std::abort();
  return 0;
}
