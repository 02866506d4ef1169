// The comm routines shared by every device.
#include "comm/routines.h"

#include "platform/machine/cpu.h"
#include "platform/machine/uart_regs.h"
#include "support/timer.h"

namespace comm {

namespace {

// Builds timed reads, string reads, counts and option changes on top of whichever driver is
// installed in portOps. Results travel through the global asyncStatus: TimedOut leaves a bare
// time-out code there, and the waiting loops' callers turn it into the reported error.
// ReadStringTimed uses StringWaiting to wait for a whole string on a port with a receive ring and
// then lets ReadString collect it; without a ring it goes through ReadCharTimed byte by byte. Each
// empty poll is announced to the machine so that time can move on.
bool TimedOut(const support::EventTimer& timer) {
    if (support::TimerExpired(timer)) {
        asyncStatus = AsyncBareTimeout;
        return true;
    }
    return false;
}

// The foreground polls without pausing; telling the machine about each empty poll lets it
// sleep until the next input or tick instead of spinning (and lets a stepped clock move).
void EmptyPoll() { pc::NoteIdlePoll(); }

bool InSet(const CharSet& set, uint8_t c) { return set.test(c); }

}  // namespace

CharSet CharSetOf(std::initializer_list<uint8_t> bytes) {
    CharSet s;
    for (uint8_t b : bytes) s.set(b);
    return s;
}

void ReadCharTimed(CommPort* p, uint8_t& c, uint16_t ticks) {
    asyncStatus = 0;
    c = 255;
    if (portOps.CharAvailable(p)) {
        portOps.ReadChar(p, c);
        return;
    }
    support::EventTimer timer;
    support::TimerStartTicks(timer, ticks);
    for (;;) {
        // Input is tested before the clock, so a character that arrives together with the last
        // tick is still delivered.
        if (portOps.CharAvailable(p)) break;
        if (TimedOut(timer)) break;
        EmptyPoll();
    }
    if (asyncStatus == AsyncBareTimeout) {
        portOps.ReportError(p, AsyncTimeout);
        return;
    }
    portOps.ReadChar(p, c);
}

bool StringWaiting(CommPort* p, uint8_t max, const CharSet& set) {
    if (!PortIsOpen(p)) {
        asyncStatus = AsyncNoDevice;
        return false;
    }
    if (p->rxRing != 1) {
        portOps.ReportError(p, AsyncNoRing);
        return false;
    }
    uint16_t n = InputCount(p);
    // The length test comes first and needs no look at the data: with max 5 and 7 bytes waiting
    // the answer is true at once. Only a shorter input is searched for a terminator, position 1
    // being the oldest byte.
    if (max > 0 && max <= n) return true;
    if (set.none()) return false;
    for (uint16_t k = 1; k <= n; ++k) {
        uint8_t ch;
        portOps.PeekChar(p, ch, k);
        if (InSet(set, ch)) return true;
    }
    return false;
}

void ReadString(CommPort* p, rt::String& s, uint8_t max, const CharSet& set) {
    asyncStatus = 0;
    s.clear();
    bool hasSet = set.any();
    if (max == 0 && !hasSet) {
        portOps.ReportError(p, AsyncInvalid);
        return;
    }
    if (!PortIsOpen(p)) {
        asyncStatus = AsyncNoDevice;
        return;
    }
    // Without optPartialRead a ring port is checked before anything is taken, so an unfinished
    // string stays in the ring for a later call.
    if (!(p->options & optPartialRead) && p->rxRing == 1 && !StringWaiting(p, max, set)) {
        portOps.ReportError(p, AsyncNothing);
        return;
    }
    bool hit = false;
    unsigned i = 1;
    for (;;) {
        if (!portOps.CharAvailable(p)) {
            // i is the position of the character about to be read, so 1 means that nothing was
            // taken yet; above that, s holds the i - 1 characters read so far.
            portOps.ReportError(p, i == 1 ? AsyncNothing : AsyncIncomplete);
            return;
        }
        uint8_t ch;
        portOps.ReadChar(p, ch);
        if (asyncStatus != 0) return;
        s += char(ch);
        bool done = false;
        if (hasSet && InSet(set, ch)) {
            done = true;
            hit = true;
        } else if (max > 0 && i >= max) {
            done = true;
        }
        if (done) break;
        if (i == 255) {
            portOps.ReportError(p, AsyncTooLong);
            return;
        }
        ++i;
    }
    // The terminator is the last character read: for "ab" and CR, i is 3 and the cut leaves 2. A
    // string ended by max has hit false and keeps its last character.
    if (hit && !(p->options & optKeepTerminator)) s.truncate(i - 1);
}

void ReadStringTimed(CommPort* p, rt::String& s, uint8_t max, const CharSet& set, uint16_t ticks) {
    asyncStatus = 0;
    s.clear();
    bool hasSet = set.any();
    support::EventTimer timer;
    support::TimerStartTicks(timer, ticks);
    if (!PortIsOpen(p)) {
        asyncStatus = AsyncNoDevice;
        return;
    }
    if (p->rxRing == 1) {
        for (;;) {
            if (StringWaiting(p, max, set)) break;
            if (TimedOut(timer)) break;
            EmptyPoll();
        }
        uint16_t w = asyncStatus == AsyncBareTimeout ? AsyncBareTimeout : 0;
        if (w != 0 && !(p->options & optPartialRead)) {
            portOps.ReportError(p, uint16_t(AsyncErrorBase + w % AsyncErrorBase));
            return;
        }
        ReadString(p, s, max, set);
        uint16_t r = uint16_t(asyncStatus % AsyncErrorBase);
        // The time-out replaces success, "nothing" and "incomplete", which are just its
        // consequences. Other errors from ReadString stay as they are, since they tell more.
        if (w != 0 && (asyncStatus == 0 || r == AsyncBareIncomplete || r == AsyncBareNothing))
            portOps.ReportError(p, uint16_t(w + AsyncErrorBase));
        return;
    }
    // Ports without a ring: the time-out applies to each character.
    unsigned i = 1;
    for (;;) {
        uint8_t ch;
        ReadCharTimed(p, ch, ticks);
        if (asyncStatus != 0) {
            if (asyncStatus % AsyncErrorBase == AsyncBareNothing)
                portOps.ReportError(p, AsyncIncomplete);
            return;
        }
        s += char(ch);
        bool done = (hasSet && InSet(set, ch)) || (max > 0 && i >= max);
        if (done) break;
        if (i == 255) {
            portOps.ReportError(p, AsyncTooLong);
            return;
        }
        ++i;
    }
    if (hasSet && !(p->options & optKeepTerminator)) s.truncate(i - 1);
}

uint16_t InputCount(CommPort* p) {
    uint16_t rxFree, txFree, rxUsed, txUsed;
    portOps.BufferCounts(p, rxFree, txFree, rxUsed, txUsed);
    return rxUsed;
}

void FlushInput(CommPort* p) { portOps.FlushBuffers(p, true, false); }

void FlushOutput(CommPort* p) { portOps.FlushBuffers(p, false, true); }

uint8_t ModemStatusMasked(CommPort* p, uint8_t mask) {
    if (!PortIsOpen(p)) {
        asyncStatus = AsyncNoDevice;
        return 0;
    }
    // The status is fetched and copied with interrupts off because an interrupt-driven driver
    // updates the same msr field from its handler.
    uint16_t flags = pc::PushFlags();
    pc::Cli();
    p->msr = portOps.ModemStatus(p);
    uint8_t result = p->msr;
    pc::PopFlags(flags);
    // Masking with FFh (the carrier check, once for every character written) keeps every bit:
    // there is nothing to do, and no reason to hold the interrupts off a second time.
    if (mask == 0xFF) return result;
    flags = pc::PushFlags();
    pc::Cli();
    // With a status of B1h and mask F0h the copy becomes B0h, while the caller still gets B1h.
    p->msr = uint8_t(p->msr & mask);
    pc::PopFlags(flags);
    return result;
}

bool CarrierDetect(CommPort* p) { return (ModemStatusMasked(p, 255) & pc::MsrDcd) != 0; }

uint16_t BaseAddress(CommPort* p) { return PortIsOpen(p) ? p->base : 0; }

void SetOption(CommPort* p, uint16_t bits) {
    if (!PortIsOpen(p)) return;
    p->options = uint16_t(p->options | (bits & ~ProtectedOptions));
}

void ClearOption(CommPort* p, uint16_t bits) {
    if (!PortIsOpen(p)) return;
    // With a protected mask of 1000h, clearing 1001h from options 1003h leaves 1002h.
    p->options = uint16_t(p->options & ~(bits & ~ProtectedOptions));
}

}  // namespace comm
