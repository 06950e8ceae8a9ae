// The frame of the product command handlers.
#include "mgmt/agent/entmain/command_frame.h"

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMNodeList.hpp>

#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "mgmt/agent/common/recv_msg.h"
#include "mgmt/agent/common/router_client.h"
#include "mgmt/agent/entmain/agent_log.h"
#include "mgmt/agent/entmain/agent_state.h"
#include "mgmt/agent/entmain/command_document.h"
#include "mgmt/agent/entmain/command_queue.h"
#include "mgmt/agent/entmain/handler_support.h"
#include "mgmt/agent/entmain/message_loop.h"
#include "mgmt/agent/entmain/message_util.h"
#include "mgmt/agent/entmain/product_commands.h"
#include "mgmt/agent/entmain/product_plugin.h"
#include "mgmt/agent/entmain/reply_builders.h"
#include "mgmt/agent/entmain/settings.h"
#include "mgmt/agent/entutil/entutil.h"
#include "mgmt/agent/logger/ent_logger.h"
#include "mgmt/agent/sendlog/send_log.h"
#include "mgmt/agent/vocabulary/command_reply.h"
#include "mgmt/agent/vocabulary/vocabulary.h"
#include "mgmt/sdk/msgbuf.h"
#include "platform/core/text.h"

namespace vg::agent {
namespace {

using xercesc::DOMElement;
using xercesc::DOMNodeList;

// Carries one product command from the received message to the queue or to the plug-in's export. A
// Frame lives for one message: its record collects the values read from the document, and its
// reply buffer serves as the body of an error answer or, once all values are read, of the
// acknowledgement. The request text is stored under its TrackingID, if it has one, before the
// queue decision. The queue path acknowledges after a successful push; the direct path
// acknowledges first, then calls the export and erases the stored text.
constexpr std::uint16_t kFormatErrorType = 1;
constexpr std::uint16_t kSecurityErrorType = 8;

std::string utf8Attribute(const DOMElement* element, const char16_t* name) {
  return platform::toUtf8(std::u16string_view(element->getAttribute(name)));
}

const DOMElement* elementAt(const DOMNodeList* list, XMLSize_t index) {
  return static_cast<const DOMElement*>(list->item(index));
}

// Replaces a record text with a heap copy of `value`.
void setText(char*& field, const std::string& value) {
  // Freeing the old text first lets a repeated parameter replace the earlier one without a leak.
  // The field must therefore be null or hold memory that free() accepts.
  std::free(field);
  field = copyCommandText(value.c_str());
}

// The command values the handler holds until they go to the queue or the direct call ends.
struct HeldRecord {
  cmdParms record;
  // Runs on every way out of Frame::run(), so the early returns need no clean-up of their own.
  ~HeldRecord() { releaseCommandValues(record); }
};

class Frame {
 public:
  // Message and family are held by reference and must outlive the frame; m_function points at the
  // family's own name text.
  Frame(Recv_Msg& message, const CommandFamily& family)
      : m_message(message), m_family(family), m_function(family.handlerName) {}

  int run();

 private:
  void log(int level, int line, const std::string& text, int value = 0) const {
    handlerLog(level, line, m_function, text, value);
  }
  void askProductCode(bool afterTrace);
  int formatError() {
    return EN_ReplyMsgErr(m_message.reply, m_reply.get(), kFormatErrorType, 1, 1);
  }
  void readParameters(const DOMElement* command);
  bool readEngines(const DOMElement* command);
  bool readPairs(const DOMElement* command);
  bool writeReplyBody();
  void acknowledge();
  void rewriteAddresses();

  Recv_Msg& m_message;
  const CommandFamily& m_family;
  const char* m_function;
  ReplyBuffer m_reply;
  CommandDocument m_document;
  HeldRecord m_held;
  // Stays 0 until the plug-in fills it in, and is then turned into the product name for the reply
  // and for the choice of a Pairs group.
  int m_productCode = 0;
};

void Frame::askProductCode(bool afterTrace) {
  log(kLogInfo, __LINE__, "[Before product api:EN_getProductName]", 0);
  ProductPlugin* product = messageProduct();
  // A missing plug-in or export gives -1. The result is only traced, so the command goes on with
  // whatever m_productCode holds.
  const int result =
      product && product->getProductName ? product->getProductName(&m_productCode) : -1;
  if (afterTrace) log(kLogInfo, __LINE__, "[After product api:EN_getProductName]", result);
}

void Frame::readParameters(const DOMElement* command) {
  cmdParms& record = m_held.record;
  // The search covers every depth, so P elements inside a Group are tested against these names
  // too.
  const DOMNodeList* parameters = command->getElementsByTagName(u"P");
  for (XMLSize_t i = 0; i < parameters->getLength(); ++i) {
    const DOMElement* parameter = elementAt(parameters, i);
    const std::string name = utf8Attribute(parameter, u"Name");
    // These two names are common to all families and are tested before the table, so a table entry
    // with either name would not be reached.
    if (name == "WaitingTime") {
      record.WaitingTime = settingNumber(utf8Attribute(parameter, u"Value"));
    } else if (name == "ELF_TrackingID") {
      setText(record.TrackingID, utf8Attribute(parameter, u"Value"));
    } else {
      // Names must match exactly, and a name in no table is ignored. If a name comes twice, the
      // last value stays.
      for (const TextParameter& text : m_family.parameters)
        if (name == text.name) setText(record.*text.field, utf8Attribute(parameter, u"Value"));
    }
  }
}

bool Frame::readEngines(const DOMElement* command) {
  const DOMNodeList* groups = command->getElementsByTagName(u"Group");
  if (groups->getLength() == 0) {
    log(kLogInfo, __LINE__, "format error: request message do not exist Group tag", 1);
    formatError();
    return false;
  }
  // Only the first Group is looked at; a ScanEngineInfo group in second place is refused.
  const DOMElement* group = elementAt(groups, 0);
  if (utf8Attribute(group, u"Type") != "ScanEngineInfo") {
    log(kLogInfo, __LINE__, "cannot find ScanEngineInfo", 1);
    formatError();
    return false;
  }
  const DOMNodeList* engines = group->getElementsByTagName(u"P");
  const auto count = static_cast<int>(engines->getLength());
  log(kLogDebug, __LINE__, formatText("TotalEngineCount=%d", count), count);
  if (count <= 0) {
    log(kLogFatal, __LINE__, "TotalEngineCount<=0. Failed", count);
    return false;
  }
  cmdParms& record = m_held.record;
  // The parentheses zero the entries, so none holds a stray pointer before the loop fills it. With
  // nothrow, a failed allocation gives null instead of an exception.
  record.TotalEngineInfo = new (std::nothrow) EngineInfo[static_cast<std::size_t>(count)]();
  if (!record.TotalEngineInfo) {
    log(kLogFatal, __LINE__, "Unexpected exception during new EngineInfo[TotalEngineCount]", count);
    log(kLogFatal, __LINE__, "TotalEngineInfo == NULL", 0);
    return false;
  }
  // Set only once the array exists, so the count never describes a missing array. Three P elements
  // give a count of 3 and entries 0 to 2.
  record.TotalEngineCount = count;
  for (int i = 0; i < count; ++i) {
    const DOMElement* engine = elementAt(engines, static_cast<XMLSize_t>(i));
    record.TotalEngineInfo[i].EngineType =
        EN_nameToEngineType(utf8Attribute(engine, u"Name").c_str());
    record.TotalEngineInfo[i].EngineVersion =
        copyCommandText(utf8Attribute(engine, u"Value").c_str());
  }
  return true;
}

bool Frame::readPairs(const DOMElement* command) {
  const DOMNodeList* groups = command->getElementsByTagName(u"Group");
  // run() skips this question for Pairs families, so it has to be asked here before the product
  // name can be looked up.
  askProductCode(false);
  const char* productName = EN_productCodeToName(m_productCode);
  const DOMElement* chosen = nullptr;
  // A null product name keeps the loop from running, which leads to the same format error as no
  // matching group. The loop does not stop at a match, so the last one is used.
  for (XMLSize_t i = 0; productName && i < groups->getLength(); ++i) {
    const DOMElement* group = elementAt(groups, i);
    // hasAttribute() keeps a Group without a Type from matching, even if the product name were
    // empty.
    if (group->hasAttribute(u"Type") && utf8Attribute(group, u"Type") == productName)
      chosen = group;
  }
  if (!chosen) {
    log(kLogInfo, __LINE__, "cannot find product specific setting", 1);
    formatError();
    return false;
  }
  const DOMNodeList* pairs = chosen->getElementsByTagName(u"P");
  const auto count = static_cast<int>(pairs->getLength());
  cmdParms& record = m_held.record;
  // A group without P elements is accepted, unlike in readEngines(): an array of length 0 still
  // has a non-null address, and the count becomes 0.
  record.ConfInfoList = new (std::nothrow) ConfInfo[static_cast<std::size_t>(count)]();
  if (!record.ConfInfoList) {
    log(kLogFatal, __LINE__, "cannot alloc ConfInfoList", count);
    formatError();
    return false;
  }
  record.TotalConfCount = count;
  for (int i = 0; i < count; ++i) {
    const DOMElement* pair = elementAt(pairs, static_cast<XMLSize_t>(i));
    record.ConfInfoList[i].Name = copyCommandText(utf8Attribute(pair, u"Name").c_str());
    record.ConfInfoList[i].Value = copyCommandText(utf8Attribute(pair, u"Value").c_str());
  }
  return true;
}

// Fills the buffer that the error answers used until now, so it must come after the last check
// that can end in a format error. A missing guid or name becomes an empty text.
bool Frame::writeReplyBody() {
  const std::string guid = entityValue("ENTITY_guid").value_or("");
  const char* name = EN_productCodeToName(m_productCode);
  const std::string productName = name ? name : "";
  const char* replyName = EN_commandIDToName(replyCommandID(m_family.requestId));
  const std::string document = replyDocument(productName, guid, replyName ? replyName : "", 0);
  log(kLogDebug, __LINE__, document);
  return putCommandPayload(m_reply.get(), productName, guid, document);
}

void Frame::acknowledge() {
  const RouterClient* router = messageRouter();
  mgmt::MR_ReplyHandle* handle = m_message.reply;
  // The local copy is needed because the message's handle is cleared before the call, which keeps
  // later code from answering on it again.
  m_message.reply = nullptr;  // MR_reply spends the handle whatever its result
  const auto type = static_cast<std::uint16_t>(replyCommandID(m_family.requestId));
  const int result =
      router && router->reply ? router->reply(handle, type, 1, m_reply.get(), 1, 5) : -1;
  if (result != 0) log(kLogInfo, __LINE__, "Can not MR_reply() to sender", result);
}

// The package address's host becomes a reachable server of the sender's; the pattern addresses
// take the same host with their own protocol, port, path and parameters. Empty addresses stay.
void Frame::rewriteAddresses() {
  cmdParms& record = m_held.record;
  // Without a package address there is no host to take over, so the pattern addresses stay as they
  // are too.
  if (!record.PackageUrl || !*record.PackageUrl) return;
  std::string protocol, server, path, params, host, joined;
  int port = 0;
  EN_SplitURL(record.PackageUrl, protocol, server, port, path, params);
  log(kLogDebug, __LINE__, formatText("iPort=%d, Server=%s", port, server.c_str()));
  // If the test fails or yields no host, the package's original server is used, for the pattern
  // addresses as well.
  if (EN_TestHost(server, port, m_message.sender, host) != 0 || host.empty()) host = server;
  EN_ConcatURL(joined, protocol, host, port, path, params);
  setText(record.PackageUrl, joined);
  if (m_family.rewrite != AddressRewrite::PackageAndPatterns) return;
  for (char** address : {&record.BigPatternUrl, &record.SmallPatternUrl}) {
    if (!*address || !**address) continue;
    // This split overwrites every part except host, which is why host is kept apart from server.
    // If the package on server a, port 8080, is given host b, a pattern address on server c, port
    // 80, becomes host b, still with port 80.
    EN_SplitURL(*address, protocol, server, port, path, params);
    EN_ConcatURL(joined, protocol, host, port, path, params);
    setText(*address, joined);
  }
}

int Frame::run() {
  if (m_family.group != CommandGroup::Pairs) askProductCode(true);
  // Created before the checks because even the security refusal needs a body to send.
  if (const int made = m_reply.create(); made != 0) {
    log(kLogFatal, __LINE__, "cannot alloc messagebuf", made);
    return 0;
  }
  // Tested before the document is copied or parsed, so a refused message costs no more than its
  // answer.
  if (securityRefused(agentState().maxSecurity, m_message.security)) {
    log(kLogInfo, __LINE__, "request message security level error", m_message.security);
    EN_ReplyMsgErr(m_message.reply, m_reply.get(), kSecurityErrorType, 1, 0);
    return 0;
  }
  // read() has already traced and answered its own failure, so nothing is sent here.
  if (!m_document.read(m_message, m_reply.get(), m_family.requestId, m_family.documentCapacity,
                       m_function))
    return 0;
  const DOMElement* command = m_document.command();
  cmdParms& record = m_held.record;
  record.CommandID = m_family.requestId;
  readParameters(command);
  if (m_family.group == CommandGroup::Engines && !readEngines(command)) return 0;
  if (m_family.group == CommandGroup::Pairs && !readPairs(command)) return 0;

  // Built before anything is stored, queued or acknowledged, so a failure here leaves none of that
  // to undo.
  if (!writeReplyBody()) {
    log(kLogFatal, __LINE__, "cannot alloc messagebuf", -1);
    return 0;
  }
  // A copy for the traces, with null shown as empty. It stays valid whatever happens to the
  // record; the record's own pointer still decides whether the text is stored.
  const std::string tracking = record.TrackingID ? record.TrackingID : "";
  log(kLogDebug, __LINE__,
      traceCut(formatText("Before EN_SaveCommandXML(TrackingID='%s', request_string='%s')",
                          tracking.c_str(), m_document.text())));
  // Stored ahead of both paths, so on the direct path the text is already there when the export
  // runs.
  if (record.TrackingID) EN_SaveCommandXML(record.TrackingID, m_document.text());
  log(kLogDebug, __LINE__,
      traceCut(formatText("After EN_SaveCommandXML(TrackingID='%s', request_string='%s')",
                          tracking.c_str(), m_document.text())));

  const AgentState& state = agentState();
  const int mark = state.queuedCommands.count(m_family.requestId) ? 1 : 0;
  log(kLogDebug, __LINE__, formatText("Support command id[%d] = %d", m_family.requestId, mark),
      mark);
  // Both conditions must hold: with the queue off, or for an id not in queuedCommands, the command
  // is carried out at once.
  if (state.queueOn && mark == 1) {
    // Traced before the push, because the values may no longer be the frame's to read afterwards.
    if (m_family.recordTrace) log(kLogDebug, __LINE__, traceCut(m_family.recordTrace(record)));
    // From here the record owns the values, whether the queue takes it or cleans it.
    if (pushToQueue(record) == 0) acknowledge();
    return 1;
  }

  // Sent before the export runs, so the sender's answer does not depend on the export's result.
  acknowledge();
  if (m_family.rewrite != AddressRewrite::None) rewriteAddresses();
  const ProductCommand* productCommand = productCommandOf(m_family.requestId);
  ProductPlugin* product = messageProduct();
  // Stays 0 if there is no export for the id or no plug-in, and the traces below then show 0.
  int result = 0;
  if (productCommand && product) {
    result = productCommand->call(*product, record);
    if (result != 0)
      log(kLogInfo, __LINE__, formatText("%s()", productCommand->exportName), result);
    if (m_family.group == CommandGroup::Engines)
      log(kLogDebug, __LINE__, "After call EN_updateScanEngine()", 0);
  }
  log(kLogDebug, __LINE__,
      formatText("Before EN_EraseCommandXML(TrackingID='%s')", tracking.c_str()), result);
  // Comes after the call, so the stored text lasts as long as the export is working.
  if (record.TrackingID) EN_EraseCommandXML(record.TrackingID);
  log(kLogDebug, __LINE__,
      formatText("After EN_EraseCommandXML(TrackingID='%s')", tracking.c_str()), result);
  for (int i = 0; i < record.TotalEngineCount; ++i)
    if (record.TotalEngineInfo[i].EngineVersion)
      log(kLogDebug, __LINE__,
          formatText("TotalEngineInfo[%d].EngineVersion='%s', EngineType=%d", i,
                     record.TotalEngineInfo[i].EngineVersion,
                     record.TotalEngineInfo[i].EngineType));
  return 1;
}

}  // namespace

int runCommandFrame(Recv_Msg* message, const CommandFamily& family) {
  if (!message) return 0;
  // The frame is a local object, so its record and buffers end with this call; the message stays
  // with the caller.
  Frame frame(*message, family);
  return frame.run();
}

}  // namespace vg::agent
