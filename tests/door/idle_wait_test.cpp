// Each wait of the door on a clock that runs in real time (scaled, so a test takes a second):
// it ends or shows at the tick a tick-paced wait would, while the host's wait sleeps only a
// couple of times a second instead of at every tick.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "door/input.h"
#include "door/portopen.h"
#include "door/session.h"
#include "door/statusline.h"
#include "platform/host/wait.h"
#include "platform/machine/clock.h"
#include "platform/machine/cpu.h"
#include "support/helpers.h"
#include "support/multitasker.h"
#include "tests/door/fixture.h"
#include "tests/door/timeline.h"

namespace {

using doortest::NotEnded;
using doortest::Timeline;

// Machine seconds a host second: 1, so that the host's scheduling delays on a loaded machine
// (a sanitizer build among a dozen parallel tests was seen 92 ms late) stay small beside the
// second a missed wake-up would sleep to the status line's next change.
constexpr double Scale = 1;
// How late a wait may end on a loaded machine; the exact figures are the benchmarks'.
constexpr int64_t LateNs = 250000000;
constexpr int64_t TickNs = pc::NsPerDay / pc::TicksPerDay;

class IdleWaitTest : public doortest::DoorFixture {
protected:
    void OpenRemote() {
        Settings().clock.mode = host::ClockMode::Scaled;
        Settings().clock.scale = Scale;
        Boot();
        door::SetLocal(false);
        door::OpenPort();
        ASSERT_NE(door::doorPort, nullptr);
        TakeSent();
        timeline.Start();
    }

    // Machine nanoseconds at which the tick counter is ahead ticks past its present value.
    static int64_t AtTick(int64_t ahead) { return pc::TickCounterNs(ahead); }

public:
    Timeline timeline;
};

TEST_F(IdleWaitTest, EachWaitEndsOnItsTickWithAFewWakeUps) {
    struct Case {
        const char* name;
        std::function<void(IdleWaitTest&)> setup;
        std::function<void()> body;
        // The tick (past the one the body starts in) a tick-paced wait ends at; the failure
        // exits add their pause of 18 ticks, ending one tick past it.
        int64_t ticks;
        bool ends;
    };
    const int32_t keyTicks = support::SecondsToTicks(3);
    const int64_t pause = 19;
    const std::vector<Case> cases = {
        {"a key at the prompt",
         [](IdleWaitTest& t) { t.timeline.At(2, [&t] { t.CallerTypes("k"); }); },
         [] { EXPECT_EQ(door::GetKey(), 'k'); }, support::SecondsToTicks(2) + 1, false},
        {"the keyboard time-out", [](IdleWaitTest&) { door::session.keyTimeout = 3; },
         [] { door::GetKey(); }, keyTicks + 1 + pause, true},
        {"the time limit", [](IdleWaitTest&) { door::SetSecondsLeft(2); }, [] { door::GetKey(); },
         support::SecondsToTicks(2) + 1 + pause, true},
        {"a carrier drop", [](IdleWaitTest& t) { t.timeline.At(2, [&t] { t.CallerHangsUp(); }); },
         [] { door::GetKey(); }, support::SecondsToTicks(2) + 1 + pause, true},
        {"a delay", [](IdleWaitTest&) {}, [] { support::DelayMs(2000); },
         support::SecondsToTicks(2) + 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenRemote();
        c.setup(*this);
        const int64_t from = pc::ClockNowNs();
        const int64_t due = AtTick(c.ticks);
        const uint64_t waits = host::sleepingWaits;
        int code = RunToEnd(c.body);
        const int64_t end = pc::ClockNowNs();
        EXPECT_EQ(code != NotEnded, c.ends);
        // Never early: not before the tick it is due at; and not asleep past it.
        EXPECT_GE(end, due - TickNs);
        EXPECT_LE(end, due + TickNs + LateNs);
        // A status-line clock that counts seconds is one wake-up a second; the timeline's
        // event one more. A tick-paced wait would make 18 a second.
        const double seconds = double(end - from) / 1e9;
        EXPECT_LE(double(host::sleepingWaits - waits), 2 * seconds + 3) << seconds << " s";
        End();
    }
}

TEST_F(IdleWaitTest, TheStatusLineClockShowsTheSecondsLeftWhileTheNodeSleeps) {
    OpenRemote();
    door::SetSecondsLeft(600);
    std::vector<std::string> shown, expected;
    // Half-way through seconds, so the clock has had its tick to change.
    for (double at : {1.5, 2.5, 3.5})
        timeline.At(at, [&] {
            shown.push_back(ScreenRow(25).substr(73, 7));
            int32_t left = door::SecondsLeft();
            expected.push_back(support::PadLeft(support::IntToText(left / 60), ' ', 4).str() + ":" +
                               support::PadLeft(support::IntToText(left % 60), '0', 2).str());
        });
    timeline.At(4, [this] { CallerTypes("k"); });
    const uint64_t waits = host::sleepingWaits;
    EXPECT_EQ(RunToEnd([] { door::GetKey(); }), NotEnded);
    EXPECT_EQ(shown, expected);
    EXPECT_LE(host::sleepingWaits - waits, 4u * 2 + 4);
}

}  // namespace
