// Who this scan server is for one updater run: its computer name and its address name.
#pragma once

#include <string>
#include <string_view>

#include "platform/core/expected.h"

namespace vg::updater {

// Both names: at most 15 characters.
inline constexpr std::size_t kMaxNameChars = 15;

struct ScanServerIdentity {
  std::u16string computerName;
  std::u16string addressName;
  // The address lookup failed: the address name is the computer name until the console address
  // of the command line replaces it.
  bool addressSubstituted = false;
};

// "ComputerName" of the home key's VglrService subkey (at most 32 bytes of text), else this
// computer's name. The system's error when neither gives one.
Expected<std::u16string> readComputerName();

// The address text of the computer name (DUDU_GetComputerIP), else the computer name, marked
// substituted.
void resolveAddressName(ScanServerIdentity& identity);

// Called once the command line's fields are read: a substituted address name becomes the
// console address.
void takeConsoleAddress(ScanServerIdentity& identity, std::u16string_view consoleAddress);

}  // namespace vg::updater
