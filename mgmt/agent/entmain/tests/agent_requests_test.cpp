// The agent's own requests and the router's notices: data, generic-command and Beacon requests,
// the host-id change notices, status and debug-level requests, the two uploads and the file-sent
// result notice, with a recording router client and plug-in in this process. The event-tracking
// logs go through EntUtil to the recording router client library.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "mgmt/agent/common/recv_msg.h"
#include "mgmt/agent/common/router_client.h"
#include "mgmt/agent/entmain/agent_state.h"
#include "mgmt/agent/entmain/command_queue.h"
#include "mgmt/agent/entmain/data_handlers.h"
#include "mgmt/agent/entmain/message_loop.h"
#include "mgmt/agent/entmain/notice_handlers.h"
#include "mgmt/agent/entmain/product_plugin.h"
#include "mgmt/agent/entmain/upload_handlers.h"
#include "mgmt/agent/entutil/entutil.h"
#include "mgmt/agent/logger/ent_logger.h"
#include "mgmt/agent/sendlog/send_log.h"
#include "mgmt/cfgapi/khv_cfg_api.h"
#include "mgmt/sdk/ent_conf.h"
#include "mgmt/sdk/msgbuf.h"
#include "platform/core/clock.h"
#include "testing/host_root.h"
#include "testing/run_program.h"

namespace vg::agent {
namespace {

// SetUp writes this as ENTITY_guid into Entity.cfg. The tests then expect it as the sender ID in
// data replies and as DebugLogSessionID in the debug log upload.
constexpr const char* kGuid = "0123456789AB-CDEF0123-4567-89AB-CDEF";
// recordingRouter() gives this as the router address, and getRouterHandle turns an address into a
// token with the same text. Delivering a message with this sender therefore makes it come from the
// local router.
constexpr const char* kLocalRouter = "local-router";

// One recorded answer. The body is a copy of the bytes, so a test can still read it after the
// handler has finished with its buffer.
struct Reply {
  std::uint16_t type, priority, security;
  std::string body;
};
struct SentFile {
  std::string token, path;
  std::uint16_t type, security;
  std::string body;
};

// What the router client and the plug-in saw, in order ("reply N", "call …", "sendFile …").
std::vector<std::string> g_events;
std::vector<Reply> g_replies;
// Files offered through sendFile, including those the fake router refuses.
std::vector<SentFile> g_files;
// Return codes the fakes hand out. The fake functions capture nothing, so both what they record
// and what they return lives at namespace scope, and SetUp puts these codes back to 0 before each
// test.
int g_queryReturn = 0, g_serverResult = 0, g_sendFileReturn = 0;
int g_statusResult = 0, g_menuResult = 0, g_serviceStatus = 0;
std::string g_queriedHost;

// Tokens of the recording client are heap texts.
mgmt::BQX_Token* newToken(const std::string& text) {
  // The token type is used only as an opaque pointer here: the object behind it is a std::string.
  // It must be read through textOf and released through the recording client's freeToken, which
  // casts it back before deleting.
  return reinterpret_cast<mgmt::BQX_Token*>(new std::string(text));
}
const std::string& textOf(const mgmt::BQX_Token* token) {
  return *reinterpret_cast<const std::string*>(token);
}

// A write-mode buffer's bytes up to the cursor, a read-mode buffer's all of them.
std::string bytesOf(const mgmt::KHV_MsgbufDesc* body) {
  if (!body) return {};
  // In write mode `end` is not the end of the content, so the cursor marks how far the bytes go. A
  // null body gives an empty text.
  const unsigned char* end = body->mode == mgmt::kMsgbufModeRead ? body->end : body->cursor;
  return std::string(reinterpret_cast<const char*>(body->start), end - body->start);
}

// Copies the text with its NUL into memory from the SDK's allocator, for the text that tokenToStr
// hands out. Not interchangeable with heapCopy, whose blocks come from malloc.
char* sdkCopy(const std::string& text) {
  auto* copy = static_cast<char*>(mgmt::nv_mp_malloc(text.size() + 1));
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// Allocates with malloc because the plug-in's freeBuf below releases its blocks with std::free.
// The NUL is copied too, which lets freeBuf log a block as text.
char* heapCopy(const std::string& text) {
  auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

RouterClient recordingRouter() {
  RouterClient router;
  // Records the answer and reports success. The reply handle is ignored, so deliver can pass an
  // address that points to no real handle.
  router.reply = [](mgmt::MR_ReplyHandle*, std::uint16_t type, std::uint16_t,
                    mgmt::KHV_MsgbufDesc* body, std::uint16_t priority, std::uint16_t security) {
    g_events.push_back("reply " + std::to_string(type));
    g_replies.push_back({type, priority, security, bytesOf(body)});
    return 0;
  };
  // A nonzero g_queryReturn makes the query fail and leaves the token null. The host is noted in
  // both cases, so a test can check whom the agent asked for.
  router.queryToken = [](const char* host, const char*, int, int* result, mgmt::BQX_Token** token) {
    g_queriedHost = host;
    *result = g_serverResult;
    *token = g_queryReturn == 0 ? newToken("server-token") : nullptr;
    return g_queryReturn;
  };
  router.tokenToStr = [](const mgmt::BQX_Token* token, char** text) {
    *text = sdkCopy(textOf(token));
    return 0;
  };
  // Refuses a null or empty text and any text with a blank. The resend test relies on this: "not a
  // token" fails here, while "server-token" becomes a token.
  router.strToToken = [](const char* text, mgmt::BQX_Token** token) {
    if (!text || !*text || std::strchr(text, ' ')) return -1;
    *token = newToken(text);
    return 0;
  };
  router.freeToken = [](mgmt::BQX_Token* token) {
    delete reinterpret_cast<std::string*>(token);
    return 0;
  };
  router.getRouterHandle = [](const char* address, mgmt::BQX_Token** token) {
    *token = newToken(address);
    return 0;
  };
  router.routerAddress = kLocalRouter;
  // Records the offer before returning the configured code, so a refused file still appears in
  // g_events and g_files. The upload test needs this to tell a refused offer from one never made.
  router.sendFile = [](const mgmt::BQX_Token* token, const char* path, std::uint16_t type,
                       std::uint16_t, mgmt::KHV_MsgbufDesc* body, std::uint16_t security) {
    g_events.push_back("sendFile " + textOf(token) + " " + path + " " + std::to_string(type));
    g_files.push_back({textOf(token), path, type, security, bytesOf(body)});
    return g_sendFileReturn;
  };
  return router;
}

ProductPlugin recordingProduct() {
  ProductPlugin product;
  product.getProductName = [](int* code) {
    *code = 53;
    return 0;
  };
  // The version text holds "<", ">", "&" and apostrophes on purpose: the profile upload test
  // checks that they arrive escaped and that the document stays well formed. The language number
  // is expected there as SLF_LANGUAGE_ENGLISH.
  product.getStatusInfo = [](int* code, char* version, int* language, char* setupTime) {
    *code = 53;
    std::strcpy(version, "6.0 <beta> & 'x'");
    *language = 0x656E0000;
    std::strcpy(setupTime, "2026-01-01");
    return g_statusResult;
  };
  product.getCurrentMenuVersion = [](char* version) {
    std::strcpy(version, "2.1");
    return g_menuResult;
  };
  // Three outcomes by ID: "known" gives a blob and a document, "blobonly" a blob alone, and any
  // other ID returns -1 with the output arguments untouched. The blob's length of 4 leaves out the
  // NUL that heapCopy adds.
  product.getDataRequest = [](const char* id, std::uint32_t* length, char** document, void** blob) {
    g_events.push_back(std::string("call getData '") + id + "'");
    const std::string which = id;
    if (which == "known" || which == "blobonly") {
      *blob = heapCopy("BLOB");
      *length = 4;
    }
    if (which == "known") *document = heapCopy("<Reply/>");
    return which == "known" || which == "blobonly" ? 0 : -1;
  };
  // Logs the block's text before freeing it, so the event list shows which blocks came back and in
  // which order. Blocks must be NUL-terminated and come from malloc, as those of heapCopy do.
  product.freeBuf = [](void* block) {
    g_events.push_back(std::string("call freeBuf ") + static_cast<const char*>(block));
    std::free(block);
  };
  // The blob is logged by its given length and not up to a NUL, since it is raw data. A null blob
  // is logged as an empty text whatever the length says.
  product.setDataRequest = [](const char* id, std::uint32_t length, const char* document,
                              const void* blob) {
    g_events.push_back(
        std::string("call setData '") + id + "' " + std::to_string(length) + " '" + document +
        "' '" + std::string(static_cast<const char*>(blob ? blob : ""), blob ? length : 0) + "'");
    return -5;  // a failure shows only in the trace
  };
  product.handleGenericCommand = [](const char* document) {
    g_events.push_back(std::string("call generic ") + std::to_string(std::strlen(document)));
    return 0;
  };
  // Logs the waiting time and only the length of the document, enough to tell the full document
  // from the empty text passed when the payload has none.
  product.startBeacon = [](int waiting, const char* document) {
    g_events.push_back("call startBeacon " + std::to_string(waiting) + " " +
                       std::to_string(std::strlen(document)));
    return 0;
  };
  product.stopBeacon = [](int waiting, const char* document) {
    g_events.push_back("call stopBeacon " + std::to_string(waiting) + " " +
                       std::to_string(std::strlen(document)));
    return 0;
  };
  product.entityStatuChanged = [] {
    g_events.push_back("call entityStatuChanged");
    return 0;
  };
  product.getProductServiceStatus = [] { return g_serviceStatus; };
  return product;
}

// Appends four bytes, highest first: 300 becomes 00 00 01 2C.
void putBigEndian(std::string& bytes, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((value >> shift) & 0xFF);
}

// A read-mode body holding `bytes`.
mgmt::KHV_MsgbufDesc* readBody(const std::string& bytes) {
  mgmt::KHV_MsgbufDesc* buffer = nullptr;
  mgmt::KHV_allocMsgbuf(&buffer, 0);
  if (!bytes.empty())
    mgmt::KHV_putBufStringL(bytes.data(), static_cast<std::uint32_t>(bytes.size()), buffer);
  // Turns the freshly written buffer into one for reading. The end has to be taken from the cursor
  // before the cursor goes back to the start; in the other order the body would look empty.
  buffer->end = buffer->cursor;
  buffer->cursor = buffer->start;
  buffer->mode = mgmt::kMsgbufModeRead;
  return buffer;
}

// A command body: the length word, then the texts with their NULs and the raw tail.
std::string commandBody(const std::vector<std::string>& texts, const std::string& tail = "") {
  std::string inside;
  for (const std::string& text : texts) inside += text + '\0';
  inside += tail;
  std::string bytes;
  // The length word counts its own four bytes here: the texts "T" and "S" take 4 bytes with their
  // NULs, so the word is 8.
  putBigEndian(bytes, static_cast<std::uint32_t>(4 + inside.size()));
  return bytes + inside;
}

// A data block: the length word counts the bytes after it.
std::string dataBody(const std::vector<std::string>& texts, const std::string& tail = "") {
  std::string inside;
  for (const std::string& text : texts) inside += text + '\0';
  inside += tail;
  std::string bytes;
  // Unlike in commandBody, the word leaves itself out: "T" and "S" give 4. Mixing up the two
  // builders shifts the length by four.
  putBigEndian(bytes, static_cast<std::uint32_t>(inside.size()));
  return bytes + inside;
}

// Builds a request as the management server would send it. `inside` goes in as it is, without
// escaping, so callers must pass finished XML such as the result of parameter().
std::string document(const std::string& type, const std::string& inside) {
  return "<?xml version='1.0' encoding='UTF-8'?><Document SrcType='SLF_PRODUCT_KZDQ' "
         "SrcID='server' DstType='SLF_PRODUCT_VIGILOR_NETAPP' DstID='" +
         std::string(kGuid) + "' Version='2.0'><MSG Type='" + type + "'>" + inside +
         "</MSG></Document>";
}

// The value is not escaped and stands between apostrophes, so it must not contain an apostrophe,
// "<" or "&".
std::string parameter(const std::string& name, const std::string& value) {
  return "<P Name='" + name + "' Value='" + value + "'/>";
}

std::string hexOf(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  // Going through unsigned char keeps both digit indexes within 0 to 15; a signed char holding a
  // byte above 127 would give a negative index.
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

std::string bytesOfHex(const std::string& hex) {
  std::string bytes;
  // Takes two digits at a time, so "4f4b" gives "OK". The bound `i + 1` leaves out a single digit
  // at the end.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoul(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// The value of the P element named so in a log document ("" when none).
std::string logValue(const std::string& text, const std::string& name) {
  // The quotes are part of the search, so a name that is only a piece of a longer one does not
  // match. A missing name or value gives "(none)", which no test expects, so the comparison fails
  // with a readable text.
  const std::size_t at = text.find("\"" + name + "\"");
  if (at == std::string::npos) return "(none)";
  const std::size_t value = text.find("Value=\"", at);
  if (value == std::string::npos) return "(none)";
  // 7 is the length of `Value="`. The value runs from there to the next double quote and is
  // returned as it stands, with any entities left unresolved.
  const std::size_t start = value + 7;
  return text.substr(start, text.find('"', start) - start);
}

// Pipes the document to the xmllint program, which therefore must be present where the tests run.
// With --noout it prints only its complaints, and these join the document in the failure message.
void expectWellFormed(const std::string& xml) {
  testing::RunOptions options;
  options.input = xml;
  const auto run = testing::runProgram("xmllint", {"--noout", "-"}, options);
  EXPECT_EQ(run.exitCode, 0) << xml << run.err;
}

class AgentRequestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The recorders are globals and outlive a test, so they are emptied before anything below can
    // add to them.
    g_events.clear();
    g_replies.clear();
    g_files.clear();
    g_queryReturn = g_serverResult = g_sendFileReturn = 0;
    g_statusResult = g_menuResult = g_serviceStatus = 0;
    ::setenv("VG_BQX_COMMON_PATH", (testing::buildBinDir() / "libFakeBqxCommon.so").c_str(), 1);
    ::setenv("VG_STUB_RECORD", record().c_str(), 1);
    ::setenv("VG_FAKE_TOKEN", "server-token", 1);
    ::setenv("VG_FAKE_REPLY_TYPE", "1504", 1);
    // The folder is created before KHV_setCfgDir points to it. HostID, stored there next, is where
    // EntUtil takes its management host from, separately from the host given to setDmHost below.
    const auto khv = m_root.path() / "KHV";
    std::filesystem::create_directories(khv);
    ASSERT_EQ(mgmt::KHV_setCfgDir(khv.c_str()), 0);
    ASSERT_EQ(mgmt::KHV_setCfgData("HostID", "kzdq-host:8080"), 0);
    // The stream is a temporary, so the file is closed at the end of this statement and complete
    // when EN_openConfigFile reads it. The angle brackets in LOG_filename are there for the
    // escaping check of the debug log upload.
    std::ofstream(m_root.path() / "Entity.cfg")
        << "ENTITY_guid=" << kGuid << "\nDM_Activate=x\nLOG_filename=Agent <debug>.log\n";
    ASSERT_EQ(mgmt::EN_openConfigFile((m_root.path() / "Entity.cfg").c_str()), 0);
    // Comes after the environment variables and both configuration files have been set up. If an
    // ASSERT here fails, the test body is skipped but TearDown still runs.
    ASSERT_EQ(EN_Internal_Initial(), 0);
    ASSERT_NE(sharedRouterClient(), nullptr);
    EN_Logger_setLogFile(debugLog().c_str());
    m_router = recordingRouter();
    m_product = recordingProduct();
    // Hands out the addresses of fixture members. TearDown has to set both back to null, or the
    // program would keep pointers into a destroyed fixture.
    setMessageParts(&m_product, &m_router);
    AgentState& state = agentState();
    // The common starting point: highest level 5 and the queue off, so requests are carried out
    // directly. Tests that need another level or the queue change these fields themselves.
    state.maxSecurity = 5;
    state.queueOn = false;
    state.queuedCommands.clear();
    state.entMainPath = m_root.path().string();
    setDmHost("kzdq-host:8080");
    setDataHandlers();
    setNoticeHandlers();
    setUploadHandlers();
    // The list of offered files lasts as long as the process, so an upload made by an earlier test
    // could otherwise still be resent in this one.
    forgetPendingTransfers();
  }
  void TearDown() override {
    // Empties the command queue, which the tests share. Each record taken out has to go through
    // cleanCmdParms, which releases what the record holds.
    cmdParms left;
    while (popFromQueue(left) == 0) cleanCmdParms(left);
    agentState().queueOn = false;
    agentState().queuedCommands.clear();
    // The next three steps undo SetUp in reverse order: first the log file, then EntUtil, and last
    // the settings file that was open when EntUtil started.
    EN_Logger_setLogFile(nullptr);
    EN_Internal_Deinitial();
    mgmt::EN_closeConfigFile();
    setMessageParts(nullptr, nullptr);
    for (const char* name : {"VG_FAKE_TOKEN", "VG_FAKE_REPLY_TYPE", "VG_STUB_RECORD"})
      ::unsetenv(name);
  }
  std::filesystem::path record() const { return m_root.path() / "router.txt"; }
  std::filesystem::path debugLog() const { return m_root.path() / "debug.log"; }

  // One message through the dispatcher: the handler's result.
  int deliver(std::uint16_t type, const std::string& body, std::uint16_t level,
              std::uint16_t version = 1, const std::string& sender = "server-token") {
    // The message, its buffer and its sender token are left to handleMessage: nothing is freed
    // here, and nothing is touched after the call.
    auto* message = new Recv_Msg;
    message->msg_type = type;
    message->msg_version = version;
    message->security = level;
    message->recv_buf = readBody(body);
    message->reply = reinterpret_cast<mgmt::MR_ReplyHandle*>(&m_handle);
    message->sender = newToken(sender);
    return handleMessage(message);
  }
  // The event-tracking logs the send-log library sent (their documents).
  std::vector<std::string> trackingLogs() const {
    // Reads the file the fake router library writes, one call per line. A missing file gives an
    // empty list, so tests can remove it to start counting afresh.
    std::vector<std::string> logs;
    std::ifstream in(record());
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      std::vector<std::string> all;
      for (std::string word; words >> word;) all.push_back(word);
      // A request line counts when it has exactly eight words, the third being message type 1503;
      // the eighth is the payload in hex. Other calls in the record, such as MR_queryToken, are
      // passed over.
      if (all.size() == 8 && all[0] == "MR_request" && all[2] == "1503")
        logs.push_back(bytesOfHex(all[7]));
    }
    return logs;
  }

  testing::TempHostRoot m_root;
  RouterClient m_router;
  ProductPlugin m_product;
  // Only its address is used, as the reply handle of delivered messages.
  char m_handle = 0;
};

// ---- Data, generic command and Beacon --------------------------------------------------------

TEST_F(AgentRequestsTest, SecurityRuleOfTheDataRequests) {
  struct Case {
    int maxSecurity, level;
    bool accepted;
  };
  // With the highest level at 5 or 0, a request at level 0 passes and the nonzero level tried is
  // refused; with 1, level 4 passes as well.
  const Case cases[] = {{5, 1, false}, {5, 0, true}, {1, 4, true},
                        {1, 0, true},  {0, 0, true}, {0, 3, false}};
  // After the four texts come the blob's length 2, highest byte first, and the blob "ab". The
  // explicit size 6 is needed because the literal starts with NULs and would otherwise be read as
  // empty.
  const std::string body = dataBody({"T", "S", "<x/>", "id"}, std::string("\0\0\0\2ab", 6));
  for (const Case& c : cases) {
    g_events.clear();
    g_replies.clear();
    agentState().maxSecurity = c.maxSecurity;
    EXPECT_EQ(deliver(2107, body, static_cast<std::uint16_t>(c.level)), c.accepted ? 1 : 0)
        << c.maxSecurity << " " << c.level;
    // Has to be an ASSERT, as the lines below read g_replies[0].
    ASSERT_EQ(g_replies.size(), 1u);
    if (c.accepted) {
      EXPECT_EQ(g_replies[0].type, 2108);
    } else {
      EXPECT_EQ(g_replies[0].type, 8);
      EXPECT_EQ(g_replies[0].security, 0);
      EXPECT_EQ(g_replies[0].body, body);  // the received payload, as it came
      EXPECT_EQ(g_events.size(), 1u);      // the plug-in saw nothing
    }
  }
}

TEST_F(AgentRequestsTest, GetAndSetDataReachThePlugInAndAnswer) {
  // Known ID: the blob and the plug-in's document come back; both are returned to the plug-in.
  EXPECT_EQ(deliver(2105, dataBody({"T", "S", "<x/>", "known"}), 0), 1);
  // The order matters: the answer goes out before the blocks are returned, since it is built from
  // them. The document is freed first, then the blob.
  EXPECT_EQ(g_events, (std::vector<std::string>{"call getData 'known'", "reply 2106",
                                                "call freeBuf <Reply/>", "call freeBuf BLOB"}));
  // The 27 covers the 26 letters of the product name and its NUL. Then come the GUID, the
  // document, the ID, the blob length 4 and the blob with a NUL that this length leaves out. The
  // search accepts whatever precedes this part of the reply.
  std::string expected = std::string("SLF_PRODUCT_VIGILOR_NETAPP\0", 27) + kGuid + '\0' +
                         "<Reply/>" + '\0' + "known" + '\0';
  putBigEndian(expected, 4);
  expected += std::string("BLOB\0", 5);
  EXPECT_NE(g_replies[0].body.find(expected), std::string::npos) << hexOf(g_replies[0].body);

  // A blob without a document: the reply's document is empty; only the blob is freed.
  g_events.clear();
  g_replies.clear();
  EXPECT_EQ(deliver(2105, dataBody({"T", "S", "<x/>", "blobonly"}), 0), 1);
  EXPECT_EQ(g_events, (std::vector<std::string>{"call getData 'blobonly'", "reply 2106",
                                                "call freeBuf BLOB"}));
  // Two NULs in a row: the first ends the GUID, the second is the whole of the empty document.
  EXPECT_NE(g_replies[0].body.find(std::string(kGuid) + '\0' + '\0' + "blobonly"),
            std::string::npos);

  // Unknown ID: the ID, an empty document and a blob length of 0.
  g_events.clear();
  g_replies.clear();
  EXPECT_EQ(deliver(2105, dataBody({"T", "S", "<x/>", "nothing"}), 0), 1);
  expected = std::string(kGuid) + '\0' + '\0' + "nothing" + '\0' + std::string(4, '\0');
  EXPECT_NE(g_replies[0].body.find(expected), std::string::npos) << hexOf(g_replies[0].body);

  // Set data: the answer goes out before the plug-in sees the blob.
  g_events.clear();
  g_replies.clear();
  // The tail is the blob length 3 followed by "xyz". The result is 1 although the plug-in's
  // setDataRequest returns -5, because the answer was already sent.
  EXPECT_EQ(deliver(2107, dataBody({"T", "S", "<Set/>", "cfg"}, std::string("\0\0\0\3xyz", 7)), 0),
            1);
  EXPECT_EQ(g_events,
            (std::vector<std::string>{"reply 2108", "call setData 'cfg' 3 '<Set/>' 'xyz'"}));
  EXPECT_NE(g_replies[0].body.find("SC_CMD_SET_DATA_REPLY"), std::string::npos);
}

TEST_F(AgentRequestsTest, AGenericCommandGetsExactlyOneAnswer) {
  const std::string command = document("EN_CMD_GENERIC_COMMAND_REQUEST", "");
  EXPECT_EQ(deliver(2109, commandBody({"SLF_PRODUCT_KZDQ", "server", command}), 0), 1);
  // The acknowledgement comes before the plug-in call, and the plug-in gets the document at its
  // full length.
  EXPECT_EQ(g_events, (std::vector<std::string>{"reply 2110",
                                                "call generic " + std::to_string(command.size())}));

  // No document in the payload: the format error alone, nothing for the plug-in.
  g_events.clear();
  g_replies.clear();
  const std::string empty = commandBody({"SLF_PRODUCT_KZDQ", "server"});
  EXPECT_EQ(deliver(2109, empty, 0), 0);
  ASSERT_EQ(g_replies.size(), 1u);
  EXPECT_EQ(g_replies[0].type, 1);
  EXPECT_EQ(g_replies[0].security, 1);
  // The format error carries the received payload back unchanged, as the security refusal of the
  // data requests does.
  EXPECT_EQ(g_replies[0].body, empty);
  EXPECT_EQ(g_events, (std::vector<std::string>{"reply 1"}));
}

TEST_F(AgentRequestsTest, BeaconRequestsDirectAndQueued) {
  // The blank before and the letter after the number check how the waiting time is read: " -7x"
  // has to reach the plug-in as -7.
  const std::string start =
      document("EN_CMD_START_BEACON_ALERT_REQUEST", parameter("WaitingTime", " -7x"));
  const std::string stop = document("EN_CMD_STOP_BEACON_ALERT_REQUEST", "");
  EXPECT_EQ(deliver(2111, commandBody({"T", "S", start}), 0), 1);
  EXPECT_EQ(deliver(2113, commandBody({"T", "S", stop}), 0), 1);
  // A payload without a document: acknowledged, the export gets an empty text and 0.
  EXPECT_EQ(deliver(2113, commandBody({"T", "S"}), 0), 1);
  // The stop request names no WaitingTime, so its waiting time is 0. In all three cases the
  // acknowledgement precedes the plug-in call.
  EXPECT_EQ(g_events, (std::vector<std::string>{
                          "reply 2112", "call startBeacon -7 " + std::to_string(start.size()),
                          "reply 2114", "call stopBeacon 0 " + std::to_string(stop.size()),
                          "reply 2114", "call stopBeacon 0 0"}));
  EXPECT_NE(g_replies[0].body.find("<P Name='ReturnCode' Value='0'/>"), std::string::npos);

  // Queued: acknowledged at once, the observer carries it out later; a full queue: no answer.
  g_events.clear();
  AgentState& state = agentState();
  // A command is queued only with the queue on and its type in the set, so both are set here. No
  // observer runs in this test, so the records stay until they are popped.
  state.queueOn = true;
  state.queuedCommands = {2111};
  commandQueue().setCapacity(1);
  EXPECT_EQ(deliver(2111, commandBody({"T", "S", start}), 0), 1);
  EXPECT_EQ(deliver(2111, commandBody({"T", "S", start}), 0), 1);
  EXPECT_EQ(deliver(2111, commandBody({"T", "S", start}), 0), 1);
  // Three deliveries leave two answers and no plug-in call. The third also returned 1, so the
  // handler's result does not show that a command was dropped; only the missing answer does.
  EXPECT_EQ(g_events, (std::vector<std::string>{"reply 2112", "reply 2112"}));
  cmdParms record;
  ASSERT_EQ(popFromQueue(record), 0);
  // The record must carry all that is needed to run the command later: its type, the waiting time
  // already read as -7, and the document text, which is valid until cleanCmdParms.
  EXPECT_EQ(record.CommandID, 2111u);
  EXPECT_EQ(record.WaitingTime, -7);
  EXPECT_EQ(std::string(record.strCommandXML), start);
  cleanCmdParms(record);
  // The queue is shared by the whole process, so the capacity of 1 must not stay in force for
  // later tests.
  commandQueue().setCapacity(0);
}

// ---- Host-id change, status and debug level ---------------------------------------------------

TEST_F(AgentRequestsTest, HostIdChangeNoticesMoveTheManagementHost) {
  platform::ScaledClock fast(10000);
  platform::ScopedClock useFast(fast);
  // The payload of a notice: the old host ID and the new one, each closed by a NUL, with no length
  // word in front.
  const auto notice = [](const std::string& oldId, const std::string& newId) {
    return oldId + '\0' + newId + '\0';
  };
  struct Case {
    const char* name;
    int maxSecurity, level;
    std::string body;
    int result;
    std::string host;  // the DM host afterwards
  };
  // The result tells only whether the level was admitted: every row but the first returns 1, even
  // when the host stays. The long name is 1019 letters plus ":8080", 1024 in all, and is not
  // taken. The unreadable body is 14 characters without a closing NUL or a second text.
  const std::vector<Case> cases = {
      {"level 5 refused", 5, 5, notice("kzdq-host:8080", "new-host:8080"), 0, "kzdq-host:8080"},
      {"another old id", 5, 2, notice("other:8080", "new-host:8080"), 1, "kzdq-host:8080"},
      {"refused by the host grammar", 5, 2, notice("kzdq-host:8080", "bad host"), 1,
       "kzdq-host:8080"},
      {"1024 characters", 2, 0, notice("kzdq-host:8080", std::string(1019, 'a') + ":8080"), 1,
       "kzdq-host:8080"},
      {"unreadable", 5, 2, std::string("kzdq-host:8080", 14), 1, "kzdq-host:8080"},
      {"moved", 2, 4, notice("kzdq-host:8080", "new-host:8080"), 1, "new-host:8080"},
  };
  // Drops the calls recorded so far, so that the search below sees only the token queries these
  // notices cause.
  std::filesystem::remove(record());
  for (const Case& c : cases) {
    // Each row starts from the same host, so a row that moves it cannot influence the next one.
    setDmHost("kzdq-host:8080");
    agentState().maxSecurity = c.maxSecurity;
    EXPECT_EQ(deliver(376, c.body, static_cast<std::uint16_t>(c.level)), c.result) << c.name;
    EXPECT_EQ(currentDmHost(), c.host) << c.name;
  }
  EXPECT_TRUE(g_replies.empty());  // a 376 is never answered
  // The token was fetched again; EntUtil still takes its host from KHV.cfg.
  std::ifstream in(record());
  const std::string calls((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(calls.find("MR_queryToken kzdq-host:8080 "), std::string::npos) << calls;
  EXPECT_EQ(calls.find("MR_queryToken new-host"), std::string::npos) << calls;

  // The local router's 308: answered at once with 309 and one i32 0, then the host moves. From
  // any other sender it is no message of the program.
  setDmHost("kzdq-host:8080");
  agentState().maxSecurity = 5;
  EXPECT_EQ(deliver(308, notice("kzdq-host:8080", "routed:8080"), 5, 1, kLocalRouter), 1);
  ASSERT_EQ(g_replies.size(), 1u);
  EXPECT_EQ(g_replies[0].type, 309);
  EXPECT_EQ(g_replies[0].body, std::string(4, '\0'));
  EXPECT_EQ(currentDmHost(), "routed:8080");
  g_replies.clear();
  // The result is 1 here too, so the refusal shows only in the unchanged host and in the answer of
  // type 1.
  EXPECT_EQ(deliver(308, notice("routed:8080", "forged:8080"), 5, 1, "server-token"), 1);
  EXPECT_EQ(currentDmHost(), "routed:8080");
  ASSERT_EQ(g_replies.size(), 1u);
  EXPECT_EQ(g_replies[0].type, 1);  // answered as unsupported
  agentState().maxSecurity = 3;
  g_replies.clear();
  // The same sender and level 5 as in the accepted notice; only the highest level, now 3, makes
  // the difference. Such a refusal is silent.
  EXPECT_EQ(deliver(308, notice("routed:8080", "other:8080"), 5, 1, kLocalRouter), 0);
  EXPECT_TRUE(g_replies.empty());
}

TEST_F(AgentRequestsTest, StatusAndDebugLevelRequests) {
  struct Case {
    std::uint16_t type;
    std::uint16_t level, version;
    int result;
    std::vector<std::string> events;
  };
  // A level that is not admitted is answered with type 8, while a wrong version gets no answer at
  // all. Only the last row passes both checks, and there the answer goes out before the plug-in is
  // told.
  const std::vector<Case> cases = {
      {677, 0, 1, 0, {"reply 8"}},
      {677, 5, 1, 0, {"reply 8"}},
      {677, 2, 2, 0, {}},
      {4, 3, 1, 0, {"reply 8"}},
      {6, 2, 0, 0, {}},
      {677, 2, 1, 1, {"reply 678", "call entityStatuChanged"}},
  };
  // A value other than 0, so that the check of lastServiceStatus proves the plug-in's status was
  // stored.
  g_serviceStatus = -1;
  for (const Case& c : cases) {
    g_events.clear();
    EXPECT_EQ(deliver(c.type, "", c.level, c.version), c.result) << c.type << " " << c.level;
    EXPECT_EQ(g_events, c.events) << c.type << " " << c.level << " " << c.version;
  }
  EXPECT_EQ(agentState().lastServiceStatus.load(), -1);
  // The replies are not cleared between rows, so back() is the answer of the last, accepted row.
  // Its body is a single zero word, although the service status is -1.
  EXPECT_EQ(g_replies.back().body, std::string(4, '\0'));
  EXPECT_EQ(g_replies.back().security, 2);

  // Starts from a level that neither request sets, so both changes can be seen.
  EN_Logger_setLogLevel(2);
  g_replies.clear();
  EXPECT_EQ(deliver(4, "", 2), 1);
  EXPECT_EQ(EN_Logger_getLogLevel(), 0);
  EXPECT_EQ(deliver(6, "", 2), 1);
  EXPECT_EQ(EN_Logger_getLogLevel(), 1);  // the logger reads -1 as info
  ASSERT_EQ(g_replies.size(), 2u);
  EXPECT_EQ(g_replies[0].type, 5);
  EXPECT_EQ(g_replies[1].type, 7);
  for (const Reply& reply : g_replies) EXPECT_EQ(reply.body, std::string(4, '\0'));
  EN_Logger_setLogLevel(1);
}

// ---- Uploads ----------------------------------------------------------------------------------

// The document of a 2501 or 2503 payload: the third text after the length word.
std::string payloadDocument(const std::string& body) {
  // Starts behind the length word and steps over two NULs: with the texts "A", "B" and "<x/>",
  // `at` goes from 4 to 6 to 8. The body must hold at least three NUL-terminated texts.
  std::size_t at = 4;
  for (int skip = 0; skip < 2; ++skip) at = body.find('\0', at) + 1;
  return body.substr(at, body.find('\0', at) - at);
}

TEST_F(AgentRequestsTest, TheProfileUploadOffersTheFileAndReportsTheOutcome) {
  platform::ScaledClock fast(10000);
  platform::ScopedClock useFast(fast);
  // The tracking ID "T-1" has to come back in the tracking log. The negative waiting time must not
  // keep the file from being offered.
  const std::string request =
      document("EN_CMD_GET_PRODUCT_PROFILE_REQUEST",
               parameter("WaitingTime", "-5") + parameter("ELF_TrackingID", "T-1"));
  const std::string body = commandBody({"SLF_PRODUCT_KZDQ", "server", request});
  struct Case {
    const char* name;
    int maxSecurity, level;
    int statusResult, menuResult, queryReturn, sendFileReturn;
    int result;
    std::vector<std::string> events;
    std::string status;  // of the tracking log; empty: none sent
  };
  // The offered path is built on entMainPath, which SetUp points at the test's own folder. The
  // file need not exist, as the fake sendFile does not open it.
  const std::string offered =
      "sendFile server-token " + (m_root.path() / "ProductUI.zip").string() + " 2501";
  // The rows follow the order of the steps: level, product status, acknowledgement, token query,
  // offer. A failing product status stops before the acknowledgement, a failing token query after
  // it, and neither leaves a tracking log. Once the file has been offered the result is 1 and a
  // log is sent, even if the router refuses.
  const std::vector<Case> cases = {
      {"level 5 refused", 5, 5, 0, 0, 0, 0, 0, {"reply 8"}, ""},
      {"offered", 5, 0, 0, 0, 0, 0, 1, {"reply 1212", offered}, "CTS_Success"},
      {"MaxSecurity 0 takes any level",
       0,
       4,
       0,
       0,
       0,
       0,
       1,
       {"reply 1212", offered},
       "CTS_Success"},
      {"no product status: nothing at all", 5, 0, -1, 0, 0, 0, 0, {}, ""},
      {"token query fails after the acknowledgement", 5, 0, 0, 0, 7, 0, 0, {"reply 1212"}, ""},
      {"the router refuses the file",
       5,
       0,
       0,
       -1,
       0,
       -3,
       1,
       {"reply 1212", offered},
       "CTS_Failure"},
  };
  for (const Case& c : cases) {
    g_events.clear();
    g_files.clear();
    // The record grows with each call, so it is removed to let trackingLogs count this row alone.
    std::filesystem::remove(record());
    agentState().maxSecurity = c.maxSecurity;
    g_statusResult = c.statusResult;
    g_menuResult = c.menuResult;
    g_queryReturn = c.queryReturn;
    g_sendFileReturn = c.sendFileReturn;
    EXPECT_EQ(deliver(1211, body, static_cast<std::uint16_t>(c.level)), c.result) << c.name;
    EXPECT_EQ(g_events, c.events) << c.name;
    const std::vector<std::string> logs = trackingLogs();
    ASSERT_EQ(logs.size(), c.status.empty() ? 0u : 1u) << c.name;
    // Without a log no file was offered either, so there is nothing more to check in this row.
    if (c.status.empty()) continue;
    EXPECT_EQ(g_queriedHost, "kzdq-host:8080");
    EXPECT_EQ(logValue(logs[0], "ELF_CommandStatusCode"), c.status) << c.name;
    EXPECT_EQ(logValue(logs[0], "ELF_OriginalMessage"), "EN_CMD_GET_PRODUCT_PROFILE_REQUEST");
    EXPECT_EQ(logValue(logs[0], "ELF_TrackingID"), "T-1");
    EXPECT_EQ(logValue(logs[0], "ELF_ErrorDescription"), "send profile");
    ASSERT_EQ(g_files.size(), 1u);
    const std::string sent = payloadDocument(g_files[0].body);
    expectWellFormed(sent);
    EXPECT_NE(sent.find("<P Name='ProductVersion' Value='6.0 &lt;beta&gt; &amp; &apos;x&apos;'/>"),
              std::string::npos)
        << sent;
    EXPECT_NE(sent.find("<P Name='ProductLanguage' Value='SLF_LANGUAGE_ENGLISH'/>"),
              std::string::npos);
    // When the plug-in cannot give its menu version, the document carries 1.0 instead. Only the
    // row with the refused file has this failure.
    EXPECT_NE(sent.find(c.menuResult == 0 ? "Value='2.1'" : "<P Name='MenuVersion' Value='1.0'/>"),
              std::string::npos)
        << sent;
    // The file goes out at level 3 whatever the request came with: the accepted rows arrive at
    // levels 0 and 4.
    EXPECT_EQ(g_files[0].security, 3);
  }
}

TEST_F(AgentRequestsTest, TheDebugLogUploadAndTheTimeZoneOfItsTrackingLog) {
  // The duration lies far outside the 32-bit range, and the upload must still go through.
  const std::string request =
      document("MU_CMD_GET_DEBUG_LOG_REQUEST",
               parameter("WaitingTime", "2") + parameter("Duration", "-99999999999"));
  const std::string body = commandBody({"SLF_PRODUCT_KZDQ", "server", request});
  struct Zone {
    const char* tz;
    int month;  // of the clock's date
    const char* offset;
    const char* daylight;
  };
  // The offset is in minutes and positive west of Greenwich: eight hours ahead gives -480, five
  // hours behind gives 300. It stays 300 for New York in July, as summer time is reported only by
  // the flag.
  const Zone zones[] = {{"Asia/Shanghai", 1, "-480", "NON_EFFECT"},
                        {"America/New_York", 1, "300", "NON_EFFECT"},
                        {"America/New_York", 7, "300", "EFFECT"}};
  const char* before = std::getenv("TZ");
  // The text is copied at once, because the setenv calls in the loop may invalidate what getenv
  // returned.
  const std::string saved = before ? before : "";
  for (const Zone& zone : zones) {
    std::tm date{};
    date.tm_year = 2026 - 1900;
    date.tm_mon = zone.month - 1;
    date.tm_mday = 15;
    date.tm_hour = 12;
    // timegm reads the date as UTC. Noon UTC is 20:00 in Shanghai and 07:00 or 08:00 in New York,
    // so the local date is the 15th in all three zones.
    platform::ScaledClock fast(10000, std::chrono::system_clock::from_time_t(::timegm(&date)));
    platform::ScopedClock useFast(fast);
    ::setenv("TZ", zone.tz, 1);
    std::filesystem::remove(record());
    g_files.clear();
    g_replies.clear();
    EN_Logger_setLogLevel(2);
    EXPECT_EQ(deliver(1053, body, 1), 1) << zone.tz;
    EXPECT_EQ(EN_Logger_getLogLevel(), 0);  // left at debug
    ASSERT_EQ(g_replies.size(), 1u);
    EXPECT_EQ(g_replies[0].type, 1054);
    EXPECT_EQ(g_replies[0].security, 5);
    ASSERT_EQ(g_files.size(), 1u);
    // The path is that of the log file set in the logger, while the Filename in the document comes
    // from LOG_filename in Entity.cfg. The two differ here, so each source is checked on its own.
    EXPECT_EQ(g_files[0].path, debugLog().string());
    EXPECT_EQ(g_files[0].type, 2503);
    const std::string sent = payloadDocument(g_files[0].body);
    expectWellFormed(sent);
    EXPECT_NE(sent.find("<P Name='Filename' Value='Agent &lt;debug&gt;.log'/>"), std::string::npos);
    EXPECT_NE(sent.find(std::string("<P Name='DebugLogSessionID' Value='") + kGuid + "'/>"),
              std::string::npos);
    const std::vector<std::string> logs = trackingLogs();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logValue(logs[0], "CLF_LogGenerationTimeZone"), zone.offset) << zone.tz;
    EXPECT_EQ(logValue(logs[0], "CLF_IsDayLightSaving"), zone.daylight) << zone.tz;
    EXPECT_EQ(logValue(logs[0], "CLF_LogGenerationTime").substr(0, 10),
              "2026-0" + std::to_string(zone.month) + "-15");
    EXPECT_EQ(logValue(logs[0], "ELF_CommandStatusCode"), "CTS_Success");
  }
  // A variable that was not set before is removed and not set to an empty text, which would mean
  // something else to the C library. The tzset call then makes the restored zone take effect.
  if (before)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
  EN_Logger_setLogLevel(1);
}

TEST_F(AgentRequestsTest, AFailedTransferIsOfferedOnceMoreFromTheLocalRouterOnly) {
  platform::ScaledClock fast(10000);
  platform::ScopedClock useFast(fast);
  const std::string request = document("EN_CMD_GET_PRODUCT_PROFILE_REQUEST", "");
  ASSERT_EQ(deliver(1211, commandBody({"SLF_PRODUCT_KZDQ", "server", request}), 0), 1);
  ASSERT_EQ(g_files.size(), 1u);
  const std::string path = g_files[0].path;
  // The payload of a transfer result: a signed 32-bit result, highest byte first, then the file
  // and the destination token. A result of -1 is sent as four FF bytes.
  const auto notice = [](std::int32_t result, const std::string& file,
                         const std::string& destination) {
    std::string bytes;
    putBigEndian(bytes, static_cast<std::uint32_t>(result));
    return bytes + file + '\0' + destination + '\0';
  };
  struct Step {
    const char* name;
    std::string body;
    std::string sender;
    int result;
    std::size_t files;  // offered so far
  };
  // The steps build on each other. The first four must leave the pending offer untouched, or the
  // fifth would have nothing to resend; the sixth shows that a file is resent only once. `files`
  // is a running total. The file of another program has the same name in another folder, so the
  // whole path has to match.
  const std::vector<Step> steps = {
      {"from another sender", notice(-1, path, "server-token"), "server-token", 0, 1},
      {"unreadable", std::string("\0\0", 2), kLocalRouter, 0, 1},
      {"destination no token", notice(-1, path, "not a token"), kLocalRouter, 0, 1},
      {"another program's file", notice(-1, "/x/ProductUI.zip", "server-token"), kLocalRouter, 1,
       1},
      {"failed: one resend", notice(-1, path, "server-token"), kLocalRouter, 1, 2},
      {"the resend failed too: nothing", notice(-1, path, "server-token"), kLocalRouter, 1, 2},
      {"unknown file", notice(-1, "/tmp/other", "server-token"), kLocalRouter, 1, 2},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(deliver(352, step.body, 2, 1, step.sender), step.result) << step.name;
    EXPECT_EQ(g_files.size(), step.files) << step.name;
  }
  // The second offer goes to the destination named in the notice, with the same file as before.
  EXPECT_EQ(g_files.back().path, path);
  EXPECT_EQ(g_files.back().token, "server-token");

  // The debug log: a renamed log file no longer matches; a success notice only traces.
  g_files.clear();
  ASSERT_EQ(deliver(1053,
                    commandBody({"SLF_PRODUCT_KZDQ", "server",
                                 document("MU_CMD_GET_DEBUG_LOG_REQUEST", "")}),
                    0),
            1);
  ASSERT_EQ(g_files.size(), 1u);
  EXPECT_EQ(deliver(352, notice(0, debugLog().string(), "server-token"), 2, 1, kLocalRouter), 1);
  EXPECT_EQ(deliver(352, notice(-1, debugLog().string(), "server-token"), 2, 1, kLocalRouter), 1);
  EXPECT_EQ(g_files.size(), 1u);  // the success took it off the list
  ASSERT_EQ(deliver(1053,
                    commandBody({"SLF_PRODUCT_KZDQ", "server",
                                 document("MU_CMD_GET_DEBUG_LOG_REQUEST", "")}),
                    0),
            1);
  // The log file changes while its transfer is still pending, so the path in the notice is no
  // longer the logger's current one.
  EN_Logger_setLogFile((m_root.path() / "renamed.log").c_str());
  EXPECT_EQ(deliver(352, notice(-1, debugLog().string(), "server-token"), 2, 1, kLocalRouter), 1);
  // The two files are the offers of the two debug log requests; the failure notice added none.
  EXPECT_EQ(g_files.size(), 2u);
  // A debug log request leaves the logger at debug, so the level is put back for the tests that
  // follow.
  EN_Logger_setLogLevel(1);
}

}  // namespace
}  // namespace vg::agent
