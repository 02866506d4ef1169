// The machine's one clock: behind the BIOS tick counter at 0040:006C and DOS date and time.
//
// Modes: real (host monotonic time from the moment of boot, anchored at the host's wall clock),
// scaled (real time times a factor, for end-to-end tests of the real binary) and virtual (time
// moves only when the program waits; in-process tests). The virtual clock may start at any time
// of day so the midnight wrap is testable.
#pragma once

#include <cstdint>

#include "platform/host/settings.h"

namespace pc {

constexpr uint32_t TicksPerDay = 1573040;           // 1800B0h: the counter's wrap at midnight
constexpr int64_t NsPerDay = 86400LL * 1000000000;  // the BIOS day and the DOS day are one day

// The clock = setting is the host's (its parsing lives there); the clock starts from it as is.
using ClockMode = host::ClockMode;
using ClockConfig = host::ClockSetting;

// (Re)starts the clock. Called by the machine's boot with the platform settings.
void ClockStart(const ClockConfig& cfg);
ClockMode GetClockMode();

// Nanoseconds since midnight of the boot day on the machine clock (may exceed one day).
int64_t ClockNowNs();
// Virtual mode: moves the clock forward to ns (never backwards). Ignored in other modes.
void ClockAdvanceTo(int64_t ns);
// Holds the clock at one reading for the life of the object (nested holds share the outer one):
// an interrupt point reads the host clock once and every source it polls sees that same time.
// The virtual clock moved by ClockAdvanceTo meanwhile moves the held reading with it.
class ClockHold {
public:
    ClockHold();
    ~ClockHold();
    ClockHold(const ClockHold&) = delete;
    ClockHold& operator=(const ClockHold&) = delete;
};
// Counts the moves of the virtual clock (the real and scaled clocks move by themselves) and the
// restarts of the clock, so an interrupt point can tell for nothing that no time has passed.
inline uint32_t clockMoves = 0;
inline uint32_t clockStarts = 0;

// Host nanoseconds until the machine clock reaches ns (0 if already there); for poll timeouts.
int64_t ClockHostDelayUntil(int64_t ns);

// The BIOS tick count for the clock's present time of day (0..TicksPerDay-1), and whether
// midnight has passed since the last call of ClockTakeMidnight.
uint32_t ClockTicksOfDay();
// True once for each midnight the clock has passed since the previous call (the BIOS keeps this
// as the midnight flag at 0040:0070).
bool ClockTakeMidnight();
// Machine-clock nanoseconds at which the tick count will next change.
int64_t ClockNextTickNs();
// Machine-clock nanoseconds at which the tick count will have moved ahead ticks past the present
// one (1: ClockNextTickNs; 0 or less: the start of the present tick). Counts past midnight go on
// into the next day.
int64_t ClockTickStartNs(int64_t ahead);

struct DateTime {
    uint16_t year;
    uint8_t month, day, dayOfWeek;  // dayOfWeek 0 = Sunday
    uint8_t hour, minute, second, hundredths;
};
DateTime ClockDateTime();

// Days from 1980-01-01 to the given date (for ClockConfig::startDaysSince1980).
int32_t DaysSince1980(int year, int month, int day);

}  // namespace pc
