// An entity's whole life with a management server of our own behind one router: registration
// (the router registers its host first), logon, logoff, unregistration (the router unregisters its
// host with the last entity), purge and the presence query, through libBQX_Entity, and the
// registrations surviving a restart of the router in its data files.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <sstream>
#include <vector>

#include "mgmt/bqxcommon/bqx_common.h"
#include "mgmt/bqxentity/bqx_entity.h"
#include "mgmt/bqxov/bqx_ov.h"
#include "mgmt/router/sl_records.h"
#include "mgmt/router/sl_tables.h"
#include "mgmt/sdk/err_trace.h"
#include "mgmt/sdk/khv_errors.h"
#include "mgmt/sdk/ordinals.h"
#include "tests/integration/bqx_fixture.h"
#include "tests/integration/router_chain.h"
#include "testing/run_program.h"

namespace vg::mgmt {
namespace {

using router::EntityTable;
using router::ServerTable;

struct Received {
  int type;
  std::vector<unsigned char> body;
};

std::vector<unsigned char> bytesOfHex(const std::string& hex) {
  std::vector<unsigned char> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

struct Owned {
  KHV_MsgbufDesc* desc = nullptr;
  Owned() = default;
  explicit Owned(KHV_MsgbufDesc* adopted) : desc(adopted) {}
  ~Owned() {
    if (desc) KHV_freeMsgbuf(desc);
  }
};

struct BqxEntityLifeTest : BqxDaemonTest {
  std::unique_ptr<testing::ChildProgram> router;
  std::unique_ptr<testing::ChildProgram> server;
  fs::path serverFile = root.path() / "server";
  std::string host;  // the management server's host id: this router's own
  unsigned char guid[16] = {0x10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0x1f};
  std::atomic<std::int32_t> timeout{2};

  void SetUp() override {
    host = *get("HostID");
    startRouter();
    startServer();
    ASSERT_EQ(MR_connect("127.0.0.1", innerPort), 0);
  }
  void TearDown() override {
    if (HasFailure()) {
      std::printf("--- info log ---\n%s--- warning log ---\n%s", log("BQX_info.log").c_str(),
                  log("BQX_warning.log").c_str());
    }
    if (MR_attached == 1) MR_disconnect(nullptr);
    clearErrStack();
  }
  void startRouter(const std::vector<std::pair<std::string, std::string>>& environment = {}) {
    router = std::make_unique<testing::ChildProgram>("bqx", std::vector<std::string>{}, environment);
    ASSERT_TRUE(waitForIds(*router));
    ASSERT_TRUE(router->waitForTcpPort(innerPort));
  }
  void startServer() {
    fs::remove(serverFile);
    server = std::make_unique<testing::ChildProgram>(
        "bqx_sdk_peer", std::vector<std::string>{std::to_string(innerPort), serverFile.string(), "ms"});
    ASSERT_TRUE(server->waitFor([&] { return fs::exists(serverFile); }, 60000));
  }
  void script(const std::string& lines) {
    std::ofstream(serverFile.string() + ".script") << lines;
  }
  // What the server received, heartbeats (205, 210) and start-up notices (214) left out.
  std::vector<Received> received() {
    std::vector<Received> all;
    std::istringstream lines(readFile(serverFile.string() + ".log"));
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      Received one{};
      std::string hex;
      words >> one.type >> hex;
      if (one.type == 205 || one.type == 210 || one.type == 214) continue;
      one.body = bytesOfHex(hex);
      all.push_back(std::move(one));
    }
    return all;
  }
  int count(int type) {
    int n = 0;
    for (const Received& one : received()) n += one.type == type;
    return n;
  }
  // The bodies of the heartbeats with status the server received.
  std::vector<std::string> heartbeatsWithStatus() {
    std::vector<std::string> bodies;
    std::istringstream lines(readFile(serverFile.string() + ".log"));
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("210 ", 0) == 0) bodies.push_back(line.substr(4));
    return bodies;
  }

  int registerEntity(std::int32_t& result, const unsigned char* id = nullptr, int seconds = 30) {
    Owned description, document;
    KHV_allocMsgbuf(&description.desc, 0);
    KHV_allocMsgbuf(&document.desc, 0);
    KHV_putBufString("entity description", description.desc);
    KHV_putBufString("<doc/>", document.desc);
    char* certificate = nullptr;
    KHV_MsgbufDesc* block = nullptr;
    const int code = KHV_EN_registerEntity(host.c_str(), "product", "1.0", "vigilor", "extra",
                                           id ? id : guid, description.desc, document.desc, seconds,
                                           &certificate, &result, &block);
    if (certificate) {
      EXPECT_STREQ(certificate, "CERT");
      nv_mp_free(certificate);
    }
    if (block) KHV_freeMsgbuf(block);
    return code;
  }
  int logon(std::int32_t& result) {
    KHV_MsgbufDesc* block = nullptr;
    const int code = KHV_EN_logonEntity(host.c_str(), "CERT", 30, guid, &result, &block);
    if (block) KHV_freeMsgbuf(block);
    return code;
  }

  // The router's data files as the router reads them at start.
  std::unique_ptr<ServerTable> servers() {
    auto table = std::make_unique<ServerTable>(timeout);
    const std::string bytes = readFile(root.path() / "dat" / "bqx_server.dat");
    EXPECT_EQ(router::readServerData({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, *table), 0);
    return table;
  }
  std::unique_ptr<EntityTable> entities() {
    auto table = std::make_unique<EntityTable>();
    const std::string bytes = readFile(root.path() / "dat" / "bqx_entity.dat");
    EXPECT_EQ(router::readEntityData({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, *table), 0);
    return table;
  }
};

TEST(BqxEntityLibrariesTest, OrdinalsResolveAndNothingIsSentWhileDetached) {
  for (const auto& [file, table] :
       {std::pair{"libBQX_Entity.so", std::span<const OrdinalExport>(kBqxEntityOrdinals)},
        std::pair{"libBQX_OV.so", std::span<const OrdinalExport>(kBqxOvOrdinals)}}) {
    void* library = ::dlopen((testing::buildBinDir() / file).c_str(), RTLD_NOW);
    ASSERT_NE(library, nullptr) << ::dlerror();
    for (const OrdinalExport& entry : table)
      EXPECT_NE(resolveOrdinal(library, table, entry.ordinal), nullptr) << entry.name;
    ::dlclose(library);
  }
  // Argument errors come before the connection check, which sends nothing.
  unsigned char guid[16] = {};
  std::int32_t result = 7;
  KHV_MsgbufDesc* block = nullptr;
  EXPECT_EQ(KHV_EN_logonEntity("h:1", "c", -2, guid, &result, &block), KHV_ERR_ILLEGAL_PARAM);
  EXPECT_EQ(KHV_EN_logonEntity("h:1>>x", "c", 5, guid, &result, &block), KHV_ERR_ILLEGAL_PARAM);
  EXPECT_EQ(KHV_EN_logonEntity("h:1", "c", -1, guid, &result, &block), KHV_ERR_NOT_CONNECTED);
  EXPECT_EQ(KHV_EN_logoffEntity("h:1", "c", 5, guid, &result), KHV_ERR_NOT_CONNECTED);
  EXPECT_EQ(MR_EN_sendHeartbeat(), KHV_ERR_NOT_CONNECTED);
  EXPECT_EQ(MR_EN_setHeartbeatMode(guid, 3, 1, &result), KHV_ERR_ILLEGAL_PARAM);
  std::int32_t declared = 0;
  EXPECT_EQ(KHV_OV_declareOV(&declared), KHV_ERR_NOT_CONNECTED);
  EXPECT_EQ(KHV_OV_declareOV(nullptr), KHV_ERR_ILLEGAL_PARAM);

  BQX_Token token{kTokenKind, kTokenMagic, -2, -2, const_cast<char*>("h:1")};
  std::int32_t flag = 9;
  EXPECT_EQ(KHV_OV_checkOVToken(&token, &flag), 0);
  EXPECT_EQ(flag, 1);
  token.secondId = 0;
  EXPECT_EQ(KHV_OV_checkOVToken(&token, &flag), 0);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(KHV_OV_checkLocalToken(&token, &flag), KHV_ERR_NOT_CONNECTED);
  clearErrStack();
}

TEST_F(BqxEntityLifeTest, RegisterLogOnOffUnregisterAcrossARestart) {
  std::int32_t result = -5;
  ASSERT_EQ(registerEntity(result), 0);
  EXPECT_EQ(result, 0);
  // The router registered its host first, then the entity registered with the server.
  auto got = received();
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[0].type, 201);
  EXPECT_EQ(got[1].type, 220);
  // The host facts block, as Python's struct reads it, against this host's own tools.
  std::string hex;
  for (const unsigned char byte : got[0].body) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", byte);
    hex += digits;
  }
  const testing::ProgramRun facts = testing::runProgram(
      "/usr/bin/python3", {VG_HOST_FACTS_SCRIPT, hex, "0123456789abcdef0123456789abcdef"});
  EXPECT_EQ(facts.exitCode, 0) << facts.out << facts.err;
  // The registration woke the heartbeat thread: the first heartbeat carries the status list
  // (agent index 0, the router's GUID, no entity logged on yet).
  ASSERT_TRUE(router->waitFor([&] { return !heartbeatsWithStatus().empty(); }, 30000));
  EXPECT_EQ(heartbeatsWithStatus()[0], "00000000" "0123456789abcdef0123456789abcdef" "0000");
  {
    auto table = servers();
    EXPECT_EQ(table->at(0).host, host);
    EXPECT_EQ(table->at(0).registrationCount, 1);
    EXPECT_EQ(table->at(0).heartbeatInterval, 60u);
    auto list = entities();
    EXPECT_EQ(std::memcmp(list->at(0).guid.data(), guid, 16), 0);
    EXPECT_EQ(list->at(0).serverCount, 1);
    EXPECT_EQ(list->at(0).slots[0].host, host);
    EXPECT_EQ(list->at(0).slots[0].registrationCount, 1);
  }

  // Logon with a result block of two lists, one of them over-long.
  std::string lists = "224 225 i:0 h:2 u:45 h:60 h:120 h:0 h:0 h:0 h:0 h:65002 h:101";
  for (int i = 0; i < 101; ++i) lists += " h:" + std::to_string(1001 + i);
  script(lists + " h:65001 h:1 h:7\n");
  ASSERT_EQ(logon(result), 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(MR_hostRecordCount, 1);
  EXPECT_STREQ(MR_hostRecords[0].hostId, host.c_str());
  EXPECT_EQ(MR_hostRecords[0].loggedOn, 1);
  EXPECT_EQ(MR_heartbeatInterval, 45u);
  EXPECT_EQ(MR_heartbeatMode, 2);
  EXPECT_EQ(MR_hostRecords[0].normalCount, 100);
  EXPECT_EQ(MR_hostRecords[0].normalTypes[99], 1100);
  // The list after the long one was read in step.
  EXPECT_EQ(MR_hostRecords[0].emergencyCount, 1);
  EXPECT_EQ(MR_hostRecords[0].emergencyTypes[0], 7);
  EXPECT_EQ(MR_hostRecords[0].workHours[1], 120);
  // The entity's new boundaries reached the server entry.
  EXPECT_EQ(servers()->at(0).workHours[1], 120);

  // A logoff keeps the registration.
  ASSERT_EQ(KHV_EN_logoffEntity(host.c_str(), "CERT", 30, guid, &result), 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(MR_hostRecordCount, 0);
  EXPECT_EQ(MR_heartbeatInterval, 0u);
  EXPECT_EQ(KHV_EN_logoffEntity(host.c_str(), "CERT", 30, guid, &result),
            KHV_ERR_NO_MAGNT_HOST);

  // The router restarts; the server and the entity come back to it.
  MR_disconnect(nullptr);
  server->stop();
  ASSERT_EQ(router->stop(30000).value_or(99), 0u);
  startRouter();
  startServer();
  ASSERT_EQ(MR_connect("127.0.0.1", innerPort), 0);

  // Unregistration of the only entity unregisters the host from the server: the router knew both
  // from its data files.
  ASSERT_EQ(KHV_EN_unregisterEntity(host.c_str(), "product", "1.0", "vigilor", guid, "x", 30, &result), 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(count(203), 1);
  EXPECT_EQ(servers()->at(0).host.value_or(""), "");
  EXPECT_TRUE(router::isFreeGuid(entities()->at(0).guid));
}

TEST_F(BqxEntityLifeTest, CountsPurgeAndPresence) {
  unsigned char second[16];
  std::memcpy(second, guid, 16);
  second[0] = 0x20;
  std::int32_t result = -5;
  ASSERT_EQ(registerEntity(result), 0);
  ASSERT_EQ(registerEntity(result, second), 0);
  ASSERT_EQ(registerEntity(result), 0);  // the first entity a second time
  EXPECT_EQ(count(201), 1);
  EXPECT_EQ(servers()->at(0).registrationCount, 3);
  EXPECT_EQ(entities()->at(0).slots[0].registrationCount, 2);

  // The slave-host query of an SDK program: this server has no other address.
  // Unregistering once leaves one registration of the first entity.
  ASSERT_EQ(KHV_EN_unregisterEntity(host.c_str(), "p", "1", "v", guid, "x", 30, &result), 0);
  EXPECT_EQ(servers()->at(0).registrationCount, 2);
  EXPECT_EQ(entities()->at(0).slots[0].registrationCount, 1);
  EXPECT_EQ(count(203), 0);

  // The server no longer knows the first entity: the router is told of the purge, asks the
  // server whether it still knows the host (it does) and drops the entity's registrations.
  script("222 223 i:-298\n");
  ASSERT_EQ(KHV_EN_unregisterEntity(host.c_str(), "p", "1", "v", guid, "x", 30, &result), 0);
  EXPECT_EQ(result, DM_ERR_ENTITY_NOT_EXIST);
  EXPECT_EQ(count(237), 1);
  EXPECT_EQ(servers()->at(0).registrationCount, 1);
  EXPECT_TRUE(router::isFreeGuid(entities()->at(0).guid));

  // The server has forgotten the host as well: the presence answer frees everything.
  script("222 223 i:-298\n237 311 i:-299\n");
  ASSERT_EQ(KHV_EN_unregisterEntity(host.c_str(), "p", "1", "v", second, "x", 30, &result), 0);
  EXPECT_EQ(count(203), 0);
  EXPECT_EQ(servers()->at(0).host.value_or(""), "");
  EXPECT_TRUE(router::isFreeGuid(entities()->at(1).guid));
}

TEST_F(BqxEntityLifeTest, RefusalsAndReplyChecks) {
  std::int32_t result = 0;
  // A server that refuses the host: the entity hears -117 and the entry is given back.
  script("201 202 i:-7\n");
  EXPECT_EQ(registerEntity(result), KHV_ERR_HOST_REG);
  EXPECT_EQ(servers()->at(0).host.value_or(""), "");

  // A server that refuses the entity: 0 with its result, and the router counts nothing.
  // The failure notice takes the registration back and, with it, the host's.
  script("220 221 i:-5 u:1 x:00\n");
  EXPECT_EQ(registerEntity(result), 0);
  EXPECT_EQ(result, -5);
  EXPECT_EQ(count(201), 2);
  ASSERT_TRUE(router->waitFor(
      [&] { return count(203) == 1 && servers()->at(0).host.value_or("").empty(); }, 30000));

  // An empty result block fails the registration.
  script("220 221 i:0 u:0 s:CERT\n");
  EXPECT_EQ(registerEntity(result), KHV_ERR_ILLEGAL_PARAM);

  // Replies of the security-error type and of a wrong type.
  script("232 8 i:0\n");
  std::uint16_t value = 0;
  KHV_MsgbufDesc* reply = nullptr;
  EXPECT_EQ(KHV_EN_queryManagementSystem(host.c_str(), 30, &value, &reply), KHV_ERR_MSG_SECURITY_NOT_MATCH);
  script("232 227 i:0\n");
  EXPECT_EQ(KHV_EN_queryManagementSystem(host.c_str(), 30, &value, &reply), KHV_ERR_REPLY_MSG_MISMATCH);
  script("");
  ASSERT_EQ(KHV_EN_queryManagementSystem(host.c_str(), 30, &value, &reply), 0);
  EXPECT_EQ(value, 7);
  char* text = nullptr;
  ASSERT_EQ(KHV_getBufString(&text, reply), 0);
  EXPECT_STREQ(text, "fake");
  nv_mp_free(text);
  KHV_freeMsgbuf(reply);

  // A logon refused by the server: 0, its result, no buffer and no host record.
  script("224 225 i:5\n");
  KHV_MsgbufDesc* block = nullptr;
  EXPECT_EQ(KHV_EN_logonEntity(host.c_str(), "CERT", 30, guid, &result, &block), 0);
  EXPECT_EQ(result, 5);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(MR_hostRecordCount, 0);

  // Four management hosts taken: a logon to a fifth is refused after the server's answer.
  script("");
  for (int i = 0; i < 4; ++i) {
    const std::string other = "other" + std::to_string(i) + ":1";
    MR_hostRecords[i].hostId = static_cast<char*>(nv_mp_malloc(other.size() + 1));
    std::memcpy(MR_hostRecords[i].hostId, other.c_str(), other.size() + 1);
  }
  block = nullptr;
  EXPECT_EQ(KHV_EN_logonEntity(host.c_str(), "CERT", 30, guid, &result, &block),
            KHV_ERR_TOO_MANY_MAGNT_HOSTS);
  if (block) KHV_freeMsgbuf(block);
  for (MR_HostRecord& record : MR_hostRecords) {
    nv_mp_free(record.hostId);
    record.hostId = nullptr;
  }
  clearErrStack();
}

// The router's answer to the registration notice comes after the entity's time-out (the server
// is slow to answer the host registration): the entity still sends the failure notice, which the
// router reads after it finished the registration, and so takes it back with the host's.
TEST_F(BqxEntityLifeTest, ARegistrationNoticeThatTimesOutIsTakenBackByTheFailureNotice) {
  const fs::path release = root.path() / "release";
  script("201 202 w:" + release.string() + " i:0 u:60 h:0 h:0 h:0 h:0 h:0 h:0\n");
  std::int32_t result = 0;
  EXPECT_EQ(registerEntity(result, nullptr, 1), KHV_ERR_TIMEOUT);
  EXPECT_EQ(result, -1);
  std::ofstream(release.string()) << "go";
  ASSERT_TRUE(router->waitFor(
      [&] { return count(203) == 1 && servers()->at(0).host.value_or("").empty(); }, 30000));
  EXPECT_EQ(count(201), 1);
  EXPECT_EQ(count(220), 0);
  EXPECT_TRUE(router::isFreeGuid(entities()->at(0).guid));
  clearErrStack();
}

TEST_F(BqxEntityLifeTest, TheDemoEntityRegistersAndLogsOn) {
  const testing::ProgramRun run =
      testing::runBuildProgram("bqx_sdk_peer", {std::to_string(innerPort), "entity", host});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("server result 0, certificate CERT"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("heartbeat mode 1 every 30 s"), std::string::npos) << run.out;
}

TEST_F(BqxEntityLifeTest, ManagementServerTokens) {
  // The server's declaration made its own token a management-server token.
  BQX_Token* serverToken = nullptr;
  ASSERT_EQ(MR_strToToken(readFile(serverFile).c_str(), &serverToken), 0);
  std::int32_t flag = 0;
  EXPECT_EQ(KHV_OV_checkOVToken(serverToken, &flag), 0);
  EXPECT_EQ(flag, 1);
  MR_freeToken(serverToken);
  // A second declaration on this host is refused by the router.
  std::int32_t declared = 0;
  EXPECT_EQ(KHV_OV_declareOV(&declared), 0);
  EXPECT_EQ(declared, -1);
  EXPECT_EQ(MR_ownToken->connectionId > 0, true);

  for (const std::string& name : {std::string("localhost"), std::string("other:80")}) {
    BQX_Token* token = nullptr;
    ASSERT_EQ(KHV_OV_getOVToken(name.c_str(), &token), 0) << name;
    EXPECT_STREQ(token->hostId, name == "localhost" ? host.c_str() : "other:80");
    EXPECT_EQ(token->connectionId, -2);
    EXPECT_EQ(token->secondId, -2);
    EXPECT_EQ(KHV_OV_checkLocalToken(token, &flag), 0);
    EXPECT_EQ(flag, name == "localhost" ? 1 : 0);
    nv_mp_free(token->hostId);
    nv_mp_free(token);
  }
  // The host comparison is exact.
  std::string upper = host;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  BQX_Token shouted{kTokenKind, kTokenMagic, -2, -2, upper.data()};
  EXPECT_EQ(KHV_OV_checkLocalToken(&shouted, &flag), 0);
  EXPECT_EQ(flag, upper == host ? 1 : 0);
  clearErrStack();
}

// The entity at router A, the management server at router C of the chain A > B > C.
TEST(BqxEntityChainTest, TheLifeCycleRunsAcrossRouters) {
  testing::TempHostRoot root;
  testing::RouterChain chain{root.path(), 3};
  ASSERT_TRUE(chain.start()) << chain.failure;
  testing::ChainRouter& a = chain.routers[0];
  testing::ChainRouter& c = chain.routers[2];
  const fs::path serverFile = root.path() / "server";
  testing::ChildProgram server("bqx_sdk_peer", {std::to_string(c.innerPort), serverFile.string(), "ms"});
  ASSERT_TRUE(server.waitFor([&] { return fs::exists(serverFile); }, 60000));
  ASSERT_EQ(MR_connect("127.0.0.1", a.innerPort), 0);

  const unsigned char guid[16] = {0x30, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  KHV_MsgbufDesc* description = nullptr;
  KHV_MsgbufDesc* document = nullptr;
  ASSERT_EQ(KHV_allocMsgbuf(&description, 0), 0);
  ASSERT_EQ(KHV_allocMsgbuf(&document, 0), 0);
  KHV_putBufString("entity at a", description);
  std::int32_t result = -5;
  char* certificate = nullptr;
  KHV_MsgbufDesc* block = nullptr;
  EXPECT_EQ(KHV_EN_registerEntity(c.hostId.c_str(), "product", "1.0", "vigilor", "extra", guid,
                                  description, document, 60, &certificate, &result, &block),
            0);
  EXPECT_EQ(result, 0);
  EXPECT_STREQ(certificate ? certificate : "", "CERT");
  nv_mp_free(certificate);
  if (block) KHV_freeMsgbuf(block);
  KHV_freeMsgbuf(description);
  KHV_freeMsgbuf(document);

  block = nullptr;
  EXPECT_EQ(KHV_EN_logonEntity(c.hostId.c_str(), "CERT", 60, guid, &result, &block), 0);
  EXPECT_EQ(result, 0);
  if (block) KHV_freeMsgbuf(block);
  EXPECT_EQ(KHV_EN_logoffEntity(c.hostId.c_str(), "CERT", 60, guid, &result), 0);
  EXPECT_EQ(KHV_EN_unregisterEntity(c.hostId.c_str(), "product", "1.0", "vigilor", guid, "x", 60, &result), 0);
  EXPECT_EQ(result, 0);
  MR_disconnect(nullptr);

  // C's directory module saw the host come and go; C's router answered A's slave-host questions.
  std::string kinds;
  std::istringstream lines(a.file(serverFile.string() + ".log"));
  for (std::string line; std::getline(lines, line);) {
    const std::string kind = line.substr(0, line.find(' '));
    if (kind != "205" && kind != "210" && kind != "214") kinds += kind + " ";
  }
  EXPECT_EQ(kinds, "201 220 224 226 222 203 ");
  EXPECT_NE(c.log("BQX_info.log").find("BQX_dispatch: MR_QUERY_SLAVEHOST_REQUEST"), std::string::npos);
  const std::string aInfo = a.log("BQX_info.log");
  EXPECT_NE(aInfo.find("BQX_registerHost:Agent register to host = " + c.hostId + " success"), std::string::npos);
  EXPECT_NE(aInfo.find("BQX_unregisterHosts:Agent unregister to host = " + c.hostId + " success"), std::string::npos);
  server.stop();
  for (testing::ChainRouter& router : chain.routers) {
    if (::testing::Test::HasFailure())
      std::printf("--- %s info log ---\n%s", router.name.c_str(), router.log("BQX_info.log").c_str());
    EXPECT_EQ(router.process->stop(30000).value_or(99), 0u) << router.name;
  }
  clearErrStack();
}

}  // namespace
}  // namespace vg::mgmt

namespace vg::mgmt {
namespace {

// The router alone runs on a wall clock set shortly before a boundary of the server's off hours
// 08:00-18:00 (libfaketime preloaded; its waits keep the real monotonic clock): the checker tells
// the server at the boundary minute, 216 when the off hours begin and 215 when they end (then a
// heartbeat with the status list).
struct BqxWorkHourBoundaryTest : BqxEntityLifeTest, ::testing::WithParamInterface<std::pair<const char*, int>> {
  void SetUp() override {
    constexpr char kLibFaketime[] = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
    ASSERT_TRUE(fs::exists(kLibFaketime)) << "faketime is not installed";
    host = *get("HostID");
    std::string asan = "verify_asan_link_order=0";
    if (const char* options = ::getenv("ASAN_OPTIONS")) asan = std::string(options) + ":" + asan;
    startRouter({{"LD_PRELOAD", kLibFaketime},
                 {"FAKETIME", std::string("@2026-12-16 ") + GetParam().first},
                 {"FAKETIME_DONT_FAKE_MONOTONIC", "1"},
                 {"TZ", "UTC"},
                 {"ASAN_OPTIONS", asan}});
    startServer();
    ASSERT_EQ(MR_connect("127.0.0.1", innerPort), 0);
  }
};

TEST_P(BqxWorkHourBoundaryTest, TheServerHearsOfTheBoundaryAtItsMinute) {
  script("201 202 i:0 u:60 h:480 h:1080 h:0 h:0 h:0 h:0\n");
  std::int32_t result = -5;
  ASSERT_EQ(registerEntity(result), 0);
  EXPECT_EQ(result, 0);
  const int expected = GetParam().second;
  ASSERT_TRUE(router->waitFor([&] { return count(expected) == 1; }, 90000)) << readFile(serverFile.string() + ".log");
  EXPECT_EQ(count(expected == 216 ? 215 : 216), 0);
  // When the work hours begin, the heartbeat with the status list follows the notice.
  if (expected == 215) {
    EXPECT_TRUE(router->waitFor([&] {
      const std::string log = readFile(serverFile.string() + ".log");
      return log.find("210 ", log.find(std::to_string(expected) + " ")) != std::string::npos;
    }, 60000));
  }
}

INSTANTIATE_TEST_SUITE_P(Boundaries, BqxWorkHourBoundaryTest,
                         ::testing::Values(std::pair{"07:59:35", 216}, std::pair{"17:59:35", 215}),
                         [](const auto& info) { return info.param.second == 216 ? std::string("OffHoursBeginAt0800") : std::string("OffHoursEndAt1800"); });

}  // namespace
}  // namespace vg::mgmt
