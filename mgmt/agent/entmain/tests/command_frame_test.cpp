// The product command handlers' frame and families, with a recording router client and plug-in in
// this process and the real command document store.
#include "mgmt/agent/entmain/command_frame.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "mgmt/agent/common/recv_msg.h"
#include "mgmt/agent/common/router_client.h"
#include "mgmt/agent/entmain/agent_state.h"
#include "mgmt/agent/entmain/command_queue.h"
#include "mgmt/agent/entmain/message_loop.h"
#include "mgmt/agent/entmain/message_util.h"
#include "mgmt/agent/entmain/product_plugin.h"
#include "mgmt/agent/entmain/reply_builders.h"
#include "mgmt/agent/entutil/entutil.h"
#include "mgmt/sdk/ent_conf.h"
#include "mgmt/sdk/msgbuf.h"
#include "platform/core/clock.h"
#include "testing/host_root.h"
#include "testing/run_program.h"

namespace vg::agent {
namespace {

// The same GUID goes into Entity.cfg, into the DstID of incoming documents and into the expected
// replies. Its 36 characters count in the expected lengths, so a change here has to reach the
// configuration that SetUp writes as well.
constexpr const char* kGuid = "0123456789AB-CDEF0123-4567-89AB-CDEF";

// One recorded reply with its body copied out, so a test can still inspect it when the message
// buffer is gone. The reply handle is not kept.
struct Reply {
  std::uint16_t type, version, priority, security;
  std::string body;
};
// These globals are the output of the recording callbacks, which receive no fixture pointer. SetUp
// clears both lists, and loops over several cases clear them again so that one case cannot satisfy
// the next.
std::vector<Reply> g_replies;
std::vector<std::string> g_calls;
// The host text that tokenHost gives out for whatever token it is asked about. A '|' separates
// several host:port entries, and a test changes the string to choose which hosts can be tried.
std::string g_tokenHost = "host1";

// Takes the place of the router's reply function. The written bytes lie between start and cursor,
// so that difference is the body length. A null body is recorded as an empty string, and 0 reports
// success to the sender.
int recordReply(mgmt::MR_ReplyHandle*, std::uint16_t type, std::uint16_t version,
                mgmt::KHV_MsgbufDesc* body, std::uint16_t priority, std::uint16_t security) {
  std::string bytes;
  if (body) bytes.assign(reinterpret_cast<const char*>(body->start), body->cursor - body->start);
  g_replies.push_back({type, version, priority, security, bytes});
  return 0;
}

// Ignores the token and returns a fresh copy of g_tokenHost, including its NUL. The copy comes
// from the nv_mp_ allocator because it leaves through the out parameter and is not released here.
int tokenHost(const mgmt::BQX_Token*, char** host) {
  *host = static_cast<char*>(mgmt::nv_mp_malloc(g_tokenHost.size() + 1));
  std::memcpy(*host, g_tokenHost.c_str(), g_tokenHost.size() + 1);
  return 0;
}

// Keeps a null pointer apart from an empty string: null prints as null and "" prints as ''. The
// expectations rely on this to tell an absent parameter from one with an empty value.
std::string text(const char* value) {
  return value ? "'" + std::string(value) + "'" : "null";
}

// Records a command with its tracking ID and whether its document was stored at the call.
int command(const std::string& call, const char* tracking) {
  // The store is probed while the export is running, which is the only moment that shows the
  // document was there for a direct call. With no buffer given, -2301 means a document exists
  // under this ID, while a missing one gives -1. Without a tracking ID there is nothing to look
  // up, so the line just ends in null.
  std::string line = call + " " + text(tracking);
  int length = 0;
  if (tracking)
    line += EN_GetCommandXML(tracking, nullptr, &length) == -2301 ? " stored" : " unstored";
  g_calls.push_back(line);
  return 0;
}

// Prints the count as it was passed, even when the list is null, so a wrong count stays visible.
// Waiting time 4 with three pairs gives "4 3 ['x'='1','x'='2','WaitingTime'='4']".
std::string pairs(int waiting, int count, const ConfInfo* list) {
  std::string line = std::to_string(waiting) + " " + std::to_string(count) + " [";
  for (int i = 0; list && i < count; ++i)
    line += (i ? "," : "") + text(list[i].Name) + "=" + text(list[i].Value);
  return line + "]";
}

// Fills the plug-in table with functions that turn their arguments into one line and pass it to
// command(). The lambdas capture nothing, and every result ends up in g_calls. The text layout
// here is what the expected call strings match character by character.
ProductPlugin recordingProduct() {
  ProductPlugin product;
  product.getProductName = [](int* code) {
    *code = 53;
    return 0;
  };
  product.startScanNow = [](int w, const char* s, const char* t) {
    return command("EN_startScanNow " + std::to_string(w) + " " + text(s), t);
  };
  product.stopScanNow = [](int w, const char* s, const char* t) {
    return command("EN_stopScanNow " + std::to_string(w) + " " + text(s), t);
  };
  product.startRealtimeScan = [](int w, const char* t) {
    return command("EN_startRealtimeScan " + std::to_string(w), t);
  };
  product.stopRealtimeScan = [](int w, const char* t) {
    return command("EN_stopRealtimeScan " + std::to_string(w), t);
  };
  product.setBlockConfPair = [](int w, int n, ConfInfo* l, const char* t) {
    return command("EN_setBlockConfPair " + pairs(w, n, l), t);
  };
  product.setScanNowConfPair = [](int w, int n, ConfInfo* l, const char* t) {
    return command("EN_setScanNowConfPair " + pairs(w, n, l), t);
  };
  product.setRealTimeConfPair = [](int w, int n, ConfInfo* l, const char* t) {
    return command("EN_setRealTimeConfPair " + pairs(w, n, l), t);
  };
  // The argument order is pattern number, big pattern address, small pattern address, package
  // address, then tracking ID. It differs from the order of the parameters in the test document,
  // so a mix-up of addresses shows in the recorded line.
  product.updatePattern = [](int w, const char* n, const char* b, const char* s, const char* p,
                             const char* t) {
    return command("EN_updatePattern " + std::to_string(w) + " " + text(n) + " " + text(b) + " " +
                       text(s) + " " + text(p),
                   t);
  };
  // Writes each engine as type:version in array order, for example 131072:'8.1',8:'2.0'. The
  // expected strings therefore fix both the name-to-number mapping and the order of the entries.
  product.updateScanEngine = [](int w, int n, EngineInfo* e, const char* p, const char* t) {
    std::string list;
    for (int i = 0; i < n; ++i)
      list += (i ? "," : "") + std::to_string(e[i].EngineType) + ":" + text(e[i].EngineVersion);
    return command("EN_updateScanEngine " + std::to_string(w) + " " + std::to_string(n) + " [" +
                       list + "] " + text(p),
                   t);
  };
  product.upgradeProduct = [](int w, const char* v, const char* p, const char* t) {
    return command("EN_upgradeProduct " + std::to_string(w) + " " + text(v) + " " + text(p), t);
  };
  return product;
}

// A received body: length, product type, sender ID, document, each text with its NUL.
mgmt::KHV_MsgbufDesc* bodyOf(const std::string& document) {
  mgmt::KHV_MsgbufDesc* buffer = nullptr;
  mgmt::KHV_allocMsgbuf(&buffer, 0);
  // This length counts its own four bytes. The 17 is the 16 characters of the product type plus a
  // NUL, and the 7 is "server" plus a NUL. If either string changes, its number must change too.
  mgmt::KHV_putBufUint4(static_cast<std::uint32_t>(4 + 17 + 7 + document.size() + 1), buffer);
  mgmt::KHV_putBufString("SLF_PRODUCT_KZDQ", buffer);
  mgmt::KHV_putBufString("server", buffer);
  mgmt::KHV_putBufString(document.c_str(), buffer);
  // Turns the written buffer into one ready for reading. The end must be taken from the cursor
  // before the cursor goes back to the start, or the buffer would appear empty.
  buffer->end = buffer->cursor;
  buffer->cursor = buffer->start;
  buffer->mode = mgmt::kMsgbufModeRead;
  return buffer;
}

// Wraps the parameters in a Document with one MSG. The inside text is inserted without escaping,
// so the caller must pass well-formed markup, and can also pass plain filler to make the document
// long.
std::string commandDocument(const std::string& type, const std::string& inside) {
  return "<?xml version='1.0' encoding='UTF-8'?><Document SrcType='SLF_PRODUCT_KZDQ' "
         "SrcID='server' DstType='SLF_PRODUCT_VIGILOR_NETAPP' DstID='" +
         std::string(kGuid) + "' Version='2.0'><MSG Type='" + type + "'>" + inside +
         "</MSG></Document>";
}

std::string parameter(const std::string& name, const std::string& value) {
  return "<P Name='" + name + "' Value='" + value + "'/>";
}

// The exact acknowledgement body of a reply type name.
std::string acknowledgement(const std::string& replyName) {
  const std::string product = "SLF_PRODUCT_VIGILOR_NETAPP";
  const std::string document =
      "<?xml version='1.0' encoding='UTF-8'?>\n<Document SrcType='" + product + "' SrcID='" +
      kGuid +
      "' DstType='SLF_PRODUCT_KZDQ' DstID='000000000000-00000000-0000-0000-0000' "
      "Version='2.0'>\n<MSG Type='" +
      replyName + "'>\n<P Name='ReturnCode' Value='0'/>\n</MSG>\n</Document>\n";
  // The total includes its own four bytes and the NUL after each text: 4 + 27 + 37 + document + 1.
  // The shifts then write it with the high byte first, whatever the byte order of the host.
  const auto total = static_cast<std::uint32_t>(4 + product.size() + 1 + std::strlen(kGuid) + 1 +
                                                document.size() + 1);
  std::string body{static_cast<char>(total >> 24), static_cast<char>(total >> 16),
                   static_cast<char>(total >> 8), static_cast<char>(total)};
  // The '\0' operands are single characters, so they are appended as real bytes. Written inside a
  // string literal they would end the text at the first NUL.
  body += product + '\0' + kGuid + '\0' + document + '\0';
  return body;
}

// Connects the recording router and plug-in to the process-wide agent state, opens a temporary
// configuration and sends messages through the real dispatcher. The state, host cache, command
// queue and command store outlive a single test, so SetUp and TearDown put them back to a known
// start.
class CommandFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_replies.clear();
    g_calls.clear();
    g_tokenHost = "127.0.0.1:1";  // one host: download addresses are not tested
    m_router.reply = recordReply;
    m_router.tokenToHost = tokenHost;
    m_product = recordingProduct();
    // Hands over pointers to fixture members, so both tables are filled in first and TearDown must
    // withdraw the pointers before the fixture is destroyed.
    setMessageParts(&m_product, &m_router);
    // The unnamed stream closes at the end of this statement, so the file is complete on disk
    // before EN_openConfigFile reads it.
    std::ofstream(m_root.path() / "Entity.cfg") << "ENTITY_guid=" << kGuid << "\n";
    ASSERT_EQ(mgmt::EN_openConfigFile((m_root.path() / "Entity.cfg").c_str()), 0);
    AgentState& state = agentState();
    state.maxSecurity = 5;
    // The direct path is the default: the export runs inside deliver(). A test of the queued path
    // sets queueOn and lists the message types that are to be queued.
    state.queueOn = false;
    state.queuedCommands.clear();
    resetHostCache();
    setCommandHandlers();
  }
  void TearDown() override {
    // Empties the shared queue so that a record left by a failed test does not reach the next one.
    // Each popped record still owns its contents and needs cleanCmdParms. The capacity is not
    // restored here, so a test that queues sets its own.
    cmdParms left;
    while (popFromQueue(left) == 0) cleanCmdParms(left);
    agentState().queueOn = false;
    agentState().queuedCommands.clear();
    mgmt::EN_closeConfigFile();
    setMessageParts(nullptr, nullptr);
  }
  // One message of `type` at `level` through the dispatcher: the handler's result.
  int deliver(std::uint16_t type, const std::string& document, std::uint16_t level = 5) {
    // The message and its buffer are handed to handleMessage and not touched again here. The level
    // is the security level that the dispatcher compares with maxSecurity.
    auto* message = new Recv_Msg;
    message->msg_type = type;
    message->msg_version = 1;
    message->security = level;
    message->recv_buf = bodyOf(document);
    message->reply = reinterpret_cast<mgmt::MR_ReplyHandle*>(&m_handle);
    message->sender = reinterpret_cast<mgmt::BQX_Token*>(&m_handle);  // only tokenHost reads it
    return handleMessage(message);
  }

  testing::TempHostRoot m_root;
  RouterClient m_router;
  ProductPlugin m_product;
  // Only the address of this byte matters: it serves as a non-null reply handle and token.
  // recordReply and tokenHost both ignore the pointer they get, so nothing reads through it as the
  // real type.
  char m_handle = 0;
};

// What one delivery must produce: the handler's result, the replies in sending order and the
// export calls in order. An empty list demands that nothing was sent or called.
struct Expected {
  int result;
  std::vector<std::string> replies;  // "type priority security body-hex" or "ack" (the exact one)
  std::vector<std::string> calls;
};

std::string hexOf(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  // The unsigned type matters: a byte of 0x80 or more held in a signed char would give a negative
  // index after the shift. Byte 0x6c becomes "6c".
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

// Reduces the recorded replies to comparable lines. An exact acknowledgement becomes "ack" with
// type, priority and security, and anything else shows its bytes in hex, so a failed comparison
// displays what was actually sent.
std::vector<std::string> repliesSeen(const std::string& ackName) {
  std::vector<std::string> seen;
  for (const Reply& r : g_replies) {
    // The whole body, length field included, and version 1 must match. One differing byte is
    // enough to make the reply appear as hex instead of "ack".
    const bool ack = r.body == acknowledgement(ackName) && r.version == 1;
    seen.push_back(ack ? "ack " + std::to_string(r.type) + " " + std::to_string(r.priority) + " " +
                             std::to_string(r.security)
                       : std::to_string(r.type) + " " + std::to_string(r.priority) + " " +
                             std::to_string(r.security) + " " + hexOf(r.body));
  }
  return seen;
}

TEST_F(CommandFrameTest, TheFrameChecksParsesReadsAndAcknowledges) {
  const std::string start = "EN_CMD_START_REALTIME_SCAN_REQUEST";
  // The reply type is the request type 1005 plus one. The 5 is the reply's own security level: it
  // stays 5 for requests delivered at level 0, 1 or 3.
  const std::string ack = "ack 1006 1 5";
  // Type 1, priority 1, security 1 and no body. The trailing space belongs to the expected text,
  // because repliesSeen puts a space before the hex and an empty body has none.
  const std::string formatError = "1 1 1 ";
  struct Case {
    const char* name;
    std::string document;
    int maxSecurity, level;
    Expected expected;
  };
  // Accepted cases give result 1, one acknowledgement and one call; refused ones give 0, a
  // bodiless reply and no call. " 12ab" yields 12, since reading skips the leading space and stops
  // at the first letter. The oversized document has 40960 spaces inside its envelope, so it is
  // longer than 40960 bytes. A message refused for its security level gets type 8 instead of the
  // format error. MaxSecurity 7 accepting 5 but refusing 7 shows the check is not a plain "at
  // most" comparison.
  const std::vector<Case> cases = {
      {"digits then letters, the tracking ID stored for the call",
       commandDocument(start,
                       parameter("WaitingTime", " 12ab") + parameter("ELF_TrackingID", "T1")),
       5,
       0,
       {1, {ack}, {"EN_startRealtimeScan 12 'T1' stored"}}},
      {"no WaitingTime, no tracking ID",
       commandDocument(start, ""),
       5,
       5,
       {1, {ack}, {"EN_startRealtimeScan 0 null"}}},
      {"two tracking IDs: the later wins, P at any depth",
       commandDocument(start, parameter("ELF_TrackingID", "A") + "<Group Type='x'>" +
                                  parameter("ELF_TrackingID", "B") + "</Group>"),
       5,
       1,
       {1, {ack}, {"EN_startRealtimeScan 0 'B' stored"}}},
      {"a value without digits gives 0",
       commandDocument(start, parameter("WaitingTime", "soon")),
       5,
       5,
       {1, {ack}, {"EN_startRealtimeScan 0 null"}}},
      {"two MSG: only the first is read",
       commandDocument(start, "") + "",  // replaced below
       5,
       5,
       {1, {ack}, {"EN_startRealtimeScan 0 null"}}},
      {"not well-formed", "<Document><MSG Type='" + start + "'>", 5, 5, {0, {formatError}, {}}},
      {"no MSG", "<Document/>", 5, 5, {0, {formatError}, {}}},
      {"another command's MSG Type",
       commandDocument("EN_CMD_STOP_REALTIME_SCAN_REQUEST", parameter("ELF_TrackingID", "T9")),
       5,
       5,
       {0, {formatError}, {}}},
      {"an external entity is refused",
       "<?xml version='1.0'?><!DOCTYPE Document [<!ENTITY x SYSTEM 'file:///etc/hostname'>]>"
       "<Document><MSG Type='" +
           start + "'><P Name='ServerName' Value='&x;'/></MSG></Document>",
       5,
       5,
       {0, {formatError}, {}}},
      {"a document that does not fit with its NUL",
       commandDocument(start, std::string(40960, ' ')),
       5,
       5,
       {0, {formatError}, {}}},
      {"MaxSecurity 3 refuses level 5", commandDocument(start, ""), 3, 5, {0, {"8 1 0 "}, {}}},
      {"MaxSecurity 3 accepts level 3",
       commandDocument(start, ""),
       3,
       3,
       {1, {ack}, {"EN_startRealtimeScan 0 null"}}},
      {"MaxSecurity 7 accepts level 5",
       commandDocument(start, ""),
       7,
       5,
       {1, {ack}, {"EN_startRealtimeScan 0 null"}}},
      {"MaxSecurity 7 refuses level 7", commandDocument(start, ""), 7, 7, {0, {"8 1 0 "}, {}}},
  };
  // Takes a copy because the cases are const and the loop may replace the document.
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    // A match at position 0 means the name starts with "two MSG", so renaming that case would
    // silently drop its document. The second MSG carries WaitingTime 9, and the expected waiting
    // time of 0 proves it was not read.
    if (std::string(c.name).rfind("two MSG", 0) == 0)
      c.document = "<Document><MSG Type='" + start + "'/><MSG Type='" + start + "'>" +
                   parameter("WaitingTime", "9") + "</MSG></Document>";
    g_replies.clear();
    g_calls.clear();
    agentState().maxSecurity = c.maxSecurity;
    EXPECT_EQ(deliver(1005, c.document, static_cast<std::uint16_t>(c.level)), c.expected.result);
    EXPECT_EQ(repliesSeen("SC_CMD_START_REALTIME_SCAN_REPLY"), c.expected.replies);
    EXPECT_EQ(g_calls, c.expected.calls);
    // Nothing stays in the store: erased after the direct call, never stored on a failure.
    int length = 0;
    // Covers the tracking IDs used by the cases above, including A, which a later ID overrides,
    // and T9, whose command is refused. A new case with another ID needs adding here.
    for (const char* tracking : {"T1", "B", "A", "T9"})
      EXPECT_EQ(EN_GetCommandXML(tracking, nullptr, &length), -1) << tracking;
  }
}

// Checks that each request type reaches its own export and that the reply type is the request type
// plus one. It also covers an absent ServerName arriving as null and a negative WaitingTime, "-4",
// arriving as -4.
TEST_F(CommandFrameTest, ScanControlCommandsReachTheirExports) {
  const struct {
    std::uint16_t type;
    const char* request;
    const char* reply;
    std::string inside;
    std::string call;
  } cases[] = {
      {1001, "EN_CMD_START_SCAN_NOW_REQUEST", "SC_CMD_START_SCAN_NOW_REPLY",
       parameter("ServerName", "srv-a") + parameter("WaitingTime", "3") +
           parameter("ELF_TrackingID", "S1"),
       "EN_startScanNow 3 'srv-a' 'S1' stored"},
      {1003, "EN_CMD_STOP_SCAN_NOW_REQUEST", "SC_CMD_STOP_SCAN_NOW_REPLY",
       parameter("ELF_TrackingID", "S2"), "EN_stopScanNow 0 null 'S2' stored"},
      {1005, "EN_CMD_START_REALTIME_SCAN_REQUEST", "SC_CMD_START_REALTIME_SCAN_REPLY",
       parameter("ELF_TrackingID", "S3"), "EN_startRealtimeScan 0 'S3' stored"},
      {1007, "EN_CMD_STOP_REALTIME_SCAN_REQUEST", "SC_CMD_STOP_REALTIME_SCAN_REPLY",
       parameter("WaitingTime", "-4"), "EN_stopRealtimeScan -4 null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    g_replies.clear();
    g_calls.clear();
    EXPECT_EQ(deliver(c.type, commandDocument(c.request, c.inside)), 1);
    EXPECT_EQ(repliesSeen(c.reply),
              std::vector<std::string>{"ack " + std::to_string(c.type + 1) + " 1 5"});
    EXPECT_EQ(g_calls, std::vector<std::string>{c.call});
  }
}

TEST_F(CommandFrameTest, EngineUpdatesReadTheScanEngineGroup) {
  const std::string request = "MU_CMD_DEPLOY_AV_ENGINE_REQUEST";
  const std::string common = parameter("ELF_TrackingID", "E1") + parameter("WaitingTime", "5");
  const std::string formatError = "1 1 1 ";
  struct Case {
    const char* name;
    std::string inside;
    Expected expected;
  };
  const std::vector<Case> cases = {
      {"two engines in document order",
       common + parameter("PackageUrl", "") + "<Group Type='ScanEngineInfo'>" +
           parameter("ET_QORBE32_LINUX_X86", "8.1") + parameter("ET_HUX_NT", "2.0") + "</Group>",
       {1, {"ack 1104 1 5"}, {"EN_updateScanEngine 5 2 [131072:'8.1',8:'2.0'] '' 'E1' stored"}}},
      {"an engine named PackageUrl is an entry and the address",
       common + "<Group Type='ScanEngineInfo'>" + parameter("PackageUrl", "v9") + "</Group>",
       {1, {"ack 1104 1 5"}, {"EN_updateScanEngine 5 1 [-1:'v9'] 'http://v9:80/' 'E1' stored"}}},
      {"an empty group: no reply at all", common + "<Group Type='ScanEngineInfo'/>", {0, {}, {}}},
      {"no group", common, {0, {formatError}, {}}},
      {"the first group is of another type",
       common + "<Group Type='Other'/><Group Type='ScanEngineInfo'>" + parameter("ET_RPS_NT", "1") +
           "</Group>",
       {0, {formatError}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_replies.clear();
    g_calls.clear();
    EXPECT_EQ(deliver(1103, commandDocument(request, c.inside)), c.expected.result);
    EXPECT_EQ(repliesSeen("SC_CMD_DEPLOY_AV_ENGINE_REPLY"), c.expected.replies);
    EXPECT_EQ(g_calls, c.expected.calls);
    int length = 0;
    // E1 must be gone whether the command ran, was refused or ended without a reply.
    EXPECT_EQ(EN_GetCommandXML("E1", nullptr, &length), -1);
  }
}

// A listener on 127.0.0.1 only: another loopback address of the same port refuses.
struct Listener {
  int descriptor = ::socket(AF_INET, SOCK_STREAM, 0);
  int port = 0;
  Listener() {
    // The zeroed address leaves port 0, which asks the system for a free port, so parallel runs do
    // not collide. The listener never accepts: a client's connect completes through the listen
    // backlog, which is enough for a reachability test.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(descriptor, 8);
    // getsockname reads this size as well as writing it, so it must hold the buffer size
    // beforehand. The call brings back the port that the system chose.
    socklen_t size = sizeof address;
    ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
  }
  ~Listener() { ::close(descriptor); }
};

TEST_F(CommandFrameTest, DirectUpdatesRewriteTheirAddressesToAReachableHost) {
  Listener listener;
  const std::string port = std::to_string(listener.port);
  // The first host refuses the listener's port and the second accepts it, so a correct search must
  // move on to 127.0.0.1.
  g_tokenHost = "127.0.0.2:" + port + "|127.0.0.1:" + port;
  const std::string pattern =
      commandDocument("MU_CMD_DEPLOY_AV_PATTERN_REQUEST",
                      parameter("PackageUrl", "http://127.0.0.2:" + port + "/pkg/p.zip") +
                          parameter("BigPatternUrl", "http://127.0.0.2:" + port + "/big/b.zip") +
                          parameter("SmallPatternUrl", "https://elsewhere/small/s.zip") +
                          parameter("PatternNumber", "1234") + parameter("ELF_TrackingID", "P1"));
  EXPECT_EQ(deliver(1101, pattern), 1);
  const std::string rewritten = "http://127.0.0.1:" + port;
  // The http addresses keep their port and path and change only the host. The https address gains
  // its default port 443 and gets the host found through the listener's port, though the listener
  // is not on 443.
  EXPECT_EQ(g_calls, std::vector<std::string>{"EN_updatePattern 0 '1234' '" + rewritten +
                                              "/big/b.zip' 'https://127.0.0.1:443/small/s.zip' '" +
                                              rewritten + "/pkg/p.zip' 'P1' stored"});
  EXPECT_EQ(repliesSeen("SC_CMD_DEPLOY_AV_PATTERN_REPLY"),
            std::vector<std::string>{"ack 1102 1 5"});

  // Queued, the addresses stay as they came.
  agentState().queueOn = true;
  // Queuing takes both the switch and the message type in this list, so 1105 now goes to the queue
  // instead of calling its export.
  agentState().queuedCommands = {1105};
  commandQueue().setCapacity(5);
  g_calls.clear();
  const std::string program =
      commandDocument("MU_CMD_DEPLOY_PROGRAM_REQUEST",
                      parameter("PackageUrl", "http://127.0.0.2:" + port + "/p.zip") +
                          parameter("ProgramVersion", "6.0") + parameter("ELF_TrackingID", "U1"));
  EXPECT_EQ(deliver(1105, program), 1);
  EXPECT_TRUE(g_calls.empty());
  cmdParms queued;
  ASSERT_EQ(popFromQueue(queued), 0);
  EXPECT_STREQ(queued.PackageUrl, ("http://127.0.0.2:" + port + "/p.zip").c_str());
  EXPECT_STREQ(queued.ProgramVersion, "6.0");
  cleanCmdParms(queued);
}

// Sends two stop commands into a queue with room for one. Both deliveries return 1, so the result
// does not tell whether a command was queued; only the missing second acknowledgement does.
TEST_F(CommandFrameTest, TheQueuedPathAcknowledgesAtOnceAndAFullQueueAnswersNothing) {
  agentState().queueOn = true;
  agentState().queuedCommands = {1007};
  commandQueue().setCapacity(0);  // holds one record
  const auto stop = [](const char* tracking) {
    return commandDocument("EN_CMD_STOP_REALTIME_SCAN_REQUEST",
                           parameter("ELF_TrackingID", tracking) + parameter("WaitingTime", "7"));
  };
  EXPECT_EQ(deliver(1007, stop("Q1")), 1);
  EXPECT_EQ(deliver(1007, stop("Q2")), 1);
  // One acknowledgement (the first); the export waits for the observer.
  EXPECT_EQ(repliesSeen("SC_CMD_STOP_REALTIME_SCAN_REPLY"),
            std::vector<std::string>{"ack 1008 1 5"});
  EXPECT_TRUE(g_calls.empty());
  int length = 0;
  // A queued command keeps its document in the store for the later export call. The command that
  // found no room leaves none behind.
  EXPECT_EQ(EN_GetCommandXML("Q1", nullptr, &length), -2301);
  EXPECT_EQ(EN_GetCommandXML("Q2", nullptr, &length), -1);
  cmdParms queued;
  ASSERT_EQ(popFromQueue(queued), 0);
  EXPECT_EQ(queued.CommandID, 1007u);
  EXPECT_EQ(queued.WaitingTime, 7);
  EXPECT_STREQ(queued.TrackingID, "Q1");
  cleanCmdParms(queued);
  // Popping and cleaning the record ends the life of its stored document too, so cleanCmdParms has
  // to follow the export call and not precede it.
  EXPECT_EQ(EN_GetCommandXML("Q1", nullptr, &length), -1);
}

TEST_F(CommandFrameTest, ConfigurationPairsComeFromTheProductsLastGroup) {
  const std::string own = "SLF_PRODUCT_VIGILOR_NETAPP";
  const std::string common = parameter("ELF_TrackingID", "C1");
  struct Case {
    const char* name;
    std::string inside;
    Expected expected;
  };
  // The tracking ID sits outside the product's group and is still found. Pairs are collected in
  // document order through nested groups, so x=1, x=2 and WaitingTime=4 give a count of 3, and
  // WaitingTime also sets the waiting argument to 4. With two matching groups, nothing of the
  // first survives.
  const std::vector<Case> cases = {
      {"another product only",
       common + "<Group Type='SLF_PRODUCT_OTHER'>" + parameter("a", "1") + "</Group>",
       {0, {"1 1 1 "}, {}}},
      {"two groups: the later",
       common + "<Group Type='" + own + "'>" + parameter("a", "1") + "</Group><Group Type='" + own +
           "'>" + parameter("b", "2") + "</Group>",
       {1, {"ack 1010 1 5"}, {"EN_setBlockConfPair 0 1 ['b'='2'] 'C1' stored"}}},
      {"a nested group's pairs, WaitingTime both a value and a pair, duplicates kept",
       common + "<Group Type='" + own + "'>" + parameter("x", "1") + "<Group Type='inner'>" +
           parameter("x", "2") + "</Group>" + parameter("WaitingTime", "4") + "</Group>",
       {1,
        {"ack 1010 1 5"},
        {"EN_setBlockConfPair 4 3 ['x'='1','x'='2','WaitingTime'='4'] 'C1' stored"}}},
      {"an empty group still calls the export",
       common + "<Group Type='" + own + "'/>",
       {1, {"ack 1010 1 5"}, {"EN_setBlockConfPair 0 0 [] 'C1' stored"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_replies.clear();
    g_calls.clear();
    EXPECT_EQ(deliver(1009, commandDocument("EN_CMD_START_BLOCKING_NOW_REQUEST", c.inside)),
              c.expected.result);
    EXPECT_EQ(repliesSeen("SC_CMD_START_BLOCKING_NOW_REPLY"), c.expected.replies);
    EXPECT_EQ(g_calls, c.expected.calls);
  }
  // The other two commands of the family.
  g_calls.clear();
  // One group serves both remaining commands, which differ only in message type and export. It has
  // no tracking ID, so the calls must end in null.
  const std::string group = "<Group Type='" + own + "'>" + parameter("k", "v") + "</Group>";
  EXPECT_EQ(deliver(1011, commandDocument("EN_CMD_SCAN_NOW_CONFIGURATION_REQUEST", group)), 1);
  EXPECT_EQ(deliver(1013, commandDocument("EN_CMD_REALTIME_SCAN_CONFIGURATION_REQUEST", group)), 1);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"EN_setScanNowConfPair 0 1 ['k'='v'] null",
                                               "EN_setRealTimeConfPair 0 1 ['k'='v'] null"}));
}

TEST_F(CommandFrameTest, TheServersHostIsCachedForTheTimeOutCountedFromItsReset) {
  Listener listener;
  platform::ManualClock clock;
  // Declared after the clock, so it is removed before the clock is destroyed. The cache reset
  // follows it so that the time-out is counted on the manual clock.
  platform::ScopedClock installed(clock);
  resetHostCache();
  mgmt::BQX_Token* token = reinterpret_cast<mgmt::BQX_Token*>(&m_handle);
  std::string out;
  // One host of the token: two entries, the given host without a test, nothing cached.
  g_tokenHost = "127.0.0.1:" + std::to_string(listener.port);
  // This call at time 0 stores no host but starts the 900 second period. The later steps depend on
  // that start.
  EXPECT_EQ(EN_TestHost("given", listener.port, token, out), 0);
  EXPECT_EQ(out, "given");
  clock.advance(std::chrono::seconds(10));
  g_tokenHost = "127.0.0.3:9|127.0.0.1:9";
  EXPECT_EQ(EN_TestHost("127.0.0.2", listener.port, token, out), 0);
  EXPECT_EQ(out, "127.0.0.1");
  clock.advance(std::chrono::seconds(889));
  EXPECT_EQ(EN_TestHost("127.0.0.4", listener.port, nullptr, out), 0);
  EXPECT_EQ(out, "127.0.0.1");             // reused, no token needed
  clock.advance(std::chrono::seconds(1));  // 900 s since the first test: tested again
  // At 900 s the host was found only 890 s ago, so the expiry shows that the period runs from the
  // reset and not from the last success. With no token there are no hosts to try, hence -1.
  EXPECT_EQ(EN_TestHost("127.0.0.4", listener.port, nullptr, out), -1);
  EXPECT_EQ(EN_TestHost("127.0.0.4", 1, token, out), 0);
  EXPECT_EQ(out, "127.0.0.4");  // none connects: the given host
  std::vector<std::string> hosts{"first"};
  // The hosts are appended behind what the vector already holds, without their ports and in the
  // token's order.
  EXPECT_EQ(EN_GuidToIPList(token, hosts), 0);
  EXPECT_EQ(hosts, (std::vector<std::string>{"first", "127.0.0.3", "127.0.0.1"}));
}

// Replies and data blocks decoded by Python's struct: "L=… size=… texts=[…] tail".
constexpr const char* kDecodeBlock = R"(
import struct, sys
data = open(sys.argv[1], 'rb').read()
texts_count = int(sys.argv[2])
(length,) = struct.unpack('>I', data[:4])
block = data[4:]
texts = []
at = 0
for _ in range(texts_count):
    end = block.index(b'\0', at)
    texts.append(block[at:end].decode())
    at = end + 1
rest = block[at:]
if texts_count == 4:
    (n,) = struct.unpack('>I', rest[:4])
    payload = rest[4:4 + n]
    tail = 'n=%d data=%s after=%s' % (n, payload[:8].hex(), rest[4 + n:].hex())
else:
    (result,) = struct.unpack('>i', rest)
    tail = 'result=%d' % result
print('L=%d size=%d lengths=%s %s' % (length, len(data), [len(t) for t in texts], tail))
)";

using ReplyBuilderTest = CommandFrameTest;

// Writes the body to a file and lets the Python script take it apart, independently of the message
// buffer code. The number of texts selects the layout: 4 expects a counted data block after them,
// another number expects exactly a four-byte signed result. A wrong layout makes the script fail,
// which the exit code check reports.
std::string decodeBlock(const testing::TempHostRoot& root, const std::string& body, int texts) {
  const auto file = root.path() / "block.bin";
  std::ofstream(file, std::ios::binary) << body;
  const auto run = testing::runPython(kDecodeBlock, {file.string(), std::to_string(texts)});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  return testing::outputLines(run.out).empty() ? "" : testing::outputLines(run.out)[0];
}

TEST_F(ReplyBuilderTest, DataRepliesLayTheirBlocksOutAsTheServerReadsThem) {
  mgmt::MR_ReplyHandle* handle = reinterpret_cast<mgmt::MR_ReplyHandle*>(&m_handle);
  std::string xml(200, 'x');
  const std::string type(26, 't'), source(36, 's');
  EXPECT_EQ(EN_SendOVSetDataMsgReply(handle, type, source, xml, -7), 0);
  // A successful send clears the caller's handle, so each later call in this test has to set it
  // again.
  EXPECT_EQ(handle, nullptr);
  ASSERT_EQ(g_replies.size(), 1u);
  EXPECT_EQ(g_replies[0].type, 2108);
  // L counts only what follows it: 27 + 37 + 201 for the texts with their NULs, plus 4 for the
  // result, is 269. The whole body adds the four bytes of L itself, giving 273.
  EXPECT_EQ(decodeBlock(m_root, g_replies[0].body, 3),
            "L=269 size=273 lengths=[26, 36, 200] result=-7");

  // The plug-in's block is exactly n bytes: n are copied and a 0 follows them.
  const unsigned char hello[5] = {'h', 'e', 'l', 'l', 'o'};
  handle = reinterpret_cast<mgmt::MR_ReplyHandle*>(&m_handle);
  EXPECT_EQ(EN_SendOVGetDataMsgReply(handle, "T", "S", "<x/>", "ID", 5, hello), 0);
  EXPECT_EQ(g_replies.back().type, 2106);
  // The texts take 2 + 2 + 5 + 3 = 12 bytes, the count 4, the data 5 and the closing 0 one more,
  // which makes L 22. The count n stays 5 and does not include that closing byte.
  EXPECT_EQ(decodeBlock(m_root, g_replies.back().body, 4),
            "L=22 size=26 lengths=[1, 1, 4, 2] n=5 data=68656c6c6f after=00");

  // Generic reply: its own document and a 0 result in the four bytes L counts.
  std::string generic;
  handle = reinterpret_cast<mgmt::MR_ReplyHandle*>(&m_handle);
  // The empty string is filled with the document that was sent, so the caller can look at it
  // afterwards and the length below can be computed from it.
  EXPECT_EQ(EN_SendGenericCommandReply(handle, "T", "S", generic), 0);
  EXPECT_EQ(g_replies.back().type, 2110);
  EXPECT_NE(generic.find("SrcType=\"T\" SrcID=\"S\""), std::string::npos);
  EXPECT_EQ(decodeBlock(m_root, g_replies.back().body, 3),
            "L=" + std::to_string(1 + 1 + generic.size() + 3 + 4) +
                " size=" + std::to_string(1 + 1 + generic.size() + 3 + 8) + " lengths=[1, 1, " +
                std::to_string(generic.size()) + "] result=0");

  // Set-data without a document and the Beacon replies build theirs; every one is well-formed.
  std::string built;
  handle = reinterpret_cast<mgmt::MR_ReplyHandle*>(&m_handle);
  EXPECT_EQ(EN_SendOVSetDataMsgReply(handle, "T", "S", built, 5), 0);
  // The document names the product and its configured GUID, not the T and S passed in. It is built
  // for a return code of 0, while the 5 travels only in the four bytes after the texts.
  EXPECT_EQ(built, replyDocument("SLF_PRODUCT_VIGILOR_NETAPP", kGuid, "SC_CMD_SET_DATA_REPLY", 0));
  EXPECT_NE(decodeBlock(m_root, g_replies.back().body, 3).find("result=5"), std::string::npos);
  handle = reinterpret_cast<mgmt::MR_ReplyHandle*>(&m_handle);
  EXPECT_EQ(EN_SendOVStartBeaconReply(handle, "T", "S", 3), 0);
  EXPECT_EQ(g_replies.back().type, 2112);
  const std::string beacon = g_replies.back().body;
  // Here the caller's value 3 does go into the document as its ReturnCode, unlike the set-data
  // reply above.
  EXPECT_NE(beacon.find("<MSG Type='SC_CMD_START_BEACON_ALERT_REPLY'>\n<P Name='ReturnCode' "
                        "Value='3'/>"),
            std::string::npos);
  for (const std::string& document :
       {generic, built, replyDocument("SLF_PRODUCT_VIGILOR_NETAPP", kGuid, "X", -1)}) {
    testing::RunOptions options;
    options.input = document;
    // xmllint reads the document from standard input and prints no tree. Its exit code alone says
    // whether the document is well-formed.
    const auto run = testing::runProgram("xmllint", {"--noout", "-"}, options);
    EXPECT_EQ(run.exitCode, 0) << document << run.err;
  }
}

TEST_F(ReplyBuilderTest, GetDataRefusesMoreThanTenMebibytes) {
  // One byte more than the limit, so the same buffer serves both the refused call and the largest
  // accepted one.
  std::vector<unsigned char> data(kMaxDataBlock + 1, 'd');
  mgmt::MR_ReplyHandle* handle = reinterpret_cast<mgmt::MR_ReplyHandle*>(&m_handle);
  // The refusal also returns 0, so a caller cannot recognise it by the result. Only the absent
  // reply and the handle that is still set show it.
  EXPECT_EQ(
      EN_SendOVGetDataMsgReply(handle, "T", "S", "<x/>", "ID", kMaxDataBlock + 1, data.data()), 0);
  EXPECT_TRUE(g_replies.empty());
  EXPECT_NE(handle, nullptr);  // nothing was sent: the handle is still the caller's
  EXPECT_EQ(EN_SendOVGetDataMsgReply(handle, "T", "S", "<x/>", "ID", kMaxDataBlock, data.data()),
            0);
  ASSERT_EQ(g_replies.size(), 1u);
  // With n at 10485760, L is 12 bytes of texts + 4 + 10485760 + 1 = 10485777. The limit applies to
  // the data alone, not to the complete block.
  EXPECT_EQ(decodeBlock(m_root, g_replies[0].body, 4),
            "L=10485777 size=10485781 lengths=[1, 1, 4, 2] n=10485760 data=6464646464646464 "
            "after=00");
}

// An incoming data block: L, then `block` (the L bytes).
mgmt::KHV_MsgbufDesc* blockBody(std::uint32_t length, const std::string& block) {
  mgmt::KHV_MsgbufDesc* buffer = nullptr;
  mgmt::KHV_allocMsgbuf(&buffer, 0);
  mgmt::KHV_putBufUint4(length, buffer);
  if (!block.empty())
    mgmt::KHV_putBufStringL(block.data(), static_cast<std::uint32_t>(block.size()), buffer);
  buffer->end = buffer->cursor;
  buffer->cursor = buffer->start;
  buffer->mode = mgmt::kMsgbufModeRead;
  return buffer;
}

TEST_F(ReplyBuilderTest, DataBlockReadersTakeOnlyWhatTheBlockHolds) {
  const auto texts = [](const std::string& id) {
    // The explicit 11 covers T, S and <cmd/> with a NUL after each. Without it the string would
    // stop at the first NUL and hold only "T".
    return std::string("T\0S\0<cmd/>\0", 11) + id + '\0';
  };
  const auto n = [](std::uint32_t value) {
    return std::string{static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                       static_cast<char>(value >> 8), static_cast<char>(value)};
  };
  struct Case {
    const char* name;
    std::uint32_t length;  // 0: the block's size
    std::string block;
    int codes;
    std::string dataId, xml;
    std::uint32_t dataLength;
    std::string data;
    std::string idOnly;  // what EN_CopyDataIDFromMsgBuf takes
  };
  // The count must match the remaining bytes exactly: with n = 3 and four bytes left, the result
  // is still 0 and xml and the length are set, but the data ID and data stay empty. A result of 0
  // therefore does not prove that data arrived. Only the block that declares 50 bytes while
  // holding 14 gives -16. The reader that takes just the ID does not look at the data, so it still
  // returns ID in the trailing byte case.
  const std::vector<Case> cases = {
      {"valid", 0, texts("ID") + n(3) + "abc", 0, "ID", "<cmd/>", 3, "abc", "ID"},
      {"a trailing byte", 0, texts("ID") + n(3) + "abcd", 0, "", "<cmd/>", 3, "", "ID"},
      {"an empty data ID", 0, texts("") + n(1) + "a", 0, "", "<cmd/>", 1, "", ""},
      {"L of 0", 0, "", 0, "", "", 0, "", ""},
      {"L past the bytes", 50, texts("ID"), -16, "", "", 0, "", ""},
      {"no NUL in the texts", 0, std::string("T\0S", 3), 0, "", "", 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint32_t length = c.length ? c.length : static_cast<std::uint32_t>(c.block.size());
    mgmt::KHV_MsgbufDesc* body = blockBody(length, c.block);
    std::string dataId, xml;
    std::uint32_t dataLength = 0;
    std::vector<unsigned char> data;
    EXPECT_EQ(EN_CopyBlobFromMsgBuf(body, dataId, xml, dataLength, data), c.codes);
    EXPECT_EQ(dataId, c.dataId);
    EXPECT_EQ(xml, c.xml);
    EXPECT_EQ(dataLength, c.dataLength);
    EXPECT_EQ(std::string(data.begin(), data.end()), c.data);
    mgmt::KHV_freeMsgbuf(body);
    // Builds the body again because the first reader has already consumed its buffer, and both
    // readers must start from the beginning.
    body = blockBody(length, c.block);
    std::string idOnly;
    EXPECT_EQ(EN_CopyDataIDFromMsgBuf(body, idOnly), c.codes);
    EXPECT_EQ(idOnly, c.idOnly);
    mgmt::KHV_freeMsgbuf(body);
  }
  // L above the limit: nothing more is read.
  mgmt::KHV_MsgbufDesc* body = blockBody(kMaxDataBlock + 1, "T");
  std::string dataId, xml;
  // Starts at 7 so that an untouched value can be told from one set to 0. The call still returns
  // 0, which makes this the sign that reading stopped at the length.
  std::uint32_t dataLength = 7;
  std::vector<unsigned char> data;
  EXPECT_EQ(EN_CopyBlobFromMsgBuf(body, dataId, xml, dataLength, data), 0);
  EXPECT_EQ(dataLength, 7u);
  mgmt::KHV_freeMsgbuf(body);
}

}  // namespace
}  // namespace vg::agent
