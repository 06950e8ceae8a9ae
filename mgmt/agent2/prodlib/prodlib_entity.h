// The base of ProdLib's management entities: the plug-in's OVEntity answering as the product
// library's base does (trace, answer "done"; the command handlers send the tracking-ID logs).
#pragma once

#include "mgmt/agent/entproduct/ov_entity.h"

namespace vg::prodlib {

class ProdLibEntity : public entproduct::OVEntity {
 public:
  ProdLibEntity();
};

}  // namespace vg::prodlib
