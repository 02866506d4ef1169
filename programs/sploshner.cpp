// The door program: reads the platform settings, builds the PC they describe and runs the
// module's entry on it. Everything after the boot ends through the runtime's Halt, so the exit
// code is the module's own (0, an I/O error number, or 255 after Ctrl-Break); every end leaves
// one line for the sysop (host/endline.h).
//
// `sploshner --console [NODE]` is the sysop's console instead: it attaches to a running node
// (or lists them) and starts no machine; `sploshner --web` serves the same to a browser.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "comm/device_kinds.h"
#include "door/options.h"
#include "door/session.h"
#include "module/entry.h"
#include "platform/boot/boot.h"
#include "platform/host/cp437.h"
#include "platform/host/endline.h"
#include "platform/host/line_kinds.h"
#include "platform/host/listen_line.h"
#include "platform/host/settings.h"
#include "platform/runtime/error.h"
#include "platform/runtime/exit.h"
#include "platform/sysop/console_client.h"
#include "platform/sysop/console_server.h"
#include "platform/web/web_server.h"

namespace {

// The machine could not be set up; nothing has run, so no file has been touched. Distinct from
// every code the module itself ends with.
constexpr int ExitPlatformFailure = 1;
// The command line cannot be what was meant; nothing has started.
constexpr int ExitUsage = 2;
// Ctrl-Break's code, as the door ends with it.
constexpr int ExitCtrlBreak = 255;

// What a console's handshake shows, from the door's session once its options are read.
bool DoorNodeInfo(sysop::NodeInfo& info) {
    const door::DoorSession& s = door::session;
    if (!s.sessionOpen && host::WaitingForCaller()) {
        // Before the options are read: the node the arguments name, and nobody on yet.
        info.node = rt::CurrentEndReport().node;
        info.caller = "waiting for a caller";
        info.device = "-";
        info.secondsLeft = 0;
        return info.node > 0;
    }
    if (!s.sessionOpen) return false;
    info.node = s.nodeNumber;
    info.caller = host::Cp437ToUtf8(std::string(s.userFullName.view()), host::Controls::Pass);
    const comm::DeviceKindRow* kind = comm::FindDeviceKind(s.deviceKind);
    info.device = s.localMode ? "local" : kind != nullptr ? kind->shownAs : "?";
    info.secondsLeft = door::SecondsLeft();
    return true;
}

// The usage screen, around the list of line kinds.
const char* const HelpHead =
    "Usage: sploshner [/N<node>] [/P<dir>] [/L<file or dir>] [other door options]\n"
    "       sploshner /I          add the module to 3rdparty.dat\n"
    "       sploshner /?          the usage screen\n"
    "       sploshner --console [NODE]   watch and steer a running node (no NODE: list them)\n"
    "       sploshner --web [HOST:PORT] [--allow-remote]   every node in a web page\n"
    "                     (default 127.0.0.1:8080; port 0 picks a free one; prints the URL)\n"
    "       sploshner --help | -h | --version\n"
    "\n"
    "Door options (a slash or a minus, a letter, the value behind it):\n"
    "  /N<node>   node number (0: a local session, no line is opened)\n"
    "  /P<dir>    where INFO.<node> and PLAYER.DAT are (default: the program's directory)\n"
    "  /L<name>   the failure log; a directory gets NODE<n>.LOG inside it\n"
    "  /C /D /B /I /K /W /Q /R /M /S /T /X /G /H /F /J /O /Z   see the sysop's guide\n"
    "\n"
    "The caller's line and the machine are set in door.ini beside the program or in DOOR_*\n"
    "variables; the caller's line is one of\n";
const char* const HelpTail =
    "  (each with ,telnet or ,raw and ,charset=auto|cp437|utf8), and log = PATH keeps the end\n"
    "  lines. The settings are (man 6 sploshner and the sysop's guide say what each sets)\n";

std::string HelpText() {
    return std::string(HelpHead) + "  com1.line = " + host::LineKindForms(" | ", " | ") + "\n" +
           HelpTail + host::SettingKeyList("  ", 90);
}

// Asked for help or the version, the program answers and ends before anything has started.
bool AnswersAndEnds(int argc, char** argv) {
    if (argc < 2) return false;
    const std::string_view first = argv[1];
    if (first == "--help" || first == "-h") {
        std::fputs(HelpText().c_str(), stdout);
        return true;
    }
    if (first == "--version") {
        std::printf("%s %s\n", module::ProgramName, module::ProgramVersion);
        return true;
    }
    return false;
}

// Any other argument that starts with "--" is a typing error (a door option is one letter
// after a slash or a minus): it must not start the door. Answers with a usage hint on stderr.
bool RefusesLongFlag(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.substr(0, 2) != "--") continue;
        const bool known =
            arg == "--help" || arg == "--version" || arg == "--console" || arg == "--web";
        std::string line = std::string(module::ProgramName) + ": ";
        line += host::PrintableText(arg);
        line += known ? ": only as the first argument" : ": no such option";
        line += " (sploshner --help lists the options)\n";
        std::fputs(line.c_str(), stderr);
        return true;
    }
    return false;
}

// A runtime error ends the program: its report is the cause the end line names.
void ReportAsEndCause(std::string_view line) { rt::SetEndCause(line); }

// The end line with the runtime's report, from the final exit and from an end before the boot.
void WriteEndLine(int code) { host::WriteEndLine(rt::CurrentEndReport(), code); }

// Notes for the sysop during the run go where the end line goes.
void NoteWhereTheEndLineGoes(std::string_view line) {
    host::WriteSysopNote(line, rt::CurrentEndReport().node);
}

void EndBeforeBoot(std::string_view cause, int code) {
    rt::SetEndCause(cause);
    WriteEndLine(code);
}

}  // namespace

int main(int argc, char** argv) {
    if (AnswersAndEnds(argc, argv)) return 0;
    if (argc > 1 && std::strcmp(argv[1], "--console") == 0)
        return sysop::RunConsoleClient(argv[0], argc > 2 ? argv[2] : "");
    if (argc > 1 && std::strcmp(argv[1], "--web") == 0)
        return web::RunWebConsole(argv[0], std::vector<std::string>(argv + 2, argv + argc));
    if (RefusesLongFlag(argc, argv)) return ExitUsage;
    rt::SetEndNode(door::NodeFromArguments(argc, argv));
    std::string error;
    if (!host::LoadSettings(argc > 0 ? argv[0] : "sploshner", error)) {
        // Where the caller's line is cannot be known: the message goes to stderr as it always has.
        host::StartEndLine(host::Settings{}, module::ProgramName);
        EndBeforeBoot("platform settings: " + error, ExitPlatformFailure);
        return ExitPlatformFailure;
    }
    sysop::SetNodeInfoHook(DoorNodeInfo);
    host::Settings& settings = host::CurrentSettings();
    // Node 0 is the sysop's own local session: no caller's line is opened for it.
    if (rt::CurrentEndReport().node == 0)
        for (host::ComSetting& c : settings.com) c.line.clear();
    host::StartEndLine(settings, module::ProgramName);
    rt::SetErrorSink(ReportAsEndCause);
    rt::SetNoteSink(NoteWhereTheEndLineGoes);
    if (!pc::Boot(settings, error)) {
        // A signal that ended the wait for a caller ends the door as it would during the call:
        // Ctrl-C as Ctrl-Break, the BBS's SIGHUP or SIGTERM as a hang-up. Nothing was read yet.
        switch (host::CallerWaitInterrupted()) {
            case host::WaitInterrupt::Break:
                EndBeforeBoot("Ctrl-Break on the sysop's keyboard while waiting for a caller",
                              ExitCtrlBreak);
                return ExitCtrlBreak;
            case host::WaitInterrupt::HangUp:
                EndBeforeBoot("SIGHUP or SIGTERM while waiting for a caller", 0);
                return 0;
            case host::WaitInterrupt::None: break;
        }
        EndBeforeBoot("cannot start the machine: " + error, ExitPlatformFailure);
        return ExitPlatformFailure;
    }
    rt::SetEndLineWriter(WriteEndLine);
    module::ProgramEntry(argc, argv);
}
