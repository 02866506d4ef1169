// What the door reads from outside before the session starts: its command-line arguments, a
// configuration file, and the host game's hand-over file INFO.<node>. The first byte picks which;
// the rest is the argument list (one argument a line) or the file's contents. Files live in the
// program's private directory, which is emptied before every input.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "comm/device_kinds.h"
#include "door/options.h"
#include "door/session.h"
#include "fuzz/machine.h"
#include "hostlink/nodeinfo.h"
#include "hostlink/player.h"
#include "platform/runtime/error.h"
#include "platform/runtime/exit.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

door::DoorSession started;

void Boot() {
    fuzz::BootMachine();
    started = door::session;
}

std::vector<std::string> Lines(std::string_view text) {
    std::vector<std::string> out;
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        out.emplace_back(text.substr(0, nl));
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    }
    return out;
}

void CheckSession() {
    const auto& s = door::session;
    Check(comm::FindDeviceKind(s.deviceKind) != nullptr);  // a kind of the table
    Check(s.maxTimeOn >= 1 && s.maxTimeOn <= 1440);
}

// What the door tells the sysop about an argument or a line is one line, whatever it was.
void CheckNote(std::string_view line) { Check(line.find('\n') == std::string_view::npos); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    rt::SetNoteSink(CheckNote);
    Boot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    fuzz::ClearProgramDir();
    door::session = started;
    hostlink::ResetNodeInfo();
    hostlink::ResetPlayer();  // the reader puts the drop-file path in front of the player file
    try {
        switch (data[0] % 3) {
            case 0: {
                const std::vector<std::string> args = Lines(rest);
                std::vector<const char*> argv{"C:\\SPLOSH.EXE"};
                for (const auto& a : args) argv.push_back(a.c_str());
                door::SetArguments(int(argv.size()), argv.data());
                door::ParseCommandLine();
                CheckSession();
                break;
            }
            case 1:
                fuzz::WriteFile("NODE1.CFG", rest);
                door::ReadConfigFile("");
                CheckSession();
                break;
            case 2:
                door::session.nodeNumber = 1;
                fuzz::WriteFile("INFO.1", rest);
                hostlink::ReadNodeInfo();
                Check(hostlink::nodeInfoRead);
                Check(hostlink::playerFilePath == "PLAYER.DAT");
                break;
        }
    } catch (const rt::ProgramEnded&) {
        // INSTALL, a bad number once the session is open, or a file name DOS cannot open end
        // the program; the next input gets a new one.
        fuzz::MachineEnded();
        Boot();
    }
    return 0;
}
