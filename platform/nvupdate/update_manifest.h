// The update set's manifest "server.ini": which components the set holds and how to check them.
//
//   [PATTERN]
//   MergeCount=0          ; not 0: the set's virus pattern is incremental (see below)
//   P.4.MergeCount=0      ; the same for the virus pattern alone
//   P.4.MergeBase=112345  ; the only installed virus pattern an incremental set applies onto
//   [COMPONENTS]
//   C1=3,4,112400,0,0,qzx$pat.B24,<64 hex digits of the file's SHA-256>
//
// The signature file (kManifestSignatureName) holds one or more signatures, each over the whole
// manifest's signedManifestText; the manifest is taken when one of them verifies. The publisher of
// an incremental set signs both the manifest as published and the form the caller's merge retry
// gives it (MergeCount and P.4.MergeCount reset to 0), so that the retry is signed as well.
//
// One COMPONENTS entry per component: class, identifier, version, build, third word, file name
// (a plain name: no folder part), SHA-256. Names compare without regard to case; values are
// trimmed. An INI file, so that callers may edit it with the profile functions.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/expected.h"
#include "platform/nvupdate/nv_update.h"

namespace vg::nvupdate {

inline constexpr char kManifestName[] = "server.ini";
// The manifest's detached signatures: RSA (PKCS #1 v1.5) over the SHA-256 of signedManifestText,
// one after the other, each of the key's size.
inline constexpr char kManifestSignatureName[] = "server.ini.sig";

struct ManifestComponent {
  DWORD klass = 0;
  DWORD type = 0;
  NvuVersion version{};
  std::string file;
  std::array<std::uint8_t, 32> sha256{};
};

struct Manifest {
  DWORD mergeCount = 0;
  DWORD patternMergeCount = 0;
  DWORD mergeBase = 0;
  std::vector<ManifestComponent> components;

  // True when the virus pattern of the set can only be merged onto mergeBase.
  bool incremental() const { return mergeCount != 0 || patternMergeCount != 0; }
  // The component of a class and identifier, or null.
  const ManifestComponent* find(DWORD klass, DWORD type) const;
};

// Reads a manifest's text. kInvalidData (13) for a malformed component entry (wrong field
// count, a number that does not fit, a file name with a folder part or "..", a digest that is
// not 64 hex digits) or two entries for one component; other lines and sections are ignored.
Expected<Manifest> parseManifest(std::string_view text);

// The form of a manifest's text its signatures cover: the whole manifest, every line trimmed and
// ended by "\n", blank lines left out, and each "key = value" line written "key=value", so that
// the profile functions' rewrite of a value changes only that value.
std::string signedManifestText(std::string_view text);

}  // namespace vg::nvupdate
