// The stand-in of the outside cleanup tool "rsx": with "/hd" it ends at once; with
// "/SMH=<handle> /PI=<launcher> /UNICODE" it maps its launcher's settings block, checks it, and
// serves the control channel, one client at a time, until the stop command 0x10001.
//
// Files beside the program: "rsx-block.txt" gets the commands read ("<id hex>=<value>" lines);
// "rsx-replies.ini" scripts the replies ([Replies] <command>=<reply>, decimal; [Stop] Stay=1
// keeps the tool running after it answered the stop command). When the named event
// "RSXControlReady" exists, it is set once the channel listens.
// Exit codes: 0 ended by the stop command or "/hd", 1 bad arguments, 2 block not reachable,
// 3 block not valid, 4 channel not served.
#pragma once

#include <string>
#include <vector>

namespace vg::rsx::tool {

inline constexpr char kReadyEventName[] = "RSXControlReady";

int runTool(const std::vector<std::string>& arguments);

}  // namespace vg::rsx::tool
