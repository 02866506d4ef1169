#include "door/watchdog.h"

#include <string>

#include "comm/routines.h"
#include "door/chat.h"
#include "door/codes.h"
#include "door/portopen.h"
#include "door/session.h"
#include "platform/dos/dos.h"
#include "platform/machine/cpu.h"
#include "platform/runtime/console.h"
#include "platform/runtime/error.h"
#include "platform/runtime/exit.h"
#include "platform/runtime/files.h"
#include "port/port.h"
#include "support/helpers.h"
#include "support/multitasker.h"
#include "support/timer.h"

namespace door {

WatchdogState watchdogState;

namespace {

constexpr const char* MonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A remote session whose port is open; before the port opens there is no carrier to test.
bool PortInUse() { return !session.localMode && doorPort != nullptr; }

rt::String TwoDigits(int32_t v) { return support::PadLeft(support::IntToText(v), '0', 2); }

// The failure messages as the sysop's end line names them.
struct PlainCause {
    std::string_view message;  // the start of FatalExit's message
    std::string_view cause;
};
constexpr PlainCause PlainCauses[] = {
    {"Carrier Dropped", "carrier lost"},
    {"Aborted Port!", "carrier lost"},
    {"(*** Time limit exceeded ***)", "time limit"},
    {"Keyboard Timeout!", "keyboard time-out"},
    {"**** Kicked off by Sysop ****!", "kicked by the sysop"},
    {"Failed To PutChar!", "output to the caller failed"},
};

// Names the cause of the end for the platform; a port that did not open is named with its
// COM number, so the platform can say what its settings lack.
void NoteEndCause(std::string_view message) {
    for (const PlainCause& c : PlainCauses)
        if (message.substr(0, c.message.size()) == c.message) {
            rt::SetEndCause(c.cause);
            return;
        }
    if (message.substr(0, 18) == "**** Async Error :") {
        rt::SetEndCause("port error " + std::string(message.substr(18)));
        return;
    }
    if (message.substr(0, 15) == "Async Structure") {
        const std::string com = "COM" + std::to_string(portIndex + 1);
        rt::SetEndCause(com + " could not be opened (" + std::string(message) + ")", portIndex + 1);
        return;
    }
    rt::SetEndCause(StripCodes(message).view());
}

}  // namespace

void CheckCarrier() {
    if (PortInUse() && !comm::CarrierDetect(doorPort))
        FatalExit("Carrier Dropped, returning to BBS.", FailSession);
}

void CheckTimeLimit() {
    if (session.sessionOpen && support::TimerExpired(session.sessionTimer))
        FatalExit("(*** Time limit exceeded ***)", FailPort);
}

void StartKeyboardTimer() {
    support::TimerStartSeconds(watchdogState.keyboardTimer, session.keyTimeout);
}

void CheckKeyboardTimeout() {
    if (!session.localMode && support::TimerExpired(watchdogState.keyboardTimer))
        FatalExit("Keyboard Timeout!", FailUser);
}

bool PortAborted() { return PortInUse() && !comm::CarrierDetect(doorPort); }

void CheckAsyncStatus() {
    if (comm::asyncStatus != 0) {
        rt::String m = "**** Async Error :";
        m += support::IntToText(comm::asyncStatus);
        FatalExit(m, FailSession);
    }
}

void TimeSlice() {
    ++sliceCounter;
    if (sliceCounter % 50 == 0) support::GiveTimeSlice();
    if (sliceCounter >= 250) sliceCounter = 0;
}

bool LogEnabled() { return !session.logFile.empty(); }

rt::String LogLineText(std::string_view message) {
    const StartDate& d = session.startDate;
    dos::Time now = dos::GetTime();
    rt::String line = "> ";
    line += TwoDigits(d.day);
    line += '-';
    line += (d.month >= 1 && d.month <= 12) ? MonthNames[d.month - 1] : "???";
    line += ' ';
    line += TwoDigits(now.hour);
    line += ':';
    line += TwoDigits(now.minute);
    line += ':';
    line += TwoDigits(now.second);
    line += ' ';
    line += session.programName;
    line += " Node ";
    line += support::IntToText(session.nodeNumber);
    line += ' ';
    line += session.alias;
    line += ' ';
    line += message;
    // The alias is the drop file's: a control byte of it must not reach the sysop's terminal
    // when the log is shown.
    return support::PlainText(StripCodes(line));
}

void WriteLogLine(std::string_view message) {
    // A log that cannot be written (its directory gone since the start, a full disk) costs its
    // line, not the end the failure exit gives the session: the exit code stays 0.
    rt::IoChecksOff unchecked;
    support::AppendLine(session.logFile, LogLineText(message), false);
    if (const int e = rt::IOResult())
        rt::NoteForSysop("the failure log " + std::string(session.logFile.view()) +
                         ": cannot be written (" + rt::ErrorMeaning(e) + ")");
}

void FatalExit(std::string_view message, uint8_t /*failClass*/) {
    if (!session.sessionOpen || watchdogState.ending) return;
    watchdogState.ending = true;
    NoteEndCause(message);
    LeaveChatScreen();
    rt::TextBackground(0);
    rt::TextColor(15);
    rt::WriteLn();
    rt::WriteLn(message);
    rt::WriteLn();
    if (LogEnabled()) WriteLogLine(message);
    // The sysop gets a second to read the message. Polling the timer alone would spin; between
    // polls the machine sleeps until its next clock tick.
    support::EventTimer pause;
    support::TimerStartSeconds(pause, 1);
    while (!support::TimerExpired(pause)) pc::IdleWait();
    rt::Halt(0);
}

void ResetWatchdogs() {
    watchdogState = {};
    rt::ClearEndReport();
}

}  // namespace door
