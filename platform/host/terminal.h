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

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/cp437.h"
#include "platform/host/settings.h"

namespace host {

// Auto: draw on stdin/stdout when both are a terminal and neither is the caller's line, else
// headless; the controlling terminal is never opened behind the streams the door was given.
// Terminal: the same, but fail when there is no such terminal. A terminalPath names the
// terminal to draw on instead (it must be one, and not the caller's line). Headless: no output,
// no keys. Returns false with a message when a terminal was asked for and cannot be used.
bool StartSysopScreen(SysopScreen mode, std::string& error, const std::string& terminalPath = {});
inline bool StartSysopScreen(SysopScreen mode) {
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

// ---- pieces, exposed for tests and tools ----

// A PC key (high byte scan code, low byte ASCII) for terminal bytes.
struct KeyDecoder {
    // Feeds terminal bytes; decoded keys are appended to keys. Ctrl-C appends 0xFFFF (Break).
    void Feed(const uint8_t* bytes, size_t n, std::vector<uint16_t>& keys);
    // A lone ESC, or the start of a sequence that never completed, after the pause: Esc (and
    // the bytes after it as keys).
    void Timeout(std::vector<uint16_t>& keys);
    bool Pending() const { return len_ > 0; }

private:
    void Decode(std::vector<uint16_t>& keys, bool flushAll);
    void Plain(uint8_t b, std::vector<uint16_t>& keys);
    uint8_t buf_[16] = {};
    size_t len_ = 0;
    Utf8Decoder utf8_;  // the sysop's terminal types UTF-8: letters beyond ASCII arrive as CP437
};
constexpr uint16_t KeyBreak = 0xFFFF;
// The PC key for one plain byte (Enter 1C0Dh, Backspace 0E08h, Tab 0F09h, letters with their
// scan codes), as the keyboard handler would store it.
uint16_t PcKeyForByte(uint8_t b);

// Renders video cells: keeps what it drew last and returns the bytes that bring a terminal from
// that to cells. The first frame clears and draws everything.
struct ScreenRenderer {
    static constexpr int Rows = 25, Cols = 80;
    // cells: Rows*Cols char/attribute pairs as in video memory. cursorRow/Col: BIOS cursor
    // position; cursorHidden from the BIOS cursor shape.
    std::string Render(const uint8_t* cells, int cursorRow, int cursorCol, bool cursorHidden);
    void Invalidate() { drawn_ = false; }
    // The sysop's terminal size. A terminal shorter than 25 rows shows the bottom rows of the
    // screen, so the status line on row 25 stays in sight (the top rows are the ones a door
    // uses least); columns past the terminal's width are left out rather than piled up in its
    // last column. 0 means "as large as the screen".
    void SetViewport(int rows, int cols) {
        rows = rows <= 0 || rows > Rows ? Rows : rows;
        cols = cols <= 0 || cols > Cols ? Cols : cols;
        if (rows != viewRows_ || cols != viewCols_) drawn_ = false;
        viewRows_ = rows;
        viewCols_ = cols;
    }
    // A monochrome adapter's attributes: underline (foreground 1), intense, reverse (70h),
    // invisible (00h, 08h), blink; no colours.
    void SetMono(bool mono) {
        if (mono != mono_) drawn_ = false;
        mono_ = mono;
    }

private:
    bool drawn_ = false;
    bool mono_ = false;
    int attr_ = -1;      // the terminal's current SGR, -1 unknown
    bool shown_ = true;  // the terminal's cursor is visible
    uint8_t last_[Rows * Cols * 2] = {};
    int lastRow_ = -1, lastCol_ = -1;
    int viewRows_ = Rows, viewCols_ = Cols;
};

}  // namespace host
