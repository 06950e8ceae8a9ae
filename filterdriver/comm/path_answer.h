// The communication driver's own NT-to-DOS answer (process request 12001), made from the volume
// list its caller handed it (request 50036).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "filterdriver/comm/comm_protocol.h"
#include "filterdriver/device_wire.h"

namespace vg::filterdriver::comm {

// The DOS form of an NT path, or nothing when the driver has no answer (the caller's own rules
// apply then):
// - "\??\UNC\srv\share\x" -> "\\srv\share\x" (the network path keeps its two backslashes);
// - "\??\x" -> "x";
// - "\Device\<volume>\x" -> the volume's mount path followed by "/x" (separators turned to "/"),
//   for the longest device name of the list that the path continues with a backslash (or ends
//   with); names compared ignoring case.
std::optional<std::u16string> driverNtToDos(std::u16string_view nt,
                                            std::span<const VolumeDeviceEntry> volumes);

// Request 12001 on the process block: the path's area at 16 (terminated text), the result area
// at 20 and the length word at 24 (in: the room in characters; out: the length with the
// terminator). The status: success with the answer; buffer too small with the needed length in
// the word; object name not found when there is no answer; invalid parameter for a block whose
// areas are missing or disagree.
DWORD answerNtToDos(const WireRequest& request, WireReply& reply,
                    std::span<const VolumeDeviceEntry> volumes);

}  // namespace vg::filterdriver::comm
