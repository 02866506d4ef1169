// The sysop's console in a web page: `sploshner --web [HOST:PORT] [--allow-remote]` serves one
// page that shows every running node (the node list, a wall of live screens, any node opened
// large with the sysop's keys) and plays the session recordings.
//
// It is one more client of the nodes' console sockets (console_server.h), in a process of its
// own with one poll() loop over the listening socket, the browsers and the nodes; the door is
// not changed by it. Each node is one connection however many pages watch it, and only while a
// page is connected: with nobody watching, the program holds no node connection and sleeps.
//
// Safe by default:
//   - it binds loopback only; another address needs --allow-remote and is warned about;
//   - a token (128 random bits, or web.token_file's) is given once as the URL's fragment, which
//     browsers never send; the page sends it as "Authorization: Bearer" and as a WebSocket
//     subprotocol, compared in constant time;
//   - the Host header must name the bound address (an IP literal, or localhost on a loopback
//     bind: a DNS name that rebinds is refused) and an Origin must be the page's own;
//   - every answer carries a Content-Security-Policy without inline script;
//   - requests, connections and messages are bounded, and a page that is slow or stuck has at
//     most one message per node in flight: what it has not taken is dropped and redrawn whole
//     once it has caught up, and while no page takes anything the nodes are not read, so the
//     node's own rule for a slow console (skip frames, drop it after 3 s) protects the caller.
#pragma once

#include <string>
#include <vector>

namespace web {

// Runs the web console until SIGINT, SIGTERM or SIGHUP (exit 0); 1 when it cannot start (the
// reason on stderr), 2 for arguments it does not take. args: what follows "--web".
int RunWebConsole(const std::string& programPath, const std::vector<std::string>& args);

}  // namespace web
