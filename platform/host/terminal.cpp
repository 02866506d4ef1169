#include "platform/host/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host/fd_line.h"
#include "platform/host/polled_line.h"
#include "platform/host/signals.h"
#include "platform/host/terminal_restore.h"
#include "platform/host/wait.h"
#include "platform/machine/clock.h"
#include "platform/machine/cpu.h"
#include "platform/machine/video.h"
#include "platform/sysop/sysop_keys.h"

namespace host {

// ---------------------------------------------------------------------------------------------
// Keys
// ---------------------------------------------------------------------------------------------

namespace {

constexpr uint8_t Esc = 0x1B;

// Scan codes of the US keyboard for ASCII 32..126.
uint8_t ScanOfAscii(uint8_t c) {
    static const char* rows[] = {
        // each string lists the characters of one scan code run, starting at the code given
        "1234567890-=",  // 02h..0Dh
        "qwertyuiop[]",  // 10h..1Bh
        "asdfghjkl;'`",  // 1Eh..29h
        "\\zxcvbnm,./",  // 2Bh..35h
    };
    static const char* shifted[] = {"!@#$%^&*()_+", "QWERTYUIOP{}", "ASDFGHJKL:\"~", "|ZXCVBNM<>?"};
    static const uint8_t first[] = {0x02, 0x10, 0x1E, 0x2B};
    if (c == ' ') return 0x39;
    for (int r = 0; r < 4; ++r) {
        if (const char* p = strchr(rows[r], c); p && c) return uint8_t(first[r] + (p - rows[r]));
        if (const char* p = strchr(shifted[r], c); p && c) return uint8_t(first[r] + (p - shifted[r]));
    }
    return 0;
}

uint16_t Extended(uint8_t scan) { return uint16_t(scan << 8); }

// ESC [ n ~ (vt220 editing and function keys)
uint16_t TildeKey(int n) {
    switch (n) {
    case 1: case 7: return Extended(0x47);  // Home
    case 2: return Extended(0x52);          // Insert
    case 3: return Extended(0x53);          // Delete
    case 4: case 8: return Extended(0x4F);  // End
    case 5: return Extended(0x49);          // PgUp
    case 6: return Extended(0x51);          // PgDn
    case 11: case 12: case 13: case 14: case 15: return Extended(uint8_t(0x3B + n - 11));  // F1..F5
    case 17: case 18: case 19: case 20: case 21: return Extended(uint8_t(0x40 + n - 17));  // F6..F10
    case 23: return Extended(0x85);  // F11
    case 24: return Extended(0x86);  // F12
    default: return 0;
    }
}

// The final letter of ESC [ ... X and ESC O X
uint16_t LetterKey(uint8_t f) {
    switch (f) {
    case 'A': return Extended(0x48);  // Up
    case 'B': return Extended(0x50);  // Down
    case 'C': return Extended(0x4D);  // Right
    case 'D': return Extended(0x4B);  // Left
    case 'H': return Extended(0x47);  // Home
    case 'F': return Extended(0x4F);  // End
    case 'P': case 'Q': case 'R': case 'S': return Extended(uint8_t(0x3B + f - 'P'));  // F1..F4
    case 'Z': return Extended(0x0F);  // Shift-Tab
    default: return 0;
    }
}

}  // namespace

uint16_t PcKeyForByte(uint8_t b) {
    switch (b) {
    case 0x0D: return 0x1C0D;          // Enter
    case 0x0A: return 0x240A;          // Ctrl-J (Ctrl-Enter)
    case 0x08: case 0x7F: return 0x0E08;  // Backspace: terminals send either
    case 0x09: return 0x0F09;          // Tab
    case Esc: return 0x011B;
    case 0x00: return 0x0300;          // Ctrl-@
    case 0x1C: return 0x2B1C;
    case 0x1D: return 0x1B1D;
    case 0x1E: return 0x071E;
    case 0x1F: return 0x0C1F;
    default: break;
    }
    if (b >= 0x01 && b <= 0x1A) return uint16_t(ScanOfAscii(uint8_t('a' + b - 1)) << 8 | b);  // Ctrl-letter
    if (b < 0x80) return uint16_t(ScanOfAscii(b) << 8 | b);
    return b;  // a CP437 letter typed through the terminal's compose: ASCII only, like Alt+keypad
}

void KeyDecoder::Plain(uint8_t b, std::vector<uint16_t>& keys) {
    uint8_t out[2];
    size_t n = utf8_.Feed(b, out);
    for (size_t i = 0; i < n; ++i) keys.push_back(out[i] == 0x03 ? KeyBreak : PcKeyForByte(out[i]));
}

void KeyDecoder::Feed(const uint8_t* bytes, size_t n, std::vector<uint16_t>& keys) {
    for (size_t i = 0; i < n; ++i) {
        if (len_ == sizeof buf_) {
            // An escape sequence this long is none we know: drop it.
            len_ = 0;
        }
        buf_[len_++] = bytes[i];
        Decode(keys, false);
    }
}

void KeyDecoder::Timeout(std::vector<uint16_t>& keys) { Decode(keys, true); }

void KeyDecoder::Decode(std::vector<uint16_t>& keys, bool flushAll) {
    auto shift = [&](size_t k) {
        memmove(buf_, buf_ + k, len_ - k);
        len_ -= k;
    };
    while (len_ > 0) {
        if (buf_[0] != Esc) {
            Plain(buf_[0], keys);
            shift(1);
            continue;
        }
        if (len_ == 1) {
            if (!flushAll) return;  // a lone ESC, or the start of a sequence: wait a moment
            keys.push_back(0x011B);
            shift(1);
            continue;
        }
        uint8_t b1 = buf_[1];
        if (b1 == 'O') {  // SS3: xterm F1..F4 and application-mode cursor keys
            if (len_ < 3) {
                if (!flushAll) return;
                keys.push_back(0x2200);  // Alt-O
                shift(2);
                continue;
            }
            if (uint16_t k = LetterKey(buf_[2])) keys.push_back(k);
            shift(3);
            continue;
        }
        if (b1 == '[') {  // CSI
            size_t i = 2;
            if (i < len_ && buf_[i] == '[') {  // the Linux console's F1..F5: ESC [ [ A..E
                if (len_ < 4) {
                    if (!flushAll) return;
                } else {
                    uint8_t f = buf_[3];
                    if (f >= 'A' && f <= 'E') keys.push_back(Extended(uint8_t(0x3B + f - 'A')));
                    shift(4);
                    continue;
                }
            }
            while (i < len_ && ((buf_[i] >= '0' && buf_[i] <= '9') || buf_[i] == ';')) ++i;
            if (i == len_) {
                if (!flushAll) return;
                // Broken off: Esc, then the rest as typed.
                keys.push_back(0x011B);
                shift(1);
                continue;
            }
            uint8_t f = buf_[i];
            if (f < 0x40 || f > 0x7E) {  // not a sequence after all
                keys.push_back(0x011B);
                shift(1);
                continue;
            }
            // Only the first parameter counts; the others are Shift/Ctrl/Alt modifiers. No key
            // has a number past 24, so a longer one is held at 1000 instead of overflowing.
            int n = 0;
            for (size_t j = 2; j < i && buf_[j] != ';'; ++j) n = std::min(n * 10 + (buf_[j] - '0'), 1000);
            uint16_t k = f == '~' ? TildeKey(n) : LetterKey(f);
            if (k) keys.push_back(k);
            shift(i + 1);
            continue;
        }
        if (b1 == Esc) {  // ESC ESC: the first one was the key
            keys.push_back(0x011B);
            shift(1);
            continue;
        }
        // ESC and a key: the terminal's Alt (meta sends escape). Alt-letter and Alt-digit have
        // scan codes of their own; anything else is Esc and the key.
        uint8_t lower = uint8_t(b1 >= 'A' && b1 <= 'Z' ? b1 + 32 : b1);
        if (lower >= 'a' && lower <= 'z') {
            keys.push_back(Extended(ScanOfAscii(lower)));
        } else if (b1 >= '1' && b1 <= '9') {
            keys.push_back(Extended(uint8_t(0x78 + b1 - '1')));
        } else if (b1 == '0') {
            keys.push_back(Extended(0x81));
        } else {
            keys.push_back(0x011B);
            shift(1);
            continue;
        }
        shift(2);
    }
}

// ---------------------------------------------------------------------------------------------
// Rendering
// ---------------------------------------------------------------------------------------------

namespace {

// PC colour number -> ANSI colour number (the PC puts blue at 1, ANSI puts red there).
constexpr int AnsiOf[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void AppendMonoSgr(std::string& out, uint8_t attr) {
    int fg = attr & 0x07, bg = (attr >> 4) & 0x07;
    out += "\x1b[0";
    if (fg == 0 && bg == 7) {
        out += ";7";  // reverse video
    } else if (fg == 0 && bg == 0) {
        out += ";8";  // invisible
    } else {
        if (fg == 1) out += ";4";  // underline
        if (attr & 0x08) out += ";1";
    }
    if (attr & 0x80) out += ";5";
    out += 'm';
}

void AppendSgr(std::string& out, uint8_t attr) {
    int fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
    char buf[32];
    snprintf(buf, sizeof buf, "\x1b[0;%d;%d%sm", (fg & 8 ? 90 : 30) + AnsiOf[fg & 7], 40 + AnsiOf[bg],
             attr & 0x80 ? ";5" : "");
    out += buf;
}

void AppendMove(std::string& out, int row, int col) {
    char buf[32];
    snprintf(buf, sizeof buf, "\x1b[%d;%dH", row + 1, col + 1);
    out += buf;
}

}  // namespace

std::string ScreenRenderer::Render(const uint8_t* cells, int cursorRow, int cursorCol, bool cursorHidden) {
    std::string out;
    bool full = !drawn_;
    const int top = Rows - viewRows_;  // screen rows above the terminal's first row are not shown
    if (cursorRow < top || cursorRow >= Rows || cursorCol < 0 || cursorCol >= viewCols_) cursorHidden = true;
    if (full) {
        attr_ = -1;
        shown_ = true;  // unknown: hide it explicitly
    }
    int termRow = -1, termCol = -1;
    bool changed = false;
    for (int r = top; r < Rows; ++r) {
        for (int c = 0; c < viewCols_; ++c) {
            int i = (r * Cols + c) * 2;
            if (!full && cells[i] == last_[i] && cells[i + 1] == last_[i + 1]) continue;
            if (!changed) {
                changed = true;
                if (shown_) {
                    out += "\x1b[?25l";  // no cursor flying over the screen while it is drawn
                    shown_ = false;
                }
            }
            if (termRow != r || termCol != c) AppendMove(out, r - top, c);
            uint8_t attr = cells[i + 1];
            if (attr != attr_) {
                if (mono_) {
                    AppendMonoSgr(out, attr);
                } else {
                    AppendSgr(out, attr);
                }
                attr_ = attr;
            }
            AppendUtf8(out, cells[i], Controls::Glyphs);
            termRow = r;
            termCol = c + 1;
            // In the last column the terminal's cursor waits to wrap: move explicitly next time.
            if (termCol == viewCols_) termRow = -1;
            last_[i] = cells[i];
            last_[i + 1] = cells[i + 1];
        }
    }
    drawn_ = true;
    if (!cursorHidden && (changed || cursorRow != lastRow_ || cursorCol != lastCol_ || !shown_)) {
        AppendMove(out, cursorRow - top, cursorCol);
        if (!shown_) out += "\x1b[?25h";
        shown_ = true;
    } else if (cursorHidden && shown_) {
        out += "\x1b[?25l";
        shown_ = false;
    }
    lastRow_ = cursorRow;
    lastCol_ = cursorCol;
    return out;
}

// ---------------------------------------------------------------------------------------------
// The sysop screen
// ---------------------------------------------------------------------------------------------

namespace {

constexpr int64_t FrameNs = 33000000;      // about 30 frames a second
constexpr int64_t KeyLookNs = 10000000;    // keys are also looked for while the program is busy
constexpr int64_t EscPauseNs = 50000000;   // a lone ESC is Esc after this

// What undoes our drawing: colours, cursor, the normal screen.
constexpr char RestoreBytes[] = "\x1b[0m\x1b[?25h\x1b[?1049l";

struct SysopScreenState : pc::EventSource {
    bool active = false;
    int in = -1, out = -1;
    bool ownFd = false;
    termios saved{};
    int savedFlags[2] = {-1, -1};
    int restoreSlot = -1;
    int flagsSlot[2] = {-1, -1};  // the flags put back from a crash handler too
    ScreenRenderer renderer;
    KeyDecoder decoder;
    std::string unwritten;
    int64_t lastFrame = 0, lastKeyLook = 0, lastKeyByte = 0;
    std::vector<uint16_t> keys;
    bool keyboardGone = false;
    int resizes = 0;

    void Deliver() {
        QueueSysopKeys(keys);
        keys.clear();
    }

    void ReadKeys(int64_t now) {
        lastKeyLook = now;
        if (keyboardGone) return;
        uint8_t buf[256];
        for (;;) {
            ssize_t r = read(in, buf, sizeof buf);
            if (r > 0) {
                decoder.Feed(buf, size_t(r), keys);
                lastKeyByte = now;
                continue;
            }
            if (r < 0 && errno == EINTR) continue;
            if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) KeyboardGone();
            break;
        }
        Deliver();
    }

    // The sysop's terminal went away (a closed ssh session): its fd would wake the wait for
    // ever. The door goes on without a keyboard.
    void KeyboardGone() {
        keyboardGone = true;
        UnwatchFd(in);
    }

    void WriteOut(const std::string& bytes) {
        unwritten += bytes;
        while (!unwritten.empty()) {
            ssize_t w = write(out, unwritten.data(), unwritten.size());
            if (w > 0) {
                unwritten.erase(0, size_t(w));
                continue;
            }
            if (w < 0 && errno == EINTR) continue;
            if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;  // the rest next frame
            unwritten.clear();  // the terminal is gone; nothing to draw on
            return;
        }
    }

    // The terminal's size decides which part of the 80x25 screen is shown.
    void TakeSize() {
        winsize ws{};
        if (ioctl(out, TIOCGWINSZ, &ws) == 0) renderer.SetViewport(ws.ws_row, ws.ws_col);
    }

    void Draw(int64_t now) {
        lastFrame = now;
        if (!unwritten.empty()) {
            WriteOut({});  // a slow terminal: finish the last frame first
            if (!unwritten.empty()) return;
        }
        renderer.SetMono(pc::VideoIsMono());
        WriteOut(renderer.Render(pc::VideoMemory(), pc::CursorRow(), pc::CursorColumn(), !pc::CursorVisible()));
    }

    void Poll() override {
        int64_t now = MonotonicNs();
        if (int r = ResizeSignals(); r != resizes) {
            resizes = r;
            unwritten.clear();
            WriteOut("\x1b[0m\x1b[2J");
            renderer.Invalidate();
            TakeSize();
            lastFrame = 0;
        }
        if (now - lastKeyLook >= KeyLookNs) ReadKeys(now);
        if (decoder.Pending() && now - lastKeyByte >= EscPauseNs) {
            decoder.Timeout(keys);
            Deliver();
        }
        if (now - lastFrame >= FrameNs) Draw(now);
    }

    // The next frame or key look, on the machine clock; a resize or a key while the program
    // waits ends the wait, which polls every source anyway.
    int64_t NextPollNs() override {
        int64_t now = MonotonicNs();
        int64_t due = std::min(lastKeyLook + KeyLookNs, lastFrame + FrameNs);
        if (decoder.Pending()) due = std::min(due, lastKeyByte + EscPauseNs);
        return due <= now ? 0 : pc::ClockNowNs() + (due - now);
    }
};

SysopScreenState screen;

void OnKeysReady(int, short revents, void*) {
    screen.ReadKeys(MonotonicNs());
    if (revents & (POLLHUP | POLLERR | POLLNVAL)) screen.KeyboardGone();
}

// The wait's poll found no key: as good as a look, so the poll after the wait reads nothing.
void OnKeysQuiet(int, short, void*) { screen.lastKeyLook = MonotonicNs(); }

bool SameFile(int a, int b) {
    struct stat sa, sb;
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// True when the terminal on fd is (a way into) the caller's line: a line on stdio, or a line
// whose descriptor is that same terminal.
bool IsTheCallersLine(int fd, bool stdioFd) {
    if (stdioFd) {
        for (const ComSetting& c : CurrentSettings().com) {
            if (c.line == "stdio" || c.line.rfind("stdio,", 0) == 0) return true;
        }
    }
    for (PolledLine* l : OpenLines()) {
        if (stdioFd && l->Describe() == "stdio") return true;
        if (l->PollFd() >= 0 && SameFile(l->PollFd(), fd)) return true;
    }
    return false;
}

}  // namespace

bool StartSysopScreen(SysopScreen mode, std::string& error, const std::string& terminalPath) {
    StopSysopScreen();
    if (mode == SysopScreen::Headless) return true;
    // Only a terminal the door was given as its own stdin and stdout, or one the sysop named,
    // is drawn on. The controlling terminal behind redirected streams is the BBS's console (or
    // the caller's pty): two nodes drawing there would draw over each other and over the BBS.
    if (!terminalPath.empty()) {
        int fd = open(terminalPath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            error = "sysop screen: " + terminalPath + ": " + strerror(errno);
            return false;
        }
        if (!isatty(fd) || IsTheCallersLine(fd, false)) {
            error = "sysop screen: " + terminalPath + (isatty(fd) ? " is the caller's line" : " is not a terminal");
            close(fd);
            return false;
        }
        if (!StartSysopScreenOn(fd, fd, error)) {
            close(fd);
            return false;
        }
        screen.ownFd = true;
        return true;
    }
    bool usable = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO) && !IsTheCallersLine(STDIN_FILENO, true) &&
                  !IsTheCallersLine(STDOUT_FILENO, true);
    if (!usable) {
        if (mode == SysopScreen::Terminal) {
            error = "sysop screen: stdin and stdout are not the sysop's terminal (name one with "
                    "sysop.screen = terminal:PATH)";
            return false;
        }
        return true;  // headless
    }
    if (!StartSysopScreenOn(STDIN_FILENO, STDOUT_FILENO, error)) {
        if (mode == SysopScreen::Terminal) return false;
        error.clear();
        return true;  // headless
    }
    return true;
}

bool StartSysopScreenOn(int in, int out, std::string& error) {
    StopSysopScreen();
    termios t;
    if (tcgetattr(in, &t) != 0) {
        error = std::string("sysop screen: ") + strerror(errno);
        return false;
    }
    InstallSignalHandlers();
    screen.saved = t;
    // Raw: keys one at a time, no echo, and Ctrl-C as a key (it is Ctrl-Break, see terminal.h).
    t.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    t.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(in, TCSANOW, &t);
    screen.in = in;
    screen.out = out;
    screen.ownFd = false;
    // Both before either changes: stdin and stdout are often one open file, sharing its flags.
    screen.savedFlags[0] = fcntl(in, F_GETFL);
    if (out != in) screen.savedFlags[1] = fcntl(out, F_GETFL);
    fcntl(in, F_SETFL, screen.savedFlags[0] | O_NONBLOCK);
    if (out != in) fcntl(out, F_SETFL, screen.savedFlags[1] | O_NONBLOCK);
    screen.restoreSlot = RegisterTerminalRestore(out, screen.saved, RestoreBytes, sizeof RestoreBytes - 1);
    // The terminal's open file is the shell's too: left non-blocking, the shell would fail reads.
    screen.flagsSlot[0] = RegisterFlagsRestore(in, screen.savedFlags[0]);
    if (out != in) screen.flagsSlot[1] = RegisterFlagsRestore(out, screen.savedFlags[1]);
    screen.renderer = ScreenRenderer{};
    screen.decoder = KeyDecoder{};
    screen.unwritten.clear();
    screen.lastFrame = screen.lastKeyLook = screen.lastKeyByte = 0;
    screen.keyboardGone = false;
    screen.resizes = ResizeSignals();
    screen.TakeSize();
    screen.active = true;
    static bool atExit = false;
    if (!atExit) {
        atExit = true;
        std::atexit(StopSysopScreen);  // a path that ends the process without Shutdown
    }
    screen.WriteOut("\x1b[?1049h\x1b[?25l\x1b[0m\x1b[2J");
    WatchFd(in, OnKeysReady, nullptr, OnKeysQuiet);
    pc::AddEventSource(&screen);
    return true;
}

void StopSysopScreen() {
    if (!screen.active) return;
    screen.active = false;
    pc::RemoveEventSource(&screen);
    UnwatchFd(screen.in);
    // The last frame is not worth waiting for; the restore is.
    screen.unwritten.clear();
    if (screen.savedFlags[1] >= 0) fcntl(screen.out, F_SETFL, screen.savedFlags[1]);
    if (screen.savedFlags[0] >= 0) fcntl(screen.in, F_SETFL, screen.savedFlags[0]);
    ssize_t w = write(screen.out, RestoreBytes, sizeof RestoreBytes - 1);
    (void)w;
    tcsetattr(screen.in, TCSAFLUSH, &screen.saved);
    UnregisterTerminalRestore(screen.restoreSlot);
    for (int& slot : screen.flagsSlot) {
        UnregisterTerminalRestore(slot);
        slot = -1;
    }
    if (screen.ownFd) close(screen.in);
    screen.in = screen.out = -1;
    screen.savedFlags[0] = screen.savedFlags[1] = -1;
}

bool SysopScreenDrawing() { return screen.active; }

std::string DumpScreenText() {
    const uint8_t* v = pc::VideoMemory();
    std::string text;
    for (int r = 0; r < ScreenRenderer::Rows; ++r) {
        std::string row;
        for (int c = 0; c < ScreenRenderer::Cols; ++c) row += char(v[(r * ScreenRenderer::Cols + c) * 2]);
        size_t end = row.find_last_not_of(std::string(" \0", 2));
        row.resize(end == std::string::npos ? 0 : end + 1);
        if (r) text += '\n';
        text += Cp437ToUtf8(row, Controls::Glyphs);
    }
    return text;
}

std::vector<std::string> DumpScreenAttributes() {
    const uint8_t* v = pc::VideoMemory();
    std::vector<std::string> rows;
    for (int r = 0; r < ScreenRenderer::Rows; ++r) {
        std::string row;
        for (int c = 0; c < ScreenRenderer::Cols; ++c) row += char(v[(r * ScreenRenderer::Cols + c) * 2 + 1]);
        rows.push_back(row);
    }
    return rows;
}

}  // namespace host
