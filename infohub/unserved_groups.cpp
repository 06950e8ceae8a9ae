// Command groups whose handlers are not built yet: every code answers 0x20120403. The log group
// first reads its target record and the console's session, as its handler does, so that the
// group-0x4000 codes it also receives are answered the same way now and later.
#include "infohub/request_object.h"
#include "platform/core/error.h"

namespace vg::infohub {

DWORD CReqObject::DoScanConfig(structCommandHeader header) {
  return ReplyUnknownCommand(header);
}
DWORD CReqObject::DoNotify(structCommandHeader header) {
  return ReplyUnknownCommand(header);
}
DWORD CReqObject::DoScanStatus(structCommandHeader header) {
  return ReplyUnknownCommand(header);
}
DWORD CReqObject::DoTask(structCommandHeader header) {
  return ReplyUnknownCommand(header);
}
DWORD CReqObject::DoProfile(structCommandHeader header) {
  return ReplyUnknownCommand(header);
}
DWORD CReqObject::DoAgentMove(structCommandHeader header) {
  return ReplyUnknownCommand(header);
}
DWORD CReqObject::DoRemoteFile(structCommandHeader header) {
  return ReplyUnknownCommand(header);
}
DWORD CReqObject::DoUpdate(structCommandHeader header) {
  return ReplyUnknownCommand(header);
}
DWORD CReqObject::DoDeploy(structCommandHeader header) {
  return ReplyUnknownCommand(header);
}
DWORD CReqObject::DoException(structCommandHeader header) {
  return ReplyUnknownCommand(header);
}
DWORD CReqObject::DoExtended(structCommandHeader header) {
  return ReplyUnknownCommand(header);
}
DWORD CReqObject::Do4VGLR(structCommandHeader header) {
  return ReplyUnknownCommand(header);
}
DWORD CReqObject::DoUserInfo(structCommandHeader header) {
  return ReplyUnknownCommand(header);
}

// No code of group 0x4000 is served: the log handler answers it after its first steps.
DWORD CReqObject::DoGroup4000(structCommandHeader) {
  return 1;
}

DWORD CReqObject::DoLog(structCommandHeader header) {
  DWORD position = nodelink::kHeaderSize;
  structServerName target{};
  if (!RetrieveData(header.Command, &target, sizeof(target), &position, nullptr)) return 1;
  if (FindSession(header) == nullptr) {
    return static_cast<DWORD>(
        ReplyError(header.Command, err::kProductConsoleNotRegistered, nullptr));
  }
  return ReplyUnknownCommand(header);
}

}  // namespace vg::infohub
