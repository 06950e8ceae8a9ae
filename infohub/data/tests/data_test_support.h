// Test support of the data layer: a host root with a data manager, a scripted server test, a
// resolver with fixed names, share folders, and record builders.
#pragma once

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "infohub/data/data_manage.h"
#include "infohub/data/server_names.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/resolver.h"
#include "testing/host_root.h"

namespace vg::infohub::testing {

inline structServerName Name(std::string_view name, BYTE type = 0) {
  structServerName record{};
  std::memcpy(record.szServerName, name.data(), std::min<std::size_t>(name.size(), 52));
  record.ServerType = type;
  return record;
}

inline structServerNameKey NameKey(std::string_view name, std::string_view key, BYTE type = 0) {
  structServerNameKey record{};
  std::memcpy(record.szServerName, name.data(), std::min<std::size_t>(name.size(), 52));
  std::memcpy(record.szNSKey, key.data(), std::min<std::size_t>(key.size(), 127));
  record.ServerType = type;
  return record;
}

// Answers every server test with a set result and remembers the servers tested.
class ScriptedPairing final : public ServerPairing {
 public:
  DWORD TestNormalServer(const structServerName& server) override {
    std::lock_guard lock(m_mutex);
    m_tested.emplace_back(FieldName(server.szServerName));
    return m_result;
  }
  DWORD TestNormalServerEx(const structServerNameKey& server) override {
    std::lock_guard lock(m_mutex);
    m_tested.emplace_back(FieldName(server.szServerName));
    return m_result;
  }
  void SetResult(DWORD result) { m_result = result; }
  std::vector<std::string> Tested() {
    std::lock_guard lock(m_mutex);
    return m_tested;
  }

 private:
  std::mutex m_mutex;
  DWORD m_result = 0;
  std::vector<std::string> m_tested;
};

// Host names and their IPv4 addresses, both ways; anything else is not found.
class FixedResolver final : public platform::Resolver {
 public:
  void Add(const std::string& name, std::uint32_t address) {
    m_byName[platform::toLower(name)] = address;
    m_byAddress[address] = name;
  }
  Expected<std::vector<platform::SocketAddress>> lookup(std::string_view host,
                                                        std::uint16_t port) override {
    auto found = m_byName.find(platform::toLower(host));
    if (found == m_byName.end()) return fail(err::kWsaHostNotFound);
    return std::vector<platform::SocketAddress>{platform::SocketAddress::ipv4(found->second, port)};
  }
  Expected<std::string> nameOf(const platform::SocketAddress& address, bool) override {
    auto found = m_byAddress.find(address.ipv4Value());
    if (found == m_byAddress.end()) return fail(err::kWsaHostNotFound);
    return found->second;
  }
  Expected<std::string> hostName() override { return std::string("ishost"); }

 private:
  std::map<std::string, std::uint32_t> m_byName;
  std::map<std::uint32_t, std::string> m_byAddress;
};

// A data manager on a fresh host root, with its program and home folders inside it.
class DataFixture {
 public:
  DataFixture() : m_dataMan(Paths(m_root)), m_installed(m_dataMan), m_resolverInstalled(m_resolver) {
    m_dataMan.SetServerPairing(&m_pairing);
    (void)m_dataMan.InitRegistryKeys(false, false);
  }
  ~DataFixture() { m_dataMan.SetServerPairing(nullptr); }

  static DataManagePaths Paths(const vg::testing::TempHostRoot& root) {
    DataManagePaths paths;
    paths.programFolder = root.path() / "program";
    paths.homeFolder = root.path() / "home";
    std::filesystem::create_directories(paths.programFolder);
    std::filesystem::create_directories(paths.homeFolder);
    return paths;
  }

  vg::testing::TempHostRoot m_root;
  DataManage m_dataMan;
  ScopedDataMan m_installed;
  ScriptedPairing m_pairing;
  FixedResolver m_resolver;
  platform::ScopedResolver m_resolverInstalled;
};

}  // namespace vg::infohub::testing
