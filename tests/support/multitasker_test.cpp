// Multitasker detection, time slices, the DOS keyboard and the door support start, on a booted
// machine with the virtual clock. Host answers come from the settings, or from small handlers
// put in the vector table in front of the machine's own.
#include "support/multitasker.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <string>

#include "platform/boot/boot.h"
#include "platform/dos/dos.h"
#include "platform/host/settings.h"
#include "platform/machine/clock.h"
#include "platform/machine/cpu.h"
#include "platform/machine/keyboard.h"
#include "platform/runtime/console.h"
#include "platform/runtime/exit.h"
#include "port/port.h"
#include "support/doorsupport.h"
#include "support/helpers.h"
#include "support/keyboard.h"
#include "support/localscreen.h"
#include "tests/platform/headless_boot.h"

namespace {

// Checks how a multitasker is detected, how DelayMs hands out time slices, how keys are read and
// how door support starts and ends. A test boots through BootWith first; then either the host
// settings answer the detection calls, or InstallFakes puts handlers on interrupts 21h, 2Fh and
// 15h that answer or count chosen calls and pass the rest on through Chain. The handlers take
// their answers from shared variables that a test sets after InstallFakes. The door support tests
// add a temporary directory tree and turn program exit into an exception they can catch.
std::string Upper(std::string s) {
    // toupper is only defined for unsigned char values, so a char that may be negative is cast
    // first.
    for (char& c : s) c = char(std::toupper(uint8_t(c)));
    return s;
}

host::Settings VirtualSettings() {
    host::Settings s = platformtest::HeadlessVirtual(9);
    // Drive C is the host's root directory, which lets the door tests use an absolute host path as
    // the program path.
    s.drives['C'] = "/";
    return s;
}

// The detected kind and the pending key bytes are globals that outlive a test, so they are cleared
// along with the boot.
void BootWith(const host::Settings& s) {
    ASSERT_TRUE(platformtest::BootInForce(s));
    support::multitasker = support::NoMultitasker;
    support::localPending.clear();
}

// ---- Handlers in front of the machine's own -----------------------------------------------

pc::FarPtr prev21, prev2F, prev15;
int slices2F = 0, slices15 = 0;
int fakeDosMajor = -1;      // INT 21h 30h answers this major version when >= 0
bool fakeWindows = false;   // INT 2Fh 160Ah answers AX = 0, BX = 030Ah
bool fakeDesqView = false;  // INT 21h 2Bh with 'DESQ' answers AL = 0, BX = 0209h

void Chain(pc::FarPtr prev, pc::Registers& r) {
    // With no handler at the old address the call is dropped and the registers stay as the caller
    // set them.
    if (auto h = pc::HandlerAt(prev)) h(r);
}

void Fake21(pc::Registers& r) {
    if (r.ah() == 0x30 && fakeDosMajor >= 0) {
        r.ax = uint16_t(fakeDosMajor);  // minor 0 in AH
        return;
    }
    // CX and DX carry the letters as a date that cannot exist. Plain DOS refuses it with AL = FFh,
    // so AL = 0 is the sign of DESQview.
    if (r.ax == 0x2B01 && r.cx == 0x4445 && r.dx == 0x5351 && fakeDesqView) {
        r.al(0);
        r.bx = 0x0209;
        return;
    }
    Chain(prev21, r);
}

// The slice call is counted and answered here without being passed on. The version answer 030Ah
// reads as 3 in BH and 10 in BL, that is 3.10.
void Fake2F(pc::Registers& r) {
    if (r.ax == 0x1680) {
        ++slices2F;
        r.al(0);
        return;
    }
    if (r.ax == 0x160A && fakeWindows) {
        r.ax = 0;
        r.bx = 0x030A;
        return;
    }
    Chain(prev2F, r);
}

void Fake15(pc::Registers& r) {
    if (r.ax == 0x1000) {
        ++slices15;
        return;
    }
    Chain(prev15, r);
}

void InstallFakes() {
    prev21 = pc::GetIntVec(0x21);
    prev2F = pc::GetIntVec(0x2F);
    prev15 = pc::GetIntVec(0x15);
    pc::SetIntVec(0x21, Fake21);
    pc::SetIntVec(0x2F, Fake2F);
    pc::SetIntVec(0x15, Fake15);
    // Counts and answers go back to neutral, so a case counts from zero and a test must set its
    // fake answers after this call.
    slices2F = slices15 = 0;
    fakeDosMajor = -1;
    fakeWindows = fakeDesqView = false;
}

// ---- Detection ------------------------------------------------------------------------------

struct HostCase {
    host::Multitasker host;
    support::MultitaskerKind kind;
    const char* name;
};

TEST(Multitasker, DetectsTheHostTheSettingsDescribe) {
    const HostCase cases[] = {
        {host::Multitasker::None, support::NoMultitasker, ""},
        {host::Multitasker::Os2, support::Os2, "OS/2"},
        {host::Multitasker::Windows, support::Windows, "WIN"},
        {host::Multitasker::DesqView, support::DesqView, "DV"},
    };
    for (const auto& c : cases) {
        host::Settings s = VirtualSettings();
        s.multitasker = c.host;
        BootWith(s);
        support::DetectMultitasker();
        EXPECT_EQ(support::multitasker, c.kind) << c.name;
        EXPECT_EQ(support::MultitaskerName(), c.name);
        if (c.kind == support::Os2) {
            EXPECT_EQ(support::multitaskerVersion.majorVersion, 2);
        }
        if (c.kind == support::NoMultitasker) {
            uint16_t v = dos::Version();
            // DOS returns the major version in the low byte and the minor in the high byte.
            EXPECT_EQ(support::multitaskerVersion.majorVersion, uint8_t(v));
            EXPECT_EQ(support::multitaskerVersion.minorVersion, uint8_t(v >> 8));
        }
    }
}

// A DOS major version of 10 is kept as it is and counts as no multitasker; 20 means OS/2 and is
// divided by ten, giving version 2.0.
TEST(Multitasker, Os2OneBoxCountsAsPlainDos) {
    BootWith(VirtualSettings());
    InstallFakes();
    fakeDosMajor = 10;
    support::DetectMultitasker();
    EXPECT_EQ(support::multitasker, support::NoMultitasker);
    EXPECT_EQ(support::multitaskerVersion.majorVersion, 10);
    fakeDosMajor = 20;
    support::DetectMultitasker();
    EXPECT_EQ(support::multitasker, support::Os2);
    EXPECT_EQ(support::multitaskerVersion.majorVersion, 2);
    EXPECT_EQ(support::multitaskerVersion.minorVersion, 0);
}

TEST(Multitasker, WindowsIsTestedBeforeDesqView) {
    BootWith(VirtualSettings());
    InstallFakes();
    // Both hosts answer at once, so the result shows which is asked first. With the Windows answer
    // switched off, the same machine is taken for DESQview 2.9.
    fakeWindows = fakeDesqView = true;
    support::DetectMultitasker();
    EXPECT_EQ(support::multitasker, support::Windows);
    EXPECT_EQ(support::multitaskerVersion.majorVersion, 3);
    EXPECT_EQ(support::multitaskerVersion.minorVersion, 10);
    fakeWindows = false;
    support::DetectMultitasker();
    EXPECT_EQ(support::multitasker, support::DesqView);
    EXPECT_EQ(support::multitaskerVersion.majorVersion, 2);
    EXPECT_EQ(support::multitaskerVersion.minorVersion, 9);
}

// ---- Time slices ----------------------------------------------------------------------------

struct SliceCase {
    support::MultitaskerKind kind;
    uint16_t ms;
    // Slice calls expected on each interrupt: Windows and OS/2 are served through 2Fh, DESQview
    // through 15h.
    int on2F, on15;
};

// Only full 50 ms steps earn a slice: 3000 / 50 = 60, while 49 gives none and 99 gives one.
// Without a multitasker the wait is just as long, but no slice is given.
TEST(Multitasker, DelayMsGivesASliceEveryFiftyMilliseconds) {
    BootWith(VirtualSettings());
    const SliceCase cases[] = {
        {support::Windows, 3000, 60, 0},  {support::Os2, 3000, 60, 0},
        {support::DesqView, 3000, 0, 60}, {support::NoMultitasker, 3000, 0, 0},
        {support::Windows, 49, 0, 0},     {support::Windows, 50, 1, 0},
        {support::Windows, 99, 1, 0},     {support::Windows, 0, 0, 0},
    };
    for (const auto& c : cases) {
        InstallFakes();
        support::multitasker = c.kind;
        int64_t t0 = pc::ClockNowNs();
        support::DelayMs(c.ms);
        int64_t waited = pc::ClockNowNs() - t0;
        EXPECT_EQ(slices2F, c.on2F) << int(c.kind) << " " << c.ms;
        EXPECT_EQ(slices15, c.on15) << int(c.kind) << " " << c.ms;
        if (c.ms == 0) {
            EXPECT_EQ(waited, 0);
        } else {
            // The wait may run over but not fall short. The cast matters: 3000 * 1000000 does not
            // fit in 32 bits.
            EXPECT_GE(waited, int64_t(c.ms) * 1000000);
        }
    }
}

// ---- DOS keyboard ---------------------------------------------------------------------------

TEST(Multitasker, ReadLocalKeySplitsExtendedKeys) {
    BootWith(VirtualSettings());
    EXPECT_FALSE(support::LocalKeyAvailable());
    pc::PushKey(0x3B00);  // F1
    pc::PushKey(0x1E61);  // a
    ASSERT_TRUE(support::LocalKeyAvailable());
    // A key word holds the scan code above the character. 3B00h has character 0, so the first read
    // returns 0 and leaves 3Bh pending; the next read takes that byte before it goes on to 'a'.
    EXPECT_EQ(support::ReadLocalKey(), 0);
    EXPECT_EQ(support::localPending, "\x3b");
    EXPECT_TRUE(support::LocalKeyAvailable());
    EXPECT_EQ(support::ReadLocalKey(), 0x3B);
    EXPECT_EQ(support::ReadLocalKey(), 'a');
    EXPECT_FALSE(support::LocalKeyAvailable());
}

// ---- Door support start ---------------------------------------------------------------------

int descrambles = 0;
void CountDescramble() { ++descrambles; }

class DoorSupportStart : public ::testing::Test {
protected:
    std::filesystem::path root;

    void SetUp() override {
        // The process id in the name keeps test runs at the same time out of each other's
        // directories.
        root =
            std::filesystem::temp_directory_path() / ("screen-start-" + std::to_string(getpid()));
        std::filesystem::create_directories(root / "bbs" / "door");
        std::filesystem::current_path(root / "bbs");
        rt::exitProc = nullptr;
        // Makes Halt throw ProgramEnded, since a real exit would end the whole test program.
        rt::SetFinalExit(rt::ThrowOnExit);
        support::ResetDirectoryCache();
        descrambles = 0;
        support::descrambleNameHook = CountDescramble;
    }
    void TearDown() override {
        support::descrambleNameHook = nullptr;
        // Steps out of the tree before deleting it, so the process is not left in a directory that
        // no longer exists.
        std::filesystem::current_path(std::filesystem::temp_directory_path());
        std::filesystem::remove_all(root);
        support::ResetDirectoryCache();
    }

    void Boot(const std::string& program) {
        host::Settings s = VirtualSettings();
        s.programPath = program;
        BootWith(s);
    }

    // Returns the exit code carried by the exception, or -1 if Halt came back without throwing.
    static int HaltNow() {
        try {
            rt::Halt(0);
        } catch (const rt::ProgramEnded& e) {
            return e.code;
        }
        return -1;
    }
};

TEST_F(DoorSupportStart, WorksInTheProgramDirectoryAndReturnsAtTheEnd) {
    Boot((root / "bbs" / "door" / "DOOR.EXE").string());
    // Taken before the start, which changes the current directory; the later checks compare
    // against it.
    std::string before = dos::CurrentDirFull();
    support::StartDoorSupport();

    EXPECT_EQ(descrambles, 1);
    EXPECT_EQ(Upper(dos::CurrentDirFull()), support::ProgramDirectory().str());
    EXPECT_EQ(Upper(dos::CurrentDirFull()), Upper(before) + "\\DOOR");
    EXPECT_EQ(support::StartDirectory().str(), Upper(before));
    EXPECT_EQ(support::videoSegment, 0xB800);
    EXPECT_TRUE(rt::checkBreak);
    EXPECT_EQ(comm::replySender, &comm::NoneWriteChar);
    for (int i = 1; i <= comm::PortTableSize; ++i) EXPECT_EQ(comm::portTable[i], nullptr) << i;
    EXPECT_EQ(support::clearScreenHook, &rt::ClrScr);
    EXPECT_NE(support::bellHook, nullptr);
    EXPECT_FALSE(support::LocalInSequence());

    // Ending the program must undo the start: the old directory is current again and the exit
    // chain is back to the null set in SetUp.
    EXPECT_EQ(HaltNow(), 0);
    EXPECT_EQ(Upper(dos::CurrentDirFull()), Upper(before));
    EXPECT_EQ(rt::exitProc, nullptr);
}

TEST_F(DoorSupportStart, AMissingProgramDirectoryEndsWithTheIoError) {
    Boot((root / "bbs" / "gone" / "DOOR.EXE").string());
    int code = -1;
    try {
        support::StartDoorSupport();
    } catch (const rt::ProgramEnded& e) {
        code = e.code;
    }
    // The directory "gone" is never created; 3 is the DOS error for a path not found. A start that
    // did not end the program would leave -1.
    EXPECT_EQ(code, 3);
}

}  // namespace
