// Command groups whose handlers are not built yet: every code answers 0x20120403.
#include "infohub/request_object.h"

namespace vg::infohub {

DWORD CReqObject::Do4VGLR(structCommandHeader header) {
  return ReplyUnknownCommand(header);
}
DWORD CReqObject::DoUserInfo(structCommandHeader header) {
  return ReplyUnknownCommand(header);
}

}  // namespace vg::infohub
