// Test support: what a test reads back from a scan server of its host root: the real-time switch
// its engine stores, the virus pattern an update set's manifest names and an installed file's
// SHA-256.
#pragma once

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/home_key_path.h"
#include "engine/engcore/scan_records.h"
#include "filterdriver/testing/test_files.h"
#include "platform/core/text.h"
#include "platform/os/paths.h"
#include "platform/registry/registry.h"
#include "testing/run_program.h"
#include "testing/update_set.h"

namespace vg::integration {

// The real-time switch of the scan server of this host root as its engine stores it (99: no
// engine key, 98: no record).
inline DWORD storedRealtimeSwitch() {
  auto engine = platform::RegistryKey::open(platform::RootKey::LocalMachine,
                                            platform::toUtf8(common::kHomeKeyPath) + "\\Engine");
  if (!engine) return 99;
  const auto value = engine->value(std::u16string_view(u"RealTimeScanCfg"));
  if (!value || value->data.size() < sizeof(engine::STRUCT_RealTimeConfigInfo)) return 98;
  engine::STRUCT_RealTimeConfigInfo record{};
  std::memcpy(&record, value->data.data(), sizeof record);
  return static_cast<DWORD>(record.bEnableRealTimeScan);
}

// The pattern as the manifest's line "C<n>=3,4,<version>,0,0,<file>,<SHA-256>" names it; all
// empty when the manifest names none.
struct SetPattern {
  std::string file, version, sha256;
};
inline SetPattern patternOfSet(const std::filesystem::path& set) {
  std::ifstream manifest(set / "server.ini");
  for (std::string line; std::getline(manifest, line);) {
    if (line.empty() || line[0] != 'C' || line.find("=3,4,") == std::string::npos) continue;
    std::vector<std::string> fields;
    std::stringstream values(line.substr(line.find('=') + 1));
    for (std::string field; std::getline(values, field, ',');) fields.push_back(field);
    if (fields.size() == 7) return {fields[5], fields[2], fields[6]};
  }
  return {};
}

// The file's SHA-256 in hex, as Python's hashlib gives it ("<error text>" when it could not).
inline std::string sha256Of(const std::filesystem::path& file) {
  const auto run = vg::testing::runProgram(
      vg::testing::kPython,
      {"-c", "import hashlib,sys; print(hashlib.sha256(open(sys.argv[1],'rb').read()).hexdigest())",
       file.string()});
  const auto lines = vg::testing::outputLines(run.out);
  return lines.empty() ? "<" + run.err + ">" : lines.back();
}

// An update set of the test patterns made in `set`, with the publisher's key also on the second
// scan server (host root <root>/second), as its installation lays it out: its updater takes no
// set it cannot check. Empty when done; otherwise what failed.
inline std::string makeSetForSecondServer(const std::filesystem::path& root,
                                          const std::filesystem::path& set) {
  const auto made = testing::makeUpdateSet(filterdriver::test::testPatterns(), set);
  if (made.exitCode != 0) return "the update set was not made: " + made.err;
  const std::filesystem::path publisherKey = testing::updateSetKeys().publicKey;
  const std::filesystem::path secondKey =
      root / "second" / std::filesystem::relative(publisherKey, platform::hostRoot());
  std::error_code error;
  std::filesystem::create_directories(secondKey.parent_path(), error);
  std::filesystem::copy_file(publisherKey, secondKey,
                             std::filesystem::copy_options::overwrite_existing, error);
  return error ? "the publisher's key was not copied: " + error.message() : std::string();
}

}  // namespace vg::integration
