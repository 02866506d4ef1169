// Door support: the PC keyboard through DOS.
#include "support/keyboard.h"

#include "platform/machine/cpu.h"

namespace support {

// Hands out keyboard input byte by byte, with localPending checked before DOS so that an extended
// key's second byte is delivered ahead of newer keys.
rt::String localPending;

bool LocalKeyAvailable() {
    if (!localPending.empty()) return true;
    pc::Registers r;
    r.ah(0x0B);
    pc::MsDos(r);
    return r.al() == 0xFF;
}

char ReadLocalKey() {
    if (!localPending.empty()) {
        char c = localPending[0];
        localPending = localPending.view().substr(1);
        return c;
    }
    while (!LocalKeyAvailable()) pc::IdleWait();
    pc::Registers r;
    r.ah(0x07);
    pc::MsDos(r);
    if (r.al() != 0) return char(r.al());
    // A zero means the scan code is still waiting in DOS: F1 returns 0 now and 59 on the next
    // call.
    r = {};
    r.ah(0x07);
    pc::MsDos(r);
    localPending += char(r.al());
    return 0;
}

}  // namespace support
