// A game directory on top of the door scenario: PLAYER.DAT with a few distinct records, an
// INFO.<node> for the caller, the news and 3rd-party files, and ways to run the adventure or the
// whole program entry and read the files back. Shared by the host link and module tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "../door/fixture.h"
#include "door/session.h"
#include "door_process.h"
#include "hostlink/hooks.h"
#include "hostlink/player.h"
#include "module/adventure.h"
#include "module/entry.h"
#include "platform/runtime/exit.h"
#include "platform/runtime/random.h"
#include "tests/start/inprocess.h"

namespace gametest {

using hostlink::PlayerRecord;

// Every byte of a record carries a pattern of its own, so a test sees any byte that moved.
inline PlayerRecord PatternRecord(int r) {
    PlayerRecord p;
    for (size_t i = 0; i < sizeof p.raw; ++i) p.raw[i] = uint8_t((r * 37 + i * 11 + 5) & 0xFF);
    p.forestFights(12);
    p.charm(20);
    p.expMultiplier(1);
    p.experience(1000);
    p.clearedFlagA(1);
    p.clearedFlagB(1);
    return p;
}

// The default hand-over file: record 1, ANSI, 60 minutes, COM1 with the UART driver.
inline std::vector<std::string> DefaultInfo() {
    return {"1",     "3", "RIP NO", "FAIRY NO", "60",       "mab QUILL", "mab",
            "QUILL", "1", "38400",  "38400",    "INTERNAL", "INACTIVE",  "CLEAN MODE ON"};
}

// The caller's bytes with the ANSI sequences taken out (ESC [ ... final letter).
using doorproc::Visible;

// Keys as a readable text for test names: CR as \r.
inline std::string Keys(std::string_view keys) {
    std::string out;
    for (char c : keys) out += c == '\r' ? std::string("\\r") : std::string(1, c);
    return out;
}

inline size_t Count(std::string_view hay, std::string_view needle) {
    size_t n = 0;
    for (size_t at = hay.find(needle); at != std::string_view::npos; at = hay.find(needle, at + 1))
        ++n;
    return n;
}

// The number of control bytes in text (below 32, and DEL), LF and CR LF line ends left out.
inline size_t ControlBytes(std::string_view text) {
    size_t n = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const uint8_t ch = uint8_t(text[i]);
        const bool lineEnd =
            ch == '\n' || (ch == '\r' && i + 1 < text.size() && text[i + 1] == '\n');
        if ((ch < 32 || ch == 127) && !lineEnd) ++n;
    }
    return n;
}

class GameFixture : public doortest::DoorFixture {
protected:
    std::vector<PlayerRecord> players;
    std::string sent;  // everything the caller received, after a run

    // PLAYER.DAT of count pattern records (written when the test runs something).
    void MakePlayers(int count = 3) {
        players.clear();
        for (int r = 0; r < count; ++r) players.push_back(PatternRecord(r));
    }
    void WritePlayers() {
        std::string bytes;
        for (const auto& p : players)
            bytes.append(reinterpret_cast<const char*>(p.raw), sizeof p.raw);
        WriteFile("PLAYER.DAT", bytes);
    }
    std::vector<PlayerRecord> PlayersOnDisk() const {
        std::string bytes = ReadFile("PLAYER.DAT");
        std::vector<PlayerRecord> out(bytes.size() / sizeof(PlayerRecord::raw));
        for (size_t r = 0; r < out.size(); ++r)
            std::memcpy(out[r].raw, bytes.data() + r * 236, 236);
        EXPECT_EQ(bytes.size() % 236, 0u);
        return out;
    }
    // Every record on disk equals the expected one, byte for byte.
    void ExpectPlayersOnDisk(const std::vector<PlayerRecord>& expected) const {
        auto disk = PlayersOnDisk();
        ASSERT_EQ(disk.size(), expected.size());
        for (size_t r = 0; r < disk.size(); ++r)
            for (size_t i = 0; i < 236; ++i)
                ASSERT_EQ(int(disk[r].raw[i]), int(expected[r].raw[i]))
                    << "record " << r << " byte " << i;
    }

    void WriteInfo(const std::vector<std::string>& lines, int node = 1) {
        std::string text;
        for (const auto& l : lines) text += l + "\r\n";
        WriteFile("INFO." + std::to_string(node), text);
    }
    // The lines of INFO.<node>; each must end in CR LF.
    std::vector<std::string> InfoLines(int node = 1) const {
        std::string text = ReadFile("INFO." + std::to_string(node));
        std::vector<std::string> lines;
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find("\r\n", at);
            EXPECT_NE(end, std::string::npos) << "line without CR LF at the end of INFO";
            if (end == std::string::npos) break;
            lines.push_back(text.substr(at, end - at));
            at = end + 2;
        }
        return lines;
    }

    // A standard game directory: three records, the caller in record 1, the news and 3rd-party
    // files present.
    void MakeGame() {
        MakePlayers();
        WriteInfo(DefaultInfo());
        WriteFile("lognow.txt", "");
        WriteFile("3rdparty.dat", "");
    }

    // Boots the door layer and plays the adventure. The caller types keys once the door first
    // waits for a key; onIdle, when set, runs at every later key test; beforeRun runs after the
    // start-up and before the adventure opens the port (keys typed there wait on the line). The
    // generator starts from seed. Returns the exit code; sent holds the caller's bytes.
    int Play(std::string_view keys, uint32_t seed = 1, const std::vector<std::string>& args = {},
             const std::function<void()>& beforeRun = nullptr) {
        WritePlayers();
        Boot(args);
        current = this;
        typeAhead = std::string(keys);
        door::session.idleHook = [] {
            if (!typeAhead.empty()) {
                current->CallerTypes(typeAhead);
                typeAhead.clear();
            }
            if (onIdle) onIdle();
        };
        if (beforeRun) beforeRun();
        int code = RunToEnd([seed] {
            inproc::StartUnits(hostlink::StartHostLink);  // the rest after the door layer
            rt::RandSeed = seed;
            module::RunAdventure();
        });
        sent = TakeSent();
        onIdle = nullptr;
        return code;
    }
    static inline GameFixture* current = nullptr;
    static inline std::string typeAhead;
    static inline std::function<void()> onIdle;

    // The whole program from its entry, with the given arguments; the sysop's keys are queued
    // before it starts.
    int RunProgram(const std::vector<std::string>& args, std::string_view sysopKeys = {}) {
        Boot(args, false);
        if (!sysopKeys.empty()) SysopTypes(sysopKeys);
        std::vector<std::string> storage = {"SPLOSH.EXE"};
        storage.insert(storage.end(), args.begin(), args.end());
        int code = RunToEnd([&storage] {
            std::vector<char*> argv;
            for (auto& s : storage) argv.push_back(s.data());
            argv.push_back(nullptr);
            module::ProgramEntry(int(storage.size()), argv.data());
        });
        sent = TakeSent();
        return code;
    }
};

// Takes the local screen at the moment the program ends, before the door layer's exit routine
// puts back the screen from before the start. Install it after the door layer started.
struct ScreenAtExit {
    static inline std::string text;
    static inline uint8_t attr = 0;  // of the top left cell
    static inline rt::ExitProc saved = nullptr;
    static inline doortest::DoorScenario* scenario = nullptr;
    static void Routine() {
        rt::exitProc = saved;
        text = scenario->ScreenText();
        attr = scenario->CellAttr(1, 1);
    }
    static void Install(doortest::DoorScenario& s) {
        scenario = &s;
        text.clear();
        saved = rt::exitProc;
        rt::exitProc = Routine;
    }
};

}  // namespace gametest
