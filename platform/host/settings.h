// The platform's settings: how the emulated PC is built and wired to the host.
//
// Read once at start: defaults, then the settings file, then environment overrides. The
// settings file is "door.ini" beside the program (or the file named by DOOR_SETTINGS); each
// line is "key = value", "#" or ";" starts a comment. Every key can be overridden by the
// environment variable DOOR_<KEY> with the key upper-cased and dots turned into underscores
// (com1.line -> DOOR_COM1_LINE). docs/sysop.md lists every key.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "platform/machine/clock.h"

namespace host {

enum class UartKind { None, U8250, U16450, U16550, U16550A };

struct ComSetting {
    std::string line;            // line setting (see line.h); empty = nothing attached
    UartKind uart = UartKind::U16550A;
    uint16_t base = 0;           // 0 = the standard address for COM1..COM4
    uint8_t irq = 0;             // 0 = the standard IRQ for COM1..COM4
    bool paced = false;          // transmit at the programmed baud rate instead of at once
};

enum class Driver { None, Fossil, Digiboard };
enum class Multitasker { None, Os2, Windows, DesqView };
enum class Adapter { Color, Mono };
enum class SysopScreen { Auto, Terminal, Headless };

struct Settings {
    pc::ClockConfig clock;                   // clock = real | scaled:F | virtual[@HH:MM:SS]
    std::map<char, std::string> drives;      // drive.C = /  (letter -> host directory)
    std::array<ComSetting, 8> com;           // com1.line, com1.uart, com1.base, com1.irq, com1.paced
    Driver driver = Driver::None;            // driver = none | fossil | digiboard
    uint16_t driverPorts = 0x000F;           // driver.ports = 1,2  (bit n: port n, 0-based)
    uint16_t driverRxSize = 4096;            // driver.rxsize
    uint16_t driverTxSize = 4096;            // driver.txsize
    Multitasker multitasker = Multitasker::None;  // multitasker = none | os2 | windows | desqview
    Adapter adapter = Adapter::Color;        // video = color | mono
    SysopScreen sysopScreen = SysopScreen::Auto;  // sysop.screen = auto | terminal | headless
    bool shareLoaded = false;                // dos.share = yes | no
    bool ps2 = false;                        // bios.ps2 = yes | no: the PS/2 configuration answers
    std::string programPath;                 // the program's own path (argv[0] resolved)
};

// The settings in force. LoadSettings fills them once at start.
Settings& CurrentSettings();
// Reads defaults, the settings file and the environment. On a bad line or value, error gets a
// clear message naming the file, line and key, and false is returned.
bool LoadSettings(const std::string& programPath, std::string& error);
// Applies one "key = value" pair (also used by tests).
bool ApplySetting(Settings& s, const std::string& key, const std::string& value, std::string& error);

}  // namespace host
