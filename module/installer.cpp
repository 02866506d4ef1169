#include "module/installer.h"

#include "platform/boot/boot.h"
#include "platform/runtime/console.h"
#include "platform/runtime/exit.h"
#include "platform/runtime/files.h"
#include "support/multitasker.h"

namespace module {

std::string InstallEntryLine1(const std::string& dir) { return dir + "\\splos-15.exe * " + dir; }

namespace {

// A line typed at the sysop's keyboard; a sysop who walked away ends the installer with
// nothing written, as a caller who stops typing ends a session.
std::string ReadAnswer() {
    std::optional<std::string> line = rt::ReadLnWithin(InstallerKeyTimeoutMs);
    if (line) return *line;
    rt::WriteLn();
    rt::WriteLn("No answer: nothing installed.");
    rt::SetEndCause("installer: keyboard time-out, nothing installed");
    rt::Halt(0);
}

}  // namespace

void RunInstaller() {
    // The questions are asked on the sysop's own terminal; without one (a BBS, a pipe, cron)
    // the answer would never come.
    if (!pc::SysopPresent()) {
        rt::SetEndCause(NoTerminalCause);
        rt::Halt(1);
    }
    rt::TextColor(15);
    rt::TextBackground(9);
    rt::ClrScr();
    rt::Write("Do you want to install SPLOSHNER in your quor game?  Y/N? ");
    std::string typed = ReadAnswer();
    char answer = typed.empty() ? '\r' : typed[0];
    if (answer >= 'a' && answer <= 'z') answer = char(answer - 'a' + 'A');
    rt::WriteLn();
    if (answer != 'Y') {
        rt::WriteLn("Too Bad.");
        rt::Halt(0);
    }
    rt::WriteLn("Good... What is the DIR of your QUOR files?");
    rt::WriteLn("     No trailing backslash.  ex: c:\\quor");
    rt::WriteLn();
    rt::Write("?> ");
    std::string dir = ReadAnswer();
    if (dir.size() > 80) dir.resize(80);
    rt::WriteLn();
    rt::WriteLn("Please wait while I install it.");
    rt::WriteLn();
    rt::TextFile f;
    f.Assign(ThirdPartyFile);
    f.Append();
    f.WriteLn(InstallEntryLine1(dir));
    f.WriteLn(InstallEntryLine2);
    f.Close();
    rt::WriteLn("Done.");
    rt::WriteLn();
    support::DelayMs(1000);
    rt::Halt(0);
}

}  // namespace module
