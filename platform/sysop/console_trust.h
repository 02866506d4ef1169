// Who may be believed on a console socket. A console writes what a node sends straight to the
// sysop's terminal and sends the sysop's keys back, so before it talks to a socket it checks
// the place and the node behind it; the node checks the place before it makes its socket there.
// Every client of the sockets (`sploshner --console` and any other) makes the same checks with
// these functions.
//
// The rules:
//   - A place (a directory of node sockets) is a real directory, not a symbolic link, and
//     nobody but its owner may write in it (no group or other write permission): whoever may
//     write there could put a socket of their own in a node's place.
//   - The node makes its place 0700 and uses only one that belongs to the door's user.
//   - A console believes a place that belongs to its own user or to root; a console run by root
//     also believes the place console.dir names whoever owns it (the BBS's user), and then that
//     owner's nodes.
//   - A console believes a node whose socket's owner (its peer credentials) is the console's own
//     user, root, or the owner of a place believed as above.
//   - Text from a node (the handshake's fields, a refusal) reaches the sysop's terminal only as
//     host::PrintableText.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/sysop/console_server.h"

namespace sysop {

// Why the directory dir, whose lstat is st, may not hold node sockets (a symbolic link, not a
// directory, writable by others); empty when it may. The owner is the caller's question.
std::string PlaceRefusal(const std::string& dir, const struct stat& st);

// A place as a console finds it.
struct ConsolePlace {
    enum State { Usable, Missing, Refused } state = Missing;
    std::string dir;
    uid_t owner = 0;  // Usable: the place's owner
    std::string why;  // Refused: the sentence for the sysop, naming dir
};
// Checks dir for this process's user. named: the sysop's own console.dir (not a default place
// anybody could have made first).
ConsolePlace CheckConsolePlace(const std::string& dir, bool named);

// The node at the other end of fd is one this user may believe, in place (see the rules). On a
// refusal why says who the node is.
bool NodeIsTrusted(int fd, const ConsolePlace& place, std::string& why);

// Connects to node's socket in a Usable place and checks the node. Returns the connected fd, or
// -1 with errno set (ECONNREFUSED: nobody answers; EPERM: the node is not believed, why says
// whose it is).
int ConnectToNode(const ConsolePlace& place, int node, std::string& why);

// The node's handshake line read from fd (what came after it stays in rest); false when the node
// sent no line within timeoutMs or closed.
bool ReadHandshakeLine(int fd, int timeoutMs, std::string& line, std::string& rest);

}  // namespace sysop
