// What the web console and its page say to each other over the WebSocket, and the JSON the
// console makes (the node list, the recordings).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sysop/console_server.h"
#include "platform/web/recordings.h"

namespace web {

constexpr size_t MaxKeysData = 1024;  // the key bytes of one "keys" message

// A JSON string of outside text: quoted; '"' and '\\' escaped, control characters (C0, DEL,
// C1) and U+2028/U+2029 as \uXXXX; every ill-formed UTF-8 sequence replaced by one U+FFFD.
std::string JsonString(std::string_view utf8);

struct NodeListEntry {
    sysop::NodeInfo info;
    int64_t idleSeconds = 0;
};
// {"nodes":[{"node":1,"caller":"...","device":"...","left":3540,"idle":12},...]} sorted by node;
// caller and device made printable (host::PrintableText), times never below 0.
std::string NodeListJson(std::vector<NodeListEntry> nodes);
// {"recordings":[{"name":"...","node":1,"date":"...","bytes":12345,"seconds":62.5},...]} in
// the order given; seconds to the millisecond.
std::string RecordingsJson(const std::vector<Recording>& recordings);
// {"gone":N}: node N's connection ended.
std::string GoneJson(int node);

// A text message from the page: "keys N DATA" (N 1..255 without sign or leading zeros, DATA
// 1..MaxKeysData bytes as the terminal gave them) or "redraw N". Anything else is Invalid.
struct PageMessage {
    enum Kind { Keys, Redraw, Invalid } kind = Invalid;
    int node = 0;
    std::string data;  // Keys: the key bytes
};
PageMessage ParsePageMessage(std::string_view text);

// The key bytes a node is given: without Ctrl-C (0x03), which would end its console link.
std::string KeysForNode(std::string_view data);

}  // namespace web
