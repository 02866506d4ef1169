// The DOS services' INT 21h and INT 2Fh handlers, date, time and version, and the layer's
// start: its state reset from the settings and the vectors installed.
#include <unistd.h>

#include <algorithm>

#include "platform/dos/dos.h"
#include "platform/dos/internal.h"
#include "platform/host/settings.h"
#include "platform/machine/clock.h"
#include "platform/machine/cpu.h"
#include "platform/machine/keyboard.h"

namespace dos {

using namespace detail;

// ---- Date, time, version ------------------------------------------------------------------------------

// The date and the time are read, not waited for: a program comparing them itself keeps the idle
// wait to one tick.
Date GetDate() {
    pc::NoteTimeRead();
    pc::DateTime dt = pc::ClockDateTime();
    return Date{dt.year, dt.month, dt.day, dt.dayOfWeek};
}

Time GetTime() {
    pc::NoteTimeRead();
    pc::DateTime dt = pc::ClockDateTime();
    return Time{dt.hour, dt.minute, dt.second, dt.hundredths};
}

uint16_t Version() {
    if (g.multitasker == host::Multitasker::Os2) return uint16_t(20 | (30 << 8));
    return 5;
}

// ---- INT 21h and INT 2Fh ----------------------------------------------------------------------------------

namespace {

std::string ReadAsciiz(uint16_t seg, uint16_t off) {
    std::string s;
    for (int i = 0; i < 128; ++i) {
        char c = char(pc::Mem(seg, uint16_t(off + i)));
        if (c == 0) break;
        s += c;
    }
    return s;
}

void SetResult(pc::Registers& r, uint16_t err) {
    if (err) {
        r.flags |= pc::FlagCarry;
        r.ax = err;
    } else {
        r.flags &= uint16_t(~pc::FlagCarry);
    }
}

uint8_t LastDrive() {
    int last = 4;
    for (int d = 0; d < DriveCount; ++d)
        if (!g.root[size_t(d)].empty()) last = std::max(last, d);
    return uint8_t(last + 1);
}

void Int21(pc::Registers& r) {
    switch (r.ah()) {
        case 0x07: {  // character input without echo; an extended key comes as 0, then its scan code
            if (g.scanPending) {
                g.scanPending = false;
                r.al(g.pendingScan);
                break;
            }
            // DOS waits with interrupts on, so the clock and Ctrl-Break go on meanwhile.
            uint16_t flags = pc::PushFlags();
            pc::Sti();
            while (!pc::KeyAvailable()) pc::IdleWait();
            uint16_t w = pc::ReadKeyWord();
            pc::PopFlags(flags);
            uint8_t ch = uint8_t(w & 0xFF);
            if (ch == 0) {
                g.scanPending = true;
                g.pendingScan = uint8_t(w >> 8);
            }
            r.al(ch);
            break;
        }
        case 0x0B:  // input status
            // As DOS does: a Ctrl-C, or the empty word the keyboard handler leaves for Ctrl-Break,
            // waiting in the buffer is taken out and INT 23h runs, so a program that only polls
            // still ends on Ctrl-Break at its next poll. The handler echoes "^C" if it wants.
            if (!g.scanPending && pc::KeyAvailable() &&
                (pc::PeekKeyWord() == 0x0000 || (pc::PeekKeyWord() & 0xFF) == 0x03)) {
                pc::ReadKeyWord();
                pc::Registers b;
                pc::Intr(0x23, b);
            }
            if (g.scanPending || pc::KeyAvailable()) {
                r.al(0xFF);
            } else {
                r.al(0x00);
                pc::NoteIdlePoll();
            }
            break;
        case 0x0E:  // select drive
            SetDrive(r.dl());
            r.al(LastDrive());
            break;
        case 0x19: r.al(GetDrive()); break;
        case 0x25: pc::SetIntVec(r.al(), pc::FarPtr{r.ds, r.dx}); break;
        case 0x35: {
            pc::FarPtr v = pc::GetIntVec(r.al());
            r.es = v.segment;
            r.bx = v.offset;
            break;
        }
        case 0x2A: {
            Date d = GetDate();
            r.cx = d.year;
            r.dh(d.month);
            r.dl(d.day);
            r.al(d.dayOfWeek);
            break;
        }
        case 0x2B:  // set date; DESQview answers its installation check here
            if (g.multitasker == host::Multitasker::DesqView && r.cx == 0x4445 && r.dx == 0x5351 &&
                r.al() == 0x01) {
                r.al(0x00);
                r.bx = 0x023C;  // 2.60
            } else {
                r.al(0xFF);  // the machine's date follows the clock and cannot be set
            }
            break;
        case 0x2C: {
            Time t = GetTime();
            r.ch(t.hour);
            r.cl(t.minute);
            r.dh(t.second);
            r.dl(t.hundredths);
            break;
        }
        case 0x30:
            r.ax = Version();
            r.bx = 0;
            r.cx = 0;
            break;
        case 0x3B: SetResult(r, ChangeDir(ReadAsciiz(r.ds, r.dx))); break;
        case 0x3C: {
            Handle h = 0;
            uint16_t e = Create(ReadAsciiz(r.ds, r.dx), uint8_t(r.cx), h);
            SetResult(r, e);
            if (!e) r.ax = h;
            break;
        }
        case 0x3D: {
            Handle h = 0;
            uint16_t e = Open(ReadAsciiz(r.ds, r.dx), r.al(), h);
            SetResult(r, e);
            if (!e) r.ax = h;
            break;
        }
        case 0x3E: SetResult(r, Close(r.bx)); break;
        case 0x3F: {
            size_t got = 0;
            uint16_t e = Read(r.bx, pc::RealPtr(r.ds, r.dx), r.cx, got);
            SetResult(r, e);
            if (!e) r.ax = uint16_t(got);
            break;
        }
        case 0x40: {
            size_t put = 0;
            uint16_t e = Write(r.bx, pc::RealPtr(r.ds, r.dx), r.cx, put);
            SetResult(r, e);
            if (!e) r.ax = uint16_t(put);
            break;
        }
        case 0x41: SetResult(r, Delete(ReadAsciiz(r.ds, r.dx))); break;
        case 0x42: {
            uint32_t pos = 0;
            int64_t off = int32_t((uint32_t(r.cx) << 16) | r.dx);
            uint16_t e = Seek(r.bx, off, r.al(), pos);
            SetResult(r, e);
            if (!e) {
                r.dx = uint16_t(pos >> 16);
                r.ax = uint16_t(pos);
            }
            break;
        }
        case 0x43:
            if (r.al() == 0x00) {
                uint8_t a = 0;
                uint16_t e = GetAttr(ReadAsciiz(r.ds, r.dx), a);
                SetResult(r, e);
                if (!e) r.cx = a;
            } else {
                SetResult(r, ErrAccessDenied);  // attributes are the host's
            }
            break;
        case 0x47: {
            std::string dir;
            uint16_t e = GetCurrentDir(r.dl(), dir);
            SetResult(r, e);
            if (!e) {
                size_t n = std::min<size_t>(dir.size(), 63);
                for (size_t i = 0; i < n; ++i)
                    pc::SetMem(r.ds, uint16_t(r.si + i), uint8_t(dir[i]));
                pc::SetMem(r.ds, uint16_t(r.si + n), 0);
                r.ax = 0x0100;
            }
            break;
        }
        case 0x48: {
            uint16_t seg = 0, largest = 0;
            uint16_t e = AllocateMemory(r.bx, seg, largest);
            SetResult(r, e);
            if (e)
                r.bx = largest;
            else
                r.ax = seg;
            break;
        }
        case 0x49: SetResult(r, FreeMemory(r.es)); break;
        case 0x4A: {
            uint16_t largest = 0;
            uint16_t e = ResizeMemory(r.es, r.bx, largest);
            SetResult(r, e);
            if (e == ErrInsufficientMemory) r.bx = largest;
            break;
        }
        default: SetResult(r, ErrInvalidFunction); break;
    }
}

void Int2F(pc::Registers& r) {
    switch (r.ax) {
        case 0x1000:  // file sharing installed?
            r.al(g.shareLoaded ? 0xFF : 0x00);
            break;
        case 0x160A:  // Windows version
            if (g.multitasker == host::Multitasker::Windows) {
                r.ax = 0;
                r.bx = 0x030A;  // 3.10
                r.cx = 0x0003;  // enhanced mode
            }
            break;
        case 0x1680:  // give up the time slice
            pc::IdleWait();
            if (g.multitasker == host::Multitasker::Windows ||
                g.multitasker == host::Multitasker::Os2)
                r.al(0x00);
            break;
        default: break;
    }
}

}  // namespace

void ResetState(const host::Settings& settings) {
    for (auto& [h, f] : g.files) ::close(f.fd);
    g = State{};
    LoadSettings(settings);
}

void Install(const host::Settings& settings) {
    ResetState(settings);
    pc::SetIntVec(0x21, Int21);
    pc::SetIntVec(0x2F, Int2F);
}

}  // namespace dos
