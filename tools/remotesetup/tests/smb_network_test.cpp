// The tree's network source over real browse services: two hosts on a network of their own
// (two network namespaces joined by a veth pair), each running nmbd and smbd as the master
// browser of its own workgroup. The enumeration lists both workgroups and each one's server, as
// `smbclient -L` and `nmblookup -M` show them.
// smbd answers an anonymous browse-list request as the guest account, which must reach the
// cache folder with browse.dat: the folders down to it are opened to other users (the test root
// itself is its owner's only, and smbd then answers with empty tables).
// `smbclient -L` asks for the servers of the domain its session names. Through SPNEGO that is the
// NTLMSSP target name, which a standalone server gives as its own NetBIOS name: the server table
// would stay empty however long the browse services run. The reference tool logs on without
// SPNEGO, so that the server's workgroup names the session and the table lists its servers.
// The daemons keep process groups of their own: smbd ends its group when it stops.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "testing/child_program.h"
#include "testing/host_root.h"
#include "testing/poll.h"
#include "testing/private_network.h"
#include "testing/run_program.h"
#include "testing/smb_server.h"
#include "tools/remotesetup/network_enumeration.h"
#include "tools/remotesetup/smb_network_source.h"

namespace vg::remotesetup {
namespace {

namespace fs = std::filesystem;

// The browse list is carried by the old protocol only: the client and servers speak it.
constexpr char kOldProtocol[] = "client min protocol = NT1\nclient max protocol = NT1\n";

struct BrowseHost {
  std::string workgroup, name, address;
  fs::path config;
  std::unique_ptr<vg::testing::ChildProgram> nmbd, smbd;
};

std::string configFor(const fs::path& folder, const BrowseHost& host) {
  std::string text = "[global]\nworkgroup = " + host.workgroup + "\nnetbios name = " + host.name +
                     "\ninterfaces = " + host.address + "/24\nbind interfaces only = yes\n"
                     "local master = yes\npreferred master = yes\ndomain master = yes\nos level = 65\n"
                     "server role = standalone server\nserver min protocol = NT1\n"
                     "client min protocol = NT1\nmap to guest = Bad User\n";
  const std::pair<const char*, const char*> folders[] = {{"lock directory", "lock"},
                                                        {"state directory", "state"},
                                                        {"cache directory", "cache"},
                                                        {"pid directory", "pid"},
                                                        {"private dir", "private"}};
  for (const auto& [key, name] : folders) {
    fs::create_directories(folder / name);
    text += std::string(key) + " = " + (folder / name).string() + "\n";
  }
  text += "ncalrpc dir = " + (folder / "lock" / "ncalrpc").string() + "\n";
  fs::create_directories(folder / "log");
  text += "log file = " + (folder / "log" / "log.%m").string() + "\n";
  fs::create_directories(folder / "share");
  text += "[pub]\npath = " + (folder / "share").string() + "\nguest ok = yes\n";
  return text;
}

// A reference tool's output in the namespace: the rows of the table headed by `heading`
// ("Workgroup" or "Server"), first column.
std::set<std::string> tableOf(const std::string& output, const std::string& heading) {
  std::set<std::string> rows;
  bool inside = false;
  for (const std::string& line : vg::testing::outputLines(output)) {
    std::string trimmed = line;
    trimmed.erase(0, trimmed.find_first_not_of(" \t"));
    if (trimmed.rfind(heading, 0) == 0) {
      inside = true;
      continue;
    }
    if (!inside || trimmed.rfind("---", 0) == 0) continue;
    if (trimmed.empty()) {
      if (!rows.empty()) break;
      continue;
    }
    rows.insert(trimmed.substr(0, trimmed.find_first_of(" \t")));
  }
  return rows;
}

class SmbNetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(m_pair.error(), "");
    m_hosts[0] = {"ALPHAWG", "HOSTA", m_pair.subnet() + ".1", {}, nullptr, nullptr};
    m_hosts[1] = {"BETAWG", "HOSTB", m_pair.subnet() + ".2", {}, nullptr, nullptr};
    const std::string spaces[] = {m_pair.first(), m_pair.second()};
    fs::create_directories(m_root.path() / "samba");
    for (const fs::path& folder : {m_root.path(), m_root.path() / "samba"})
      fs::permissions(folder, fs::perms::others_exec, fs::perm_options::add);
    for (int i = 0; i < 2; ++i) {
      BrowseHost& host = m_hosts[i];
      const fs::path folder = m_root.path() / "samba" / host.name;
      host.config = folder / "smb.conf";
      fs::create_directories(folder);
      std::ofstream(host.config) << configFor(folder, host);
      // Each host has its own name as well (a host-name namespace of its own).
      const auto start = [&](const std::string& daemon) {
        return std::make_unique<vg::testing::ChildProgram>(
            "/usr/sbin/ip",
            std::vector<std::string>{"netns", "exec", spaces[i], "/usr/bin/unshare", "-u", "--",
                                     "/bin/sh", "-c",
                                     "hostname " + host.name + " && exec " + daemon +
                                         " -F -s " + host.config.string()});
      };
      host.nmbd = start("/usr/sbin/nmbd");
      host.smbd = start("/usr/sbin/smbd");
      ASSERT_TRUE(host.nmbd->started() && host.smbd->started());
    }
    // The product's SMB client: the old protocol, broadcasts on the first host's network.
    // Its caches live in the test's folder: the system's name cache would hold the addresses of
    // an earlier run's hosts (another subnet) under the same names.
    m_client = m_root.path() / "samba" / "client.conf";
    std::string clientFolders;
    for (const char* key : {"lock directory", "state directory", "cache directory", "pid directory",
                            "private dir"}) {
      const fs::path folder = m_root.path() / "samba" / "client" / key;
      fs::create_directories(folder);
      clientFolders += std::string(key) + " = " + folder.string() + "\n";
    }
    std::ofstream(m_client) << "[global]\n" << kOldProtocol << "interfaces = " << m_hosts[0].address
                            << "/24\nbind interfaces only = yes\nname resolve order = bcast\n"
                            << clientFolders;
    fs::create_directories(platform::productConfigFile().parent_path());
    ASSERT_TRUE(platform::ini::writeString(platform::productConfigFile(), "Shares",
                                           "ClientConfiguration", m_client.string()));
  }

  void TearDown() override {
    // smbd's RPC helpers outlive it: they are ended once it is gone, before the network.
    for (BrowseHost& host : m_hosts) {
      host.smbd.reset();
      host.nmbd.reset();
      if (!host.config.empty()) vg::testing::endOnDemandRpcHelpers(host.config);
    }
  }

  // `smbclient -L` of a host as seen from the first host's network.
  std::string listOf(const BrowseHost& host) {
    return vg::testing::runProgram("/usr/sbin/ip",
                                   {"netns", "exec", m_pair.first(), "/usr/bin/smbclient", "-s",
                                    m_client.string(), "--option=client use spnego = no", "-N",
                                    "-L", host.address})
        .out;
  }

  vg::testing::TempHostRoot m_root;
  vg::testing::NamespacePair m_pair{"rsnb"};
  BrowseHost m_hosts[2];
  fs::path m_client;
};

TEST_F(SmbNetworkTest, TwoWorkgroupsAndTheirServersAsTheBrowseListsShowThem) {
  // The browse services elect their masters and exchange their lists: wait for the reference
  // tool to see both workgroups and each master's own server.
  std::string first, second;
  const bool settled = vg::testing::becomes(
      [&] {
        first = listOf(m_hosts[0]);
        second = listOf(m_hosts[1]);
        return tableOf(first, "Workgroup") == std::set<std::string>{"ALPHAWG", "BETAWG"} &&
               tableOf(first, "Server").count("HOSTA") == 1 &&
               tableOf(second, "Server").count("HOSTB") == 1;
      },
      std::chrono::seconds(240));
  ASSERT_TRUE(settled) << first << "\n----\n" << second;
  for (const BrowseHost& host : m_hosts) {
    const auto master = vg::testing::runProgram(
        "/usr/sbin/ip", {"netns", "exec", m_pair.first(), "/usr/bin/nmblookup", "-s",
                         m_client.string(), "-M", "--", host.workgroup});
    EXPECT_NE(master.out.find(host.address + " " + host.workgroup + "<1d>"), std::string::npos)
        << master.out << master.err;
  }

  // The enumeration from the first host's network.
  vg::testing::NamedNetwork inside(m_pair.first());
  ASSERT_EQ(inside.error(), "");
  SmbNetworkSource source;
  std::u16string provider;
  std::vector<std::u16string> domains;
  const auto never = [] { return false; };
  ASSERT_EQ(enumerateDomains(
                source, never, [&](const std::u16string& name) { provider = name; },
                [&](const std::u16string& name) { domains.push_back(name); }),
            0u);
  EXPECT_EQ(provider, std::u16string(kWindowsNetworkProvider));
  std::sort(domains.begin(), domains.end());
  EXPECT_EQ(domains, (std::vector<std::u16string>{u"ALPHAWG", u"BETAWG"}));
  const std::set<std::string> expected[] = {tableOf(first, "Server"), tableOf(second, "Server")};
  for (int i = 0; i < 2; ++i) {
    std::vector<std::u16string> names;
    EXPECT_EQ(enumerateComputers(source, platform::toUtf16(m_hosts[i].workgroup), never, names), 0u);
    std::set<std::string> listed;
    for (const std::u16string& name : names) listed.insert(platform::toUtf8(name));
    EXPECT_EQ(listed, expected[i]) << m_hosts[i].workgroup;
  }
}

}  // namespace
}  // namespace vg::remotesetup
