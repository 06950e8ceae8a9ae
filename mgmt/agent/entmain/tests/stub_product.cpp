// A recording stand-in of the product plug-in. Each call appends its name to the file named by
// VG_STUB_RECORD. VG_STUB_ATTACH_RESULT sets what EN_processAttach returns (1 by default);
// VG_STUB_HOLD names a FIFO that EN_processAttach reads from before it returns, so that a test
// holds the agent in its run. EN_getProductServiceStatus answers -1 (stopped) while the file
// named by VG_STUB_SERVICE_DOWN exists.
// VG_STUB_PRIVATE_TYPE names a message type the plug-in claims: EN_dealPrivateCommandMessage
// waits VG_STUB_PRIVATE_DELAY_MS milliseconds (0 by default) and answers with the next type and
// the request's body, through the router client library the agent loaded ($VG_BQX_COMMON_PATH,
// else libBQX_Common.so beside the program). EN_processDetach writes to the file named by
// VG_STUB_STATS how many such commands were handled and how many were in hand at most.
// The product commands record their arguments (see `command`); the first call of the export
// VG_STUB_HOLD_EXPORT waits for a byte from the FIFO VG_STUB_COMMAND_HOLD.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "mgmt/agent/common/recv_msg.h"
#include "mgmt/agent/entmain/command_records.h"
#include "mgmt/agent/entmain/product_api.h"
#include "mgmt/sdk/msgbuf.h"
#include "platform/core/export.h"

namespace {

int record(const char* call) {
  const char* file = std::getenv("VG_STUB_RECORD");
  if (!file) return 0;
  const int descriptor = ::open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (descriptor < 0) return 0;
  const std::string line = std::string(call) + "\n";
  (void)!::write(descriptor, line.data(), line.size());
  ::close(descriptor);
  return 0;
}

int numberOf(const char* name, int otherwise) {
  const char* value = std::getenv(name);
  return value && *value ? std::atoi(value) : otherwise;
}

using ReplyCall = int (*)(vg::mgmt::MR_ReplyHandle*, std::uint16_t, std::uint16_t,
                          vg::mgmt::KHV_MsgbufDesc*, std::uint16_t, std::uint16_t);

// MR_reply of the router client library the agent loaded.
ReplyCall replyCall() {
  static const ReplyCall call = [] {
    std::string path;
    if (const char* given = std::getenv("VG_BQX_COMMON_PATH"); given && *given) {
      path = given;
    } else {
      char program[4096] = {};
      const ssize_t length = ::readlink("/proc/self/exe", program, sizeof program - 1);
      path = std::string(program, length > 0 ? static_cast<std::size_t>(length) : 0);
      path = path.substr(0, path.rfind('/') + 1) + "libBQX_Common.so";
    }
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    return library ? reinterpret_cast<ReplyCall>(::dlsym(library, "MR_reply")) : nullptr;
  }();
  return call;
}

std::atomic<int> g_inHand{0};
std::atomic<int> g_mostInHand{0};
std::atomic<int> g_privateCalls{0};

void writeStats() {
  const char* file = std::getenv("VG_STUB_STATS");
  if (!file) return;
  const int descriptor = ::open(file, O_WRONLY | O_TRUNC | O_CREAT | O_CLOEXEC, 0600);
  if (descriptor < 0) return;
  const std::string text = "calls " + std::to_string(g_privateCalls.load()) + "\nmost_in_hand " +
                           std::to_string(g_mostInHand.load()) + "\n";
  (void)!::write(descriptor, text.data(), text.size());
  ::close(descriptor);
}

// A text argument as recorded: quoted, or "null".
std::string text(const char* value) {
  return value ? "'" + std::string(value) + "'" : "null";
}

using GetCommandCall = int (*)(const char*, char*, int*);

// One product command: its arguments recorded with the tracking ID and whether the command
// document was stored under it when the export ran ("stored"/"unstored"). The result is
// VG_STUB_COMMAND_RESULT (0 by default).
int command(const std::string& call, const char* tracking) {
  std::string line = call + " " + text(tracking);
  if (tracking) {
    static const auto get =
        reinterpret_cast<GetCommandCall>(::dlsym(RTLD_DEFAULT, "EN_GetCommandXML"));
    int length = 0;
    line += get && get(tracking, nullptr, &length) == -2301 ? " stored" : " unstored";
  }
  record(line.c_str());
  // The first call of the export VG_STUB_HOLD_EXPORT holds its thread until the test writes to
  // the FIFO VG_STUB_COMMAND_HOLD.
  static std::atomic<bool> held{false};
  const char* holdExport = std::getenv("VG_STUB_HOLD_EXPORT");
  const char* hold = std::getenv("VG_STUB_COMMAND_HOLD");
  if (hold && holdExport && call.rfind(std::string(holdExport) + " ", 0) == 0 &&
      !held.exchange(true)) {
    const int descriptor = ::open(hold, O_RDONLY | O_CLOEXEC);
    char byte;
    if (descriptor >= 0) {
      (void)!::read(descriptor, &byte, 1);
      ::close(descriptor);
    }
  }
  return numberOf("VG_STUB_COMMAND_RESULT", 0);
}

std::string pairsText(int waiting, int count, const vg::agent::ConfInfo* pairs) {
  std::string list;
  for (int i = 0; pairs && i < count; ++i)
    list += (i ? "," : "") + text(pairs[i].Name) + "=" + text(pairs[i].Value);
  return std::to_string(waiting) + " " + std::to_string(count) + " [" + list + "]";
}

}  // namespace

namespace vg::agent {
extern "C" {

VG_EXPORT int EN_processAttach() {
  record("EN_processAttach");
  if (const char* hold = std::getenv("VG_STUB_HOLD")) {
    const int descriptor = ::open(hold, O_RDONLY | O_CLOEXEC);
    char byte;
    if (descriptor >= 0) {
      (void)!::read(descriptor, &byte, 1);
      ::close(descriptor);
    }
  }
  const char* result = std::getenv("VG_STUB_ATTACH_RESULT");
  return result ? std::atoi(result) : 1;
}
VG_EXPORT int EN_processDetach() {
  record("EN_processDetach");
  writeStats();
  return 1;
}
VG_EXPORT int EN_processAttachAfterLogon() {
  record("EN_processAttachAfterLogon");
  return 1;
}
VG_EXPORT int EN_processDetachBeforeLogoff() {
  record("EN_processDetachBeforeLogoff");
  return 1;
}
VG_EXPORT int EN_initialProduct() {
  record("EN_initialProduct");
  return 1;
}
VG_EXPORT int EN_isCommandSupported(int type) {
  return type == numberOf("VG_STUB_PRIVATE_TYPE", -1) ? 1 : 0;
}
VG_EXPORT int EN_stopProduct() {
  record("EN_stopProduct");
  return 0;
}
VG_EXPORT int EN_getStatusInfo(int* product, char* version, int* language, char* setupTime) {
  *product = 53;
  std::strcpy(version, "5.80");
  *language = 0;
  std::strcpy(setupTime, "2026-01-01 00:00:00");
  return 0;
}
VG_EXPORT int EN_getProductName(int* product) {
  *product = 53;
  return 0;
}
VG_EXPORT int EN_getConfigURL(char* url, char* user, char* password) {
  *url = *user = *password = 0;
  return 0;
}
VG_EXPORT int EN_updateScanEngine(int waiting, int count, EngineInfo* engines, const char* package,
                                  const char* tracking) {
  std::string list;
  for (int i = 0; engines && i < count; ++i)
    list += (i ? "," : "") + std::to_string(engines[i].EngineType) + ":" +
            text(engines[i].EngineVersion);
  return command("EN_updateScanEngine " + std::to_string(waiting) + " " + std::to_string(count) +
                     " [" + list + "] " + text(package),
                 tracking);
}
VG_EXPORT int EN_updatePattern(int waiting, const char* number, const char* big, const char* small,
                               const char* package, const char* tracking) {
  return command("EN_updatePattern " + std::to_string(waiting) + " " + text(number) + " " +
                     text(big) + " " + text(small) + " " + text(package),
                 tracking);
}
VG_EXPORT int EN_upgradeProduct(int waiting, const char* version, const char* package,
                                const char* tracking) {
  return command(
      "EN_upgradeProduct " + std::to_string(waiting) + " " + text(version) + " " + text(package),
      tracking);
}
VG_EXPORT int EN_startRealtimeScan(int waiting, const char* tracking) {
  return command("EN_startRealtimeScan " + std::to_string(waiting), tracking);
}
VG_EXPORT int EN_stopRealtimeScan(int waiting, const char* tracking) {
  return command("EN_stopRealtimeScan " + std::to_string(waiting), tracking);
}
VG_EXPORT int EN_startScanNow(int waiting, const char* server, const char* tracking) {
  return command("EN_startScanNow " + std::to_string(waiting) + " " + text(server), tracking);
}
VG_EXPORT int EN_stopScanNow(int waiting, const char* server, const char* tracking) {
  return command("EN_stopScanNow " + std::to_string(waiting) + " " + text(server), tracking);
}
VG_EXPORT int EN_dealPrivateCommandMessage(Recv_Msg* message) {
  const int inHand = ++g_inHand;
  for (int most = g_mostInHand.load();
       inHand > most && !g_mostInHand.compare_exchange_weak(most, inHand);) {
  }
  ++g_privateCalls;
  if (std::getenv("VG_STUB_RECORD"))
    record(("EN_dealPrivateCommandMessage " + std::to_string(message->msg_type)).c_str());
  std::this_thread::sleep_for(std::chrono::milliseconds(numberOf("VG_STUB_PRIVATE_DELAY_MS", 0)));
  int result = -1;
  const ReplyCall reply = replyCall();
  mgmt::KHV_MsgbufDesc* body = nullptr;
  if (reply && message->reply && mgmt::KHV_allocMsgbuf(&body, 0) == 0) {
    mgmt::KHV_MsgbufDesc* request = message->recv_buf;
    if (request && request->end > request->cursor)
      mgmt::KHV_putBufStringL(request->cursor,
                              static_cast<std::uint32_t>(request->end - request->cursor), body);
    result = reply(message->reply, static_cast<std::uint16_t>(message->msg_type + 1), 1, body, 5,
                   message->security);
    message->reply = nullptr;  // the reply call releases the handle
    mgmt::KHV_freeMsgbuf(body);
  }
  --g_inHand;
  return result;
}
VG_EXPORT int EN_setBlockConfPair(int waiting, int count, ConfInfo* pairs, const char* tracking) {
  return command("EN_setBlockConfPair " + pairsText(waiting, count, pairs), tracking);
}
VG_EXPORT int EN_setScanNowConfPair(int waiting, int count, ConfInfo* pairs, const char* tracking) {
  return command("EN_setScanNowConfPair " + pairsText(waiting, count, pairs), tracking);
}
VG_EXPORT int EN_setRealTimeConfPair(int waiting, int count, ConfInfo* pairs,
                                     const char* tracking) {
  return command("EN_setRealTimeConfPair " + pairsText(waiting, count, pairs), tracking);
}
VG_EXPORT int EN_getProductServiceStatus() {
  record("EN_getProductServiceStatus");
  const char* down = std::getenv("VG_STUB_SERVICE_DOWN");
  return down && ::access(down, F_OK) == 0 ? -1 : 0;
}
VG_EXPORT int EN_generateStatusLog(int) {
  record("EN_generateStatusLog");
  return 0;
}
VG_EXPORT void EN_freeBuf(void* block) {
  std::free(block);
}
// A blob of VG_STUB_DATA_SIZE bytes (none when unset), for the get-data round trip.
VG_EXPORT int EN_getData_Request(const char*, std::uint32_t* length, char**, void** blob) {
  const char* size = std::getenv("VG_STUB_DATA_SIZE");
  if (!size || !length || !blob) return 0;
  const auto bytes = static_cast<std::uint32_t>(std::strtoul(size, nullptr, 10));
  auto* data = static_cast<unsigned char*>(std::malloc(bytes ? bytes : 1));
  if (!data) return -1;
  for (std::uint32_t i = 0; i < bytes; ++i) data[i] = static_cast<unsigned char>(i * 131);
  *blob = data;
  *length = bytes;
  return 0;
}
VG_EXPORT int EN_setData_Request(const char*, std::uint32_t, const char*, const void*) {
  return 0;
}
VG_EXPORT int EN_handleGenericCommand(const char*) {
  return 0;
}
VG_EXPORT int EN_getCurrentMenuVersion(char* version) {
  std::strcpy(version, "2.0");
  return 0;
}
VG_EXPORT int EN_startBeacon(int, const char*) {
  return 0;
}
VG_EXPORT int EN_stopBeacon(int, const char*) {
  return 0;
}
VG_EXPORT int EN_unRegisterProduct() {
  record("EN_unRegisterProduct");
  return 1;
}
VG_EXPORT int EN_entityStatuChanged() {
  return 1;
}

}  // extern "C"
}  // namespace vg::agent
