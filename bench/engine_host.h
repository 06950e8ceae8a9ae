// A host root for the engine's benchmarks: the home folder stored with the test patterns in it,
// and the filter driver serving its device in this process.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "filterdriver/driver_core.h"
#include "filterdriver/driver_server.h"
#include "platform/registry/registry.h"
#include "testing/host_root.h"

namespace vg::bench {

struct EngineHost {
  vg::testing::TempHostRoot root;
  std::filesystem::path home = root.path() / "home";
  std::unique_ptr<filterdriver::DriverCore> core;
  std::unique_ptr<filterdriver::DriverServer> server;
  std::string error;  // empty when the host is ready

  explicit EngineHost(const std::filesystem::path& patterns) {
    auto key = platform::RegistryKey::create(
        platform::RootKey::LocalMachine,
        std::string_view("SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion"));
    std::filesystem::create_directories(home / "Virus");
    for (const char* name : {"qzx$pat.B23", "spwpat.105"})
      std::filesystem::copy_file(patterns / name, home / name);
    if (!key || !key->key.setString(std::string_view("HomeDirectory"), home.string())) {
      error = "the home folder cannot be stored";
      return;
    }
    filterdriver::DriverOptions options;
    options.scanner.workFolder = root.path() / "work";
    core = std::make_unique<filterdriver::DriverCore>(options);
    server = std::make_unique<filterdriver::DriverServer>(*core);
    if (!server->start()) error = "the driver does not start";
  }
  ~EngineHost() {
    server.reset();
    core.reset();
  }
};

}  // namespace vg::bench
