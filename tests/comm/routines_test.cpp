// The comm routines on a UART port and on a FOSSIL port, on the stepped clock.
#include <gtest/gtest.h>

#include <string>

#include "comm/drivers.h"
#include "tests/comm/comm_machine.h"

using namespace comm;
using commtest::NsPerTick;

namespace {

// Exercises the timed and untimed read routines and the status helpers on two kinds of port. A
// UART port keeps received bytes in a ring that can be counted and searched, while a FOSSIL port
// has none and is read one character at a time. Each test opens a port, queues input with Type and
// then calls a routine, with TicksDuring measuring waits on the virtual clock. An open must come
// before Type, since it also boots the machine.
class CommRoutines : public commtest::CommMachine {
protected:
    CommPort* port = nullptr;
    const CharSet enter = CharSetOf({13});

    void OpenUart() {
        Boot();
        portOps.OpenAsIs(port, 0, 4096, 4096);
        ASSERT_EQ(asyncStatus, 0);
    }
    // The settings are filled in before Boot so that the machine starts with the FOSSIL serving
    // port 0; the driver is selected before the open, which goes through portOps.
    void OpenFossil() {
        settings.driver = host::Driver::Fossil;
        settings.driverPorts = 0x0001;
        Boot();
        UseFossilDriver();
        portOps.OpenAsIs(port, 0, 4096, 4096);
        ASSERT_EQ(asyncStatus, 0);
    }
    void Type(const std::string& s) {
        Line().PushFromCaller(s);
        Pump();
    }
    void ExpectTimeoutAfterTwoTicks() {
        uint8_t c = 0;
        int64_t ticks = TicksDuring([&] { ReadCharTimed(port, c, 2); });
        EXPECT_EQ(c, 255);
        EXPECT_EQ(asyncStatus, AsyncTimeout);
        // About 110 ms: two ticks, counted from somewhere inside the first.
        EXPECT_GE(ticks, 1);
        EXPECT_LE(ticks, 3);
    }
    // Whole ticks the virtual clock moved during f.
    template <typename F>
    static int64_t TicksDuring(F f) {
        // The division drops any part of a tick, so a wait that ends inside its first tick counts
        // as 0. That is why the tests accept a range around the requested time.
        int64_t start = pc::ClockNowNs();
        f();
        return (pc::ClockNowNs() - start) / NsPerTick;
    }
};

TEST_F(CommRoutines, ReadCharTimedRunsOutAfterItsTicks) {
    OpenUart();
    ExpectTimeoutAfterTwoTicks();
}

TEST_F(CommRoutines, ReadCharTimedRunsOutOnADriverPortToo) {
    OpenFossil();
    ExpectTimeoutAfterTwoTicks();
}

TEST_F(CommRoutines, ReadCharTimedTakesAWaitingCharacterAtOnce) {
    OpenUart();
    Type("k");
    uint8_t c = 0;
    // A limit of 0 ticks must still deliver a character that is already waiting: the input is
    // looked at before the time is.
    int64_t ticks = TicksDuring([&] { ReadCharTimed(port, c, 0); });
    EXPECT_EQ(c, 'k');
    EXPECT_EQ(asyncStatus, 0);
    EXPECT_EQ(ticks, 0);
}

TEST_F(CommRoutines, ReadStringRules) {
    OpenUart();
    rt::String s = "junk";
    // With a maximum of 0 and an empty set nothing could end the string, so the call is refused;
    // the old text is cleared all the same.
    ReadString(port, s, 0, CharSet());
    EXPECT_EQ(asyncStatus, AsyncInvalid);
    EXPECT_TRUE(s.empty());

    // Without a partial read nothing is taken until a whole string is there.
    ClearOption(port, optPartialRead);
    Type("abc");
    // Three characters neither reach the maximum of 5 nor contain the terminator, so all three
    // stay in the ring.
    ReadString(port, s, 5, enter);
    EXPECT_EQ(asyncStatus, AsyncNothing);
    EXPECT_EQ(InputCount(port), 3);
    Type("\r");
    ReadString(port, s, 5, enter);
    EXPECT_EQ(asyncStatus, 0);
    EXPECT_EQ(s, "abc\r");
    ClearOption(port, optKeepTerminator);
    Type("de\rf");
    // The carriage return is taken from the ring but left out of the result, so the next read
    // starts at "f".
    ReadString(port, s, 0, enter);
    EXPECT_EQ(s, "de");
    // With a partial read whatever has arrived comes back as incomplete.
    SetOption(port, optPartialRead);
    ReadString(port, s, 5, enter);
    EXPECT_EQ(s, "f");
    EXPECT_EQ(asyncStatus, AsyncIncomplete);
    ReadString(port, s, 5, enter);
    EXPECT_EQ(asyncStatus, AsyncNothing);
    Type("123456789");
    // An empty set is allowed when a maximum is given; the fourth character completes the string.
    ReadString(port, s, 4, CharSet());
    EXPECT_EQ(s, "1234");
    EXPECT_EQ(asyncStatus, 0);
}

TEST_F(CommRoutines, ReadStringStopsAt255) {
    OpenUart();
    Type(std::string(300, 'w'));
    rt::String s;
    // A maximum of 0 still stops at 255 characters, leaving 300 - 255 = 45 in the ring.
    ReadString(port, s, 0, enter);
    EXPECT_EQ(asyncStatus, AsyncTooLong);
    EXPECT_EQ(s.size(), 255u);
    EXPECT_EQ(InputCount(port), 45);
}

TEST_F(CommRoutines, ReadStringTimedOnARingPort) {
    OpenUart();
    rt::String s;
    Type("HELLO\r");
    int64_t ticks = TicksDuring([&] { ReadStringTimed(port, s, 25, enter, 36); });
    EXPECT_EQ(asyncStatus, 0);
    EXPECT_EQ(s, "HELLO\r");
    EXPECT_EQ(ticks, 0);

    Type("0123456789");
    // Ten characters meet neither condition, so the full 18 ticks pass before the partial text is
    // returned.
    ticks = TicksDuring([&] { ReadStringTimed(port, s, 25, enter, 18); });
    EXPECT_EQ(asyncStatus, AsyncTimeout);
    EXPECT_EQ(s, "0123456789");
    EXPECT_GE(ticks, 17);
    EXPECT_LE(ticks, 19);

    // Without a partial read a time-out reads nothing.
    ClearOption(port, optPartialRead);
    Type("part");
    ReadStringTimed(port, s, 25, enter, 4);
    EXPECT_EQ(asyncStatus, AsyncTimeout);
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(InputCount(port), 4);
}

TEST_F(CommRoutines, ReadStringTimedWaitsPerCharacterOnADriverPort) {
    OpenFossil();
    rt::String s;
    Type("abc");
    // Here the limit starts anew with each character: three arrive at once, then 5 idle ticks end
    // the read.
    int64_t ticks = TicksDuring([&] { ReadStringTimed(port, s, 25, CharSet(), 5); });
    EXPECT_EQ(s, "abc");
    EXPECT_EQ(asyncStatus, AsyncTimeout);
    EXPECT_GE(ticks, 4);  // the whole wait came after the last character
    EXPECT_LE(ticks, 6);

    Type("yes\rno\r");
    ReadStringTimed(port, s, 25, enter, 5);
    EXPECT_EQ(asyncStatus, 0);
    EXPECT_EQ(s, "yes\r");
    ClearOption(port, optKeepTerminator);
    ReadStringTimed(port, s, 25, enter, 5);
    EXPECT_EQ(asyncStatus, 0);
    EXPECT_EQ(s, "no");
    // Looking for a string needs a ring to search, so a driver port answers false with its own
    // status.
    EXPECT_FALSE(StringWaiting(port, 2, enter));
    EXPECT_EQ(asyncStatus, AsyncNoRing);
}

TEST_F(CommRoutines, StringWaitingLooksIntoTheRing) {
    OpenUart();
    struct Case {
        uint8_t max;
        CharSet set;
        bool waiting;
    };
    Type("ab;c");
    // Each row asks whether the four bytes "ab;c" would complete a string. A maximum of 4 is met
    // and 5 is not; a member of the set counts wherever it stands. A maximum of 0 sets no limit,
    // so that row depends on the set alone.
    const Case cases[] = {{4, CharSet(), true},         {5, CharSet(), false},
                          {0, CharSet(), false},        {9, CharSetOf({';'}), true},
                          {9, CharSetOf({'x'}), false}, {0, CharSetOf({'c', 'z'}), true}};
    for (const Case& c : cases)
        EXPECT_EQ(StringWaiting(port, c.max, c.set), c.waiting) << int(c.max);
    EXPECT_EQ(InputCount(port), 4);
}

TEST_F(CommRoutines, ModemStatusMaskedKeepsOrClearsTheChangeFlags) {
    OpenUart();
    Line().DropCarrier();
    Pump();
    EXPECT_FALSE(CarrierDetect(port));
    // The returned value is the status before masking; the mask decides which bits stay stored.
    // 0xFF keeps the change flag, 0xF0 still returns it but clears it, and the last call finds it
    // gone.
    uint8_t first = ModemStatusMasked(port, 0xFF);
    EXPECT_TRUE(first & 0x08);  // carrier changed, still flagged after a 255 mask
    EXPECT_TRUE(ModemStatusMasked(port, 0xF0) & 0x08);
    EXPECT_FALSE(ModemStatusMasked(port, 0xFF) & 0x08);
}

}  // namespace
