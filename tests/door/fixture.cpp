/*
 * Runs a door program on an emulated PC inside the test process and lets a test play both caller
 * and sysop. The constructor prepares a private directory and settings, Boot builds the machine
 * from them, and End runs the exit chain and takes the machine down before the destructor deletes
 * the directory. Caller bytes travel over an in-memory line and sysop keys through the keyboard
 * queue, while screen checks read video memory directly. booted_ and ended_ record whether there
 * is a machine to take down and whether its exit chain has already run.
 */
#include "tests/door/fixture.h"

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "door/chat.h"
#include "door/codes.h"
#include "door/input.h"
#include "door/output.h"
#include "door/portopen.h"
#include "door/session.h"
#include "door/statusline.h"
#include "door/watchdog.h"
#include "platform/boot/boot.h"
#include "platform/host/memory_line.h"
#include "platform/machine/clock.h"
#include "platform/machine/cpu.h"
#include "platform/machine/keyboard.h"
#include "platform/machine/video.h"
#include "platform/runtime/exit.h"
#include "port/port.h"
#include "support/doorsupport.h"
#include "support/helpers.h"
#include "tests/start/inprocess.h"

namespace doortest {

namespace fs = std::filesystem;

namespace {

// Settings and lookup both build the name here, so they agree: 1 gives "com1".
std::string LineName(int com) { return "com" + std::to_string(com); }

std::string Lower(std::string s) {
    // tolower is undefined for negative values, which a plain char above 127 can be.
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// DOS upper-cases the names it creates; find a file of the program directory whatever its case.
fs::path FindCaseless(const fs::path& dir, const std::string& name) {
    // An exact match wins over one that differs in case. If neither exists the exact path is
    // returned, and callers find no file there.
    const fs::path exact = dir / name;
    if (fs::exists(exact)) return exact;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (Lower(e.path().filename().string()) == Lower(name)) return e.path();
    return exact;
}

}  // namespace

DoorScenario::DoorScenario() {
    // The process id separates test processes running side by side, the counter the scenarios
    // within one process.
    static std::atomic<int> counter{0};
    // Lower case, so the upper-cased DOS form of the path maps back to it.
    dir_ = fs::temp_directory_path() /
           ("doortest-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(dir_);
    fs::create_directories(dir_);

    settings_ = inproc::HeadlessSettings(dir_, LineName(1));
}

DoorScenario::~DoorScenario() {
    // The machine goes down before its directory is removed. The error code keeps a failed removal
    // from throwing out of the destructor.
    End();
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

void DoorScenario::Boot(const std::vector<std::string>& args, bool startLayers) {
    // A second Boot finishes the earlier run first; the directory and settings carry over.
    if (booted_) End();
    ended_ = false;
    exitCode_ = NotEnded;
    inproc::BootMachine(settings_, args);
    pc::SetSysopPresent(true);  // the scripted sysop at the BIOS keyboard
    // Set before the unit starts, so that End still takes the machine down if one of them throws.
    booted_ = true;
    if (startLayers) inproc::StartDoorUnits();
}

void DoorScenario::End() {
    if (!booted_) return;
    if (!ended_) {
        // Ends the program as a Halt would, so every exit routine of this run has run before the
        // next machine is built.
        try {
            // Anything thrown here is swallowed, since End also runs in the destructor and
            // ShutdownMachine must still follow.
            exitCode_ = inproc::HaltRun();
        } catch (...) {}
        ended_ = true;
    }
    inproc::ShutdownMachine();
    booted_ = false;
}

// ---- The caller ------------------------------------------------------------------------------------

host::MemoryLine& DoorScenario::Line(int com) {
    host::MemoryLine* line = host::FindMemoryLine(LineName(com));
    if (!line) throw std::runtime_error("no memory line on COM" + std::to_string(com));
    return *line;
}

void DoorScenario::CallerTypes(std::string_view bytes, int com) {
    Line(com).PushFromCaller(std::string(bytes));
}

std::string DoorScenario::TakeSent(int com) {
    host::MemoryLine& line = Line(com);
    // The transmit path (driver ring, UART, line queue) moves at interrupt points; run them until
    // nothing more arrives.
    size_t last = line.PeekSent().size();
    // Stops after eight rounds in a row without growth: if the last byte arrives in round 3, the
    // loop ends after round 11. The cap on n ends it even when output never stops.
    for (int quiet = 0, n = 0; quiet < 8 && n < 200000; ++n) {
        pc::InterruptPoint();
        line.Flush();
        const size_t now = line.PeekSent().size();
        quiet = now == last ? quiet + 1 : 0;
        last = now;
    }
    return line.TakeSent();
}

void DoorScenario::CallerHangsUp(int com) { Line(com).DropCarrier(); }

// ---- The sysop -------------------------------------------------------------------------------------

void DoorScenario::SysopPresses(uint16_t scanAndChar) { pc::PushKey(scanAndChar); }

void DoorScenario::SysopTypes(std::string_view text) {
    // Without the unsigned cast a character above 127 would be sign-extended into the scan code
    // byte.
    for (char c : text) pc::PushKey(uint16_t(static_cast<unsigned char>(c)));
}

void DoorScenario::SysopFunctionKey(int n) {
    if (n < 1 || n > 10) throw std::invalid_argument("F1..F10");
    // F1 to F10 have scan codes 59 to 68, so F1 is queued as 0x3B00; the zero low byte marks an
    // extended key.
    pc::PushKey(uint16_t((58 + n) << 8));
}

// ---- The local screen ------------------------------------------------------------------------------

std::string DoorScenario::ScreenRow(int row) const {
    std::string s(80, ' ');
    const uint8_t* mem = pc::VideoMemory();
    // A cell is two bytes, character then attribute, and a row is 160 bytes; row 2 starts at
    // offset 160.
    for (int c = 0; c < 80; ++c) s[size_t(c)] = char(mem[((row - 1) * 80 + c) * 2]);
    return s;
}

std::string DoorScenario::ScreenText(int first, int last) const {
    std::string out;
    for (int r = first; r <= last; ++r) {
        std::string row = ScreenRow(r);
        while (!row.empty() && (row.back() == ' ' || row.back() == '\0')) row.pop_back();
        // Blank rows keep their line break: "Hi" above two empty rows gives "Hi\n\n".
        if (r > first) out += '\n';
        out += row;
    }
    return out;
}

char DoorScenario::CellChar(int column, int row) const {
    return char(pc::VideoMemory()[((row - 1) * 80 + (column - 1)) * 2]);
}

uint8_t DoorScenario::CellAttr(int column, int row) const {
    // The attribute follows the character: column 2 of row 1 is at offset 3.
    return pc::VideoMemory()[((row - 1) * 80 + (column - 1)) * 2 + 1];
}

// The platform counts from 0, the tests from 1.
int DoorScenario::CursorColumn() const { return pc::CursorColumn() + 1; }
int DoorScenario::CursorRow() const { return pc::CursorRow() + 1; }

// ---- Running ---------------------------------------------------------------------------------------

int DoorScenario::RunToEnd(const std::function<void()>& body) {
    try {
        body();
    } catch (const rt::ProgramEnded& e) {
        // Tells End not to run the exit chain a second time. Other exceptions pass through to the
        // test.
        ended_ = true;
        exitCode_ = e.code;
        return e.code;
    }
    return NotEnded;
}

void DoorScenario::AdvanceSeconds(double seconds) {
    pc::ClockAdvanceTo(pc::ClockNowNs() + int64_t(seconds * 1e9));
    // Lets the machine act on the new time now, not at its next interrupt point.
    pc::InterruptPoint();
}

// ---- Files -----------------------------------------------------------------------------------------

void DoorScenario::WriteFile(const std::string& name, std::string_view content) const {
    // Binary mode keeps CR LF as given. An existing file of exactly this name is replaced.
    std::ofstream out(dir_ / name, std::ios::binary);
    out.write(content.data(), std::streamsize(content.size()));
}

std::string DoorScenario::ReadFile(const std::string& name) const {
    // A missing file reads as an empty string; FileExists tells the two apart.
    std::ifstream in(FindCaseless(dir_, name), std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool DoorScenario::FileExists(const std::string& name) const {
    return fs::exists(FindCaseless(dir_, name));
}

}  // namespace doortest
