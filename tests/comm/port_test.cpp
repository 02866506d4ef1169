// The port interface: the None set, the selectors, the start-up steps and the exit procedure.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "comm/drivers.h"
#include "tests/comm/comm_machine.h"

using namespace comm;

namespace {

// Checks the layer between a program and the drivers: the portOps table, the selectors that fill
// it, the port table and the exit procedure. Selecting a driver replaces function pointers in
// portOps, while open ports are found through portTable, so ports of several drivers can be open
// together. The exit procedure walks that table and then restores the hook saved by
// InitPortInterface. Because rt::exitProc is global, the exit tests set it to null before they
// end.
class PortInterface : public commtest::CommMachine {};

TEST_F(PortInterface, NoneSetAnswersNoDeviceEverywhere) {
    Boot();
    rt::exitProc = nullptr;
    InitPortInterface();
    // Both pointers hold an address that is not a port record. The None set must therefore answer
    // without reading through them. The opens clear p, while stale keeps the bad address for the
    // later calls.
    CommPort* p = reinterpret_cast<CommPort*>(&p);
    CommPort* stale = p;
    uint8_t c = 0;
    bool a = true, b = true;
    int32_t baud;
    uint8_t x, y, z;
    uint16_t w1, w2, w3, w4;
    UartState state;
    // The lambdas capture by reference and run in list order, so Close receives the p that the two
    // opens have already emptied, and c, a and b can be checked after the loop.
    const std::vector<std::function<void()>> calls = {
        [&] { portOps.Open(p, 0, 9600, 0, 8, 1, 4096, 4096, 0x77); },
        [&] { portOps.OpenAsIs(p, 0, 4096, 4096); },
        [&] { portOps.Close(p); },
        [&] { portOps.SetLine(stale, 9600, 0, 8, 1); },
        [&] { portOps.GetLine(stale, baud, x, y, z, true); },
        [&] { portOps.SetModemLines(stale, true, true); },
        [&] { portOps.GetModemLines(stale, a, b); },
        [&] { portOps.ReadChar(stale, c); },
        [&] { portOps.PeekChar(stale, c, 1); },
        [&] { portOps.WriteChar(stale, 'x'); },
        [&] { portOps.StartSending(stale); },
        [&] { EXPECT_FALSE(portOps.CharAvailable(stale)); },
        [&] { EXPECT_FALSE(portOps.CanSend(stale)); },
        [&] { portOps.SendBreak(stale); },
        [&] { portOps.Activate(stale, true); },
        [&] { portOps.Deactivate(stale, true); },
        [&] { portOps.SaveState(stale, state); },
        [&] { portOps.RestoreState(stale, state); },
        [&] { portOps.ReportError(stale, 12922); },
        [&] { EXPECT_EQ(portOps.LineStatus(stale), 0); },
        [&] { EXPECT_EQ(portOps.ModemStatus(stale), 0); },
        [&] { portOps.SetHardwareFlow(stale, true, 100, 50, 3); },
        [&] { EXPECT_EQ(portOps.HardwareFlowState(stale), 0); },
        [&] { portOps.SetSoftwareFlow(stale, true, 100, 50, 3); },
        [&] { EXPECT_EQ(portOps.SoftwareFlowState(stale), 0); },
        [&] { portOps.SoftwareFlowControl(stale, 17, 19, true); },
        [&] { portOps.BufferCounts(stale, w1, w2, w3, w4); },
        [&] { portOps.FlushBuffers(stale, true, true); },
        [&] { portOps.SetUartResources(0, 0, 5, 0); },
        [&] { replySender(stale, 'x'); },
    };
    ASSERT_EQ(calls.size(), 30u);  // the 29 slots and the reply sender
    for (size_t i = 0; i < calls.size(); ++i) {
        // Cleared before each call so that the status of the previous slot cannot pass for this
        // one's.
        asyncStatus = 0;
        calls[i]();
        EXPECT_EQ(asyncStatus, AsyncNoDevice) << "slot " << i + 1;
    }
    EXPECT_EQ(p, nullptr);  // the opens leave the reference empty
    EXPECT_EQ(c, 255);
    EXPECT_FALSE(a || b);
}

// Kinds 5, 6 and 255 lie beyond the named ones and must fall back to None instead of reading past
// a name table.
TEST(PortInterfaceNames, DeviceKinds) {
    const char* names[] = {"None", "Uart", "Fossil", "Int14", "Digi14", "None", "None"};
    for (int k = 0; k < 7; ++k) EXPECT_STREQ(DeviceKindName(DeviceKind(k)), names[k]);
    EXPECT_STREQ(DeviceKindName(255), "None");
}

TEST_F(PortInterface, DriversStartWithTheUartSetAndTheInt14Sender) {
    Boot();
    EXPECT_EQ(portOps.OpenAsIs, uartOps.OpenAsIs);
    EXPECT_EQ(portOps.Close, uartOps.Close);
    EXPECT_EQ(replySender, &Int14WriteChar);
    for (int k = 1; k <= UartEntryCount; ++k) EXPECT_FALSE(uartEntryInUse[k]);
    // The interrupt 14h kinds take their whole set but the UART's StartSending slot.
    UseDriver(DeviceFossil);
    EXPECT_EQ(portOps.WriteChar, fossilOps.WriteChar);
    EXPECT_EQ(portOps.StartSending, uartOps.StartSending);
    UseDriver(DeviceDigi14);
    EXPECT_EQ(portOps.ReadChar, digi14Ops.ReadChar);
    EXPECT_EQ(portOps.StartSending, uartOps.StartSending);
    UseDriver(9);  // shown as None: nothing changes
    EXPECT_EQ(portOps.ReadChar, digi14Ops.ReadChar);
    UseDriver(DeviceInt14);
    EXPECT_EQ(portOps.CanSend, int14Ops.CanSend);
    EXPECT_EQ(replySender, &Int14WriteChar);  // the selection leaves it alone
}

int previousRuns = 0;
// Plays the exit procedure that was installed earlier; the counter shows exactly when it runs.
void PreviousExitProc() { ++previousRuns; }

TEST_F(PortInterface, ExitProcedureClosesEveryPortThenPassesTheChainOn) {
    settings.driver = host::Driver::Fossil;
    // A bit mask of port numbers: bit 1 gives port 1, COM2, to the FOSSIL driver and leaves COM1
    // to the UART.
    settings.driverPorts = 0x0002;
    AttachMemory(2);
    Boot();
    // Has to be in place before InitPortInterface, which saves the current hook as the next one in
    // the chain.
    rt::exitProc = PreviousExitProc;
    InitPortInterface();
    InitPortInterface();  // a second start does not chain it twice
    StartCommDrivers();
    previousRuns = 0;

    pc::FarPtr vector = pc::GetIntVec(0x0C);
    CommPort* uart = nullptr;
    portOps.OpenAsIs(uart, 0, 64, 64);
    ASSERT_EQ(asyncStatus, 0);
    UseFossilDriver();
    CommPort* fossil = nullptr;
    portOps.OpenAsIs(fossil, 1, 0, 0);
    ASSERT_EQ(asyncStatus, 0);
    // Changing the selection does not disturb ports already open. The three opens take slot 1 from
    // the UART range, then 9 and 10 from the driver range.
    UseInt14Driver();
    CommPort* bios = nullptr;
    portOps.OpenAsIs(bios, 0, 0, 0);
    ASSERT_EQ(asyncStatus, 0);
    EXPECT_EQ(uart->slot, 1);
    EXPECT_EQ(fossil->slot, 9);
    EXPECT_EQ(bios->slot, 10);

    rt::ExitProc proc = rt::exitProc;
    ASSERT_NE(proc, nullptr);
    // The procedure puts the saved hook back into rt::exitProc and returns without calling it.
    // Running the next one is left to the caller, so previousRuns is still 0 here and becomes 1
    // only after the second call.
    proc();
    EXPECT_EQ(rt::exitProc, &PreviousExitProc);
    for (int k = 1; k <= PortTableSize; ++k) EXPECT_EQ(portTable[k], nullptr);
    EXPECT_FALSE(uartEntryInUse[1]);
    EXPECT_EQ(pc::GetIntVec(0x0C), vector);
    EXPECT_EQ(previousRuns, 0);
    rt::exitProc();
    EXPECT_EQ(previousRuns, 1);
    rt::exitProc = nullptr;
}

TEST_F(PortInterface, ExitProcedureWithNoPortOnlyPassesTheChainOn) {
    Boot();
    rt::exitProc = PreviousExitProc;
    InitPortInterface();
    previousRuns = 0;
    rt::exitProc();
    EXPECT_EQ(rt::exitProc, &PreviousExitProc);
    EXPECT_EQ(previousRuns, 0);
    rt::exitProc = nullptr;
}

TEST_F(PortInterface, FreeSlotSearch) {
    Boot();
    // Serves just as an address to fill slots with. It lives on the stack, so the table entries
    // must be cleared before the test returns.
    CommPort dummy;
    for (int k = 1; k <= 8; ++k) portTable[k] = &dummy;
    // Slots count from 1, which leaves 0 free to mean that none was found.
    EXPECT_EQ(FindFreeSlot(FirstUartSlot, LastUartSlot), 0);
    EXPECT_EQ(FindFreeSlot(FirstDriverSlot, LastDriverSlot), 9);
    EXPECT_EQ(FindFreeSlot(-5, 100), 9);  // clipped to the table
    EXPECT_TRUE(PortIsOpen(&dummy));
    for (int k = 1; k <= 8; ++k) portTable[k] = nullptr;
    // A port counts as open only while its address is in the table; the record itself has not
    // changed.
    EXPECT_FALSE(PortIsOpen(&dummy));
    EXPECT_FALSE(PortIsOpen(nullptr));
}

}  // namespace
