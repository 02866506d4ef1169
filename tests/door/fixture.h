// In-process scenarios on the emulated PC: a fresh machine per test (virtual clock, headless
// sysop screen, COM1 on an in-memory line), the program's own unit starts up to the door layer
// (tests/start/inprocess.h), a scripted caller and sysop, and a way to run a program path to
// its end.
//
// Typical use:
//
//   class MyTest : public doortest::DoorFixture {};
//   TEST_F(MyTest, Something) {
//       Settings().multitasker = host::Multitasker::Windows;  // before Boot, if needed
//       Boot({"/N2"});                       // command-line arguments of the program
//       CallerTypes("Y\r");
//       int code = RunToEnd([] { ... });     // the exit code, or NotEnded
//       EXPECT_NE(TakeSent().find("..."), std::string::npos);
//       EXPECT_EQ(ScreenRow(1).substr(0, 5), "Hello");
//   }
//
// Every test gets its own temporary program directory (the program's path lies in it, so door
// support makes it current); it is removed when the scenario ends.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/settings.h"

namespace host {
class MemoryLine;
}

namespace doortest {

// RunToEnd's answer when the body returned without ending the program.
constexpr int NotEnded = -1;

class DoorScenario {
public:
    DoorScenario();
    ~DoorScenario();
    DoorScenario(const DoorScenario&) = delete;
    DoorScenario& operator=(const DoorScenario&) = delete;

    // The settings the machine will be built from; change them before Boot.
    host::Settings& Settings() { return settings_; }

    // Builds the machine and runs the program's unit starts up to the door layer (console,
    // door support, comm drivers, CRC-32 table, door layer; the host link is left to the tests
    // that want it). args are the program's command-line arguments (the program path is added
    // in front). With startLayers false only the machine is built and the arguments set.
    void Boot(const std::vector<std::string>& args = {}, bool startLayers = true);
    // Runs the exit chain if the program has not ended yet and takes the machine down. Called
    // by the destructor; safe to call twice.
    void End();

    // ---- The caller (COM1's in-memory line, or the line of com) ----
    host::MemoryLine& Line(int com = 1);
    // Bytes as the caller types them; they reach the machine at its next interrupt point.
    void CallerTypes(std::string_view bytes, int com = 1);
    // Everything the caller has received since the last call (pushes the machine's transmit
    // path out first: interrupt points and line flushes until nothing more arrives). It does not
    // move the clock: on a paced line, let the program wait (or AdvanceSeconds) first.
    std::string TakeSent(int com = 1);
    // The caller hangs up: carrier drops.
    void CallerHangsUp(int com = 1);

    // ---- The sysop ----
    // One key as INT 09h would queue it: low byte ASCII, high byte scan code.
    void SysopPresses(uint16_t scanAndChar);
    // Plain characters (scan code 0).
    void SysopTypes(std::string_view text);
    // F1..F10.
    void SysopFunctionKey(int n);

    // ---- The local screen (video memory) ----
    // Row 1..25 as 80 characters.
    std::string ScreenRow(int row) const;
    // Rows first..last joined with '\n', trailing blanks of each row removed.
    std::string ScreenText(int first = 1, int last = 25) const;
    char CellChar(int column, int row) const;
    uint8_t CellAttr(int column, int row) const;
    // The BIOS cursor position of page 0, 1-based.
    int CursorColumn() const;
    int CursorRow() const;

    // ---- Running ----
    // Runs body; returns the exit code when it ends the program (rt::Halt), NotEnded when it
    // returns. After an end the exit chain has run; the machine stays up for inspection.
    int RunToEnd(const std::function<void()>& body);
    bool Ended() const { return ended_; }
    int ExitCode() const { return exitCode_; }
    // Moves the virtual clock forward.
    void AdvanceSeconds(double seconds);

    // ---- Files ----
    const std::filesystem::path& ProgramDir() const { return dir_; }
    // The program's path as DOS sees it is ProgramDir()/SPLOSH.EXE.
    void WriteFile(const std::string& name, std::string_view content) const;
    std::string ReadFile(const std::string& name) const;
    bool FileExists(const std::string& name) const;

private:
    host::Settings settings_;
    std::filesystem::path dir_;
    bool booted_ = false;
    bool ended_ = false;
    int exitCode_ = NotEnded;
};

// The gtest form: a DoorScenario per test, ended at tear-down.
class DoorFixture : public ::testing::Test, public DoorScenario {
protected:
    void TearDown() override { End(); }
};

}  // namespace doortest
