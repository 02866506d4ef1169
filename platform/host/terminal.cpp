#include "platform/host/terminal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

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
        if (const char* p = strchr(shifted[r], c); p && c)
            return uint8_t(first[r] + (p - shifted[r]));
    }
    return 0;
}

uint16_t Extended(uint8_t scan) { return uint16_t(scan << 8); }

// ESC [ n ~ (vt220 editing and function keys)
uint16_t TildeKey(int n) {
    switch (n) {
        case 1:
        case 7: return Extended(0x47);  // Home
        case 2: return Extended(0x52);  // Insert
        case 3: return Extended(0x53);  // Delete
        case 4:
        case 8: return Extended(0x4F);  // End
        case 5: return Extended(0x49);  // PgUp
        case 6: return Extended(0x51);  // PgDn
        case 11:
        case 12:
        case 13:
        case 14:
        case 15: return Extended(uint8_t(0x3B + n - 11));  // F1..F5
        case 17:
        case 18:
        case 19:
        case 20:
        case 21: return Extended(uint8_t(0x40 + n - 17));  // F6..F10
        case 23: return Extended(0x85);                    // F11
        case 24: return Extended(0x86);                    // F12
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
        case 'P':
        case 'Q':
        case 'R':
        case 'S': return Extended(uint8_t(0x3B + f - 'P'));  // F1..F4
        case 'Z': return Extended(0x0F);                     // Shift-Tab
        default: return 0;
    }
}

}  // namespace

uint16_t PcKeyForByte(uint8_t b) {
    switch (b) {
        case 0x0D: return 0x1C0D;  // Enter
        case 0x0A: return 0x240A;  // Ctrl-J (Ctrl-Enter)
        case 0x08:
        case 0x7F: return 0x0E08;  // Backspace: terminals send either
        case 0x09: return 0x0F09;  // Tab
        case Esc: return 0x011B;
        case 0x00: return 0x0300;  // Ctrl-@
        case 0x1C: return 0x2B1C;
        case 0x1D: return 0x1B1D;
        case 0x1E: return 0x071E;
        case 0x1F: return 0x0C1F;
        default: break;
    }
    if (b >= 0x01 && b <= 0x1A)
        return uint16_t(ScanOfAscii(uint8_t('a' + b - 1)) << 8 | b);  // Ctrl-letter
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
            for (size_t j = 2; j < i && buf_[j] != ';'; ++j)
                n = std::min(n * 10 + (buf_[j] - '0'), 1000);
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
    snprintf(buf, sizeof buf, "\x1b[0;%d;%d%sm", (fg & 8 ? 90 : 30) + AnsiOf[fg & 7],
             40 + AnsiOf[bg], attr & 0x80 ? ";5" : "");
    out += buf;
}

void AppendMove(std::string& out, int row, int col) {
    char buf[32];
    snprintf(buf, sizeof buf, "\x1b[%d;%dH", row + 1, col + 1);
    out += buf;
}

}  // namespace

std::string ScreenRenderer::Render(const uint8_t* cells, int cursorRow, int cursorCol,
                                   bool cursorHidden) {
    std::string out;
    bool full = !drawn_;
    const int top = Rows - viewRows_;  // screen rows above the terminal's first row are not shown
    if (cursorRow < top || cursorRow >= Rows || cursorCol < 0 || cursorCol >= viewCols_)
        cursorHidden = true;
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

bool ScreenRenderer::Stale(const uint8_t* cells, int cursorRow, int cursorCol,
                           bool cursorHidden) const {
    if (!drawn_) return true;
    const int top = Rows - viewRows_;
    for (int r = top; r < Rows; ++r) {
        const size_t at = size_t(r * Cols) * 2;
        if (std::memcmp(cells + at, last_ + at, size_t(viewCols_) * 2) != 0) return true;
    }
    if (cursorRow < top || cursorRow >= Rows || cursorCol < 0 || cursorCol >= viewCols_)
        cursorHidden = true;
    if (cursorHidden) return shown_;
    return cursorRow != lastRow_ || cursorCol != lastCol_ || !shown_;
}

}  // namespace host
