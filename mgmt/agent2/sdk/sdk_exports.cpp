// The exports of libOVAgentSDK.so.
#include <cstring>
#include <filesystem>
#include <variant>

#include "common/crypt_text.h"
#include "mgmt/agent2/log/ovagent_log.h"
#include "mgmt/agent2/sdk/agent.h"
#include "mgmt/agent2/sdk/handles.h"
#include "mgmt/agent2/sdk/http_client.h"
#include "mgmt/agent2/sdk/ov_agent_sdk.h"
#include "mgmt/agent2/sdk/sdk_guid.h"
#include "platform/core/export.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"

using namespace vg::agent2;

namespace {

// Flat C functions turn integer handles and raw buffers into calls on objects kept in three
// tables: agents, connections and messages. A message handle is created, filled by pushes, then
// popped, sent or copied into a multi-message, whose parts go to an agent's entity queue.
// Connection settings are filled item by item and then tried against the server. The contents of
// messages and connections are used under the lock of their own object, and an unknown handle ends
// the call with kEnInvalidParameter. A handle has to be given back through the Free or Uninit
// function of its own kind.
int pushItem(EnHandle message, std::uint32_t item, std::uint32_t type, const void* data,
             std::uint32_t length) {
  auto object = messages().find(message);
  if (!object) return kEnInvalidParameter;
  // A null pointer is fine for a length of 0; whether an empty value is allowed is then up to the
  // type check in push.
  if (data == nullptr && length != 0) return kEnNullBuffer;
  std::lock_guard guard(object->lock);
  // Plain and multi-messages share one table, so a multi-message's handle is found here too. It
  // holds parts, not items, and has to be refused.
  if (object->multi) return kEnInvalidParameter;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  return object->items.push(item, type, {bytes, length});
}

// Takes a UTF-16 text whose size is in bytes and includes the two-byte terminator. For u"ab" a
// size of 6 passes, while 4 fails because the last unit is then 'b'.
std::optional<std::u16string> wideItem(const void* value, std::uint32_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(value);
  // The test for a size below 2 comes first because the indexes size - 1 and size - 2 would
  // otherwise wrap around.
  if (size < 2 || size % 2 != 0 || bytes[size - 1] != 0 || bytes[size - 2] != 0)
    return std::nullopt;
  return wideText(Item{0, kItemWideText, {bytes, bytes + size}});
}

}  // namespace

extern "C" {

VG_EXPORT int En_DebugLog_Open(const char* file, int circular, int fixedSize) {
  return OVAgentLogOpen(file, circular, fixedSize) == 0 ? kEnOk : kEnInvalidParameter;
}

VG_EXPORT int En_DebugLog_SetLevel(int mode, int level) {
  return OVAgentLogSetLevel(mode, level) == 0 ? kEnOk : kEnInvalidParameter;
}

// Runs the agent on the calling thread and returns what run returns. The handle is stored before
// run starts, so other threads can send messages and queue actions meanwhile. Once it is stored
// the agent stays in the table even if run fails, so the caller still has to call En_Agent_Uninit.
// On an earlier error the caller's handle is left unchanged.
VG_EXPORT int En_Agent_Init(const char* agentFolder, EnHandle* agent) {
  if (agentFolder == nullptr || agent == nullptr) return kEnNullBuffer;
  const std::filesystem::path folder(agentFolder);
  const std::filesystem::path agentIni = folder / kAgentIniName;
  std::error_code ignored;
  // The overload with an error code doesn't throw, so a path that can't be examined counts as a
  // missing configuration instead of sending an exception through the C interface.
  if (!std::filesystem::is_regular_file(agentIni, ignored)) return kEnNoConfiguration;
  auto settings = readConnectionSettings(agentIni);
  if (auto* failure = std::get_if<SettingsFailure>(&settings)) {
    TraceErrA("[Error] En_Agent_Init: Agent.ini: %s", failure->step.c_str());
    return kEnInvalidParameter;
  }
  const std::u16string guid = vg::platform::toUtf16(vg::platform::ini::readString(
      agentIni, std::string_view(kCommonSection), std::string_view(kAgentGuidKey), ""));
  auto object = std::make_shared<Agent>(folder, std::get<ConnectionSettings>(settings), guid);
  // The agent has to be in the table before run, which is given its handle.
  const EnHandle handle = agents().add(object);
  *agent = handle;
  return object->run(handle);
}

VG_EXPORT int En_Agent_Uninit(EnHandle agent) {
  return agents().remove(agent) ? kEnOk : kEnInvalidParameter;
}

VG_EXPORT int En_Agent_GetInfo(EnHandle agent, int item, void* buffer, std::uint32_t* size) {
  auto object = agents().find(agent);
  return object ? object->getInfo(item, buffer, size) : kEnInvalidParameter;
}

VG_EXPORT int En_Agent_SetInfo(EnHandle agent, int item, const void* value, std::uint32_t bytes) {
  auto object = agents().find(agent);
  return object ? object->setInfo(item, value, bytes) : kEnInvalidParameter;
}

// The two unnamed integers are accepted and ignored; only the action, callback and context reach
// the agent.
VG_EXPORT int En_Agent_DoAction(EnHandle agent, int action, int, int, EnProgressCallback callback,
                                void* context) {
  auto object = agents().find(agent);
  return object ? object->doAction(action, callback, context) : kEnInvalidParameter;
}

VG_EXPORT int En_OvInfo_Create(EnHandle* info) {
  if (info == nullptr) return kEnNullBuffer;
  *info = connections().add(std::make_shared<ConnectionObject>());
  return kEnOk;
}

// Stores one setting, chosen by item, after checking its size and content. A refused value leaves
// the earlier setting as it was, and nothing is checked across settings.
VG_EXPORT int En_OvInfo_Set(EnHandle info, int item, const void* value, std::uint32_t size) {
  auto object = connections().find(info);
  if (!object) return kEnInvalidParameter;
  if (value == nullptr) return kEnNullBuffer;
  std::lock_guard guard(object->lock);
  ConnectionSettings& settings = object->settings;
  // Reads a four-byte integer and accepts it from low to high inclusive. The size is compared
  // before the copy so that a shorter buffer isn't read past its end, and memcpy puts no alignment
  // demand on the caller's pointer.
  auto number = [&](int low, int high) -> std::optional<int> {
    if (size != 4) return std::nullopt;
    int result = 0;
    std::memcpy(&result, value, 4);
    if (result < low || result > high) return std::nullopt;
    return result;
  };
  // The field is assigned only after the terminator check has passed; it is kept as UTF-8 although
  // callers pass UTF-16.
  auto text = [&](std::string& field) {
    auto wide = wideItem(value, size);
    if (!wide) return kEnInvalidParameter;
    field = vg::platform::toUtf8(*wide);
    return kEnOk;
  };
  std::optional<int> read;
  switch (item) {
    case CI_SERV_PROTOCOL:
      // The condition tests whether the optional holds a number, not the number itself. A valid 0,
      // such as port 0 or a switch turned off, is therefore accepted by the cases below.
      if (!(read = number(1, 2))) return kEnInvalidParameter;
      settings.protocol = *read;
      return kEnOk;
    case CI_SERV_IP_ADDR:
      return text(settings.server);
    case CI_SERV_PORT:
      if (!(read = number(0, 65535))) return kEnInvalidParameter;
      settings.port = *read;
      return kEnOk;
    case CI_SERV_WEB_AUTH_USERNAME:
      return text(settings.user);
    case CI_SERV_WEB_AUTH_PASSWORD:
      return text(settings.password);
    case CI_PROXY_ENABLE:
      if (!(read = number(0, 1))) return kEnInvalidParameter;
      settings.proxyEnabled = *read == 1;
      return kEnOk;
    case CI_PROXY_TYPE:
      if (!(read = number(1, 4))) return kEnInvalidParameter;
      settings.proxyType = *read;
      return kEnOk;
    case CI_PROXY_IP_ADDR:
      return text(settings.proxyServer);
    case CI_PROXY_PORT:
      if (!(read = number(0, 65535))) return kEnInvalidParameter;
      settings.proxyPort = *read;
      return kEnOk;
    case CI_PROXY_USERNAME:
      return text(settings.proxyUser);
    case CI_PROXY_PASSWORD:
      return text(settings.proxyPassword);
    case CI_SERV_CA_FILE:
      return text(settings.caFile);
    case CI_SERV_VERIFY_PEER:
      if (!(read = number(0, 1))) return kEnInvalidParameter;
      settings.verifyPeer = *read == 1;
      return kEnOk;
    default:
      return kEnInvalidParameter;
  }
}

VG_EXPORT int En_OvInfo_Free(EnHandle info) {
  return connections().remove(info) ? kEnOk : kEnInvalidParameter;
}

VG_EXPORT int En_Msg_Create(EnHandle* message) {
  if (message == nullptr) return kEnNullBuffer;
  *message = messages().add(std::make_shared<MessageObject>());
  return kEnOk;
}

VG_EXPORT int En_Msg_Free(EnHandle message) {
  return messages().remove(message) ? kEnOk : kEnInvalidParameter;
}

VG_EXPORT int En_Msg_PushTyped(EnHandle message, std::uint32_t item, std::uint32_t type,
                               const void* data, std::uint32_t length) {
  return pushItem(message, item, type, data, length);
}

// The text has to be zero-terminated, as its length is found by scanning. The stored size counts
// the terminator: u"A-GUID" becomes 7 units, or 14 bytes.
VG_EXPORT int En_Msg_PushWString(EnHandle message, std::uint32_t item, const char16_t* text) {
  if (text == nullptr) return kEnNullBuffer;
  const auto value = wideValue(std::u16string_view(text));
  return pushItem(message, item, kItemWideText, value.data(),
                  static_cast<std::uint32_t>(value.size()));
}

VG_EXPORT int En_Msg_PushByte(EnHandle message, std::uint32_t item, const void* bytes,
                              std::uint32_t count) {
  return pushItem(message, item, kItemBytes, bytes, count);
}

// The number's bytes are passed as they lie in memory, so they are in the host's byte order. The
// same goes for the two unsigned pushes below.
VG_EXPORT int En_Msg_PushInt16(EnHandle message, std::uint32_t item, std::int16_t value) {
  return pushItem(message, item, kItemInt16, &value, 2);
}

VG_EXPORT int En_Msg_PushUInt16(EnHandle message, std::uint32_t item, std::uint16_t value) {
  return pushItem(message, item, kItemUInt16, &value, 2);
}

VG_EXPORT int En_Msg_PushUInt32(EnHandle message, std::uint32_t item, std::uint32_t value) {
  return pushItem(message, item, kItemUInt32, &value, 4);
}

// Any non-zero value of open starts a group and 0 ends one. The list itself refuses an end that
// has no open group.
VG_EXPORT int En_Msg_PushGroup(EnHandle message, std::uint32_t item, int open) {
  auto object = messages().find(message);
  if (!object) return kEnInvalidParameter;
  std::lock_guard guard(object->lock);
  if (object->multi) return kEnInvalidParameter;
  return object->items.pushGroup(item, open != 0);
}

// Hands out the next item without copying its value. The pointer leads into the message's own
// storage, so the caller mustn't free it or use it after freeing the message. At the end of the
// message the four outputs are left unchanged.
VG_EXPORT int En_Msg_Pop(EnHandle message, std::uint32_t* item, std::uint32_t* type,
                         const void** value, std::uint32_t* size) {
  if (item == nullptr || type == nullptr || value == nullptr || size == nullptr)
    return kEnNullBuffer;
  auto object = messages().find(message);
  if (!object) return kEnInvalidParameter;
  std::lock_guard guard(object->lock);
  if (object->multi) return kEnInvalidParameter;
  // An item without a value, such as a group marker, is reported below as a null pointer with size
  // 0.
  const Item* next = object->items.pop();
  if (next == nullptr) return kEnEndOfMessage;
  *item = next->id;
  *type = next->type;
  *value = next->value.empty() ? nullptr : next->value.data();
  *size = static_cast<std::uint32_t>(next->value.size());
  return kEnOk;
}

// The message's lock is held throughout the agent's send, so no other thread can push to it or pop
// from it meanwhile. The message still belongs to the caller afterwards and has to be freed.
VG_EXPORT int En_Msg_Send(EnHandle agent, EnHandle message, int kind, int subKind) {
  auto object = agents().find(agent);
  auto body = messages().find(message);
  if (!object || !body) return kEnInvalidParameter;
  std::lock_guard guard(body->lock);
  if (body->multi) return kEnInvalidParameter;
  return object->send(body->items, kind, subKind);
}

// The buffer has to hold 37 bytes, 36 characters and the terminator; no size is passed, so this
// can't be checked here.
VG_EXPORT int En_Guid_Create(char* buffer) {
  if (buffer == nullptr) return kEnNullBuffer;
  const std::string text = newGuidText();
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return kEnOk;
}

// Walks the section's entries and takes the first key that matches without regard to case. This
// tells a key with an empty value, which succeeds, from a missing key, which fails and leaves an
// empty text in the buffer.
VG_EXPORT int En_Get_Private_Profile_String(const char* section, const char* key, char* buffer,
                                            std::uint32_t size, const char* file) {
  if (section == nullptr || key == nullptr || file == nullptr) return kEnInvalidParameter;
  if (buffer == nullptr || size == 0) return kEnNullBuffer;
  for (const auto& entry : vg::platform::ini::readValues(file, section)) {
    if (!vg::platform::equalsNoCase(entry.key, key)) continue;
    // The size includes the terminator: "-1400" needs 6 bytes, so a size of 3 is refused and the
    // buffer isn't touched.
    if (entry.value.size() + 1 > size) return kEnBufferTooSmall;
    std::memcpy(buffer, entry.value.c_str(), entry.value.size() + 1);
    return kEnOk;
  }
  buffer[0] = '\0';
  return kEnInvalidParameter;
}

// Reads the key as text first, since the integer reader's default of 0 couldn't be told from a
// stored 0. The file is then read a second time for the number. A value of 64 characters or more
// gives kEnBufferTooSmall, and on failure the caller's integer is unchanged.
VG_EXPORT int En_Get_Private_Profile_Int(const char* section, const char* key, int* value,
                                         const char* file) {
  if (value == nullptr) return kEnNullBuffer;
  char text[64];
  const int read = En_Get_Private_Profile_String(section, key, text, sizeof text, file);
  if (read != kEnOk) return read;
  if (text[0] == '\0') return kEnInvalidParameter;
  *value = vg::platform::ini::readInt(file, std::string_view(section), std::string_view(key), 0);
  return kEnOk;
}

VG_EXPORT int En_Write_Private_Profile_Int(const char* section, const char* key, int value,
                                           const char* file) {
  if (section == nullptr || key == nullptr || file == nullptr) return kEnInvalidParameter;
  auto written =
      vg::platform::ini::writeString(file, std::string_view(section), std::string_view(key),
                                     std::string_view(std::to_string(value)));
  return written ? kEnOk : kEnInvalidParameter;
}

VG_EXPORT int En_MultiMsg_Create(EnHandle* multi) {
  if (multi == nullptr) return kEnNullBuffer;
  auto object = std::make_shared<MessageObject>();
  // Set before the object enters the table, so no thread can find it while it still looks like a
  // plain message.
  object->multi = true;
  *multi = messages().add(object);
  return kEnOk;
}

// Appends a copy of the message, so later pushes to the original, or freeing it, don't change the
// multi-message. The two locks are taken one after the other and never together, so adds running
// in parallel can't deadlock.
VG_EXPORT int En_MultiMsg_Add(EnHandle multi, EnHandle message) {
  auto list = messages().find(multi);
  auto part = messages().find(message);
  if (!list || !part || list == part) return kEnInvalidParameter;
  ItemList copy;
  {
    std::lock_guard guard(part->lock);
    // A message with an open group is refused, because each part has to be complete by itself.
    if (part->multi || !part->items.balanced()) return kEnInvalidParameter;
    copy = part->items;
  }
  // Pops already made on the original shouldn't make the part start in the middle.
  copy.rewind();
  std::lock_guard guard(list->lock);
  if (!list->multi) return kEnInvalidParameter;
  list->parts.push_back(std::move(copy));
  return kEnOk;
}

// Success returns the positive number from the cipher rather than kEnOk, so callers have to test
// for a value above 0.
VG_EXPORT int En_EncryptString(const char* text, char* out, int size) {
  if (text == nullptr || out == nullptr) return kEnNullBuffer;
  const int written = vg::common::EncryptSaltedString(text, out, size);
  return written > 0 ? written : kEnInvalidParameter;
}

VG_EXPORT int En_IsOvAvailWithTimeout(EnHandle info, int seconds) {
  auto object = connections().find(info);
  if (!object) return kEnInvalidParameter;
  // The settings are copied so that the lock isn't held during the request, which may take the
  // whole timeout.
  ConnectionSettings settings;
  {
    std::lock_guard guard(object->lock);
    settings = object->settings;
  }
  HttpClient client(settings);
  // A timeout of 0 or less is replaced by 60 seconds.
  auto response = client.request("/ping", nullptr, seconds > 0 ? seconds : 60);
  // Only a 2xx status counts as available. A server that answers with a refusal, say for a wrong
  // password, is reported just like one that doesn't answer; the trace tells them apart.
  if (response && response->status >= 200 && response->status < 300) return kEnOk;
  TraceErrA("En_IsOvAvailWithTimeout: no answer (%s)",
            response ? std::to_string(response->status).c_str() : client.lastError().c_str());
  return kEnNotAvailable;
}

// Copies the parts under the list's lock and queues them after releasing it. The multi-message
// stays unchanged and can be used again, for instance to unregister the same entities.
VG_EXPORT int En_Logon_Entity(EnHandle agent, EnHandle multi, EnProgressCallback callback,
                              void* context) {
  auto object = agents().find(agent);
  auto list = messages().find(multi);
  if (!object || !list) return kEnInvalidParameter;
  std::vector<ItemList> parts;
  {
    std::lock_guard guard(list->lock);
    if (!list->multi) return kEnInvalidParameter;
    parts = list->parts;
  }
  return object->queueEntities(true, std::move(parts), callback, context);
}

// Works like En_Logon_Entity, but the false passed to queueEntities asks for unregistering.
VG_EXPORT int En_Unreg_Entity(EnHandle agent, EnHandle multi, EnProgressCallback callback,
                              void* context) {
  auto object = agents().find(agent);
  auto list = messages().find(multi);
  if (!object || !list) return kEnInvalidParameter;
  std::vector<ItemList> parts;
  {
    std::lock_guard guard(list->lock);
    if (!list->multi) return kEnInvalidParameter;
    parts = list->parts;
  }
  return object->queueEntities(false, std::move(parts), callback, context);
}

}  // extern "C"
