// Building fixture trees.
#include "console/testing/tree_fixture.h"

#include <cstdio>
#include <cstring>

#include "console/tree/server_tree_model.h"

namespace vg::console::testing {
namespace {

// Cuts the text to N - 1 characters and always ends it with a zero. The "%s" format keeps a
// percent sign in the text literal.
template <std::size_t N>
void put(char (&field)[N], const char* text) {
  std::snprintf(field, N, "%s", text);
}

}  // namespace

// Starts from a zeroed record, so fields not set here are 0. The OS version and WinPlatform both
// follow is64Bit and must change together.
ServerInformation sampleInformation(bool is64Bit, bool infected, bool outbreakPrevention) {
  ServerInformation info{};
  put(info.Ptn, "2.125.00");
  info.dwLdxEnable = outbreakPrevention ? 1 : 0;
  put(info.Prog, "5.80.0.1200");
  info.RTDir = 3;
  info.Inf = infected ? 1 : 0;
  put(info.Eng, "8.000.1007");
  put(info.szOSVersion, is64Bit ? "NT 6.1" : "NT 5.2");
  info.Last = 1700000000;
  info.TZ = -3600;
  info.WinPlatform = is64Bit ? 1 : 0;
  put(info.SpywareEngine, "5.2.1012");
  put(info.SpywarePatternNumber, "0.695.00");
  put(info.SpywareActiveMonitorPattern, "0.695.00");
  put(info.RPE, "6.5.1006");
  put(info.RPT, "1004");
  put(info.QEN, "1.2.1022");
  info.LanguageID = 1033;
  return info;
}

std::vector<FixtureDomain> makeFixture(int domainCount, int serversPerDomain) {
  std::vector<FixtureDomain> domains;
  // Counts servers across all domains, so the mix does not restart in each one. With 2 domains of
  // 5 servers, serial 9 is SRV-1-4, the first that does not answer.
  int serial = 0;
  for (int d = 0; d < domainCount; ++d) {
    FixtureDomain domain;
    domain.name = "Domain" + std::to_string(d);
    for (int s = 0; s < serversPerDomain; ++s, ++serial) {
      FixtureServer server;
      server.name = "SRV-" + std::to_string(d) + "-" + std::to_string(s);
      server.answers = serial % 10 != 9;
      // Serials 3, 10 and 17 get the other type. The different divisors make the traits overlap:
      // serial 10 is also 64-bit, since 10 % 3 is 1.
      server.type = serial % 7 == 3 ? kServerTypeTcp : kServerTypeWindows;
      server.info = sampleInformation(serial % 3 == 1, serial % 11 == 5, serial % 5 == 2);
      domain.servers.push_back(server);
    }
    domains.push_back(std::move(domain));
  }
  return domains;
}

void loadFixture(ServerTreeModel& model, const std::vector<FixtureDomain>& domains) {
  for (const auto& domain : domains) {
    ServerNode* node = model.addDomain(domain.name);
    std::vector<nodelink::structServerName> names(domain.servers.size());
    for (std::size_t i = 0; i < domain.servers.size(); ++i) {
      std::snprintf(names[i].szServerName, sizeof(names[i].szServerName), "%s",
                    domain.servers[i].name.c_str());
      names[i].ServerType = domain.servers[i].type;
    }
    // The loop below pairs nodes[i] with domain.servers[i], so it relies on one node per name, in
    // the order given.
    const auto nodes = model.addServers(*node, names);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      const FixtureServer& server = domain.servers[i];
      structServerNodeInfo& record = *nodes[i]->record;
      // A server that does not answer keeps its record as addServers left it.
      if (server.answers) {
        // The reply as it arrives on the wire.
        unsigned char reply[sizeof(ServerInformation)];
        std::memcpy(reply, &server.info, sizeof(reply));
        (void)decodeServerInformation(reply, sizeof(reply), record.info);
        record.bReachable = true;
      }
      // Comes after the decoding because the image is chosen from the filled record.
      model.setServerImage(*nodes[i], serverImage(server.answers, record));
    }
  }
  // Runs once, after the last server's image is set.
  model.updateDomainImages();
}

}  // namespace vg::console::testing
