/*
 * Keeps one emulated machine at a time for the fuzz targets, with a private host directory behind
 * its drive C:. Booting first takes down any earlier machine, and two flags record how much of the
 * teardown is still due. The directory outlives each machine, so files written before a boot are
 * there for the program to read. The typist is polled as an event source of the machine and feeds
 * its script in piece by piece.
 */
#include "fuzz/machine.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "comm/drivers.h"
#include "comm/routines.h"
#include "door/chat.h"
#include "door/codes.h"
#include "door/input.h"
#include "door/output.h"
#include "door/portopen.h"
#include "door/session.h"
#include "door/statusline.h"
#include "door/watchdog.h"
#include "platform/host/memory_line.h"
#include "platform/machine/clock.h"
#include "platform/machine/keyboard.h"
#include "port/port.h"
#include "support/doorsupport.h"
#include "support/helpers.h"
#include "support/localscreen.h"
#include "tests/start/inprocess.h"

namespace fuzz {

namespace fs = std::filesystem;

namespace {

bool booted = false;
// Means the exit chain has already run or been skipped for good; it matters only while booted is
// true.
bool ended = false;

fs::path& Dir() {
    // Lower case: DOS upper-cases the names and the mapping finds them again.
    static fs::path dir = PrivateDir("machine");
    return dir;
}

}  // namespace

fs::path PrivateDir(const std::string& name) {
    fs::path d =
        fs::temp_directory_path() / ("doorfuzz-" + name + "-" + std::to_string(::getpid()));
    // The process id keeps parallel fuzzers apart, but ids recur, so leftovers are removed first.
    // A second call with the same name also empties the first one's directory.
    fs::remove_all(d);
    fs::create_directories(d);
    static std::vector<fs::path> made;
    // Registered once, after the vector is constructed, so at exit the handler runs before the
    // vector is destroyed.
    if (made.empty())
        std::atexit([] {
            std::error_code ec;
            for (const auto& p : made) fs::remove_all(p, ec);
        });
    made.push_back(d);
    return d;
}

const fs::path& ProgramDir() { return Dir(); }

void WriteFile(const std::string& name, std::string_view content) {
    std::ofstream out(Dir() / name, std::ios::binary | std::ios::trunc);
    out.write(content.data(), std::streamsize(content.size()));
}

void ClearProgramDir() {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(Dir(), ec))
        if (e.path().filename() != inproc::ProgramFile) fs::remove_all(e.path(), ec);
}

void BootMachine(const std::vector<std::string>& args, bool startLayers) {
    BootMachine(args, startLayers, [](host::Settings&) {});
}

void BootMachine(const std::vector<std::string>& args, bool startLayers,
                 const std::function<void(host::Settings&)>& tweak) {
    EndMachine();

    // C: is the private directory, so a made-up name reaches nothing outside it.
    host::Settings s = inproc::HeadlessSettings(Dir(), "fuzz", Dir());
    tweak(s);
    inproc::BootMachine(s, args);
    // Set before the units start: if a start throws, the next EndMachine still halts and shuts
    // down this machine.
    booted = true;
    ended = false;
    if (startLayers) inproc::StartDoorUnits();
}

void MachineEnded() {
    // Makes EndMachine skip HaltRun, which would otherwise run the exit chain a second time.
    ended = true;
    EndMachine();
}

void EndMachine() {
    if (!booted) return;
    if (!ended) {
        inproc::HaltRun();
        ended = true;
    }
    inproc::ShutdownMachine();
    booted = false;
}

host::MemoryLine& CallerLine() {
    host::MemoryLine* line = host::FindMemoryLine("fuzz");
    if (!line) throw std::runtime_error("no memory line on COM1");
    return *line;
}

void Typist::Start() {
    line_ = host::FindMemoryLine("fuzz");
    pc::AddEventSource(this);
}

void Typist::Poll() {
    if (script_.empty() || pc::KeyAvailable()) return;
    host::MemoryLine* line = line_;
    if (line && line->Available() > 0) return;
    const Piece& next = script_.front();
    // Only caller pieces and hang-ups wait for room; a sysop key at the front goes through
    // regardless.
    if ((!next.caller.empty() || next.hangUp) && callerRoom_ && !callerRoom_()) return;
    Piece p = std::move(script_.front());
    script_.pop_front();
    if (p.hangUp) {
        if (line) line->DropCarrier();
    } else if (!p.caller.empty()) {
        if (line) line->PushFromCaller(p.caller);
    } else {
        pc::PushKey(p.key);
    }
}

void BootRemote(Typist& typist) {
    BootMachine();
    door::SetLocal(false);
    door::OpenPort();
    if (!door::doorPort) throw std::runtime_error("the door's port did not open");
    typist.Start();
    // Room is tested before a whole piece is pushed: at 1023 bytes a 16-byte piece still goes out.
    typist.SetCallerRoom([] { return door::doorPort && door::doorPort->inCount < 1024; });
}

void DropTyped(Typist& typist) {
    // The script goes first, or the typist could deliver more during the waits below.
    typist.Clear();
    door::ResetInput();
    door::ResetInterpreter();  // a ^P code typed without its end waits for more
    pc::FlushKeyboard();
    CallerLine().PurgeInput();
    // Bytes may still sit in the UART's FIFO below its trigger level: wait out the FIFO's
    // time-out so they reach the ring, then drop them too.
    for (int round = 0; round < 3; ++round) {
        // 50 ms of machine time a round, 150 ms in all.
        pc::IdleWait(pc::ClockNowNs() + 50000000);
        comm::FlushInput(door::doorPort);
    }
    comm::asyncStatus = 0;
    (void)CallerLine().TakeSent();
}

}  // namespace fuzz
