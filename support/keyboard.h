// Door support: the PC keyboard read through DOS, an extended key as 0 and then its scan code.
#pragma once

#include "platform/runtime/shortstring.h"

namespace support {

// Scan codes of extended keys read and not yet handed out.
extern rt::String localPending;

// localPending not empty, or DOS reports a character on standard input (21h 0Bh).
bool LocalKeyAvailable();
// Next key byte (21h 07h, no echo); an extended key comes as 0 and then its scan code.
char ReadLocalKey();

}  // namespace support
