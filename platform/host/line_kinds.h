// The kinds of caller line: one row each, with how the sysop writes it and the function that
// opens it. OpenLine looks the kind up here, and the lists of kinds that --help and the
// errors show are read from the same rows, so a new kind is one row and its opener.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/fd_line.h"
#include "platform/host/line.h"

namespace host {

// The caller's character set as the setting names it; Default leaves it to the kind.
enum class LineCharset { Default, Auto, Cp437, Utf8 };

// A line setting taken apart, as an opener gets it.
struct LineRequest {
    std::string setting;  // the whole text, for messages
    std::string kind;     // before the first ':' ("fd")
    std::string arg;      // after it ("3:4"), empty without one
    LineOptions options;  // telnet from the kind's default and the options; charset undecided
    LineCharset charset = LineCharset::Default;
    bool anyOption = false;  // the setting had options after the kind

    // The options with the charset decided: what the setting named, else auto on a TCP
    // connection (a telnet client or bridge, most likely in a UTF-8 terminal today, and one that
    // answers at once) and CP437 on the others (a modem caller with a BBS terminal on a serial
    // line, a pty, pipes and Unix sockets, where the BBS sits between and passes the door's
    // CP437 on).
    LineOptions Decided(bool tcp) const;
    // "line \"SETTING\": what".
    std::string Error(const std::string& what) const;
};

// Whether a kind is written with ":ARG" after its name.
enum class LineArg { None, Required, Any };

struct LineKind {
    const char* name;
    // How the sysop writes it, as the lists show it ("fd:N", "fd:R:W"); none for a kind that no
    // sysop setting may name (the tests' in-memory line).
    std::array<const char*, 2> forms;
    LineArg arg;
    bool telnet;  // speaks telnet unless the setting says raw
    // Opens the line or returns nullptr with error set.
    std::unique_ptr<Line> (*open)(const LineRequest& request, std::string& error);
};

// Every kind, in the order the lists show them.
const std::vector<LineKind>& LineKinds();
// The kind called name, or nullptr.
const LineKind* FindLineKind(std::string_view name);
// The sysop's forms of every kind, sep between two and last before the final one:
// LineKindForms(", ", " or ") is "stdio, fd:N, ..., pty or tty:PATH".
std::string LineKindForms(std::string_view sep, std::string_view last);

}  // namespace host
