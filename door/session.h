// The door layer's one session record: names, switches, port, node, time and file settings, the
// caller's terminal emulation, colours, and the procedure slots through which the program built
// on the door layer (here the host link) plugs in. Also the accessors that keep the derived
// fields consistent, the caller's time allowance and the start of the door layer.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "comm/device_kinds.h"
#include "platform/runtime/exit.h"
#include "platform/runtime/shortstring.h"
#include "support/timer.h"

namespace door {

// The caller's terminal level. 2 is never produced; colour sequences reach the caller from Ansi up.
enum EmulationMode : uint8_t { Ascii = 0, Ansi = 1, Rip = 3, Max = 4 };

// "ASC", "ANS", "RIP", "Max"; "None" for any other value.
std::string_view EmulationName(uint8_t emulation);

// outputTarget values.
constexpr uint8_t TargetBoth = 0;
constexpr uint8_t TargetLocal = 1;   // local screen only
constexpr uint8_t TargetRemote = 2;  // caller only

// Procedure slots. An empty slot (nullptr) is skipped when it is due; the plain ones are called
// through support::CallIfSet.
using DoorProc = void (*)();
// The text filter gives the text back rewritten (the host link's colour-code translation).
using TextFilterProc = rt::String (*)(const rt::String& text);

// The default text filter: the text unchanged.
rt::String PassText(const rt::String& text);

// The output window of a fresh session: left, right, top, bottom.
constexpr std::array<uint8_t, 4> FullOutputWindow = {1, 80, 1, 25};

struct StartDate {
    uint16_t year = 0;
    uint16_t month = 0;
    uint16_t day = 0;
    uint16_t dayOfWeek = 0;  // 0 = Sunday, as DOS gives it
};

struct DoorSession {
    // Names, in record order. Set them through the accessors so casing and full names follow.
    rt::ShortString<40> alias;
    rt::ShortString<40> sysopFirstName;  // upper-cased
    rt::ShortString<40> sysopLastName;
    rt::ShortString<80> sysopFullName;  // derived
    rt::ShortString<40> userFirstName;
    rt::ShortString<40> userLastName;
    rt::ShortString<80> userFullName;  // derived

    bool localMode = true;
    bool sessionOpen = false;
    uint8_t statusPage = 0;

    uint8_t comPort = 1;    // 1 = first port; 0 = none (local)
    uint8_t irqNumber = 0;  // 0 = the port's standard line
    uint8_t nodeNumber = 1;
    comm::DeviceKind deviceKind = comm::DeviceUart;  // a row of comm/device_kinds.h
    uint8_t screenRows = 25;
    int32_t baudRate = 0;
    int32_t lockedBaud = 0;
    int32_t minutesLeft = 120;
    int32_t maxTimeOn = 120;   // 1..1440
    int32_t keyTimeout = 180;  // seconds

    rt::ShortString<50> bbsName;
    rt::ShortString<20> bbsType;  // upper-cased
    rt::ShortString<79> dropFilePath;
    rt::ShortString<79> dflFile = "DIDUDI.DFL";
    rt::ShortString<79> hostCfgPath;
    rt::ShortString<79> routeCfgFile = "ROUTE.CFG";
    rt::ShortString<79> kibbsCfgFile = "KIBBS.CFG";
    rt::ShortString<79> zipPath;
    bool internalZip = true;
    rt::ShortString<79> configFile = "NONE";
    rt::ShortString<79> logFile;  // empty: no failure log
    rt::ShortString<60> programName = "DIdudi";
    rt::ShortString<10> programVersion = "7.2";

    uint8_t emulation = Ansi;
    uint8_t outputTarget = TargetBoth;
    bool statusLineEnabled = true;
    bool bannerEnabled = true;
    bool detectRip = false;
    bool detectMax = false;
    bool directVideo = false;
    bool multiBbsOptions = false;
    rt::ShortString<20> setupLetters = "BCDFIKLMNPQRSTWX";
    bool shareLoaded = false;
    StartDate startDate;
    support::EventTimer sessionTimer{};
    uint8_t statusColors[4] = {11, 5, 15, 14};  // text, background, highlight (name), clock
    uint8_t inputColors[4] = {7, 1, 15, ' '};   // field text, field background, editing, fill char
    std::array<uint8_t, 4> outputWindow = FullOutputWindow;  // left, right, top, bottom

    TextFilterProc textFilterHook = PassText;
    DoorProc keyWaitHook = nullptr;
    DoorProc dropFileReaderHook = nullptr;
    DoorProc idleHook = nullptr;
    DoorProc installHook = nullptr;
};

// The one session record. StartDoorLayer gives it its start values.
extern DoorSession session;

// The exit routine the door layer's start found in the chain; DoorExit puts it back first.
extern rt::ExitProc savedExitProc;

// ---- Accessors (every setter truncates to the field's capacity) ----------------------------

void SetLocal(bool on);  // also routes output: true -> local only, false -> both
bool IsLocal();
void SetSessionOpen(bool open);  // true: statusPage 255, output both; false: output local only
bool IsSessionOpen();
void SetProgramName(std::string_view name);
const rt::ShortString<60>& GetProgramName();
void SetProgramVersion(std::string_view version);
const rt::ShortString<10>& GetProgramVersion();
void SetStatusPage(uint8_t page);
uint8_t GetStatusPage();

void SetAlias(std::string_view name);  // proper-cased
const rt::ShortString<40>& GetAlias();
void SetSysopFirstName(std::string_view name);  // upper-cased
const rt::ShortString<40>& GetSysopFirstName();
void SetSysopLastName(std::string_view name);
const rt::ShortString<80>& GetSysopFullName();
void SetUserFirstName(std::string_view name);
const rt::ShortString<40>& GetUserFirstName();
void SetUserLastName(std::string_view name);
const rt::ShortString<40>& GetUserLastName();
const rt::ShortString<80>& GetUserFullName();
void SetBbsType(std::string_view type);  // upper-cased
void SetMultiBbsOptions(bool on);        // true appends "HJOZ" to setupLetters

// The caller's time allowance, on sessionTimer.
void SetSecondsLeft(int32_t seconds);
void SetMinutesLeft(int32_t minutes);
void AddMinutes(int32_t minutes);
void SubtractMinutes(int32_t minutes);
int32_t SecondsLeft();  // 0 once expired

void SetStatusColors(uint8_t text, uint8_t background, uint8_t highlight, uint8_t clock);
void SetInputColors(uint8_t text, uint8_t background, uint8_t editing, char fill);
void ResetOutputWindow();  // back to FullOutputWindow
// Brings the console's direct-video switch in line with session.directVideo.
void ApplyDirectVideo();
// A column or row of 0 becomes the local cursor's current column or row.
void DefaultToCursor(uint8_t& column, uint8_t& row);

// Joins a first and last name as the full-name fields hold them: "first last" or "first",
// trailing blanks removed, at most 80 characters.
rt::ShortString<80> JoinName(std::string_view first, std::string_view last);

// ---- The built-in default name ---------------------------------------------------------------

// Descrambles the built-in default name in place; only the first call does anything. Door
// support's start calls it through support::descrambleNameHook, which the program's start
// fills before door support starts.
void DescrambleDefaultName();
// The default name (descrambled on first use if nobody has done it yet).
std::string_view DefaultName();

// ---- The program's command-line arguments ------------------------------------------------------

// The program entry hands its arguments over before anything reads them (argv[0] is the program).
void SetArguments(int argc, const char* const* argv);
int ParamCount();                // arguments after the program name
rt::String ParamStr(int index);  // 1..ParamCount; empty outside
// The argument whole: a host path may pass the 255 characters of ParamStr.
std::string_view ParamText(int index);

// ---- Start ---------------------------------------------------------------------------------------

// The door layer start, once, after door support and the comm drivers and before the host link:
// exit routine DoorExit, snapshot 0 of the local screen and the cursor shape, the share test,
// the start date, the session record, the multitasker, all defaults, and a clear local screen.
void StartDoorLayer();

// Puts the state every door-layer unit keeps between calls (and the door support state under
// it: the directory cache, the local emulator, the pending local keys) back as it is when the
// program starts, so one process can run the program again on a rebuilt machine: the scenario
// tests, the fuzzers and the benchmarks.
void ResetDoorLayerState();

}  // namespace door
