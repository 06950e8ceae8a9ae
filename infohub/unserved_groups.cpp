// Command groups whose handlers are not built yet: every code answers 0x20120403.
#include "infohub/request_object.h"

namespace vg::infohub {

DWORD CReqObject::DoAgentMove(structCommandHeader header) {
  return ReplyUnknownCommand(header);
}
DWORD CReqObject::DoDeploy(structCommandHeader header) {
  return ReplyUnknownCommand(header);
}

}  // namespace vg::infohub
