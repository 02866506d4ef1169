// Why the program ends, for the one line every end leaves for the sysop (endline.h). The runtime
// keeps the report in force (rt::SetEndCause); the host only formats and writes it.
#pragma once

#include <string>

namespace host {

// comPort: the COM port (1..8) the cause is about, 0 for none; the end line then says what the
// settings lack for that port.
struct EndReport {
    std::string cause;  // empty: none named
    int comPort = 0;
    int node = -1;  // the door's node; -1 until known
};

}  // namespace host
