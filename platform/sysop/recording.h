// Session recordings and the tap on the caller's line.
//
// With record.dir set, everything written to the caller's line is recorded as an asciicast v2
// file: a header line (80x25, the start's Unix time) and one event line per write,
// [seconds, "o", "text"], with the seconds counted from the line's opening and the text the
// caller's CP437 bytes as UTF-8. The bytes of one burst (a few milliseconds of output) make one
// event, written with one write(2) at the burst's end and before the machine waits, so a node
// that is killed leaves a file that plays up to its last output. The file is named
// node<N>-YYYYMMDD-HHMMSS.cast by the node and the time the line opened, and made when the
// first byte goes out (the node is known by then).
//
// The same tap tells the console when the caller last typed (its idle time).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/host/line.h"

namespace sysop {

// The line itself when neither a recording nor the console wants it, else the line wrapped in
// the tap. Every call through the tap goes to the line.
std::unique_ptr<host::Line> TapCallerLine(std::unique_ptr<host::Line> line);

// One event line of a recording for bytes the caller received at seconds (without newline).
std::string CastEvent(double seconds, const uint8_t* cp437, size_t n);
// The header line for a recording started at unixTime.
std::string CastHeader(int64_t unixTime, const std::string& title);

}  // namespace sysop
