// The CPU side of the machine: memory, the code area, the vector table, the interrupt flag, the
// port bus, the event sources, interrupt points and the one idle wait.
#include "platform/machine/cpu.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/host/line.h"
#include "platform/host/signals.h"
#include "platform/host/wait.h"
#include "platform/machine/clock.h"
#include "platform/machine/pic.h"

namespace pc {

namespace {

// Slack past the last addressable byte so MemL at FFFF:FFFF and pointer arithmetic a little past
// the end stay inside the array; a real CPU would wrap, and nothing here relies on either.
constexpr uint32_t Slack = 0x10000;
std::array<uint8_t, MemorySize + Slack> memory{};

// Code areas. The machine's own handlers live in the BIOS segment, the resident drivers in a
// block of conventional memory below the program (where TSRs would have loaded).
constexpr uint16_t BiosCodeSegment = 0xF000;
constexpr uint16_t BiosCodeFirst = 0x1000, BiosCodeEnd = 0xE000;
constexpr uint16_t ResidentCodeSegment = 0x0800;
constexpr uint16_t ResidentCodeFirst = 0x0000, ResidentCodeEnd = 0x8000;
constexpr uint16_t CodeSlot = 16;

struct CodeEntry {
    InterruptHandler handler;
    FarPtr address;
};
std::vector<CodeEntry> codeEntries;  // kept across resets: addresses stay stable
// Linear address -> handler, for the dispatch of every INT and IRQ.
std::unordered_map<uint32_t, InterruptHandler> handlerByLinear;
uint16_t nextBiosCode = BiosCodeFirst;
uint16_t nextResidentCode = ResidentCodeFirst;

// The bytes a handler's code area shows: a far jump into "ROM" is as good as any, but readers
// only ever look for signatures, so a plain IRET (CFh) padded with NOPs is enough. Drivers write
// their own bytes after taking the address.
void WriteStub(FarPtr a) {
    uint8_t* p = RealPtr(a.segment, a.offset);
    std::memset(p, 0x90, CodeSlot);
    p[0] = 0xCF;
}

struct PortEntry {
    IoDevice* dev = nullptr;
    uint16_t base = 0;
};
std::array<PortEntry, 0x10000> ports{};

// The CPU of one machine; ResetCpu starts it again from these values. The memory and the port
// bus are large tables cleared in place, the code area is kept across resets, and the depth
// counters guard the calls in progress rather than belong to a machine.
struct Cpu {
    bool interruptFlag = true;
    std::vector<EventSource*> sources;

    // When the sources need polling again (see WantPoint and EventSource::NextPollNs).
    bool scanWanted = true;
    int64_t nextScanNs = 0;  // 0: at every point
    int quietPoints = 0;
    uint32_t seenLineEvents = 0;
    std::sig_atomic_t seenSignalEvents = 0;
    uint32_t seenClockStarts = 0, seenClockMoves = 0;
    uint32_t seenStamp = 0;  // the sum of the four above
    bool scanClockVirtual = false;

    // Polling detector.
    int idlePolls = 0;
    uint32_t idlePollTick = 0;

    // What the program waits for, since the last idle wait (see NoteDeadlineNs).
    int64_t passDeadlineNs = -1;  // the earliest moment reported in nanoseconds, -1: none
    bool passTicksNoted = false;
    uint32_t passTickBase = 0;  // the tick counter at the first report in ticks
    int64_t passTickAhead = 0;  // the earliest of those, in ticks past passTickBase
    bool passTimeRead = false;  // the time was read other than by a check
};
Cpu cpu;
int pollDepth = 0;
int deliverDepth = 0;
// On the real and scaled clocks a quiet point reads the host clock only every few points: a
// reading costs more than the rest of such a point, and a few points are well under a
// microsecond. The virtual clock moves only when told to, which it counts (clockMoves).
constexpr int QuietPointsPerClockRead = 8;

// Handlers by code address, as the last lookups found them: INT and IRQ dispatch is hot, the
// map behind it is not cheap. Cleared whenever a code address is handed out.
struct HandlerCacheEntry {
    uint32_t linear = 0xFFFFFFFF;
    InterruptHandler handler = nullptr;
};
std::array<HandlerCacheEntry, 64> handlerCache{};

FarPtr Allocate(InterruptHandler h, bool resident) {
    for (const CodeEntry& e : codeEntries)
        if (e.handler == h) return e.address;
    FarPtr a;
    if (resident) {
        if (nextResidentCode >= ResidentCodeEnd) return FarPtr{};
        a = FarPtr{ResidentCodeSegment, nextResidentCode};
        nextResidentCode = uint16_t(nextResidentCode + CodeSlot);
    } else {
        if (nextBiosCode >= BiosCodeEnd) return FarPtr{};
        a = FarPtr{BiosCodeSegment, nextBiosCode};
        nextBiosCode = uint16_t(nextBiosCode + CodeSlot);
    }
    codeEntries.push_back({h, a});
    handlerByLinear[Linear(a.segment, a.offset)] = h;
    handlerCache.fill(HandlerCacheEntry{});
    WriteStub(a);
    return a;
}

void UpdateTickCounter() {
    uint32_t now = ClockTicksOfDay();
    uint32_t old = MemL(0x40, 0x6C);
    if (now != old) {
        // The counter only runs forward; a smaller value means midnight passed (the clock may
        // move by more than a tick between interrupt points, so look at the value, not steps).
        if (now < old) SetMem(0x40, 0x70, 1);
        SetMemL(0x40, 0x6C, now);
    }
}

// Depth counters and the interrupt flag come back even when a handler or a source ends the
// program by throwing (the in-process final exit does), so the machine stays usable.
struct DepthGuard {
    int& depth;
    explicit DepthGuard(int& d) : depth(d) { ++depth; }
    ~DepthGuard() { --depth; }
};
struct FlagRestore {
    bool value;
    ~FlagRestore() { cpu.interruptFlag = value; }
};

void PollSources() {
    if (pollDepth > 0) return;  // a source that touches the bus must not recurse into itself
    DepthGuard guard(pollDepth);
    // A source may remove itself while polled; indexing keeps that safe (one may be skipped
    // until the next point, which is harmless).
    for (size_t i = 0; i < cpu.sources.size(); ++i) cpu.sources[i]->Poll();
}

// Whether this point must look at the clock and the sources at all.
[[gnu::always_inline]] inline bool ScanDue() {
    // scanWanted also stands for a due time of "every point" (Scan sets it then). The four
    // counters only ever count up, so their sum stays put exactly while none of them moves:
    // the quiet point compares one number.
    if (cpu.scanWanted) return true;
    const uint32_t stamp =
        host::lineEvents + clockStarts + clockMoves + uint32_t(host::signalEvents);
    if (stamp == cpu.seenStamp) {
        if (cpu.scanClockVirtual || ++cpu.quietPoints < QuietPointsPerClockRead) return false;
    } else {
        if (host::lineEvents != cpu.seenLineEvents || clockStarts != cpu.seenClockStarts ||
            host::signalEvents != cpu.seenSignalEvents)
            return true;
        // Only the virtual clock moved (nothing else moves clockMoves without a start).
        cpu.seenStamp = stamp;
        cpu.seenClockMoves = clockMoves;
        if (!cpu.scanClockVirtual && ++cpu.quietPoints < QuietPointsPerClockRead) return false;
    }
    cpu.quietPoints = 0;
    return ClockNowNs() >= cpu.nextScanNs;
}

// Brings the tick counter up to date and polls every source, all at one clock reading, then
// works out when the next scan is needed. Kept out of line: the quiet point stays a few loads.
[[gnu::noinline]] void Scan() {
    ClockHold hold;
    UpdateTickCounter();
    if (pollDepth > 0) return;  // a point inside a source's Poll: the outer scan finishes the job
    cpu.scanWanted = false;
    cpu.quietPoints = 0;
    cpu.seenLineEvents = host::lineEvents;
    cpu.seenSignalEvents = host::signalEvents;
    cpu.seenClockStarts = clockStarts;
    cpu.seenClockMoves = clockMoves;
    cpu.seenStamp = cpu.seenLineEvents + cpu.seenClockStarts + cpu.seenClockMoves +
                    uint32_t(cpu.seenSignalEvents);
    cpu.scanClockVirtual = GetClockMode() == ClockMode::Virtual;
    {
        // A source that ends the program by throwing leaves a due time of "every point" as it
        // was: the next point scans again.
        struct Rescan {
            bool every;
            ~Rescan() {
                if (every) cpu.scanWanted = true;
            }
        } rescan{cpu.nextScanNs == 0};
        PollSources();
        rescan.every = false;
    }
    int64_t now = ClockNowNs();
    int64_t next = ClockNextTickNs();
    for (EventSource* src : cpu.sources) {
        int64_t t = src->NextPollNs();
        if (t >= 0 && t < next) next = t;
    }
    cpu.nextScanNs = next <= now ? 0 : next;
    if (cpu.nextScanNs == 0) cpu.scanWanted = true;
}

// Runs every hardware interrupt that is due. The handler runs with IF clear, as after INTA; the
// IRET puts IF back. A vector with no handler behind it is an IRET: the line stays in service
// until someone sends the end of interrupt, as on a real machine with a stray vector.
void DeliverInterrupts() {
    if (!cpu.interruptFlag || deliverDepth > 8) return;
    if (!picRequests) return;
    DepthGuard guard(deliverDepth);
    while (cpu.interruptFlag) {
        // Acknowledging finds the pending vector itself: nothing pending acknowledges nothing,
        // and with no request latched at all (the usual end after a handler) nothing can be.
        int vector = picRequests ? PicAcknowledge() : -1;
        if (vector < 0) break;
        NoteActivity();
        InterruptHandler h = HandlerAt(GetIntVec(uint8_t(vector)));
        if (h) {
            Registers regs;
            FlagRestore iret{true};
            cpu.interruptFlag = false;
            h(regs);
        }
    }
}

// The interrupt point itself, inlined into the port accesses and the flag changes that make
// most of them: a quiet point is a handful of loads and compares.
[[gnu::always_inline]] inline void Point() {
    if (ScanDue()) Scan();
    if (cpu.interruptFlag && picRequests) DeliverInterrupts();
}

}  // namespace

// ---------------------------------------------------------------------------------------------

uint8_t* RealPtr(uint16_t seg, uint16_t off) { return &memory[Linear(seg, off)]; }
uint8_t Mem(uint16_t seg, uint16_t off) { return memory[Linear(seg, off)]; }
uint16_t MemW(uint16_t seg, uint16_t off) {
    uint32_t a = Linear(seg, off);
    return uint16_t(memory[a] | memory[a + 1] << 8);
}
uint32_t MemL(uint16_t seg, uint16_t off) {
    uint32_t a = Linear(seg, off);
    return uint32_t(memory[a]) | uint32_t(memory[a + 1]) << 8 | uint32_t(memory[a + 2]) << 16 |
           uint32_t(memory[a + 3]) << 24;
}
void SetMem(uint16_t seg, uint16_t off, uint8_t v) { memory[Linear(seg, off)] = v; }
void SetMemW(uint16_t seg, uint16_t off, uint16_t v) {
    uint32_t a = Linear(seg, off);
    memory[a] = uint8_t(v);
    memory[a + 1] = uint8_t(v >> 8);
}
void SetMemL(uint16_t seg, uint16_t off, uint32_t v) {
    uint32_t a = Linear(seg, off);
    for (int i = 0; i < 4; ++i) memory[a + i] = uint8_t(v >> (8 * i));
}

FarPtr CodeAddress(InterruptHandler handler) { return Allocate(handler, false); }

FarPtr ResidentBlock(const char* name, uint16_t bytes) {
    static std::vector<std::pair<std::string, FarPtr>> blocks;
    static uint32_t next = Linear(ResidentCodeSegment, ResidentCodeEnd);
    for (const auto& b : blocks)
        if (b.first == name) return b.second;
    FarPtr a{uint16_t(next >> 4), 0};
    next += (uint32_t(bytes) + 15) & ~15u;
    blocks.emplace_back(name, a);
    return a;
}
FarPtr ResidentCodeAddress(InterruptHandler handler) { return Allocate(handler, true); }

InterruptHandler HandlerAt(FarPtr address) {
    uint32_t linear = Linear(address.segment, address.offset);
    HandlerCacheEntry& c = handlerCache[(linear >> 4) & (handlerCache.size() - 1)];
    if (c.linear == linear) return c.handler;
    auto it = handlerByLinear.find(linear);
    InterruptHandler h = it == handlerByLinear.end() ? nullptr : it->second;
    c = {linear, h};
    return h;
}

void CallHandler(FarPtr address, Registers& regs) {
    if (InterruptHandler h = HandlerAt(address)) h(regs);
}

FarPtr GetIntVec(uint8_t vector) {
    // The vector table sits at 0000:0000, four bytes a vector: offset, then segment.
    const uint8_t* v = &memory[uint32_t(vector) * 4];
    return FarPtr{uint16_t(v[2] | v[3] << 8), uint16_t(v[0] | v[1] << 8)};
}
void SetIntVec(uint8_t vector, FarPtr address) {
    SetMemW(0, uint16_t(vector * 4), address.offset);
    SetMemW(0, uint16_t(vector * 4 + 2), address.segment);
}

void Intr(uint8_t vector, Registers& regs) {
    InterruptHandler h = HandlerAt(GetIntVec(vector));
    if (!h) return;
    // INT clears IF and IRET restores it; a handler that waits turns interrupts on itself, as
    // the real BIOS does. An IRQ that came up meanwhile is taken right after the IRET.
    bool saved = cpu.interruptFlag;
    {
        FlagRestore iret{saved};
        cpu.interruptFlag = false;
        h(regs);
    }
    if (saved) DeliverInterrupts();
}

void Cli() { cpu.interruptFlag = false; }
void Sti() {
    cpu.interruptFlag = true;
    Point();
}
bool InterruptsEnabled() { return cpu.interruptFlag; }
uint16_t PushFlags() { return cpu.interruptFlag ? FlagInterrupt : 0; }
void PopFlags(uint16_t flags) {
    bool was = cpu.interruptFlag;
    cpu.interruptFlag = (flags & FlagInterrupt) != 0;
    if (cpu.interruptFlag && !was) Point();
}

void MapPorts(uint16_t base, uint16_t count, IoDevice* dev) {
    for (uint32_t p = base; p < uint32_t(base) + count && p < 0x10000; ++p) ports[p] = {dev, base};
}

uint8_t InPort(uint16_t port) {
    const PortEntry& e = ports[port];
    uint8_t v = e.dev ? e.dev->Read(uint16_t(port - e.base)) : 0xFF;
    // The access happens first, then the world moves on: a status read right after a write
    // sees the chip as it was when written.
    Point();
    return v;
}

void OutPort(uint16_t port, uint8_t value) {
    const PortEntry& e = ports[port];
    if (e.dev) e.dev->Write(uint16_t(port - e.base), value);
    Point();
}

void AddEventSource(EventSource* src) {
    if (std::find(cpu.sources.begin(), cpu.sources.end(), src) == cpu.sources.end())
        cpu.sources.push_back(src);
    WantPoint();
}

void WantPoint() { cpu.scanWanted = true; }
void RemoveEventSource(EventSource* src) {
    cpu.sources.erase(std::remove(cpu.sources.begin(), cpu.sources.end(), src), cpu.sources.end());
}

void SetIrqLine(int irq, bool level) { PicSetLine(irq, level); }

void InterruptPoint() { Point(); }

namespace {

// Ticks from the counter value from to to, across one midnight wrap.
int64_t TicksBetween(uint32_t from, uint32_t to) {
    return to >= from ? int64_t(to) - from : int64_t(to) + TicksPerDay - from;
}

// The moment the program's checks reported since the last idle wait, or the next tick.
int64_t PassDeadlineNs() {
    if (cpu.passTimeRead) return ClockNextTickNs();
    int64_t deadline = cpu.passDeadlineNs;
    if (cpu.passTicksNoted) {
        int64_t t =
            TickCounterNs(cpu.passTickAhead - TicksBetween(cpu.passTickBase, MemL(0x40, 0x6C)));
        if (deadline < 0 || t < deadline) deadline = t;
    }
    return deadline < 0 ? ClockNextTickNs() : deadline;
}

void StartPass() {
    cpu.passDeadlineNs = -1;
    cpu.passTicksNoted = false;
    cpu.passTimeRead = false;
}

}  // namespace

void NoteDeadlineNs(int64_t ns) {
    if (cpu.passDeadlineNs < 0 || ns < cpu.passDeadlineNs) cpu.passDeadlineNs = ns;
}

void NoteDeadlineTicks(int64_t ahead) {
    uint32_t counter = MemL(0x40, 0x6C);
    if (!cpu.passTicksNoted) {
        cpu.passTicksNoted = true;
        cpu.passTickBase = counter;
        cpu.passTickAhead = ahead;
        return;
    }
    if (counter != cpu.passTickBase) ahead += TicksBetween(cpu.passTickBase, counter);
    if (ahead < cpu.passTickAhead) cpu.passTickAhead = ahead;
}

int64_t TickCounterNs(int64_t ahead) {
    return ClockTickStartNs(ahead - TicksBetween(MemL(0x40, 0x6C), ClockTicksOfDay()));
}

void NoteTimeRead() { cpu.passTimeRead = true; }

void IdleWait(int64_t deadlineNs) {
    int64_t deadline = deadlineNs > 0 ? deadlineNs : PassDeadlineNs();
    StartPass();
    for (EventSource* s : cpu.sources) {
        int64_t t = s->NextEventNs();
        if (t >= 0 && t < deadline) deadline = t;
        // A source that wants every interrupt point (output the line did not take, an armed
        // halt) cannot say when it is next due: it keeps the wait to one tick.
        if (deadlineNs <= 0 && s->NextPollNs() == 0)
            deadline = std::min(deadline, ClockNextTickNs());
    }
    int64_t now = ClockNowNs();
    if (GetClockMode() == ClockMode::Virtual) {
        // Time moves only here: when nothing is waiting to be taken, jump to the deadline.
        if (!host::WaitForInput(0) && deadline > now) ClockAdvanceTo(deadline);
    } else if (deadline > now) {
        host::WaitForInput(ClockHostDelayUntil(deadline));
    } else {
        host::WaitForInput(0);
    }
    // Whatever woke the wait (a line, a key, a signal, the clock), every source looks now.
    WantPoint();
    InterruptPoint();
}

void NoteIdlePoll() {
    uint32_t tick = MemL(0x40, 0x6C);
    if (cpu.idlePolls == 0 || tick != cpu.idlePollTick) {
        cpu.idlePollTick = tick;
        cpu.idlePolls = 0;
    }
    if (++cpu.idlePolls >= IdlePollLimit) {
        cpu.idlePolls = 0;
        IdleWait(0);
    }
}

void NoteActivity() { cpu.idlePolls = 0; }

void ResetCpu() {
    std::memset(memory.data(), 0, memory.size());
    for (const CodeEntry& e : codeEntries) WriteStub(e.address);
    ports.fill(PortEntry{});
    cpu = {};
    PicReset();
}

}  // namespace pc
