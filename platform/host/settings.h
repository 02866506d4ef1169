// The platform's settings: how the emulated PC is built and wired to the host.
//
// Read once at start: defaults, then the settings file, then environment overrides. The
// settings file is "door.ini" beside the program (or the file named by DOOR_SETTINGS, which must
// then exist); each line is "key = value", "#" or ";" starts a comment (at the start of a line,
// or after a blank behind the value). Every key can be overridden by the environment variable
// DOOR_<KEY> with the key upper-cased and dots turned into underscores (com1.line ->
// DOOR_COM1_LINE). A bad line or value stops the start with a message naming the file, the line
// and the key. Keys are case-insensitive; yes/no values also take true/false, on/off, 1/0.
//
//   clock = real                  the host's clock, starting at the host's local time (default)
//   clock = scaled:F              real time times F (F > 0); scaled:F@HH:MM:SS starts at that time
//   clock = virtual               moves only when the program waits; starts at the host's time
//   clock = virtual@HH:MM:SS      ... starting at that time of day on the host's date
//   clock = virtual@YYYY-MM-DD HH:MM:SS   ... at that date and time (1980 to 2099)
//   drive.X = /host/dir           drive letter X (A..Z) is that host directory; empty = unmapped.
//                                 Default: drive.c = /. The directory must exist (checked at boot).
//   comN.line = SETTING           N = 1..8: the caller's line on that port (see line.h); empty =
//                                 nothing attached (default). Kinds: stdio, fd:N, fd:R:W,
//                                 listen:HOST:PORT, connect:HOST:PORT, pty, tty:PATH; options
//                                 telnet, raw, charset=auto|cp437|utf8 (utf8 = charset=utf8;
//                                 default auto on TCP lines, cp437 on the others)
//   comN.uart = none | 8250 | 16450 | 16550 | 16550a    the UART model (default 16550a)
//   comN.base = 3F8               port address in hex (3F8, 3F8h, 0x3F8, $3F8); 0 = standard
//   comN.irq = 4                  IRQ 0..15; 0 = standard
//   comN.paced = yes | no         transmit at the programmed baud rate (default no: at once);
//                                 yes also lets a byte that finds the receiver full be lost, as
//                                 on a wire. Received bytes come in at the programmed rate
//                                 either way; with no they wait in the line instead.
//   comN.baud = 115200            the locked rate the "BBS" leaves the port at before the door
//                                 starts (8N1, DTR up), on the UART and the resident drivers:
//                                 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600 or
//                                 115200 (default 115200, the usual lock of a node whose callers
//                                 come over the network). A hand-over file that names a rate
//                                 (INFO line 11) sets the port to that one instead.
//   driver = none | fossil | digiboard   resident INT 14h driver (default none)
//   driver.ports = 0,1            driver port numbers (0-based: 0 = COM1) served by the driver, or
//                                 a mask 0xNNNN (bit n = port n). Default 0x000F
//   driver.rxsize = 4096          driver receive buffer in bytes (64..65535)
//   driver.txsize = 4096          driver transmit buffer in bytes (64..65535)
//   multitasker = none | os2 | windows | desqview   what DOS and the multiplex calls report
//   video = color | mono          the display adapter (mono: B000h and equipment bits 11)
//   sysop.screen = auto | terminal | terminal:PATH | headless   where the local screen is drawn:
//                                 auto draws on stdin/stdout when both are a terminal that is not
//                                 the caller's line, else runs headless (default); terminal is
//                                 the same but fails when there is none; terminal:PATH draws on
//                                 that terminal device (e.g. /dev/pts/7). The controlling
//                                 terminal is never opened behind redirected streams.
//   console = yes | no           offer the node's sysop screen and keys on a Unix socket for
//                                 `sploshner --console` (default yes)
//   console.dir = /dir            where the sockets live, one node<N>.sock per node (created 0700
//                                 when missing). Default $XDG_RUNTIME_DIR/sploshner, or
//                                 /tmp/sploshner-<uid> without XDG_RUNTIME_DIR (the console
//                                 looks in both); it must belong to the door's user
//   record.dir = /dir             record what each caller receives as an asciicast v2 file
//                                 node<N>-YYYYMMDD-HHMMSS.cast in that directory; empty = off
//                                 (default)
//   web.token_file = /file        `sploshner --web` takes its token from this file (one line of
//                                 32 to 128 characters A-Z a-z 0-9 _ -; the file the user's own
//                                 and 0600) instead of making a new one at each start
//   dos.share = yes | no          file sharing reported as loaded (INT 2Fh 1000h)
//   bios.ps2 = yes | no           the PS/2 system configuration answers (INT 15h C0h)
//   log = PATH                    the platform log: every end of the program appends one line
//                                 there ("2026-12-24 14:48:05 sploshner: carrier lost (node 1,
//                                 exit 0)"); "{node}" in PATH becomes the node number; a relative
//                                 PATH is taken from the program's directory. Empty = none (default)
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

namespace host {

// clock = ...: the machine's clock (platform/machine/clock.h) is started with this at boot.
enum class ClockMode { Real, Scaled, Virtual };
struct ClockSetting {
    ClockMode mode = ClockMode::Real;
    double scale = 1.0;         // Scaled: machine seconds per host second
    int64_t startNsOfDay = -1;  // Virtual/Scaled: time of day at boot; -1 = the host's local time
    int32_t startDaysSince1980 = -1;  // date at boot; -1 = the host's local date
};

enum class UartKind { None, U8250, U16450, U16550, U16550A };

struct ComSetting {
    std::string line;  // line setting (see line.h); empty = nothing attached
    UartKind uart = UartKind::U16550A;
    uint16_t base = 0;      // 0 = the standard address for COM1..COM4
    uint8_t irq = 0;        // 0 = the standard IRQ for COM1..COM4
    bool paced = false;     // transmit at the programmed baud rate instead of at once
    int32_t baud = 115200;  // the rate the port is left at when the door starts
};

// The rates comN.baud takes: those a 115200 Hz UART clock divides exactly and a DOS BBS locks
// a port at.
bool IsPortRate(int32_t baud);

enum class Driver { None, Fossil, Digiboard };
enum class Multitasker { None, Os2, Windows, DesqView };
enum class Adapter { Color, Mono };
enum class SysopScreen { Auto, Terminal, Headless };

struct Settings {
    ClockSetting clock;                              // clock = real | scaled:F | virtual[@HH:MM:SS]
    std::map<char, std::string> drives{{'C', "/"}};  // drive.C = /  (letter -> host directory)
    std::array<ComSetting, 8> com;                   // com1.line, .uart, .base, .irq, .paced, .baud
    Driver driver = Driver::None;                    // driver = none | fossil | digiboard
    uint16_t driverPorts = 0x000F;                   // driver.ports = 1,2  (bit n: port n, 0-based)
    uint16_t driverRxSize = 4096;                    // driver.rxsize
    uint16_t driverTxSize = 4096;                    // driver.txsize
    Multitasker multitasker = Multitasker::None;  // multitasker = none | os2 | windows | desqview
    Adapter adapter = Adapter::Color;             // video = color | mono
    SysopScreen sysopScreen = SysopScreen::Auto;  // sysop.screen = auto | terminal | headless
    std::string sysopScreenPath;  // sysop.screen = terminal:PATH (empty: stdin/stdout)
    bool shareLoaded = false;     // dos.share = yes | no
    bool ps2 = false;             // bios.ps2 = yes | no: the PS/2 configuration answers
    bool console = true;          // console = yes | no
    std::string consoleDir;       // console.dir; empty = the default directory
    std::string recordDir;        // record.dir; empty = no recordings
    std::string webTokenFile;     // web.token_file; empty = a new token at each start
    std::string programPath;      // the program's own host path (argv[0] resolved)
    std::string logPath;          // log = PATH: the end lines; "{node}" = the node
};

// The settings in force. LoadSettings fills them once at start.
Settings& CurrentSettings();
// Reads defaults, the settings file and the environment. On a bad line or value, error gets a
// clear message naming the file, line and key, and false is returned.
bool LoadSettings(const std::string& programPath, std::string& error);
// Reads one settings file into s. A missing file is fine unless mustExist.
bool LoadSettingsFile(Settings& s, const std::string& fileName, bool mustExist, std::string& error);
// Applies one "key = value" pair (also used by tests).
bool ApplySetting(Settings& s, const std::string& key, const std::string& value,
                  std::string& error);

}  // namespace host
