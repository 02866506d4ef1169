// The sysop's terminal: key decoding, the screen diff renderer, and the whole screen on a pty
// (a child process whose terminal is the pty draws video memory and takes keys from it).
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/boot/boot.h"
#include "platform/host/cp437.h"
#include "platform/host/line.h"
#include "platform/host/settings.h"
#include "platform/host/terminal.h"
#include "platform/host/wait.h"
#include "platform/machine/cpu.h"
#include "platform/machine/keyboard.h"
#include "platform/machine/video.h"
#include "platform/sysop/screen.h"

namespace {

using host::KeyDecoder;
using host::ScreenRenderer;

// With the default timeout, an ESC still held back after the last byte is settled as a key, as it
// would be when the sysop pauses.
std::vector<uint16_t> Decode(const std::string& bytes, bool timeout = true) {
    KeyDecoder d;
    std::vector<uint16_t> keys;
    // Byte by byte, as a slow terminal line delivers them.
    for (unsigned char c : bytes) d.Feed(&c, 1, keys);
    if (timeout) d.Timeout(keys);
    return keys;
}

// A key word has the PC scan code in the high byte and the character in the low one: a is 1E and
// 61. Keys without a character, such as F1 or Alt-x, have a low byte of zero. The huge number in
// the table is 2^32 + 15, which in 32 bits would wrap to 15 and pass for F5.
TEST(KeyDecoder, TerminalSequencesBecomePcKeys) {
    struct Case {
        const char* what;
        std::string in;
        std::vector<uint16_t> keys;
    } cases[] = {
        {"letters keep their scan codes", "aZ1 ", {0x1E61, 0x2C5A, 0x0231, 0x3920}},
        {"Enter, both backspaces, Tab", "\r\x7f\x08\t", {0x1C0D, 0x0E08, 0x0E08, 0x0F09}},
        {"Ctrl-A", "\x01", {0x1E01}},
        {"Ctrl-C is Break", "\x03", {host::KeyBreak}},
        {"xterm F1..F4", "\x1bOP\x1bOQ\x1bOR\x1bOS", {0x3B00, 0x3C00, 0x3D00, 0x3E00}},
        {"vt220 F1..F5",
         "\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~",
         {0x3B00, 0x3C00, 0x3D00, 0x3E00, 0x3F00}},
        {"F6..F12",
         "\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[23~\x1b[24~",
         {0x4000, 0x4100, 0x4200, 0x4300, 0x4400, 0x8500, 0x8600}},
        {"Linux console F1, F5", "\x1b[[A\x1b[[E", {0x3B00, 0x3F00}},
        {"cursor keys", "\x1b[A\x1b[B\x1b[D\x1b[C", {0x4800, 0x5000, 0x4B00, 0x4D00}},
        {"application cursor keys", "\x1bOA\x1bOD", {0x4800, 0x4B00}},
        {"Home End both forms",
         "\x1b[H\x1b[F\x1b[1~\x1b[4~\x1bOH",
         {0x4700, 0x4F00, 0x4700, 0x4F00, 0x4700}},
        {"editing keys", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {0x5200, 0x5300, 0x4900, 0x5100}},
        {"modifiers are ignored", "\x1b[1;5A\x1b[15;2~", {0x4800, 0x3F00}},
        {"lone ESC after the pause", "\x1b", {0x011B}},
        {"ESC ESC", "\x1b\x1b", {0x011B, 0x011B}},
        {"Alt-x", "\x1bx", {0x2D00}},
        {"unknown sequence dropped", "\x1b[99~q", {0x1071}},
        {"a number past every key is no key, not a wrapped one", "\x1b[4294967311~q", {0x1071}},
        {"broken-off CSI: Esc and the rest", "\x1b[1", {0x011B, 0x1A5B, 0x0231}},
        {"UTF-8 letter from the sysop's terminal", "\u00e9", {0x0082}},
    };
    for (const Case& c : cases) EXPECT_EQ(Decode(c.in), c.keys) << c.what;
}

TEST(KeyDecoder, SequenceWaitsForItsEndAndEscForThePause) {
    KeyDecoder d;
    std::vector<uint16_t> keys;
    // The length is given by hand so that just the two bytes go in, without the literal's closing
    // NUL.
    d.Feed(reinterpret_cast<const uint8_t*>("\x1b["), 2, keys);
    EXPECT_TRUE(keys.empty());
    // Pending tells that bytes are held back. Nothing has been reported yet, since these two could
    // still become an editing key or Esc and a bracket.
    EXPECT_TRUE(d.Pending());
    d.Feed(reinterpret_cast<const uint8_t*>("6~"), 2, keys);
    EXPECT_EQ(keys, std::vector<uint16_t>{0x5100});
    EXPECT_FALSE(d.Pending());
    keys.clear();
    d.Feed(reinterpret_cast<const uint8_t*>("\x1b"), 1, keys);
    EXPECT_TRUE(keys.empty());
    // More input could still make this a sequence, so only the timeout turns the held ESC into the
    // Esc key.
    d.Timeout(keys);
    EXPECT_EQ(keys, std::vector<uint16_t>{0x011B});
}

// ---- renderer -------------------------------------------------------------------------------

struct Cells {
    // Laid out like text mode video memory: character, then attribute, row by row, 25 * 80 * 2 =
    // 4000 bytes.
    uint8_t b[ScreenRenderer::Rows * ScreenRenderer::Cols * 2];
    Cells() {
        for (int i = 0; i < ScreenRenderer::Rows * ScreenRenderer::Cols; ++i)
            b[2 * i] = ' ', b[2 * i + 1] = 0x07;
    }
    // Rows and columns count from 0. Nothing is clipped here: text past column 79 runs on into the
    // next row, and the caller must keep it inside the buffer.
    void Put(int row, int col, const std::string& text, uint8_t attr) {
        for (size_t i = 0; i < text.size(); ++i) {
            b[(row * 80 + col + int(i)) * 2] = uint8_t(text[i]);
            b[(row * 80 + col + int(i)) * 2 + 1] = attr;
        }
    }
};

TEST(ScreenRenderer, RedrawsOnlyChangedCells) {
    Cells c;
    ScreenRenderer r;
    std::string first = r.Render(c.b, 0, 0, false);
    // The renderer compares with the frame it drew last. The first time there is none, so all 2000
    // cells go out.
    EXPECT_GT(first.size(), 2000u);             // everything once
    EXPECT_EQ(r.Render(c.b, 0, 0, false), "");  // nothing changed, nothing sent

    // Attribute 1E splits into background 1, blue, and foreground E, yellow, hence SGR 93 and 44.
    // Row 2, column 10 becomes 3;11, as terminals count from 1.
    c.Put(2, 10, "Hi", 0x1E);     // yellow on blue
    // Bit 7 of 8C is blinking and becomes SGR 5. Column 12 between the two texts is unchanged, so
    // the renderer skips it with a cursor move.
    c.Put(2, 13, "\x01", 0x8C);   // blinking bright red smiley
    c.Put(24, 79, "\xdb", 0x07);  // the last cell
    // The cursor is hidden while cells are drawn, then placed and shown last, so it is not seen
    // jumping about.
    EXPECT_EQ(r.Render(c.b, 5, 7, false),
              "\x1b[?25l"
              "\x1b[3;11H\x1b[0;93;44mHi"
              "\x1b[3;14H\x1b[0;91;40;5m\u263A"
              "\x1b[25;80H\x1b[0;37;40m\u2588"
              "\x1b[6;8H\x1b[?25h");
    // Cursor moves alone; then hidden by the BIOS shape.
    EXPECT_EQ(r.Render(c.b, 5, 8, false), "\x1b[6;9H");
    // Hiding the cursor is sent once. The same frame again gives no bytes.
    EXPECT_EQ(r.Render(c.b, 5, 8, true), "\x1b[?25l");
    EXPECT_EQ(r.Render(c.b, 5, 8, true), "");
}

TEST(ScreenRenderer, AdjacentCellsNeedNoMoves) {
    Cells c;
    ScreenRenderer r;
    // With the cursor hidden from the first frame on, the next output holds cell moves and text
    // only.
    r.Render(c.b, 0, 0, true);
    c.Put(0, 78, "ab", 0x07);
    c.Put(1, 0, "c", 0x07);
    // After the last column the terminal's cursor is in limbo: an explicit move follows.
    // The colour is still the one the first frame left: no SGR.
    EXPECT_EQ(r.Render(c.b, 0, 0, true), "\x1b[1;79Hab\x1b[2;1Hc");
}

TEST(ScreenRenderer, SmallTerminalShowsTheBottomRowsAndClipsColumns) {
    Cells c;
    ScreenRenderer r;
    r.SetViewport(24, 60);  // the common 80x24 terminal, and a narrow one
    r.Render(c.b, 24, 0, true);
    c.Put(0, 0, "top", 0x07);      // row 1 is above the terminal
    c.Put(24, 0, "status", 0x07);  // row 25 lands on the terminal's last row
    c.Put(10, 58, "edge", 0x07);   // only the two columns inside the terminal are drawn
    EXPECT_EQ(r.Render(c.b, 24, 6, false),
              "\x1b[10;59Hed"
              "\x1b[24;1Hstatus"
              "\x1b[24;7H\x1b[?25h");
    // A cursor outside the terminal is not drawn; one inside is placed on the shifted row.
    EXPECT_EQ(r.Render(c.b, 0, 0, false), "\x1b[?25l");
    // Column 70 lies outside the 60 columns, and as the cursor is already hidden there is nothing
    // to send.
    EXPECT_EQ(r.Render(c.b, 1, 70, false), "");
    EXPECT_EQ(r.Render(c.b, 1, 5, false), "\x1b[1;6H\x1b[?25h");
    // Back to full size: everything is drawn again.
    r.SetViewport(0, 0);
    // The size 0, 0 stands for no limit. The change makes the renderer forget its last frame, so
    // unchanged cells are sent too.
    EXPECT_GT(r.Render(c.b, 1, 5, false).size(), 2000u);
}

TEST(ScreenRenderer, MonochromeAttributes) {
    Cells c;
    ScreenRenderer r;
    r.SetMono(true);
    r.Render(c.b, 0, 0, true);
    c.Put(0, 0, "a", 0x01);  // underline
    c.Put(0, 1, "b", 0x70);  // reverse
    c.Put(0, 2, "c", 0x00);  // invisible
    c.Put(0, 3, "d", 0x8F);  // blinking intense
    // The colour nibbles are read as monochrome attributes: 01 gives underline, 70 reverse, 00
    // invisible, and 8F both bold and blinking. The four cells are neighbours, so one move serves
    // them all.
    EXPECT_EQ(r.Render(c.b, 0, 0, true), "\x1b[1;1H\x1b[0;4ma\x1b[0;7mb\x1b[0;8mc\x1b[0;1;5md");
}

// ---- the whole screen on a pty --------------------------------------------------------------

// Just enough of an ANSI terminal to read back what the renderer drew.
struct MiniTerminal {
    char32_t ch[25][80];
    uint8_t attr[25][80];
    int row = 0, col = 0;
    // The attribute in PC form that the next character gets, so that tests can compare it with
    // what was put in video memory.
    uint8_t cur = 0x07;
    bool cursorShown = true, altScreen = false;
    // The unfinished tail of the last Feed. A read from the pty may end in the middle of an escape
    // sequence or a UTF-8 character.
    std::string pending;

    MiniTerminal() {
        for (auto& r : ch)
            for (auto& c : r) c = ' ';
        memset(attr, 0x07, sizeof attr);
    }
    void Sgr(const std::vector<int>& ps) {
        // ANSI and the PC number the colours with red and blue swapped: ANSI 1, red, is PC 4, and
        // ANSI 4, blue, is PC 1.
        static const int PcOf[8] = {0, 4, 2, 6, 1, 5, 3, 7};
        for (int p : ps) {
            if (p == 0) cur = 0x07;
            if (p == 5) cur |= 0x80;
            // The mask F0 keeps background and blinking and drops the old foreground with its
            // bright bit. Taken in order, 0;93;44 goes from 07 to 0E to 1E.
            if (p >= 30 && p <= 37) cur = uint8_t((cur & 0xF0) | PcOf[p - 30]);
            if (p >= 90 && p <= 97) cur = uint8_t((cur & 0xF0) | 8 | PcOf[p - 90]);
            // The mask 8F keeps the foreground and the blinking bit, and replaces only the three
            // background bits.
            if (p >= 40 && p <= 47) cur = uint8_t((cur & 0x8F) | PcOf[p - 40] << 4);
        }
    }
    void Feed(const std::string& bytes) {
        pending += bytes;
        size_t i = 0;
        while (i < pending.size()) {
            unsigned char b = pending[i];
            if (b == 0x1b) {
                if (i + 1 >= pending.size()) break;
                // Skips ESC and the byte after it, which is taken to be the bracket of a CSI
                // sequence.
                size_t j = i + 2;
                bool priv = j < pending.size() && pending[j] == '?';
                if (priv) ++j;
                while (j < pending.size() &&
                       (isdigit((unsigned char)pending[j]) || pending[j] == ';'))
                    ++j;
                // The final byte has not come yet. Leaving the loop with i still on the ESC keeps
                // the whole sequence for the next Feed.
                if (j >= pending.size()) break;
                std::vector<int> ps;
                int n = 0;
                bool any = false;
                for (size_t k = i + 2 + priv; k < j; ++k) {
                    if (pending[k] == ';') {
                        // An empty parameter counts as 0. The last one is added after the loop, so
                        // ps has at least one entry when it is read below.
                        ps.push_back(any ? n : 0);
                        n = 0, any = false;
                    } else {
                        n = n * 10 + (pending[k] - '0'), any = true;
                    }
                }
                ps.push_back(any ? n : 0);
                char f = pending[j];
                if (priv && ps[0] == 25) cursorShown = f == 'h';
                if (priv && ps[0] == 1049) altScreen = f == 'h';
                // From the terminal's count from 1 to ours from 0: 3;11 gives row 2, column 10. A
                // missing column means the first.
                if (!priv && f == 'H') row = ps[0] - 1, col = (ps.size() > 1 ? ps[1] : 1) - 1;
                if (!priv && f == 'm') Sgr(ps);
                i = j + 1;
                continue;
            }
            // The lead byte tells the length of the UTF-8 character: E2, which starts the full
            // block, announces three bytes.
            int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
            if (i + size_t(len) > pending.size()) break;
            char32_t cp = len == 1 ? b : len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
            for (int k = 1; k < len; ++k) cp = cp << 6 | (pending[i + k] & 0x3F);
            // There is no wrapping to the next line. After column 79 the column stands at 80 and
            // further characters are dropped until a move, so a renderer that forgot the move
            // would show up here.
            if (row >= 0 && row < 25 && col >= 0 && col < 80) {
                ch[row][col] = cp;
                attr[row][col] = cur;
                ++col;
            }
            i += size_t(len);
        }
        pending.erase(0, i);
    }
    std::string Row(int r) const {
        std::string s;
        for (char32_t c : ch[r]) {
            if (c < 0x80) {
                s += char(c);
            } else if (c < 0x800) {
                s += char(0xC0 | c >> 6), s += char(0x80 | (c & 0x3F));
            } else {
                s += char(0xE0 | c >> 12), s += char(0x80 | (c >> 6 & 0x3F)),
                    s += char(0x80 | (c & 0x3F));
            }
        }
        // Cuts the trailing blanks. In a blank row nothing is found, and npos + 1 wraps to 0,
        // which gives an empty string.
        return s.substr(0, s.find_last_not_of(' ') + 1);
    }
};

// The child's side: boots a machine whose sysop screen is its terminal (the pty), draws, takes
// keys. Exit codes say which step failed.
[[noreturn]] void ScreenChild() {
    host::Settings s;
    s.sysopScreen = host::SysopScreen::Terminal;
    std::string error;
    // The child leaves by _exit at each step, so it neither returns into the test runner it was
    // forked from nor runs the parent's exit handlers.
    if (!pc::Boot(s, error)) _exit(10);
    // Static, so that the handler can set it without a capture.
    static bool broke = false;
    pc::SetIntVec(0x1B, [](pc::Registers&) { broke = true; });
    uint8_t* v = pc::VideoMemory();
    const char* hello = "Hello \x01\xdb";
    for (int i = 0; hello[i]; ++i) v[i * 2] = uint8_t(hello[i]), v[i * 2 + 1] = 0x1E;
    // The BIOS keeps the cursor of the first page at 40:50, row in the high byte and column in the
    // low one.
    pc::SetMemW(0x40, 0x50, 0x0305);  // cursor row 3, column 5
    pc::InterruptPoint();
    std::vector<uint16_t> keys;
    // Bounded, so that missing keys end in exit code 11 instead of a child that waits for ever.
    for (int i = 0; i < 400 && keys.size() < 4; ++i) {
        pc::IdleWait();
        while (pc::KeyAvailable()) keys.push_back(pc::ReadKeyWord());
    }
    if (keys != std::vector<uint16_t>{0x3B00, 0x2D78, 0x5100, 0x011B}) _exit(11);
    const char* got = "GOT";
    // Cell 80 is the start of row 1. This text tells the parent that all four keys came through in
    // order.
    for (int i = 0; got[i]; ++i) v[(80 + i) * 2] = uint8_t(got[i]), v[(80 + i) * 2 + 1] = 0x4F;
    for (int i = 0; i < 400 && !broke; ++i) pc::IdleWait();
    if (!broke) _exit(12);
    pc::Shutdown();
    termios t;
    // Shutdown has to give the terminal back with line editing and echo on, or the sysop's shell
    // would be left unusable.
    if (tcgetattr(STDIN_FILENO, &t) != 0 || !(t.c_lflag & ICANON) || !(t.c_lflag & ECHO)) _exit(13);
    _exit(0);
}

TEST(SysopScreen, DrawsVideoMemoryAndTakesKeysOnAPty) {
    int master;
    winsize ws{25, 80, 0, 0};
    pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    ASSERT_GE(pid, 0);
    if (pid == 0) ScreenChild();
    // A failed ASSERT returns from the test at once. The destructor then kills and collects the
    // child, and reaped keeps it from signalling a pid that is no longer ours.
    struct Reaper {
        pid_t pid;
        bool reaped = false;
        ~Reaper() {
            if (!reaped) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
        }
    } reaper{pid};
    fcntl(master, F_SETFL, O_NONBLOCK);
    MiniTerminal term;
    std::string all;
    // Reads the child's output into both the raw log and the small terminal until the condition
    // holds or 15 seconds pass. The short poll lets the deadline be checked even when the child is
    // silent.
    auto pumpUntil = [&](auto cond) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (!cond() && std::chrono::steady_clock::now() < end) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char buf[4096];
            ssize_t r = read(master, buf, sizeof buf);
            // The child's side is closed or the read failed: no more output will come, so what has
            // been drawn so far decides.
            if (r <= 0) return cond();
            all.append(buf, size_t(r));
            term.Feed(std::string(buf, size_t(r)));
        }
        return cond();
    };
    // Waiting for the cursor as well makes sure the frame is complete, since the renderer shows it
    // only after the cells.
    ASSERT_TRUE(pumpUntil([&] { return term.Row(0) == "Hello \u263A\u2588" && term.cursorShown; }))
        << term.Row(0);
    EXPECT_TRUE(term.altScreen);
    EXPECT_EQ(term.attr[0][0], 0x1E);
    EXPECT_EQ(term.attr[0][7], 0x1E);
    EXPECT_EQ(term.row, 3);
    EXPECT_EQ(term.col, 5);

    // F1, x, Page Down and a bare Esc. The Esc stands last so that nothing follows it and only the
    // pause can settle it.
    std::string keys = "\x1bOPx\x1b[6~\x1b";
    ASSERT_EQ(write(master, keys.data(), keys.size()), ssize_t(keys.size()));
    ASSERT_TRUE(pumpUntil([&] { return term.Row(1) == "GOT"; })) << "keys not taken";
    EXPECT_EQ(term.attr[1][0], 0x4F);
    EXPECT_EQ(term.Row(0), "Hello \u263A\u2588");  // untouched rows are not redrawn

    // The sysop resizes the window: the screen is cleared and drawn whole again.
    size_t before = all.size();
    winsize bigger{30, 100, 0, 0};
    ASSERT_EQ(ioctl(master, TIOCSWINSZ, &bigger), 0);
    ASSERT_TRUE(pumpUntil([&] {
        // Looked up in the raw log, because the small terminal ignores the clear and still holds
        // the old text.
        size_t clear = all.find("\x1b[2J", before);
        return clear != std::string::npos && all.find("Hello", clear) != std::string::npos;
    })) << "no redraw after SIGWINCH";

    // Byte 3 is Ctrl-C, which the decoder reports as Break. The child's handler for interrupt 1B
    // then ends its last loop.
    ASSERT_EQ(write(master, "\x03", 1), 1);
    ASSERT_TRUE(pumpUntil([&] { return !term.altScreen; })) << "terminal not restored";
    EXPECT_TRUE(term.cursorShown);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    reaper.reaped = true;
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    close(master);
}

// A BBS that runs the door on a pty: the pty is stdin, stdout and the controlling terminal, and
// it is the caller's line. The sysop's screen must not be drawn on it.
[[noreturn]] void CallerOnControllingTtyChild() {
    std::string error;
    // The line has to be open before the screen is started, so that the terminal is already in use
    // as the caller's.
    auto line = host::OpenLine("stdio", error);
    if (!line) _exit(30);
    if (!sysop::StartSysopScreen(host::SysopScreen::Auto, error)) _exit(31);
    if (sysop::SysopScreenDrawing()) _exit(32);
    // Asked for by name, the screen must fail with a message, whereas Auto above succeeds and
    // simply does not draw.
    if (sysop::StartSysopScreen(host::SysopScreen::Terminal, error)) _exit(33);
    if (error.empty()) _exit(34);
    _exit(0);
}

TEST(SysopScreen, NeverDrawsOnTheCallersControllingTerminal) {
    int master;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) CallerOnControllingTtyChild();
    std::string seen;
    // Reads until the child's side closes and only then waits for it, so the child cannot get
    // stuck on a full pty.
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) break;
        char buf[4096];
        ssize_t r = read(master, buf, sizeof buf);
        if (r <= 0) break;  // the child is done
        seen.append(buf, size_t(r));
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    EXPECT_EQ(seen.find("\x1b["), std::string::npos) << "drawn on the caller's line";
    close(master);
}

TEST(SysopScreen, TerminalThatGoesAwayDoesNotKeepWakingTheWait) {
    int master, slave;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    std::string error;
    ASSERT_TRUE(sysop::StartSysopScreenOn(slave, slave, error)) << error;
    // The first call may still find something to report from the start. The second shows that the
    // wait has become quiet.
    host::WaitForInput(0);
    EXPECT_FALSE(host::WaitForInput(0));
    // A terminal that hung up counts as readable for good. If it stayed among the watched
    // descriptors, each later wait would return at once and the program would spin.
    close(master);  // the sysop's ssh session ends
    host::WaitForInput(0);
    EXPECT_FALSE(host::WaitForInput(0));
    sysop::StopSysopScreen();
    close(slave);
}

TEST(SysopScreen, HeadlessDumpsVideoMemory) {
    host::Settings s;
    s.sysopScreen = host::SysopScreen::Headless;
    std::string error;
    ASSERT_TRUE(pc::Boot(s, error)) << error;
    EXPECT_FALSE(sysop::SysopScreenDrawing());
    uint8_t* v = pc::VideoMemory();
    const char* text = "\xc9\xcd ok";
    for (int i = 0; text[i]; ++i)
        v[(80 * 24 + i) * 2] = uint8_t(text[i]), v[(80 * 24 + i) * 2 + 1] = 0x2A;
    std::string dump = sysop::DumpScreenText();
    size_t last = dump.rfind('\n');
    // 25 rows are parted by 24 newlines with none at the end, so the text after the last one is
    // the bottom row.
    EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 24);
    EXPECT_EQ(dump.substr(last + 1), "\u2554\u2550 ok");
    auto attrs = sysop::DumpScreenAttributes();
    ASSERT_EQ(attrs.size(), 25u);
    EXPECT_EQ(uint8_t(attrs[24][0]), 0x2A);
    // The text fills columns 0 to 4. Column 5 still has the grey on black it had after booting.
    EXPECT_EQ(uint8_t(attrs[24][5]), 0x07);
    pc::Shutdown();
}

}  // namespace
