// screendemo: boots the PC from the platform settings and draws a test screen through the
// runtime console: boxes in the CP437 line characters, the 16 colours on each background,
// blinking text, and a log of the PC keys the sysop terminal delivers ("F1 -> 00 3B").
// Esc ends it; Ctrl-C is Ctrl-Break and ends it with exit code 255 through the exit chain.
#include <cstdio>
#include <string>

#include "platform/boot/boot.h"
#include "platform/host/settings.h"
#include "platform/machine/cpu.h"
#include "platform/runtime/console.h"
#include "platform/runtime/exit.h"

namespace {

// CP437 line drawing.
constexpr char DTL = char(0xC9), DTR = char(0xBB), DBL = char(0xC8), DBR = char(0xBC);
constexpr char DH = char(0xCD), DV = char(0xBA);
constexpr char STL = char(0xDA), STR = char(0xBF), SBL = char(0xC0), SBR = char(0xD9);
constexpr char SH = char(0xC4), SV = char(0xB3);

// Corners are inclusive and the inside is left untouched. x2 must be greater than x1: the run
// length x2 - x1 - 1 is converted to size_t, so a negative value would become a huge string. The
// attribute stays set in rt::textAttr afterwards.
void Box(int x1, int y1, int x2, int y2, bool doubled, uint8_t attr) {
    rt::textAttr = attr;
    char tl = doubled ? DTL : STL, tr = doubled ? DTR : STR;
    char bl = doubled ? DBL : SBL, br = doubled ? DBR : SBR;
    char h = doubled ? DH : SH, v = doubled ? DV : SV;
    rt::GotoXY(x1, y1);
    // For x1 = 1 and x2 = 80 this is 78 line characters plus two corners, the full 80 columns.
    // Where the cursor ends up does not matter, because each side piece is positioned again.
    rt::Write(tl + std::string(size_t(x2 - x1 - 1), h) + tr);
    for (int y = y1 + 1; y < y2; ++y) {
        rt::GotoXY(x1, y);
        rt::Write(v);
        rt::GotoXY(x2, y);
        rt::Write(v);
    }
    rt::GotoXY(x1, y2);
    rt::Write(bl + std::string(size_t(x2 - x1 - 1), h));
    // A write into the screen's bottom right cell would wrap and scroll: that one cell goes
    // straight into video memory.
    if (x2 == 80 && y2 == 25) {
        // The byte offset is (24 * 80 + 79) * 2 = 3998. The word holds the attribute high and the
        // character low, so attribute 0x1F with the double corner gives 0x1FBC. Without the
        // uint8_t cast a signed char would sign-extend and overwrite the attribute with ones.
        pc::SetMemW(rt::ConsoleSegment(), (24 * 80 + 79) * 2, uint16_t((attr << 8) | uint8_t(br)));
    } else {
        rt::Write(br);
    }
}

void At(int x, int y, uint8_t attr, const std::string& s) {
    rt::GotoXY(x, y);
    rt::textAttr = attr;
    rt::Write(s);
}

std::string Hex(unsigned v) {
    char b[4];
    // The mask keeps the result to two digits, which fit the buffer with their terminator.
    std::snprintf(b, sizeof b, "%02X", v & 0xFF);
    return b;
}

std::string ExtendedName(uint8_t scan) {
    // F1 to F10 are consecutive: 0x3B - 0x3A gives 1 and 0x44 - 0x3A gives 10. F11 and F12 lie
    // outside that run and need their own cases.
    if (scan >= 0x3B && scan <= 0x44) return "F" + std::to_string(scan - 0x3A);
    switch (scan) {
        case 0x85: return "F11";
        case 0x86: return "F12";
        case 0x48: return "Up";
        case 0x50: return "Down";
        case 0x4B: return "Left";
        case 0x4D: return "Right";
        case 0x47: return "Home";
        case 0x4F: return "End";
        case 0x49: return "PgUp";
        case 0x51: return "PgDn";
        case 0x52: return "Ins";
        case 0x53: return "Del";
        case 0x0F: return "Shift-Tab";
        default: return "Ext";
    }
}

std::string KeyName(uint8_t c) {
    switch (c) {
        case 8: return "BkSp";
        case 9: return "Tab";
        case 13: return "Enter";
        case 27: return "Esc";
        case 32: return "Space";
        default: break;
    }
    // Code 3 becomes '@' + 3, shown as Ctrl-C. Codes with a key name were returned above, so
    // Ctrl-H shows as BkSp and Ctrl-M as Enter.
    if (c < 32) return "Ctrl-" + std::string(1, char('@' + c));
    return std::string("'") + char(c) + "'";
}

void DrawScreen() {
    rt::Window(1, 1, 80, 25);
    rt::textAttr = 0x07;
    rt::ClrScr();
    Box(1, 1, 80, 25, true, 0x1F);
    At(3, 1, 0x1E, " screendemo: the runtime console on the emulated PC ");

    At(4, 3, 0x07, "Foreground 0..15 on each background 0..7:");
    for (int bg = 0; bg < 8; ++bg) {
        rt::GotoXY(4, 4 + bg);
        for (int fg = 0; fg < 16; ++fg) {
            rt::textAttr = 0x07;
            rt::TextBackground(uint8_t(bg));
            rt::TextColor(uint8_t(fg));
            // The number shown is the attribute itself: background 4 with foreground 14 prints 4E.
            // Sixteen cells of three columns fill columns 4 to 51, clear of the box that starts at
            // 55.
            rt::Write(" " + Hex(unsigned(bg * 16 + fg)));
        }
    }
    rt::textAttr = 0x07;
    rt::TextColor(14 + 16);  // blinking yellow
    rt::TextBackground(4);
    At(4, 13, rt::textAttr, " This line blinks (TextColor 16 + 14 on red) ");

    Box(55, 3, 77, 12, false, 0x0B);
    At(57, 4, 0x0F, "CP437 characters");
    // Starting from a std::string makes each + append a character; a bare literal plus a char
    // would be pointer arithmetic.
    At(57, 6, 0x07, std::string("Shade ") + char(0xB0) + char(0xB1) + char(0xB2) + char(0xDB));
    At(57, 7, 0x07,
       std::string("Tees  ") + char(0xC3) + char(0xC5) + char(0xB4) + char(0xCC) + char(0xCE) +
           char(0xB9));
    At(57, 8, 0x07,
       std::string("Misc  ") + char(0x01) + char(0x02) + char(0x03) + char(0x04) + char(0x05) +
           char(0x06) + char(0x0E) + char(0x0F) + char(0x10) + char(0x11) + char(0x18) +
           char(0x19) + char(0x1A) + char(0x1B));
    At(57, 9, 0x07,
       std::string("Latin ") + char(0x80) + char(0x81) + char(0x82) + char(0x9C) + char(0xE1) +
           char(0xE3) + char(0xF8) + char(0xFB));

    Box(4, 15, 77, 24, false, 0x0A);
    At(6, 15, 0x0A, " Keys (Esc ends, Ctrl-C is Ctrl-Break) ");
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    // Settings must load before the boot, which takes them from CurrentSettings. Both failures are
    // reported on stderr before the console starts.
    if (!host::LoadSettings(argc > 0 ? argv[0] : "screendemo", error)) {
        std::fprintf(stderr, "screendemo: %s\n", error.c_str());
        return 1;
    }
    if (!pc::Boot(host::CurrentSettings(), error)) {
        std::fprintf(stderr, "screendemo: %s\n", error.c_str());
        return 1;
    }
    rt::StartConsole();
    DrawScreen();

    // The key log scrolls inside its own window.
    rt::Window(6, 16, 75, 23);
    rt::textAttr = 0x07;
    rt::ClrScr();
    rt::Write("Press keys...");
    bool first = true;
    for (;;) {
        uint8_t c = uint8_t(rt::ReadKey());
        std::string line;
        // An extended key arrives as two reads, a zero and then its scan code, so the second read
        // must follow at once or the scan code would be logged as a character.
        if (c == 0) {
            uint8_t scan = uint8_t(rt::ReadKey());
            line = ExtendedName(scan) + " -> 00 " + Hex(scan);
        } else {
            line = KeyName(c) + " -> " + Hex(c);
        }
        // The first key replaces the prompt. Later keys move to a new line before writing, not
        // after, so the newest entry can sit on the bottom row of the window.
        if (first)
            rt::ClrScr();
        else
            rt::WriteLn();
        first = false;
        rt::textAttr = 0x0F;
        rt::Write(line);
        // Tested after the write, so Esc itself is logged. An extended key has c == 0 and cannot
        // end the loop, whatever its scan code.
        if (c == 27) break;
    }
    // The key window stops at row 23, so the full screen is restored before the cursor goes to row
    // 25.
    rt::Window(1, 1, 80, 25);
    rt::GotoXY(1, 25);
    rt::textAttr = 0x07;
    rt::Halt(0);
}
