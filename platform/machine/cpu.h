// The PC the door runs on: registers, software and hardware interrupts, the interrupt flag,
// the vector table, real-mode memory and the I/O port bus.
//
// Everything above platform/ reaches the machine through this header the way DOS code reaches
// a PC: Intr(0x14, regs), InPort/OutPort, Cli/Sti, GetIntVec/SetIntVec and pointers into the
// first megabyte. The machine is single-threaded; hardware events gathered by the host side are
// turned into interrupts only at interrupt points (see InterruptPoint below).
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc {

// ---------------------------------------------------------------------------------------------
// Registers
// ---------------------------------------------------------------------------------------------

// Flag bits in Registers::flags.
constexpr uint16_t FlagCarry = 0x0001;
constexpr uint16_t FlagZero = 0x0040;
constexpr uint16_t FlagInterrupt = 0x0200;

// The register record handed to a software interrupt. Byte halves through ah()/al() and
// friends: r.ah(0x30) sets AH, r.al() reads AL.
struct Registers {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
    uint16_t si = 0, di = 0, bp = 0;
    uint16_t ds = 0, es = 0;
    uint16_t flags = 0;

    uint8_t ah() const { return uint8_t(ax >> 8); }
    uint8_t al() const { return uint8_t(ax); }
    uint8_t bh() const { return uint8_t(bx >> 8); }
    uint8_t bl() const { return uint8_t(bx); }
    uint8_t ch() const { return uint8_t(cx >> 8); }
    uint8_t cl() const { return uint8_t(cx); }
    uint8_t dh() const { return uint8_t(dx >> 8); }
    uint8_t dl() const { return uint8_t(dx); }
    void ah(uint8_t v) { ax = uint16_t((ax & 0x00FF) | (v << 8)); }
    void al(uint8_t v) { ax = uint16_t((ax & 0xFF00) | v); }
    void bh(uint8_t v) { bx = uint16_t((bx & 0x00FF) | (v << 8)); }
    void bl(uint8_t v) { bx = uint16_t((bx & 0xFF00) | v); }
    void ch(uint8_t v) { cx = uint16_t((cx & 0x00FF) | (v << 8)); }
    void cl(uint8_t v) { cx = uint16_t((cx & 0xFF00) | v); }
    void dh(uint8_t v) { dx = uint16_t((dx & 0x00FF) | (v << 8)); }
    void dl(uint8_t v) { dx = uint16_t((dx & 0xFF00) | v); }
    bool carry() const { return (flags & FlagCarry) != 0; }
};

// ---------------------------------------------------------------------------------------------
// Real-mode memory (1 MiB plus the high memory area's 64 KiB - 16)
// ---------------------------------------------------------------------------------------------

constexpr uint32_t MemorySize = 0x10FFF0;

// Linear address of seg:off.
constexpr uint32_t Linear(uint16_t seg, uint16_t off) { return (uint32_t(seg) << 4) + off; }

// Pointer to the byte at seg:off. Valid for the life of the program.
uint8_t* RealPtr(uint16_t seg, uint16_t off);
uint8_t Mem(uint16_t seg, uint16_t off);
uint16_t MemW(uint16_t seg, uint16_t off);
uint32_t MemL(uint16_t seg, uint16_t off);
void SetMem(uint16_t seg, uint16_t off, uint8_t v);
void SetMemW(uint16_t seg, uint16_t off, uint16_t v);
void SetMemL(uint16_t seg, uint16_t off, uint32_t v);

// A far address (segment:offset), as a vector-table entry holds one.
struct FarPtr {
    uint16_t segment = 0;
    uint16_t offset = 0;
    bool IsNull() const { return segment == 0 && offset == 0; }
    friend bool operator==(FarPtr a, FarPtr b) = default;
};

// ---------------------------------------------------------------------------------------------
// Interrupts
// ---------------------------------------------------------------------------------------------

// Code that answers an interrupt. A hardware interrupt handler gets a zeroed register record
// and ignores it; a software interrupt handler reads and answers it.
using InterruptHandler = void (*)(Registers&);

// Gives a handler a far code address of its own, the same one on every call for the same
// handler. The address lies in a code area of real-mode memory, 16 bytes per handler; the bytes
// there are the handler's "code" and can be read (a resident driver keeps a signature there).
FarPtr CodeAddress(InterruptHandler handler);
// The handler behind a code address, or nullptr when the address is not a registered handler.
InterruptHandler HandlerAt(FarPtr address);

// A code address in the resident-driver region instead of the BIOS area at F000h, for the
// drivers that a real machine would have loaded as TSRs. Same stability rules as CodeAddress;
// a handler already given an address keeps it.
FarPtr ResidentCodeAddress(InterruptHandler handler);

// A block of resident-driver memory (paragraph aligned) for data a program may read, such as a
// driver's identification text. The same name gives the same address for the life of the
// program; the bytes are cleared by ResetCpu and the driver writes them again when installed.
FarPtr ResidentBlock(const char* name, uint16_t bytes);

// A far call into the handler at address, as a driver chains to the one it replaced. An address
// with no registered handler acts as an IRET.
void CallHandler(FarPtr address, Registers& regs);

// The vector table at 0000:0000: 256 far addresses.
FarPtr GetIntVec(uint8_t vector);
void SetIntVec(uint8_t vector, FarPtr address);
inline void SetIntVec(uint8_t vector, InterruptHandler h) { SetIntVec(vector, CodeAddress(h)); }

// Software interrupt: runs the handler the vector points at with the given registers. A vector
// that points at no registered handler behaves as an IRET: the registers come back unchanged.
// The machine's own BIOS and DOS services are ordinary handlers installed at boot.
void Intr(uint8_t vector, Registers& regs);
inline void MsDos(Registers& regs) { Intr(0x21, regs); }

// The CPU interrupt flag. Sti and PopFlags that re-enable are interrupt points.
void Cli();
void Sti();
bool InterruptsEnabled();
uint16_t PushFlags();           // the flags word, FlagInterrupt as the IF bit
void PopFlags(uint16_t flags);  // restores IF from the word

// ---------------------------------------------------------------------------------------------
// I/O port bus
// ---------------------------------------------------------------------------------------------

// A device on the port bus. offset is the port address minus the mapped base.
struct IoDevice {
    virtual ~IoDevice() = default;
    virtual uint8_t Read(uint16_t offset) = 0;
    virtual void Write(uint16_t offset, uint8_t value) = 0;
};

// Maps ports [base, base + count) to dev (nullptr unmaps). Unmapped ports read FFh and ignore
// writes, as a floating ISA bus does.
void MapPorts(uint16_t base, uint16_t count, IoDevice* dev);

// Port reads and writes; each is an interrupt point.
uint8_t InPort(uint16_t port);
void OutPort(uint16_t port, uint8_t value);

// ---------------------------------------------------------------------------------------------
// Interrupt points and waiting
// ---------------------------------------------------------------------------------------------

// Something that has hardware events to deliver: a UART whose line has bytes, the clock, a
// driver with a backend. Poll is called at every interrupt point; it may raise IRQ lines.
struct EventSource {
    virtual ~EventSource() = default;
    virtual void Poll() = 0;
    // Machine-clock nanoseconds of the next event the source will raise by itself (a FIFO
    // character time-out, a paced byte leaving the shift register), or -1 for none. The idle
    // wait never sleeps past it.
    virtual int64_t NextEventNs() { return -1; }
    // Machine-clock nanoseconds from which the source wants Poll called again although nothing
    // asked for it (WantPoint): the next look at its line, a timer. 0 (the default) asks for
    // every interrupt point; -1 for none. Unlike NextEventNs a time does not shorten the idle
    // wait: the wait watches the host side itself and polls every source when it ends. 0 does:
    // a source that wants every point keeps IdleWait(0) to one tick (a due time is better
    // given as the present time than as 0).
    virtual int64_t NextPollNs() { return 0; }
};
void AddEventSource(EventSource* src);
void RemoveEventSource(EventSource* src);

// Asks for every source to be polled at the next interrupt point: a device's state changed in a
// way its Poll must act on (a byte written to a transmitter, room made in a receiver). Between
// such requests an interrupt point polls the sources only when the earliest NextPollNs or the
// next BIOS tick has come, so a point where nothing can have happened costs next to nothing.
void WantPoint();

// Raises or lowers an IRQ line (0..15) on the interrupt controllers.
void SetIrqLine(int irq, bool level);

// Collects pending hardware events (clock ticks, line input, hang-ups, the sysop's keys) and
// delivers every interrupt that is due: IF set, line unmasked and not blocked by one in service,
// a handler in the vector. Called by port accesses, Sti, tick reads and the idle wait.
void InterruptPoint();

// The one idle wait: blocks until any input the machine has arrives (caller lines, the sysop's
// keyboard, a signal) or until the clock reaches deadlineNs (nanoseconds on the machine clock),
// then runs an interrupt point. In virtual clock mode it advances the clock to the deadline when
// nothing is pending.
//
// deadlineNs 0 means "whenever something the program waits for can have happened": the
// earliest moment the program's own checks reported since the previous idle wait (see
// NoteDeadlineNs), or the next BIOS tick when the program read the time itself in that span
// (NoteTimeRead), reported nothing at all, or a source asks for every interrupt point. Every
// source's NextEventNs shortens the wait as well.
void IdleWait(int64_t deadlineNs = 0);

// The moments a program waits for. A check that finds a timer still running (a time-out, the
// time limit, a delay) reports when its answer will change; between two idle waits the machine
// keeps the earliest, and the next IdleWait(0) sleeps until then. Reporting too early costs a
// wake-up; every check that can end a wait must report, or the wait would be late.
void NoteDeadlineNs(int64_t ns);
// The same in BIOS ticks: the moment the counter at 0040:006C will have moved ahead ticks past
// the value it holds now.
void NoteDeadlineTicks(int64_t ahead);
// Machine-clock nanoseconds of that moment (counted from the counter, which may lag the clock
// by the points since the last scan: the lag makes the moment early, never late).
int64_t TickCounterNs(int64_t ahead);
// A read of the time that is not such a check (code comparing tick counts or the time of day
// itself): the next IdleWait(0) ends at the next tick, as a tick-paced wait always did.
void NoteTimeRead();

// A door's key wait makes a few status calls per pass (the keyboard, the port); a dozen empty
// answers within one tick is a program with nothing to do. The wait that follows ends at once
// when input arrives, so a low limit costs no responsiveness, while every extra pass before it
// costs CPU for the whole idle time.
constexpr int IdlePollLimit = 12;
// A polling detector: status calls that answered "nothing" call this; after enough of them in a
// row with nothing else happening the machine enters IdleWait instead of returning at once.
void NoteIdlePoll();
// Resets the detector (something happened).
void NoteActivity();

// ---------------------------------------------------------------------------------------------
// Machine reset (used by boot and by tests that build a bare machine)
// ---------------------------------------------------------------------------------------------

// Clears memory and the vector table, unmaps every port, drops every event source, resets the
// interrupt controllers (ports 20h/21h/A0h/A1h mapped again, all lines unmasked) and sets IF.
// Code addresses already handed out stay valid; the bytes at them are written again.
void ResetCpu();

}  // namespace pc
