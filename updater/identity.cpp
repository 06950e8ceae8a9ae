// The scan server's names for an updater run.
#include "updater/identity.h"

#include "common/gdcommon/gdcommon.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/os/system_info.h"
#include "platform/registry/registry.h"
#include "updater/trace_components.h"

namespace vg::updater {
namespace {

// The stored name, when the key and a REG_SZ value of at most 32 bytes are there.
std::u16string storedComputerName() {
  platform::RegistryKey key;
  if (DUDU_OpenHomeKey(common::kHomeKeyVglrService, &key) != 0) return {};
  // Sixteen UTF-16 units make 32 bytes, and that is the size handed to the query. The buffer
  // starts zeroed.
  char16_t buffer[16] = {};
  DWORD type = 0;
  DWORD size = sizeof buffer;
  if (!key.queryValue(u"ComputerName", &type, reinterpret_cast<BYTE*>(buffer), &size)) return {};
  if (type != platform::kRegSz) return {};
  // The length comes from the byte count the query leaves in size, so 20 bytes give a span of 10
  // characters even if the stored text has no terminator.
  return std::u16string(platform::fieldText(std::span<const char16_t>(buffer, size / 2)));
}

}  // namespace

Expected<std::u16string> readComputerName() {
  std::u16string name = storedComputerName();
  // A missing key, a value of another type and an empty string all arrive here as an empty name,
  // so each leads to the system's name.
  if (name.empty()) {
    auto system = platform::computerName();
    if (!system) return fail(system.code());
    name = platform::toUtf16(*system);
  }
  // The cut applies to both sources: of a plain 20-letter name, the first 15 remain.
  return std::u16string(platform::utf16Prefix(name, kMaxNameChars));
}

void resolveAddressName(ScanServerIdentity& identity) {
  char address[64] = {};
  if (DUDU_GetComputerIP(platform::toUtf8(identity.computerName).c_str(), address) == 0) {
    identity.addressName =
        std::u16string(platform::utf16Prefix(platform::toUtf16(address), kMaxNameChars));
    // Written on both paths, so a second call leaves no old mark behind.
    identity.addressSubstituted = false;
  } else {
    identity.addressName = identity.computerName;
    identity.addressSubstituted = true;
  }
  platform::tracePrintf(kUpdaterTraceComponent, platform::kTraceLevelInfo,
                        u"GdUpdate.exe: computer [%s] address [%s]%s", identity.computerName,
                        identity.addressName, identity.addressSubstituted ? u" (substituted)" : u"");
}

void takeConsoleAddress(ScanServerIdentity& identity, std::u16string_view consoleAddress) {
  // Works only after resolveAddressName, since the flag starts as false; an address that was
  // really looked up is kept.
  if (identity.addressSubstituted) identity.addressName = consoleAddress;
}

}  // namespace vg::updater
