// The sysop's status line on row 25 of the local screen (the caller's name, an information page,
// the caller's remaining time) and the sysop function keys F1..F10.
//
// The refresh runs for every character written and every key wait; its common path is a few
// flag tests, the clock countdown, the time and carrier checks and one page comparison. It
// writes to the local console only, never to the port, and never recurses into output.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/runtime/shortstring.h"
#include "support/timer.h"

namespace door {

// Pages of the middle text; 6..254 are shown like page 0, 255 asks for a redraw of the last one.
constexpr uint8_t PageProgram = 0;
constexpr uint8_t PageHelp = 1;
constexpr uint8_t PageNode = 2;
constexpr uint8_t PageDoorVersion = 3;
constexpr uint8_t PageSysop = 4;
constexpr uint8_t PageMemory = 5;
constexpr uint8_t PageRedraw = 255;

// Scan codes of the sysop keys (the byte after the 0 of an extended key).
constexpr uint8_t ScanF1 = 59;
constexpr uint8_t ScanF10 = 68;

// The clock is redrawn on every eleventh refresh.
constexpr uint8_t ClockEvery = 10;

// What the status line keeps between refreshes, as at program start.
struct StatusLineState {
    // The last page drawn; 255 before the first drawing.
    uint8_t lastDrawnPage = PageRedraw;
    // The remaining time as "mmmm:ss" (minutes padded with spaces to 4, seconds with zeros to
    // 2); chat mode shows it in the caller's header.
    rt::ShortString<7> clockText;
    // Set while chat mode runs, so F9 does not start a second chat.
    bool chatActive = false;
    uint8_t clockCountdown = ClockEvery;
    int32_t clockSeconds = -1;  // the seconds clockText shows
    int64_t clockDueNs = -1;    // when those seconds run out (machine clock), -1: they stay
    support::EventTimer pageTimer;
};
extern StatusLineState statusLineState;
inline uint8_t& lastDrawnPage = statusLineState.lastDrawnPage;
inline rt::ShortString<7>& clockText = statusLineState.clockText;
inline bool& chatActive = statusLineState.chatActive;

// Redraws the clock (every eleventh call) and, on a page change, the whole line.
void RefreshStatusLine();
// The middle text of a page.
rt::String StatusText(uint8_t page);
// Called by GetKey when the local keyboard gives the byte 0: reads the scan code, carries out
// F1..F10 (then keySource := none), or queues 0 and the scan code in pendingKeys.
void SysopKey(char firstByte);

// Back to the state at program start (last page 255, clock countdown 10, page timer unset,
// clock text empty); for in-process tests that boot the program more than once.
void ResetStatusLine();

}  // namespace door
