// The product commands' plug-in exports, called with a command record's values: the one table the
// command observer and the handlers' direct path share.
#pragma once

#include <cstdint>

namespace vg::agent {

struct ProductPlugin;
struct cmdParms;

struct ProductCommand {
  std::uint32_t commandId;
  const char* exportName;  // as "EN_startScanNow"
  int (*call)(ProductPlugin& product, const cmdParms& record);
};

// The command of `commandId`, or nullptr for an ID that is no product command.
const ProductCommand* productCommandOf(std::uint32_t commandId);

}  // namespace vg::agent
