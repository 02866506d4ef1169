// Door support: multitasker detection, time slices and the time-slicing delay.
#include "support/multitasker.h"

#include <algorithm>

#include "platform/machine/clock.h"
#include "platform/machine/cpu.h"
#include "platform/runtime/console.h"

namespace support {

MultitaskerKind multitasker = NoMultitasker;
MultitaskerVersion multitaskerVersion{};

void DetectMultitasker() {
    multitasker = NoMultitasker;
    pc::Registers r;
    r.ax = 0x3001;
    pc::MsDos(r);
    multitaskerVersion = {r.al(), r.ah()};
    // An OS/2 2.x DOS box reports 20; OS/2 1.x (10) is taken for plain DOS.
    if (r.al() == 20) {
        multitasker = Os2;
        multitaskerVersion = {uint8_t(r.al() / 10), r.ah()};
        return;
    }
    r = {};
    r.ax = 0x160A;
    pc::Intr(0x2F, r);
    if (r.ax == 0) {
        multitasker = Windows;
        multitaskerVersion = {r.bh(), r.bl()};
        return;
    }
    // The DESQview test is a "set date" with an impossible date: plain DOS refuses it (AL FFh).
    r = {};
    r.ax = 0x2B01;
    r.cx = 0x4445;  // 'DE'
    r.dx = 0x5351;  // 'SQ'
    pc::MsDos(r);
    if (r.al() != 0xFF) {
        multitasker = DesqView;
        multitaskerVersion = {r.bh(), r.bl()};
    }
}

void GiveTimeSlice() {
    pc::Registers r;
    switch (multitasker) {
        case Os2:
        case Windows:
            r.ax = 0x1680;
            pc::Intr(0x2F, r);
            break;
        case DesqView:
            r.ax = 0x1000;
            pc::Intr(0x15, r);
            break;
        default: break;
    }
}

std::string_view MultitaskerName() {
    switch (multitasker) {
        case Os2: return "OS/2";
        case DesqView: return "DV";
        case Windows: return "WIN";
        default: return "";
    }
}

void DelayMs(uint16_t n) {
    // Waited against a schedule fixed at the start, so a time slice that sleeps longer, or a
    // late wake-up, does not stretch the whole pause. Nothing happens between the slices, so
    // the milliseconds up to the next one are slept in one wait instead of fifty; with no
    // multitasker to give them to, the slices are nothing and the whole pause is one wait.
    int64_t start = pc::ClockNowNs();
    for (uint32_t done = 0; done < n;) {
        uint32_t next =
            multitasker == NoMultitasker ? n : std::min<uint32_t>(n, (done / 50 + 1) * 50);
        rt::DelayUntil(start + int64_t(next) * 1000000);
        done = next;
        if (done % 50 == 0) GiveTimeSlice();
    }
}

}  // namespace support
