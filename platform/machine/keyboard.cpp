#include "platform/machine/keyboard.h"

#include "platform/machine/cpu.h"
#include "platform/machine/pic_regs.h"

namespace pc {

namespace {

constexpr uint16_t Bda = 0x40;
constexpr uint16_t HeadOff = 0x1A, TailOff = 0x1C, BufStartOff = 0x80, BufEndOff = 0x82;
constexpr uint16_t ShiftOff = 0x17, BreakOff = 0x71;

constexpr int KeyboardIrq = 1;
constexpr uint8_t KeyboardVector = 0x09;

bool breakPending = false;

uint16_t BufStart() {
    uint16_t s = MemW(Bda, BufStartOff);
    return s ? s : 0x1E;
}
uint16_t BufEnd() {
    uint16_t e = MemW(Bda, BufEndOff);
    return e ? e : 0x3E;
}
uint16_t Advance(uint16_t p) {
    p = uint16_t(p + 2);
    return p >= BufEnd() ? BufStart() : p;
}

void Int16(Registers& r) {
    switch (r.ah()) {
        case 0x00:
        case 0x10: r.ax = ReadKeyWord(); break;
        case 0x01:
        case 0x11:
            // The BIOS enables interrupts before it looks, so a key typed meanwhile is seen.
            Sti();
            if (KeyAvailable()) {
                r.ax = PeekKeyWord();
                r.flags = uint16_t(r.flags & ~FlagZero);
                NoteActivity();
            } else {
                r.flags |= FlagZero;
                NoteIdlePoll();
            }
            break;
        case 0x02:
        case 0x12: r.al(ShiftFlags()); break;
        case 0x05:  // store a key: AL = 1 when the buffer is full
            if (Advance(MemW(Bda, TailOff)) == MemW(Bda, HeadOff)) {
                r.al(1);
            } else {
                PushKey(r.cx);
                r.al(0);
            }
            break;
        default: break;
    }
}

// IRQ 1. The line falls as the handler takes the key (as reading port 60h does), and the end of
// interrupt comes before INT 1Bh: a break handler that ends the program must not leave the
// keyboard's line in service, blocking the COM ports' lower-priority IRQs in the exit chain.
void Int09(Registers&) {
    SetIrqLine(KeyboardIrq, false);
    OutPort(PicMasterCommand, PicEndOfInterrupt);
    if (!breakPending) return;
    breakPending = false;
    // What the keyboard handler does for Ctrl-Break: empty the buffer, leave a 0000h word so a
    // waiting reader wakes, set the break flag, and call INT 1Bh.
    FlushKeyboard();
    PushKey(0x0000);
    SetMem(Bda, BreakOff, uint8_t(Mem(Bda, BreakOff) | 0x80));
    Registers r;
    Intr(0x1B, r);
}

}  // namespace

void PushKey(uint16_t key) {
    uint16_t tail = MemW(Bda, TailOff);
    uint16_t next = Advance(tail);
    if (next == MemW(Bda, HeadOff)) return;  // full: the BIOS beeps and drops it
    SetMemW(Bda, tail, key);
    SetMemW(Bda, TailOff, next);
    NoteActivity();
}

bool KeyBufferHasRoom() { return Advance(MemW(Bda, TailOff)) != MemW(Bda, HeadOff); }

bool KeyAvailable() { return MemW(Bda, HeadOff) != MemW(Bda, TailOff); }

uint16_t PeekKeyWord() { return KeyAvailable() ? MemW(Bda, MemW(Bda, HeadOff)) : 0; }

uint16_t ReadKeyWord() {
    bool saved = InterruptsEnabled();
    Sti();
    while (!KeyAvailable()) IdleWait(0);
    uint16_t head = MemW(Bda, HeadOff);
    uint16_t key = MemW(Bda, head);
    SetMemW(Bda, HeadOff, Advance(head));
    if (!saved) Cli();
    return key;
}

void FlushKeyboard() { SetMemW(Bda, HeadOff, MemW(Bda, TailOff)); }

void RaiseCtrlBreak() {
    breakPending = true;
    SetIrqLine(KeyboardIrq, true);
}

uint8_t ShiftFlags() { return Mem(Bda, ShiftOff); }
void SetShiftFlags(uint8_t flags) { SetMem(Bda, ShiftOff, flags); }

void InitKeyboard() {
    breakPending = false;
    SetMemW(Bda, BufStartOff, 0x1E);
    SetMemW(Bda, BufEndOff, 0x3E);
    SetMemW(Bda, HeadOff, 0x1E);
    SetMemW(Bda, TailOff, 0x1E);
    SetIntVec(0x16, Int16);
    SetIntVec(KeyboardVector, Int09);
}

}  // namespace pc
