// termdemo: checks a sysop's terminal the way the door will use it. Draws the 16 colours, blink
// and all 256 CP437 characters from video memory, and shows the PC key (scan code and ASCII)
// that each key of the terminal becomes. Esc twice in a row, or Ctrl-C (Ctrl-Break), ends it.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/boot/boot.h"
#include "platform/host/settings.h"
#include "platform/host/terminal.h"
#include "platform/machine/cpu.h"
#include "platform/machine/keyboard.h"
#include "platform/machine/video.h"

namespace {

bool breakSeen = false;

void Put(int row, int col, const std::string& text, uint8_t attr) {
    uint8_t* v = pc::VideoMemory();
    for (size_t i = 0; i < text.size() && col + int(i) < pc::ScreenColumns; ++i) {
        v[(row * pc::ScreenColumns + col + int(i)) * 2] = uint8_t(text[i]);
        v[(row * pc::ScreenColumns + col + int(i)) * 2 + 1] = attr;
    }
}

void DrawStatic() {
    Put(0, 0, std::string(80, ' '), 0x1F);
    Put(0, 2, "termdemo - the sysop screen as the door draws it.  Esc Esc or Ctrl-C ends.", 0x1F);
    for (int fg = 0; fg < 16; ++fg) {
        char label[8];
        snprintf(label, sizeof label, " %2d ", fg);
        Put(2, fg * 4, label, uint8_t(fg == 0 ? 0x70 : fg));
        Put(3, fg * 4, "\xdb\xdb\xdb ", uint8_t(fg));
    }
    // clang-format off
    for (int bg = 0; bg < 8; ++bg) Put(4, bg * 10, " bg " + std::to_string(bg) + "    ", uint8_t(bg << 4 | 0x0F));
    // clang-format on
    Put(5, 0, " blinking ", 0x8E);
    for (int hi = 0; hi < 16; ++hi) {
        for (int lo = 0; lo < 16; ++lo)
            Put(7 + hi, 4 + lo * 2, std::string(1, char(hi * 16 + lo)), 0x07);
        char label[4];
        snprintf(label, sizeof label, "%X_", hi);
        Put(7 + hi, 0, label, 0x08);
    }
    Put(7, 40, "\xc9\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xbb", 0x0B);
    Put(8, 40, "\xba  boxes   \xba", 0x0B);
    Put(9, 40, "\xc8\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xbc", 0x0B);
    Put(11, 40, "Last keys (scan:ascii):", 0x0E);
}

}  // namespace

int main(int argc, char** argv) {
    (void)argv;
    if (argc > 1) {
        fprintf(stderr, "usage: termdemo\n");
        return 2;
    }
    host::Settings settings;
    settings.sysopScreen = host::SysopScreen::Terminal;
    std::string error;
    if (!pc::Boot(settings, error)) {
        fprintf(stderr, "termdemo: %s\n", error.c_str());
        return 1;
    }
    pc::SetIntVec(0x1B, [](pc::Registers&) { breakSeen = true; });
    DrawStatic();
    int shown = 0;
    uint16_t last = 0;
    while (!breakSeen) {
        pc::IdleWait();
        if (!pc::KeyAvailable()) continue;
        uint16_t k = pc::ReadKeyWord();
        if (breakSeen) break;
        if (k == 0x011B && last == 0x011B) break;
        last = k;
        char text[40];
        snprintf(text, sizeof text, "%02X:%02X  ", k >> 8, k & 0xFF);
        Put(12 + shown % 12, 40, text, 0x0F);
        Put(12 + (shown + 1) % 12, 40, "        ", 0x07);
        pc::SetMemW(0x40, 0x50,
                    uint16_t((12 + (shown + 1) % 12) << 8 | 40));  // cursor: row, column
        ++shown;
    }
    pc::Shutdown();
    return 0;
}
