#include "hostlink/nodeinfo.h"

#include <string>

#include "comm/device_kinds.h"
#include "door/session.h"
#include "door/watchdog.h"
#include "hostlink/player.h"
#include "platform/boot/boot.h"
#include "platform/dos/dos.h"
#include "platform/host/settings.h"
#include "platform/runtime/console.h"
#include "platform/runtime/error.h"
#include "platform/runtime/exit.h"
#include "platform/runtime/files.h"
#include "support/helpers.h"
#include "support/multitasker.h"

namespace hostlink {

NodeInfoState nodeInfoState;

void ResetNodeInfo() { nodeInfoState = {}; }

namespace {

using door::session;

bool Contains(std::string_view text, std::string_view word) {
    return text.find(word) != std::string_view::npos;
}

// "INFO.1 not found in /srv/quor": the directory as the sysop knows it, on the host.
std::string MissingInfoCause() {
    const std::string full = nodeInfoPath.str();
    const size_t cut = full.find_last_of("\\/:");
    const std::string name = cut == std::string::npos ? full : full.substr(cut + 1);
    std::string host;
    if (dos::HostPath(full, host) != 0) {
        const std::string dir = cut == std::string::npos ? std::string() : full.substr(0, cut + 1);
        return name + " not found: no directory " + (dir.empty() ? dos::CurrentDirFull() : dir);
    }
    const size_t slash = host.find_last_of('/');
    return name + " not found in " + (slash == 0 ? "/" : host.substr(0, slash));
}

// Without the hand-over file there is no caller to play for: going on would play record 0 on
// the local screen and leave the host game an INFO file of empty values. Tell the sysop the way
// the failure exit does (local screen, log, a second to read it) and end before anything is read
// or written; the exit routine then finds neither flag set.
[[noreturn]] void MissingNodeInfo() {
    std::string message = std::string(MissingInfoMessage) + nodeInfoPath.str();
    rt::TextBackground(0);
    rt::TextColor(15);
    rt::WriteLn();
    rt::WriteLn(message);
    rt::WriteLn();
    if (door::LogEnabled()) door::WriteLogLine(message);
    rt::SetEndCause(MissingInfoCause());
    support::DelayMs(1000);
    rt::Halt(0);
}

const char* GraphicsCode(uint8_t emulation) {
    switch (emulation) {
        case door::Ansi: return GraphicsCodeAnsi;
        case door::Rip: return GraphicsCodeRip;
        case door::Max: return GraphicsCodeMax;
        default: return GraphicsCodeAscii;
    }
}

// The directory part of a DOS name, separator included ("" when there is none).
std::string DirectoryOf(std::string_view name) {
    size_t cut = name.find_last_of("\\/:");
    return cut == std::string_view::npos ? std::string() : std::string(name.substr(0, cut + 1));
}

// The new INFO is written under this name beside the old one before it takes its place.
std::string TempInfoName() {
    return DirectoryOf(nodeInfoPath) + "INFO" + support::IntToText(session.nodeNumber).str() +
           ".$$$";
}

}  // namespace

int32_t HostMinutesLeft() {
    // The handed-over minutes less every minute begun since: also beyond a day (the host game's
    // 32767 "unlimited"), which the timer itself cannot hold.
    int32_t elapsed = support::TicksNow() - hostTimer.start;
    if (elapsed < 0) elapsed += support::TicksPerDay;
    const int32_t seconds = support::TicksToSeconds(elapsed);
    const int32_t left = hostMinutesHanded - (seconds + 59) / 60;
    return left < 0 ? 0 : left;
}

void ReadNodeInfo() {
    if (session.nodeNumber == 0) door::SetLocal(true);
    if (session.minutesLeft > session.maxTimeOn) session.minutesLeft = session.maxTimeOn;

    rt::String dir = support::AddBackslash(session.dropFilePath);
    playerFilePath = dir.str() + playerFilePath.str();
    nodeInfoPath = dir.str() + "INFO." + support::IntToText(session.nodeNumber).str();
    // A new INFO left behind by a node killed before its rename: never whole for sure, and in
    // the way of this node's own.
    if (support::FileExists(TempInfoName())) dos::Delete(TempInfoName());

    if (!support::FileExists(nodeInfoPath)) MissingNodeInfo();

    auto line = [](int n) { return support::ReadLineN(n, nodeInfoPath); };
    recordNumber = uint16_t(support::TextToInt(line(1)));
    session.emulation = support::TextToInt(line(2)) == 3 ? door::Ansi : door::Ascii;
    if (Contains(support::UpperCase(line(3)), "YES")) ripFlag = true;
    if (Contains(support::UpperCase(line(4)), "YES")) fairyFlag = true;
    session.minutesLeft = support::TextToInt(line(5));
    hostMinutesHanded = session.minutesLeft;
    // The 32-bit product as the host game computes it; unsigned so a silly value wraps instead
    // of being undefined.
    support::TimerStartSeconds(hostTimer, int32_t(uint32_t(session.minutesLeft) * 60u));
    door::SetAlias(line(6));
    door::SetUserFirstName(line(7));
    door::SetUserLastName(line(8));
    session.comPort = uint8_t(support::TextToInt(line(9)));
    session.baudRate = support::TextToInt(line(10));
    session.lockedBaud = support::TextToInt(line(11));
    if (support::UpperCase(line(12)) == "INTERNAL") fossilFlag = false;
    if (support::UpperCase(line(13)) == StatusWordSet) statusFlag = true;
    if (support::UpperCase(line(14)) == "CLEAN MODE OFF") cleanMode = false;

    if (!fossilFlag) session.deviceKind = comm::KindOfInfoWord(comm::InfoWord::Internal);

    // The BBS wrote this file and locked the port at the rate on line 11 together; the machine
    // was built before the door knew where the file is, so the port is set up at that rate now,
    // before the door opens it and learns its settings.
    if (!session.localMode && session.comPort > 0 && host::IsPortRate(session.lockedBaud))
        pc::LeavePortAsBbs(session.comPort - 1, session.lockedBaud);
    // Only a file read to its end is written back: one that cannot be read ends the program with
    // its one error report, and is left as it is rather than replaced by empty values.
    nodeInfoRead = true;
}

void WriteNodeInfo() {
    const std::string lines[14] = {
        support::IntToText(recordNumber).str(),
        GraphicsCode(session.emulation),
        "RIP " + support::UpperCase(support::YesNoText(ripFlag)).str(),
        "FAIRY " + support::UpperCase(support::YesNoText(fairyFlag)).str(),
        support::IntToText(HostMinutesLeft()).str(),
        door::GetAlias().str(),
        door::GetUserFirstName().str(),
        door::GetUserLastName().str(),
        support::IntToText(session.comPort).str(),
        support::IntToText(session.baudRate).str(),
        support::IntToText(session.lockedBaud).str(),
        fossilFlag ? "FOSSIL" : "INTERNAL",
        statusFlag ? StatusWordSet : StatusWordClear,
        cleanMode ? "CLEAN MODE ON" : "CLEAN MODE OFF",
    };

    // The new file is written whole beside the old one and then takes its place, so the host
    // game finds either the old file or the new one, never a part.
    std::string tmpName = TempInfoName();
    int error = 0;
    {
        rt::IoChecksOff unchecked;
        rt::TextFile f;
        f.Assign(tmpName);
        f.Rewrite();
        error = rt::IOResult();
        for (int i = 0; i < 14 && error == 0; ++i) {
            f.WriteLn(lines[i]);
            error = rt::IOResult();
        }
        // The new file's contents reach the disk before its name does: a power loss after the
        // rename must not leave an empty INFO.
        if (error == 0) {
            f.Commit();
            error = rt::IOResult();
        }
        if (f.IsOpen()) {
            f.Close();
            if (error == 0) error = rt::IOResult();
        }
        if (error != 0) {
            dos::Delete(tmpName);
            rt::IOResult();
        }
    }
    if (error != 0) rt::RunError(error, tmpName);

    // One rename puts the new file in the old one's place, under the name the old one has on disk
    // ("info.1" stays "info.1" for a host game that looks for exactly that).
    std::string target = nodeInfoPath.str();
    if (uint16_t code = dos::Replace(tmpName, target)) {
        dos::Delete(tmpName);
        rt::RunError(code, target);
    }
}

}  // namespace hostlink
