// Fuzz target: what the registration data takes from the store and the information server — a
// domain or server name, a stored GUID text and a scan server's status record — through the
// GUID and name checks and the domain and account builders. The pushes land in item lists that
// check every item's type and terminator.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "mgmt/agent/entproduct/normal_server.h"
#include "mgmt/agent2/prodlib/entity_registration.h"
#include "mgmt/agent2/prodlib/prodlib_frame.h"
#include "mgmt/agent2/sdk/item_list.h"

namespace {

using vg::agent2::EnHandle;

// Replaced by a fresh list before each builder runs, so the balance check that follows judges that
// builder's groups alone.
vg::agent2::ItemList g_list;

int keep(std::uint32_t id, std::uint32_t type, const void* data, std::size_t size) {
  const int result = g_list.push(id, type, {static_cast<const std::uint8_t*>(data), size});
  if (result != 0) std::abort();  // a builder pushed an item of the wrong shape
  return 0;
}
int pushWide(EnHandle, std::uint32_t id, const char16_t* text) {
  // The size is in bytes and includes the terminator: "ab" gives (2 + 1) * 2 = 6.
  return keep(id, vg::agent2::kItemWideText, text,
              (std::char_traits<char16_t>::length(text) + 1) * 2);
}
int pushInt16(EnHandle, std::uint32_t id, std::int16_t value) {
  return keep(id, vg::agent2::kItemInt16, &value, 2);
}
int pushUInt16(EnHandle, std::uint32_t id, std::uint16_t value) {
  return keep(id, vg::agent2::kItemUInt16, &value, 2);
}
int pushUInt32(EnHandle, std::uint32_t id, std::uint32_t value) {
  return keep(id, vg::agent2::kItemUInt32, &value, 4);
}
int pushGroup(EnHandle, std::uint32_t id, int open) {
  return g_list.pushGroup(id, open != 0) == 0 ? 0 : (std::abort(), 0);
}
int encrypt(const char* text, char* out, int size) {
  std::snprintf(out, static_cast<std::size_t>(size), "!CRYPT!%zu", std::strlen(text));
  return static_cast<int>(std::strlen(out));
}

bool hasLineBreaker(std::string_view text) {
  // The length 4 is given explicitly because the set starts with a NUL, at which a plain literal
  // would end.
  return text.find_first_of(std::string_view("\0\r\n|", 4)) != std::string_view::npos;
}

}  // namespace

// Input layout: one byte of name length, one of GUID length, the name, the GUID, then an optional
// status record.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vg::prodlib;
  // Runs once per process; the table is static so that it outlives this lambda.
  static const bool ready = [] {
    static vg::agent2::SdkApi api;
    api.msgPushWString = &pushWide;
    api.msgPushInt16 = &pushInt16;
    api.msgPushUInt16 = &pushUInt16;
    api.msgPushUInt32 = &pushUInt32;
    api.msgPushGroup = &pushGroup;
    api.encryptString = &encrypt;
    useSdk(api, 0);
    return true;
  }();
  (void)ready;
  if (size < 2) return 0;
  // Lengths are cut to what is left. For 12 input bytes starting with 200 and 5, the name takes
  // 10, the GUID gets 0 and `rest` is 12.
  const std::size_t nameLength = std::min<std::size_t>(data[0], size - 2);
  const std::size_t guidLength = std::min<std::size_t>(data[1], size - 2 - nameLength);
  const std::string name(reinterpret_cast<const char*>(data + 2), nameLength);
  const std::string guid(reinterpret_cast<const char*>(data + 2 + nameLength), guidLength);
  const std::size_t rest = 2 + nameLength + guidLength;

  // The check goes one way: text that is accepted must have this shape, while a refusal proves
  // nothing. The name check below allows "|", which a GUID may not contain.
  if (isGuidText(guid) && (guid.size() != 36 || hasLineBreaker(guid))) std::abort();
  if (isSafeEntityName(name) &&
      (name.empty() || name.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos))
    std::abort();

  RegistrationFiles files;  // no files: every ini value is empty
  files.productIni = "/nonexistent/Product.ini";
  files.agentIni = "/nonexistent/Agent.ini";
  g_list = {};
  // The builder gets this through c_str(), so it sees the name only up to its first NUL.
  const std::u16string wideName(name.begin(), name.end());
  const std::u16string wideGuid(guid.begin(), guid.end());
  (void)VG_Prepare_Domain_Entity_Data(1, files, u"11111111-2222-4333-8444-555555555555",
                                      wideGuid.c_str(), wideName.c_str());
  if (!g_list.balanced()) std::abort();

  vg::nodelink::structServerName record{};
  // One byte less than the field is copied, so the zeroed record keeps its terminator.
  std::memcpy(record.szServerName, name.data(),
              std::min(name.size(), sizeof record.szServerName - 1));
  // Reuses the name-length byte to give types 0 to 3; a length byte of 6 gives type 2.
  record.ServerType = static_cast<std::uint8_t>(data[0] % 4);
  vg::entproduct::NormalServer server(record, "Sales", 1, prodLibTreeRules().answers);
  server.SetEntityGuid(guid.c_str());
  ServerFacts facts;
  // `rest` is at most `size`, so this cannot wrap. Shorter input leaves the facts without a
  // status, which exercises the builder's other path.
  if (size - rest >= sizeof(vg::protocol::ServerStatusRecord)) {
    vg::protocol::ServerStatusRecord status;
    std::memcpy(&status, data + rest, sizeof status);
    facts.status = status;
    facts.online = (data[rest] & 1) != 0;
  }
  g_list = {};
  (void)VG_Prepare_Account_Entity_Data(1, &server, files, wideGuid.c_str(), facts);
  if (!g_list.balanced()) std::abort();
  return 0;
}
