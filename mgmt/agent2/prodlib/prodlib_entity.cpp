// ProdLib's entity base.
#include "mgmt/agent2/prodlib/prodlib_entity.h"

#include "mgmt/agent2/log/ovagent_log.h"

namespace vg::prodlib {
namespace {

// Hands the entity base a trace function that logs through a fixed "%s", so percent signs stay
// literal.
void traceLine(const char* line) {
  TraceMsgA("%s", line);
}

}  // namespace

ProdLibEntity::ProdLibEntity() : OVEntity(entproduct::EntityAnswers{false, &traceLine}) {}

}  // namespace vg::prodlib
