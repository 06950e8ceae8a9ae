// Command documents from the management server through the command exports' reading: the stored
// document, its target and tracking ID and the guarded look-up. The tree holds no entity a
// document can name, so nothing leaves the process.
#include <cstddef>
#include <cstdint>
#include <string>

#include "mgmt/agent/entproduct/command_exports.h"
#include "mgmt/agent/entproduct/info_server.h"
#include "mgmt/agent/entproduct/tree_guard.h"
#include "mgmt/agent/entutil/entutil.h"

namespace {

using vg::entproduct::EntityCommand;

struct Tree {
  vg::entproduct::InfoServer server{"127.0.0.1", 5005};
  vg::entproduct::EntityTreeGuard guard;
  Tree() { (void)guard.create(); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Tree* tree = new Tree;
  const std::string document(reinterpret_cast<const char*>(data), size);
  if (document.find('\0') != std::string::npos) return 0;  // documents are texts
  if (vg::agent::EN_SaveCommandXML("fuzz", document.c_str()) != 0) __builtin_trap();
  // Update commands are left out: a document that names no entity still duplicates first. One
  // command of each reading (a stored document by tracking ID, a document given whole).
  if (runEntityCommand(tree->server, tree->guard, EntityCommand::ScanNow, "fuzz", nullptr) != 0)
    __builtin_trap();  // the guard is free and the document is stored
  if (runEntityCommand(tree->server, tree->guard, EntityCommand::StopBeacon, document.c_str(),
                       nullptr) != 0)
    __builtin_trap();
  vg::agent::EN_EraseCommandXML("fuzz");
  return 0;
}
