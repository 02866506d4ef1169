/*
 * Keeps the single session record and the start values the rest of the door layer works from.
 * Callers change names, routing and time through setters that also update what depends on them,
 * such as the joined full names and the output target. The remaining time lives in sessionTimer,
 * so changing the allowance reads what is left and restarts the timer. StartDoorLayer hooks the
 * exit chain, saves the screen, replaces the record and then fills it through those same setters,
 * so anything stored in the record earlier is lost.
 */
#include "door/session.h"

#include <string>
#include <vector>

#include "door/chat.h"
#include "door/codes.h"
#include "door/exit.h"
#include "door/input.h"
#include "door/output.h"
#include "door/portopen.h"
#include "door/statusline.h"
#include "door/watchdog.h"
#include "platform/machine/cpu.h"
#include "platform/runtime/console.h"
#include "platform/runtime/files.h"
#include "support/doorsupport.h"
#include "support/helpers.h"
#include "support/keyboard.h"
#include "support/localscreen.h"
#include "support/multitasker.h"

namespace door {

DoorSession session;
rt::ExitProc savedExitProc = nullptr;

rt::String PassText(const rt::String& text) { return text; }

std::string_view EmulationName(uint8_t emulation) {
    switch (emulation) {
        case Ascii: return "ASC";
        case Ansi: return "ANS";
        case Rip: return "RIP";
        case Max: return "Max";
        default: return "None";
    }
}

// ---- The built-in default name ---------------------------------------------------------------

namespace {

// The name is kept scrambled in the program image (door support's scramble: each byte XOR
// A5h + 3 x its position), so it does not show up as plain text in a dump of the binary.
constexpr char PlainDefault[] = "Stranger";
constexpr size_t DefaultLength = sizeof(PlainDefault) - 1;
static_assert(DefaultLength == 8, "the built-in default name has eight characters");

// A wrapper is needed because a function cannot return a bare array. There is no terminating zero,
// so the length must travel with the bytes.
struct ScrambledName {
    char bytes[DefaultLength];
};
// The key grows by 3 per position: 'S' (53h) XOR A5h gives F6h, 't' (74h) XOR A8h gives DCh. The
// eighth key is BAh, so the key stays within a byte for this length.
constexpr ScrambledName Scramble(const char (&plain)[DefaultLength + 1]) {
    ScrambledName s{};
    for (size_t i = 0; i < DefaultLength; ++i)
        s.bytes[i] = char(uint8_t(plain[i]) ^ uint8_t(0xA5 + i * 3));
    return s;
}

ScrambledName defaultName = Scramble(PlainDefault);
// Records which form the bytes are in. The scramble is an XOR, so a second pass would garble the
// clear name again.
bool defaultNameClear = false;

}  // namespace

void DescrambleDefaultName() {
    if (defaultNameClear) return;
    support::DescrambleText(defaultName.bytes, DefaultLength);
    defaultNameClear = true;
}

// The view points into static storage and stays valid, but it is not zero-terminated.
std::string_view DefaultName() {
    DescrambleDefaultName();
    return std::string_view(defaultName.bytes, DefaultLength);
}

// ---- Arguments -----------------------------------------------------------------------------------

namespace {
std::vector<std::string> arguments;
}

void SetArguments(int argc, const char* const* argv) {
    arguments.clear();
    // A null entry is stored as an empty string, so the arguments after it keep their index.
    for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i] ? argv[i] : "");
}

// Entry 0 is the program name, so three stored entries count as 2. The empty test keeps the result
// from becoming -1 before SetArguments has run.
int ParamCount() { return arguments.empty() ? 0 : int(arguments.size()) - 1; }

rt::String ParamStr(int index) {
    if (index < 0 || index >= int(arguments.size())) return {};
    return rt::String(arguments[size_t(index)]);
}

// The view refers to the stored string, so it must not be kept across another SetArguments call.
std::string_view ParamText(int index) {
    if (index < 0 || index >= int(arguments.size())) return {};
    return arguments[size_t(index)];
}

// ---- Accessors -----------------------------------------------------------------------------------

void SetLocal(bool on) {
    session.localMode = on;
    // SetSessionOpen writes outputTarget too, so whichever of the two is called last decides the
    // routing.
    session.outputTarget = on ? TargetLocal : TargetBoth;
}
bool IsLocal() { return session.localMode; }

void SetSessionOpen(bool open) {
    session.sessionOpen = open;
    if (open) {
        // 255 is PageRedraw: the next status line refresh repeats the last page drawn, or draws
        // page 0 if there was none.
        session.statusPage = 255;
        session.outputTarget = TargetBoth;
    } else {
        session.outputTarget = TargetLocal;
    }
}
bool IsSessionOpen() { return session.sessionOpen; }

void SetProgramName(std::string_view name) { session.programName = name; }
const rt::ShortString<60>& GetProgramName() { return session.programName; }
void SetProgramVersion(std::string_view version) { session.programVersion = version; }
const rt::ShortString<10>& GetProgramVersion() { return session.programVersion; }
void SetStatusPage(uint8_t page) { session.statusPage = page; }
uint8_t GetStatusPage() { return session.statusPage; }

// Two full 40-character names and the blank make 81 characters, so the last one is cut. With an
// empty last name no blank is added.
rt::ShortString<80> JoinName(std::string_view first, std::string_view last) {
    std::string joined(first);
    if (!last.empty()) {
        joined += ' ';
        joined += last;
    }
    while (!joined.empty() && joined.back() == ' ') joined.pop_back();
    return rt::ShortString<80>(joined);
}

namespace {
void RebuildSysopFullName() {
    // The sysop's first name is stored upper-cased, so the casing for the full name is applied
    // here and the stored field stays as it is.
    session.sysopFullName = JoinName(support::ProperCase(session.sysopFirstName),
                                     support::ProperCase(session.sysopLastName));
}
void RebuildUserFullName() {
    session.userFullName = JoinName(support::ProperCase(session.userFirstName),
                                    support::ProperCase(session.userLastName));
}
}  // namespace

void SetAlias(std::string_view name) { session.alias = support::ProperCase(name); }
const rt::ShortString<40>& GetAlias() { return session.alias; }

void SetSysopFirstName(std::string_view name) {
    session.sysopFirstName = support::UpperCase(name);
    // Must follow the store above, because the rebuild reads the fields and not the argument.
    RebuildSysopFullName();
}
const rt::ShortString<40>& GetSysopFirstName() { return session.sysopFirstName; }
void SetSysopLastName(std::string_view name) {
    session.sysopLastName = support::ProperCase(name);
    RebuildSysopFullName();
}
const rt::ShortString<80>& GetSysopFullName() { return session.sysopFullName; }

void SetUserFirstName(std::string_view name) {
    session.userFirstName = support::ProperCase(name);
    RebuildUserFullName();
}
const rt::ShortString<40>& GetUserFirstName() { return session.userFirstName; }
void SetUserLastName(std::string_view name) {
    session.userLastName = support::ProperCase(name);
    RebuildUserFullName();
}
const rt::ShortString<40>& GetUserLastName() { return session.userLastName; }
const rt::ShortString<80>& GetUserFullName() { return session.userFullName; }

void SetBbsType(std::string_view type) { session.bbsType = support::UpperCase(type); }

void SetMultiBbsOptions(bool on) {
    session.multiBbsOptions = on;
    // The sixteen default letters and these four exactly fill the 20-character field. Passing
    // false does not take them out again.
    if (on) session.setupLetters += "HJOZ";
}

// Restarts the countdown; session.minutesLeft is a separate field and does not follow.
void SetSecondsLeft(int32_t seconds) { support::TimerStartSeconds(session.sessionTimer, seconds); }

void SetMinutesLeft(int32_t minutes) {
    // The product wraps as the 32-bit multiplication it stands for; callers stay far below.
    SetSecondsLeft(int32_t(uint32_t(minutes) * 60u));
}

// An expired timer counts as 0, so adding 5 minutes then gives 300 seconds. With 90 seconds left,
// adding 1 minute gives 150.
void AddMinutes(int32_t minutes) {
    SetSecondsLeft(int32_t(uint32_t(SecondsLeft()) + uint32_t(minutes) * 60u));
}

void SubtractMinutes(int32_t minutes) {
    // The unsigned arithmetic avoids signed overflow; 30 seconds less one minute comes back from
    // the cast as -30.
    SetSecondsLeft(int32_t(uint32_t(SecondsLeft()) - uint32_t(minutes) * 60u));
}

int32_t SecondsLeft() {
    if (support::TimerExpired(session.sessionTimer)) return 0;
    return support::TimerSecondsLeft(session.sessionTimer);
}

// A value above 15 leaves its slot unchanged, so one colour can be set without knowing the others.
void SetStatusColors(uint8_t text, uint8_t background, uint8_t highlight, uint8_t clock) {
    const uint8_t v[4] = {text, background, highlight, clock};
    for (int i = 0; i < 4; ++i)
        if (v[i] <= 15) session.statusColors[i] = v[i];
}

void SetInputColors(uint8_t text, uint8_t background, uint8_t editing, char fill) {
    const uint8_t v[3] = {text, background, editing};
    for (int i = 0; i < 3; ++i)
        if (v[i] <= 15) session.inputColors[i] = v[i];
    // The fill character shares the array with the colours but is stored unchecked, since it may
    // be any byte.
    session.inputColors[3] = uint8_t(fill);
}

void ResetOutputWindow() { session.outputWindow = FullOutputWindow; }

void ApplyDirectVideo() {
    if (rt::directVideo != session.directVideo) rt::directVideo = session.directVideo;
}

// Columns and rows count from 1, which leaves 0 free to mean "not given". Each is replaced
// independently.
void DefaultToCursor(uint8_t& column, uint8_t& row) {
    uint8_t x = 1, y = 1;
    support::CursorPosition(x, y);
    if (column == 0) column = x;
    if (row == 0) row = y;
}

// ---- Start ---------------------------------------------------------------------------------------

void ResetDoorLayerState() {
    // The session record is not reset here; StartDoorLayer replaces it. The default name also
    // stays descrambled, and its flag stays set to match.
    support::ResetDirectoryCache();
    support::ResetLocalEmulator();
    support::SetReportPort(nullptr);
    support::localPending.clear();
    ResetColorCache();
    ResetInterpreter();
    ResetPortState();
    ResetInput();
    ResetStatusLine();
    ResetWatchdogs();
    ResetSnapshots();
}

void StartDoorLayer() {
    // The old handler must be saved before the next line overwrites it, or DoorExit could not
    // restore the chain.
    savedExitProc = rt::exitProc;
    rt::exitProc = &DoorExit;

    // Has to come before the ClearScreen at the end, which wipes what the screen held at start.
    SaveScreen(SnapshotStart);
    support::RememberCursorShape();

    // Multiplex 1000h: AL = FFh when file sharing is loaded. Data files (not text files) are
    // then opened read/write, deny none, so another node can use them at the same time.
    pc::Registers r;
    r.ax = 0x1000;
    pc::Intr(0x2F, r);
    // Kept in a local, like the date below, because the whole record is replaced further down.
    const bool share = r.al() == 0xFF;
    if (share) rt::fileMode = 0x42;

    pc::Registers d;
    // DOS function 2Ah returns the year in CX, the month in DH, the day in DL and the weekday in
    // AL.
    d.ah(0x2A);
    pc::MsDos(d);
    StartDate date;
    date.year = d.cx;
    date.month = d.dh();
    date.day = d.dl();
    date.dayOfWeek = d.al();

    // This also puts the hook slots back to their defaults, so hooks must be plugged in after this
    // start.
    session = DoorSession{};
    session.shareLoaded = share;
    session.startDate = date;

    support::DetectMultitasker();

    const std::string_view name = DefaultName();
    SetAlias(name);
    SetUserFirstName(name);
    SetUserLastName("");
    SetSysopFirstName(name);
    SetSysopLastName("");

    SetForeground(7);
    SetBackground(0);

    SetStatusColors(11, 5, 15, 14);
    SetInputColors(7, 1, 15, ' ');

    SetSessionOpen(false);
    SetLocal(true);
    SetStatusPage(0);
    // The fresh record holds an unset timer; this starts it with 7200 seconds.
    SetMinutesLeft(120);
    SetMultiBbsOptions(false);
    ResetOutputWindow();

    session.emulation = Ansi;
    keySource = KeySourceNone;
    // Must stay after SetSessionOpen and SetLocal, which both have just routed output to the local
    // screen alone.
    session.outputTarget = TargetBoth;

    ClearScreen();
}

}  // namespace door
