// The sysop's console: `sploshner --console [NODE]` attaches this terminal to a running node's
// console socket (console_server.h). The node's local screen is drawn here live; keys typed here
// are the sysop's keys at that node (F1..F10, F9's chat), and Ctrl-C detaches without touching
// the node. Without NODE it lists the running nodes (node, caller, device, time left, idle
// time) and asks which one to watch.
#pragma once

#include <cstdint>
#include <string>

#include "platform/sysop/console_server.h"

namespace sysop {

// Runs the console; returns the exit code: 0 after a detach or the node's end, 1 when nothing
// could be attached (the reason on stderr).
int RunConsoleClient(const std::string& programPath, const std::string& node);

// One line of the node list (ending in a newline), the node's fields made printable.
std::string NodeListingRow(const NodeInfo& info, int32_t idleSeconds);

}  // namespace sysop
