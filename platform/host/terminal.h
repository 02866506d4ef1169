// The host's side of the sysop's terminal: the key decoder that turns terminal bytes into PC
// keys and the renderer that turns 80x25 video cells into terminal bytes. Neither knows the
// machine; the sysop screen (platform/sysop/screen.h) feeds them video memory and takes their
// keys to the BIOS keyboard buffer, and the console server renders for its consoles the same way.
//
// Keys are decoded as INT 09h would store them: ASCII with its scan code, and the function,
// cursor and editing keys as ASCII 0 with the PC scan code (xterm and vt220 sequences both). A
// lone ESC is Esc after a short pause. Ctrl-C decodes to KeyBreak.
//
// Cells are drawn CP437 turned into UTF-8 (with the graphics characters for 0..31), only those
// that changed since the last frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/cp437.h"

namespace host {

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
    // Whether Render would draw anything for this screen (a frame is due only then).
    bool Stale(const uint8_t* cells, int cursorRow, int cursorCol, bool cursorHidden) const;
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
