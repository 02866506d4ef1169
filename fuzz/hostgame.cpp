// The host-game stand-in's drop-file readers: `hostgame info DIR` with --door32, --doorsys,
// --chain or --dorinfo on a fuzzed drop file, a PLAYER.DAT of fuzzed names (and a torn tail),
// and the options --record, --node and --fossil. tools/hostgame.cpp is compiled in with its main
// renamed; its fatal errors end in exit(2), which is turned into an exception here so one
// process can run the next input. Whatever the drop file says:
//   - the tool ends with 0 or with its error exit 2;
//   - on 0 it wrote exactly one INFO.<n>: fourteen lines, each ending in CR LF, with no control
//     byte inside a line (a CR, LF or ^Z would make the door's reader see other lines than the
//     tool meant; ESC or BEL would reach a terminal);
//   - the whole records of PLAYER.DAT are kept as they were, the record the INFO names exists
//     when the tool chose it, and a character it added has no control byte in its name;
//   - nothing it printed (shell lines, messages) holds a control byte but the line ends.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/machine.h"
#include "hostlink/player.h"

int hostgame_main(int argc, char** argv);

namespace {

namespace fs = std::filesystem;
using fuzz::Check;
using hostlink::PlayerRecordSize;

struct ToolExit {
    int code;
};
bool inTool = false;
std::ostringstream printed;  // the tool's stdout and stderr

bool IsControl(char ch) { return uint8_t(ch) < 32 || ch == '\x7F'; }

fs::path dir;

std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void Write(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

std::string Players(FuzzedDataProvider& fdp) {
    std::string bytes;
    const int records = fdp.ConsumeIntegralInRange<int>(0, 3);
    for (int r = 0; r < records; ++r) {
        uint8_t raw[PlayerRecordSize];
        for (size_t i = 0; i < PlayerRecordSize; ++i) raw[i] = uint8_t(r * 31 + i * 7 + 1);
        const std::string name = fdp.ConsumeRandomLengthString(44);
        raw[0] = uint8_t(name.size() > 40 ? fdp.ConsumeIntegral<uint8_t>() : name.size());
        for (size_t i = 0; i < name.size() && i < 40; ++i) raw[1 + i] = uint8_t(name[i]);
        bytes.append(reinterpret_cast<const char*>(raw), PlayerRecordSize);
    }
    if (fdp.ConsumeBool())
        bytes.append(fdp.ConsumeIntegralInRange<size_t>(1, PlayerRecordSize - 1), '\x33');
    return bytes;
}

std::vector<fs::path> InfoFiles() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind("INFO.", 0) == 0) out.push_back(e.path());
    return out;
}

}  // namespace

// Only the tool's own calls are caught; libFuzzer's exit and everybody else's go through.
extern "C" [[noreturn]] void __real_exit(int code);
extern "C" [[noreturn]] void __wrap_exit(int code) {
    if (inTool) throw ToolExit{code};
    __real_exit(code);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    dir = fuzz::PrivateDir("hostgame");
    // The tool's messages and shell lines would flood the fuzzer's output.
    std::cout.rdbuf(printed.rdbuf());
    std::cerr.rdbuf(printed.rdbuf());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider fdp(data, size);
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) fs::remove_all(e.path(), ec);

    static const char* const kinds[] = {"--doorsys", "--door32", "--chain", "--dorinfo"};
    const char* const kind = kinds[fdp.ConsumeIntegralInRange<int>(0, 3)];
    const bool hasPlayers = fdp.ConsumeBool();
    const std::string players = hasPlayers ? Players(fdp) : std::string();
    if (hasPlayers) Write(dir / "PLAYER.DAT", players);
    std::vector<std::string> args = {"hostgame", "info", dir.string(), kind,
                                     (dir / "drop.sys").string()};
    const bool record = fdp.ConsumeBool();
    if (record)
        args.insert(args.end(),
                    {"--record", std::to_string(fdp.ConsumeIntegralInRange<int>(-1, 5))});
    if (fdp.ConsumeBool())
        args.insert(args.end(),
                    {"--node", std::to_string(fdp.ConsumeIntegralInRange<int>(-2, 300))});
    if (fdp.ConsumeBool()) args.push_back("--fossil");
    Write(dir / "drop.sys", fdp.ConsumeRemainingBytesAsString());

    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int code = 0;
    printed.str("");
    inTool = true;
    try {
        code = hostgame_main(int(args.size()), argv.data());
    } catch (const ToolExit& e) {
        code = e.code;
    }
    inTool = false;
    std::cout.clear();
    std::cerr.clear();
    Check(code == 0 || code == 2);
    for (char ch : printed.str()) Check(ch == '\n' || !IsControl(ch));

    // The whole records that were there are there still, byte for byte.
    const std::string after = Read(dir / "PLAYER.DAT");
    const size_t whole = players.size() / PlayerRecordSize * PlayerRecordSize;
    Check(after.size() >= whole && after.compare(0, whole, players, 0, whole) == 0);
    if (after.size() > players.size()) {  // a new character: one whole record, its name plain
        Check(players.size() == whole && after.size() == whole + PlayerRecordSize);
        const uint8_t length = uint8_t(after[whole]);
        Check(length <= 40);
        for (size_t i = 1; i <= length; ++i) Check(!IsControl(after[whole + i]));
    }
    if (code != 0) return 0;

    const std::vector<fs::path> infos = InfoFiles();
    Check(infos.size() == 1);
    const std::string text = Read(infos[0]);
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find("\r\n", at);
        Check(end != std::string::npos);
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    Check(lines.size() == 14);
    for (const auto& l : lines)
        for (char ch : l) Check(!IsControl(ch));
    if (!record) {
        const long n = std::strtol(lines[0].c_str(), nullptr, 10);
        Check(n >= 0 && size_t(n) < after.size() / PlayerRecordSize);
    }
    return 0;
}
