// libProdLib.so: the product library's one export.
#include "mgmt/agent2/prodlib/prodlib_frame.h"
#include "platform/core/export.h"

extern "C" VG_EXPORT int PL_ProLibInfo(vg::agent2::EnHandle agent,
                                       vg::agent2::PlEntryTable* table) {
  return vg::prodlib::proLibInfo(agent, table);
}
