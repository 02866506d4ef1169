// A whole show in process on a fresh machine: a fuzzed PLAYER.DAT (the caller's fields set to
// anything, a torn tail), a fuzzed INFO.1 (any line replaced, lines missing, a ^Z, bare LFs)
// and a caller who types fuzzed keys once the door waits for one, then Enter a while, then
// hangs up. However it ends:
//   - the program ends (no path returns), and never with a sanitizer report;
//   - PLAYER.DAT keeps its size, and every byte but the module's fields of the caller's record
//     is as it was (the other records, the rest of the caller's, the torn tail);
//   - INFO.1, when the door read it, is written back as fourteen lines ending in CR LF;
//   - no temporary INFO file is left behind, and lognow.txt only grows.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "door/portopen.h"
#include "door/session.h"
#include "fuzz/machine.h"
#include "hostlink/hooks.h"
#include "hostlink/nodeinfo.h"
#include "hostlink/player.h"
#include "module/adventure.h"
#include "platform/runtime/exit.h"
#include "platform/runtime/random.h"
#include "port/port.h"
#include "tests/start/inprocess.h"

namespace {

namespace fs = std::filesystem;
using fuzz::Check;
using hostlink::PlayerRecordSize;

// The bytes of a record the module reads and writes (see hostlink/player.h).
const std::set<size_t> ModuleBytes = {105, 106, 121, 122, 127, 128, 155, 158, 159, 160, 161, 170};

const std::vector<std::string> DefaultInfo = {
    "1",     "3", "RIP NO", "FAIRY NO", "60",       "mab QUILL", "mab",
    "QUILL", "1", "38400",  "38400",    "INTERNAL", "INACTIVE",  "CLEAN MODE ON"};

fuzz::Typist typist;
bool doorWaits = false;

std::string Read(const std::string& name) {
    std::ifstream in(fuzz::ProgramDir() / name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Players(FuzzedDataProvider& fdp) {
    std::string bytes;
    const int records = fdp.ConsumeIntegralInRange<int>(1, 4);
    for (int r = 0; r < records; ++r) {
        hostlink::PlayerRecord p;
        for (size_t i = 0; i < PlayerRecordSize; ++i) p.raw[i] = uint8_t(r * 37 + i * 11 + 5);
        p.forestFights(fdp.ConsumeIntegral<int16_t>());
        p.charm(fdp.ConsumeIntegral<int16_t>());
        p.expMultiplier(fdp.ConsumeIntegral<int16_t>());
        p.experience(fdp.ConsumeIntegral<int32_t>());
        p.clearedFlagA(fdp.ConsumeIntegral<uint8_t>());
        p.clearedFlagB(fdp.ConsumeIntegral<uint8_t>());
        bytes.append(reinterpret_cast<const char*>(p.raw), PlayerRecordSize);
    }
    if (fdp.ConsumeBool())
        bytes.append(fdp.ConsumeIntegralInRange<size_t>(1, PlayerRecordSize - 1), '\x5A');
    return bytes;
}

std::string Info(FuzzedDataProvider& fdp) {
    std::vector<std::string> lines = DefaultInfo;
    const int edits = fdp.ConsumeIntegralInRange<int>(0, 4);
    for (int i = 0; i < edits; ++i)
        lines[fdp.ConsumeIntegralInRange<size_t>(0, lines.size() - 1)] =
            fdp.ConsumeRandomLengthString(24);
    lines.resize(fdp.ConsumeIntegralInRange<size_t>(lines.size() - 2, lines.size()));
    const std::string end = fdp.ConsumeBool() ? "\r\n" : "\n";
    std::string text;
    for (const auto& l : lines) text += l + end;
    if (fdp.ConsumeBool())
        text.insert(fdp.ConsumeIntegralInRange<size_t>(0, text.size()), 1, '\x1A');
    return text;
}

void CheckPlayers(const std::string& before, const std::string& after, uint16_t record) {
    Check(after.size() == before.size());
    for (size_t i = 0; i < before.size(); ++i) {
        const bool callersField = i / PlayerRecordSize == record &&
                                  i < (record + 1u) * PlayerRecordSize &&
                                  ModuleBytes.count(i % PlayerRecordSize);
        if (!callersField) Check(after[i] == before[i]);
    }
}

void CheckInfo() {
    const std::string text = Read("INFO.1");
    int lines = 0;
    for (size_t at = 0; at < text.size(); ++lines) {
        const size_t end = text.find("\r\n", at);
        Check(end != std::string::npos);
        at = end + 2;
    }
    Check(lines == 14);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider fdp(data, size);
    const uint32_t seed = fdp.ConsumeIntegral<uint32_t>();
    const std::string players = Players(fdp);
    const std::string info = Info(fdp);
    const std::string keys = fdp.ConsumeRemainingBytesAsString();

    fuzz::ClearProgramDir();
    fuzz::WriteFile("PLAYER.DAT", players);
    fuzz::WriteFile("INFO.1", info);
    const std::string news = "Older news\r\n";
    fuzz::WriteFile("lognow.txt", news);
    fuzz::WriteFile("3rdparty.dat", "");

    fuzz::BootMachine();
    typist.Start();
    typist.Clear();
    // Keys typed before the port has opened would go to the port's opening; the caller waits
    // for the door's first question.
    doorWaits = false;
    typist.SetCallerRoom(
        [] { return doorWaits && door::doorPort && door::doorPort->inCount < 1024; });
    door::session.idleHook = [] { doorWaits = true; };
    for (size_t at = 0; at < keys.size(); at += 16) typist.Caller(keys.substr(at, 16));
    for (int i = 0; i < 40; ++i) typist.Caller("\r");
    typist.HangUp();

    bool ended = false;
    try {
        inproc::StartUnits(hostlink::StartHostLink);  // the rest after the door layer
        rt::RandSeed = seed;
        module::RunAdventure();
    } catch (const rt::ProgramEnded&) {
        ended = true;
    }
    Check(ended);
    const uint16_t record = hostlink::recordNumber;
    const bool infoRead = hostlink::nodeInfoRead;
    fuzz::MachineEnded();

    CheckPlayers(players, Read("PLAYER.DAT"), record);
    if (infoRead) CheckInfo();
    const std::string log = Read("lognow.txt");
    Check(log.compare(0, news.size(), news) == 0);
    for (const auto& e : fs::directory_iterator(fuzz::ProgramDir()))
        Check(e.path().extension() != ".$$$");
    return 0;
}
