#include "platform/sysop/screen.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/host/clock.h"
#include "platform/host/polled_line.h"
#include "platform/host/signals.h"
#include "platform/host/terminal_restore.h"
#include "platform/host/wait.h"
#include "platform/machine/clock.h"
#include "platform/machine/cpu.h"
#include "platform/machine/video.h"
#include "platform/sysop/sysop_keys.h"

namespace sysop {

// The host side this unit drives.
using host::ComSetting;
using host::Controls;
using host::Cp437ToUtf8;
using host::CurrentSettings;
using host::InstallSignalHandlers;
using host::KeyDecoder;
using host::MonotonicNs;
using host::OpenLines;
using host::PolledLine;
using host::RegisterFlagsRestore;
using host::RegisterTerminalRestore;
using host::ResizeSignals;
using host::ScreenRenderer;
using host::SysopScreen;
using host::UnregisterTerminalRestore;
using host::UnwatchFd;
using host::WatchFd;

namespace {

constexpr int64_t FrameNs = 33000000;     // about 30 frames a second
constexpr int64_t KeyLookNs = 10000000;   // keys are also looked for while the program is busy
constexpr int64_t EscPauseNs = 50000000;  // a lone ESC is Esc after this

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
    int64_t lastDrawn = 0;  // the last frame that drew anything: frames with bytes keep its pace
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
            lastDrawn = now;
            WriteOut({});  // a slow terminal: finish the last frame first
            if (!unwritten.empty()) return;
        }
        renderer.SetMono(pc::VideoIsMono());
        std::string bytes = renderer.Render(pc::VideoMemory(), pc::CursorRow(), pc::CursorColumn(),
                                            !pc::CursorVisible());
        if (!bytes.empty()) lastDrawn = now;
        WriteOut(bytes);
    }

    // Whether a frame would draw anything.
    bool Changed() const {
        return !unwritten.empty() || renderer.Stale(pc::VideoMemory(), pc::CursorRow(),
                                                    pc::CursorColumn(), !pc::CursorVisible());
    }

    void Poll() override {
        int64_t now = MonotonicNs();
        if (int r = ResizeSignals(); r != resizes) {
            resizes = r;
            unwritten.clear();
            WriteOut("\x1b[0m\x1b[2J");
            renderer.Invalidate();
            TakeSize();
            lastFrame = lastDrawn = 0;
        }
        if (now - lastKeyLook >= KeyLookNs) ReadKeys(now);
        if (decoder.Pending() && now - lastKeyByte >= EscPauseNs) {
            decoder.Timeout(keys);
            Deliver();
        }
        // A frame that found nothing to draw does not hold up the next one: a change right after
        // the frame of a wake-up is drawn before the node sleeps again, not at a wake-up of its own.
        if (now - lastFrame >= FrameNs || (now - lastDrawn >= FrameNs && Changed())) Draw(now);
    }

    // The next frame or key look, on the machine clock; a resize or a key while the program
    // waits ends the wait, which polls every source anyway. (A look that is due is "now", not
    // 0: that would ask for every point and keep the idle wait to one tick.)
    int64_t NextPollNs() override {
        int64_t now = MonotonicNs();
        int64_t due = std::min(lastKeyLook + KeyLookNs, lastFrame + FrameNs);
        if (decoder.Pending()) due = std::min(due, lastKeyByte + EscPauseNs);
        return pc::ClockNowNs() + std::max<int64_t>(due - now, 0);
    }

    // The idle wait does not sleep past a frame with something to draw (the screen changed, or
    // the last frame is still being written) nor past a lone ESC's pause.
    int64_t NextEventNs() override {
        int64_t due = Changed() ? lastDrawn + FrameNs : -1;
        if (decoder.Pending() && (due < 0 || lastKeyByte + EscPauseNs < due))
            due = lastKeyByte + EscPauseNs;
        if (due < 0) return -1;
        return pc::ClockNowNs() + std::max<int64_t>(due - MonotonicNs(), 0);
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
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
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
            error = "sysop screen: " + terminalPath +
                    (isatty(fd) ? " is the caller's line" : " is not a terminal");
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
    bool usable = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO) &&
                  !IsTheCallersLine(STDIN_FILENO, true) && !IsTheCallersLine(STDOUT_FILENO, true);
    if (!usable) {
        if (mode == SysopScreen::Terminal) {
            error =
                "sysop screen: stdin and stdout are not the sysop's terminal (name one with "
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
    screen.restoreSlot =
        RegisterTerminalRestore(out, screen.saved, RestoreBytes, sizeof RestoreBytes - 1);
    // The terminal's open file is the shell's too: left non-blocking, the shell would fail reads.
    screen.flagsSlot[0] = RegisterFlagsRestore(in, screen.savedFlags[0]);
    if (out != in) screen.flagsSlot[1] = RegisterFlagsRestore(out, screen.savedFlags[1]);
    screen.renderer = ScreenRenderer{};
    screen.decoder = KeyDecoder{};
    screen.unwritten.clear();
    screen.lastFrame = screen.lastKeyLook = screen.lastKeyByte = screen.lastDrawn = 0;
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
        for (int c = 0; c < ScreenRenderer::Cols; ++c)
            row += char(v[(r * ScreenRenderer::Cols + c) * 2]);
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
        for (int c = 0; c < ScreenRenderer::Cols; ++c)
            row += char(v[(r * ScreenRenderer::Cols + c) * 2 + 1]);
        rows.push_back(row);
    }
    return rows;
}

}  // namespace sysop
