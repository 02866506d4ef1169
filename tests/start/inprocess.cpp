/*
 * Runs the program inside the calling process, one fresh machine per run. Settings go into
 * BootMachine, which resets the runtime, boots and hands over the arguments; the unit starts then
 * run in list order, and HaltRun and ShutdownMachine end the run. The final exit installed at boot
 * throws instead of leaving the process, and HaltRun depends on that to get the exit code back.
 */
#include "tests/start/inprocess.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "door/session.h"
#include "platform/boot/boot.h"
#include "platform/machine/clock.h"
#include "platform/runtime/exit.h"

namespace inproc {

namespace fs = std::filesystem;

host::Settings HeadlessSettings(const fs::path& programDir, const std::string& com1Line,
                                const fs::path& driveC) {
    host::Settings s;
    s.drives.clear();
    s.drives['C'] = driveC.string();
    s.clock.mode = pc::ClockMode::Virtual;
    s.clock.startNsOfDay = 10LL * 3600 * 1000000000;
    s.clock.startDaysSince1980 = 16000;
    s.sysopScreen = host::SysopScreen::Headless;
    s.com[0].line = "memory:" + com1Line;
    s.programPath = (programDir / ProgramFile).string();
    return s;
}

void BootMachine(const host::Settings& s, const std::vector<std::string>& args) {
    { std::ofstream(fs::path(s.programPath), std::ios::binary); }

    // A new program run: the exit chain, the runtime's final exit and every unit's state start
    // from scratch.
    rt::exitProc = nullptr;
    rt::exitCode = 0;
    rt::SetFinalExit(rt::ThrowOnExit);
    host::CurrentSettings() = s;
    std::string error;
    if (!pc::Boot(s, error)) throw std::runtime_error("boot failed: " + error);

    std::vector<std::string> store{s.programPath};
    store.insert(store.end(), args.begin(), args.end());
    // argv points into the strings of store, so it is filled only once store is complete; a later
    // insertion could move them.
    std::vector<const char*> argv;
    for (const auto& a : store) argv.push_back(a.c_str());
    door::SetArguments(int(argv.size()), argv.data());

    door::ResetDoorLayerState();
}

// Both ends are included, so passing the same start twice runs just that one. A range given back
// to front is refused like an unknown start.
void StartUnits(module::UnitStart from, module::UnitStart through) {
    const auto order = module::UnitStarts();
    auto first = from ? std::find(order.begin(), order.end(), from) : order.begin();
    auto last = through ? std::find(order.begin(), order.end(), through) : order.end() - 1;
    if (first == order.end() || last == order.end() || last < first)
        throw std::logic_error("not a range of the program's unit starts");
    for (auto start = first; start <= last; ++start) (*start)();
}

void StartUnitsBefore(module::UnitStart unit) {
    const auto order = module::UnitStarts();
    const auto end = std::find(order.begin(), order.end(), unit);
    if (end == order.end()) throw std::logic_error("not one of the program's unit starts");
    for (auto start = order.begin(); start != end; ++start) (*start)();
}

void StartDoorUnits() { StartUnits(nullptr, door::StartDoorLayer); }

int HaltRun() {
    try {
        rt::Halt(0);
    } catch (const rt::ProgramEnded& e) {
        return e.code;
    }
    return 0;  // not reached: the final exit throws
}

void ShutdownMachine() {
    // Exit routines still chained belong to the finished run and must not be left for the next
    // one.
    rt::exitProc = nullptr;
    pc::Shutdown();
}

}  // namespace inproc
