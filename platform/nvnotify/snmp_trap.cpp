// SNMPv1 traps through net-snmp's single-session calls. May contain: net-snmp and clock calls.
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <time.h>

#include <array>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/core/error.h"
#include "platform/nvnotify/nvnotify.h"
#include "platform/nvnotify/trap_receiver.h"
#include "platform/os/resolver.h"
#include "platform/os/system_info.h"

namespace vg::nvnotify {
namespace {

// kTrapEnterprise and kTrapTextVarbind as object identifiers.
constexpr std::array<oid, 10> kEnterpriseOid = {1, 3, 6, 1, 4, 1, 8072, 9999, 9999, 1};
constexpr std::array<oid, 11> kTextOid = {1, 3, 6, 1, 4, 1, 8072, 9999, 9999, 1, 1};

// net-snmp sets up its internals on the first session; that first call is not thread-safe.
void initialiseOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    netsnmp_session session;
    snmp_sess_init(&session);
  });
}

// The agent address of the traps: this host's first IPv4 address (loopback comes last).
std::array<BYTE, 4> agentAddress() {
  static const std::array<BYTE, 4> address = [] {
    auto addresses = platform::localIpv4Addresses();
    if (addresses && !addresses->empty()) return addresses->front();
    return std::array<BYTE, 4>{127, 0, 0, 1};
  }();
  return address;
}

// The host's uptime in hundredths of a second (TimeTicks wrap at 32 bits).
u_long uptimeTicks() {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<u_long>(
      static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 100 +
                                 static_cast<std::uint64_t>(now.tv_nsec) / 10000000));
}

// net-snmp's transport text for a resolved address: "udp:10.0.0.1:162" or "udp6:[::1]:162".
std::string peerName(const platform::SocketAddress& address) {
  if (address.family() == platform::AddressFamily::Ipv6) {
    return "udp6:[" + address.host() + "]:" + std::to_string(address.port());
  }
  return "udp:" + address.host() + ":" + std::to_string(address.port());
}

}  // namespace
}  // namespace vg::nvnotify

VG_EXTERN_C_EXPORT vg::DWORD NVN_SendSnmpTrap(const char* receiver, vg::DWORD eventId,
                                              const char* community, const char* text,
                                              vg::DWORD flags) {
  using namespace vg;
  using namespace vg::nvnotify;
  if (receiver == nullptr || community == nullptr || text == nullptr || flags != 0) {
    return err::kInvalidParameter;
  }
  auto target = parseTrapReceiver(receiver, kDefaultTrapPort);
  if (!target) return target.code();
  auto addresses = platform::resolver().lookup(target->host, target->port);
  if (!addresses) return addresses.code();
  if (addresses->empty()) return err::kWsaHostNotFound;

  initialiseOnce();
  std::string peer = peerName(addresses->front());
  std::string communityText = community;
  netsnmp_session settings;
  snmp_sess_init(&settings);
  settings.version = SNMP_VERSION_1;
  settings.peername = peer.data();
  settings.community = reinterpret_cast<u_char*>(communityText.data());
  settings.community_len = communityText.size();
  void* session = snmp_sess_open(&settings);  // copies what it keeps of the settings
  if (session == nullptr) return err::kUnexpectedNetworkError;

  netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_TRAP);
  pdu->enterprise = snmp_duplicate_objid(kEnterpriseOid.data(), kEnterpriseOid.size());
  pdu->enterprise_length = kEnterpriseOid.size();
  pdu->trap_type = SNMP_TRAP_ENTERPRISESPECIFIC;
  pdu->specific_type = static_cast<long>(eventId);
  pdu->time = uptimeTicks();
  const auto agent = agentAddress();
  std::memcpy(pdu->agent_addr, agent.data(), agent.size());
  snmp_pdu_add_variable(pdu, kTextOid.data(), kTextOid.size(), ASN_OCTET_STR, text,
                        std::strlen(text));
  DWORD result = err::kSuccess;
  if (snmp_sess_send(session, pdu) == 0) {  // on success the session owns and frees the PDU
    snmp_free_pdu(pdu);
    result = err::kUnexpectedNetworkError;
  }
  snmp_sess_close(session);
  return result;
}
