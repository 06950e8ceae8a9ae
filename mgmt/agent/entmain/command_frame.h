// The frame every product command handler shares: security test, the command document taken out
// of the body and parsed, its MSG and P elements read, the acknowledgement built, the document
// stored for the plug-in, and the command queued or carried out at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "mgmt/agent/entmain/command_records.h"
#include "mgmt/agent/entmain/handler_support.h"

namespace vg::agent {

struct Recv_Msg;

// The command document's room: the engine update's and every other command's.
inline constexpr std::size_t kEngineDocumentCapacity = 81920;
inline constexpr std::size_t kCommandDocumentCapacity = 40960;

// A text parameter of a family: the P element's name and the record field it fills.
struct TextParameter {
  const char* name;
  char* cmdParms::*field;
};

// What a family reads beside its P elements.
enum class CommandGroup {
  None,
  Engines,  // the first Group, "ScanEngineInfo": one EngineInfo per P element
  Pairs,    // the last Group of the product's name: one ConfInfo per P element
};

// What a family rewrites on the direct path before the export runs.
enum class AddressRewrite { None, Package, PackageAndPatterns };

struct CommandFamily {
  std::uint16_t requestId;  // the request's command ID; its names come from the vocabulary
  const char* handlerName;  // the trace name, as "dealStartScanNowRequest"
  std::size_t documentCapacity;
  std::span<const TextParameter> parameters;
  CommandGroup group = CommandGroup::None;
  AddressRewrite rewrite = AddressRewrite::None;
  // The queued record's trace line.
  std::string (*recordTrace)(const cmdParms& record) = nullptr;
};

// Runs the frame for one received message of the family. 1 when it reached the queue decision
// (queued, refused by a full queue, or carried out), 0 when it ended at a failure. Never frees the
// message; answers on its reply handle (nulled once spent).
int runCommandFrame(Recv_Msg* message, const CommandFamily& family);

// The handlers of the scan-control, update and configuration-pair commands, put into the
// dispatch table.
void setCommandHandlers();

}  // namespace vg::agent
