// Enter from any terminal arrives as one CR: terminals and telnet clients send CR, CR LF, CR NUL
// or a bare LF for the same key, and the door's line editor only knows CR.
#pragma once

#include <cstdint>

namespace host {

struct EnterFold {
    bool afterCr = false;  // the last byte was a CR; a following LF or NUL belongs to it

    // Returns false when the byte is swallowed; otherwise the byte to keep.
    bool Feed(uint8_t in, uint8_t& out) {
        if (afterCr) {
            afterCr = false;
            if (in == '\n' || in == 0) return false;
        }
        // A bare LF is a terminal whose Enter sends LF; it does not pair with a following LF.
        afterCr = in == '\r';
        out = in == '\n' ? uint8_t('\r') : in;
        return true;
    }
};

}  // namespace host
