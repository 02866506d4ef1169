// The sysop's screen and keyboard: the terminal the program runs in shows video memory and
// gives the sysop's keys to the PC.
//
// Video memory is the truth: the screen draws the 80x25 cells of B800:0000 (B000:0000 with the
// mono adapter), at most about 30 times a second and only the cells that changed since the
// last frame, with the cursor at the BIOS cursor position and hidden when the BIOS cursor shape
// says so. The caller's bytes never reach the real terminal: only cells are drawn, CP437
// turned into UTF-8 (with the graphics characters for 0..31).
//
// Keys are read in raw mode and queued for the BIOS keyboard buffer (sysop_keys.h) as INT 09h
// would store them: ASCII with its scan code, and the function, cursor and editing keys as
// ASCII 0 with the PC scan code (xterm and vt220 sequences both). A lone ESC is Esc after a short pause.
//
// Ctrl-C is Ctrl-Break: it does not stop the program through a signal; it makes the machine run
// INT 1Bh (pc::RaiseCtrlBreak), as the PC keyboard handler does for Ctrl-Break, and the door's
// Ctrl-Break handling decides what happens.
//
// The terminal is restored on every end (mode, cursor, colours, the normal screen): Stop, a
// runtime error or Ctrl-Break through the exit chain, SIGTERM, SIGHUP, SIGINT and crash signals
// (from the handler, with precomputed bytes and termios).
#pragma once

#include <string>
#include <vector>

#include "platform/host/settings.h"
#include "platform/host/terminal.h"

namespace sysop {

// Auto: draw on stdin/stdout when both are a terminal and neither is the caller's line, else
// headless; the controlling terminal is never opened behind the streams the door was given.
// Terminal: the same, but fail when there is no such terminal. A terminalPath names the
// terminal to draw on instead (it must be one, and not the caller's line). Headless: no output,
// no keys. Returns false with a message when a terminal was asked for and cannot be used.
bool StartSysopScreen(host::SysopScreen mode, std::string& error,
                      const std::string& terminalPath = {});
inline bool StartSysopScreen(host::SysopScreen mode) {
    std::string error;
    return StartSysopScreen(mode, error);
}
// Draws on the terminal given (tests and tools); the fds stay the caller's.
bool StartSysopScreenOn(int inFd, int outFd, std::string& error);
// Restores the terminal. Safe to call twice and without a start.
void StopSysopScreen();
// True while the screen draws on a terminal.
bool SysopScreenDrawing();

// The 25 rows of video memory as UTF-8 text, trailing blanks removed, joined with '\n'.
std::string DumpScreenText();
// The 25 rows of attributes, 80 bytes each.
std::vector<std::string> DumpScreenAttributes();

}  // namespace sysop
