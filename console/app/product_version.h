// The console's product version in the settings registry.
#pragma once

namespace vg::console {

// The version the console writes: "5.80".
inline constexpr char kProductVersion[] = "5.80";

// Makes sure "Version" under the product's home key (HKEY_LOCAL_MACHINE) reads "5.80": nothing
// changes when the value already starts with it; otherwise the key is created when missing and
// the value written as REG_SZ.
void DUDU_VerifyProduceVersion();

}  // namespace vg::console
