// The hand-over file INFO.<node>: fourteen text lines the host game leaves for the module and
// takes back when the module ends (the caller's time left and the values it handed over).
#pragma once

#include <cstdint>

#include "platform/runtime/shortstring.h"
#include "support/timer.h"

namespace hostlink {

// Line 13: the first word sets statusFlag when the line is exactly it; the second is written
// back for a cleared flag.
inline constexpr const char* StatusWordSet = "ACTIVE";
inline constexpr const char* StatusWordClear = "INACTIVE";

// Line 2 as written back, by the door's emulation. A Max terminal is written as ANSI: the host
// game knows only 1, 3 and 4, and a Max terminal understands ANSI.
inline constexpr const char* GraphicsCodeAscii = "1";
inline constexpr const char* GraphicsCodeAnsi = "3";
inline constexpr const char* GraphicsCodeRip = "4";
inline constexpr const char* GraphicsCodeMax = "3";

// What the host link keeps of the hand-over file for the program's run, as at program start.
struct NodeInfoState {
    // Full name of INFO.<node> (drop-file path + "INFO." + node), empty until ReadNodeInfo.
    rt::ShortString<79> nodeInfoPath;
    // Set once the file has been read whole; the exit routine writes it back only then.
    bool nodeInfoRead = false;
    bool ripFlag = false;     // line 3
    bool fairyFlag = false;   // line 4
    bool fossilFlag = true;   // line 12; false selects the kind of INTERNAL (the UART's)
    bool statusFlag = false;  // line 13
    bool cleanMode = true;    // line 14
    // Counts down the minutes of line 5 (the host game's allowance, apart from the door's own).
    support::EventTimer hostTimer;
    // Line 5 as read: the minutes the host game handed over.
    int32_t hostMinutesHanded = 0;
};
extern NodeInfoState nodeInfoState;
inline rt::ShortString<79>& nodeInfoPath = nodeInfoState.nodeInfoPath;
inline bool& nodeInfoRead = nodeInfoState.nodeInfoRead;
inline bool& ripFlag = nodeInfoState.ripFlag;
inline bool& fairyFlag = nodeInfoState.fairyFlag;
inline bool& fossilFlag = nodeInfoState.fossilFlag;
inline bool& statusFlag = nodeInfoState.statusFlag;
inline bool& cleanMode = nodeInfoState.cleanMode;
inline support::EventTimer& hostTimer = nodeInfoState.hostTimer;
inline int32_t& hostMinutesHanded = nodeInfoState.hostMinutesHanded;

// The message shown and logged when INFO.<node> is missing.
inline constexpr const char* MissingInfoMessage = "Error opening INFO.* File! ";

// Puts every flag and name above back to its start value (tests run several sessions in one
// process).
void ResetNodeInfo();

// Reads INFO.<node> into the door session and the flags above; builds playerFilePath. Sits in
// the door session's drop-file reader slot. A missing file ends the program (exit code 0) with
// a message on the local screen and in the log, and names the file and its host directory as
// the cause of the end, before anything is read or written.
void ReadNodeInfo();

// Rewrites INFO.<node> with the fourteen lines. The lines go to a new file beside the old one,
// which then replaces it in one rename: a failure or a kill halfway leaves the old file whole.
void WriteNodeInfo();

// The minutes the host game handed over (line 5) less the minutes begun since, 0 when used up;
// any number the line holds, above one day too.
int32_t HostMinutesLeft();

}  // namespace hostlink
