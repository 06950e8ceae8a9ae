// Pattern package files: the signature databases of one pattern packed into one file.
//
// A package is either a tar archive (ustar or GNU format, no compression) of signature databases
// in the scan engine's formats, each named by its kind (".ndb", ".hdb", ".ldb", ".cvd", …), with an
// optional text member "pattern.ver" holding the pattern version ("12.345.67" or a number); or a
// single signed database file (".cvd"/".cld" form, opened by "ClamAV-VDB:").
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/expected.h"
#include "platform/core/types.h"

namespace vg::filterdriver {

// The name of the version member of a package.
inline constexpr char kPackageVersionMember[] = "pattern.ver";

struct PackageContents {
  std::vector<std::string> databases;  // file names written into the folder
  std::optional<DWORD> version;        // from "pattern.ver"
};

// True for a file name with a signature database extension the engine loads.
bool isDatabaseName(std::string_view name);

// Unpacks the package file into `folder` (which must exist and be empty). Members are written by
// their base names only. Errors: kFileNotFound / kAccessDenied (the file), kBadFormat (not a
// package, a damaged header, a member of another type or name, a duplicate, no database),
// kInvalidData (a "pattern.ver" that is no version), kWriteFault (the folder).
Expected<PackageContents> extractPatternPackage(const std::filesystem::path& file,
                                                const std::filesystem::path& folder);

// The version a package names ("pattern.ver"; none when it has no such member), after checking
// the whole package as extractPatternPackage does, without writing anything.
Expected<std::optional<DWORD>> readPatternPackageVersion(const std::filesystem::path& file);

}  // namespace vg::filterdriver
