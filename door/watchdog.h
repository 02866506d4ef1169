// The watchdogs that end a session nobody asked to end (carrier lost, time used up, caller
// stopped typing, port error), the time slices of the key wait, and FatalExit: the one place
// where every fatal condition of the door layer ends.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/runtime/shortstring.h"
#include "support/timer.h"

namespace door {

// What the watchdogs keep between checks, as at program start.
struct WatchdogState {
    // Counted by TimeSlice; a slice is given on every 50th call.
    uint8_t sliceCounter = 0;
    // The caller's inactivity limit, started whenever GetKey begins to wait.
    support::EventTimer keyboardTimer;
    // Set once FatalExit has begun ending the program. The exit chain still prints (the closing
    // of the session paints the screen back), and each character written runs the carrier and
    // time checks again; a second failure exit from inside the first would start the end all
    // over.
    bool ending = false;
};
extern WatchdogState watchdogState;
inline uint8_t& sliceCounter = watchdogState.sliceCounter;

// Ends the session with "Carrier Dropped, returning to BBS." when not local and no carrier.
void CheckCarrier();
// Ends the session with "(*** Time limit exceeded ***)" when open and the session timer expired.
void CheckTimeLimit();
// Starts the keyboard timer with keyTimeout seconds; GetKey does so whenever it begins to wait.
void StartKeyboardTimer();
// Ends the session with "Keyboard Timeout!" when not local and the keyboard timer has expired.
void CheckKeyboardTimeout();
// True when not local and the port reports no carrier.
bool PortAborted();
// Ends the session with "**** Async Error :" and the status when asyncStatus is not 0.
void CheckAsyncStatus();
// Gives a time slice to the multitasker on every 50th call.
void TimeSlice();

// Failure classes passed by the callers; FatalExit does not act on them.
constexpr uint8_t FailUser = 1;     // keyboard timeout, the sysop's hang-up
constexpr uint8_t FailPort = 3;     // port aborted, time limit, output, port set-up
constexpr uint8_t FailSession = 5;  // carrier, async error, parameters, config, hand-over file

// The failure exit. Before the session is open it does nothing and returns. Otherwise it shows
// the message on the local screen only, logs it when a log is set, names the cause plainly for
// the platform's end line ("carrier lost", "keyboard time-out"), waits one second and ends the
// program with exit code 0 through the exit chain; it then does not return.
void FatalExit(std::string_view message, uint8_t failClass = FailSession);
// Appends one line to logFile: "> DD-Mon HH:MM:SS program Node n alias message", codes removed.
void WriteLogLine(std::string_view message);
// The log line WriteLogLine appends, for the current time.
rt::String LogLineText(std::string_view message);
// logFile is not empty.
bool LogEnabled();

// Back to the state at program start; for in-process tests that boot more than once.
void ResetWatchdogs();

}  // namespace door
