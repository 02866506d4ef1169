// The device kinds: one row each, the one place a kind is known by number, name and driver.
//
// Every reader of a kind goes through this table: the door's port opening (UseDriver), /D's
// range, the host link's start and INFO line 12, the status line, a console's node list and the
// tests. A new kind is a row in comm/device_kinds.cpp and its driver's file with the selector the
// row names. The table sits in comm/ because its rows name the drivers' selectors; every reader
// is above it.
#pragma once

#include <cstdint>
#include <span>

#include "platform/host/settings.h"
#include "port/port.h"

namespace comm {

// The session's device kind, one byte: a row's number, or none (0, and any number without a
// row), shown as "None", on which the set in force stays.
using DeviceKind = uint8_t;
constexpr DeviceKind DeviceNone = 0;
constexpr DeviceKind DeviceUart = 1;
constexpr DeviceKind DeviceFossil = 2;
constexpr DeviceKind DeviceInt14 = 3;
constexpr DeviceKind DeviceDigi14 = 4;

// What INFO line 12 says of a kind. The host game writes one of two words there: INTERNAL (the
// door's own port code) or FOSSIL (a driver the BBS loaded, which /D may name).
enum class InfoWord : uint8_t {
    None,      // the line has no word for the kind: /D alone chooses it
    Internal,  // INTERNAL chooses this kind, whatever /D said
    Fossil,    // FOSSIL: the host link's kind until /D names another
};

struct DeviceKindRow {
    DeviceKind kind;        // session.deviceKind and the number /D takes
    const char* name;       // DeviceKindName: the status line's node page
    const char* shownAs;    // a console's node list
    host::Driver resident;  // the resident driver the kind talks to (None: the UART or the BIOS)
    InfoWord info;          // INFO line 12's word for it
    void (*use)();          // installs the kind's operation set in portOps
};

// The rows in force, numbered 1, 2, ... in order: the built-in ones unless a test put its own in.
std::span<const DeviceKindRow> DeviceKinds();
// The built-in rows.
std::span<const DeviceKindRow> BuiltInDeviceKinds();
// Puts rows in force in place of the built-in ones (a test's table with a kind of its own); an
// empty span puts the built-in ones back. The rows must be numbered 1, 2, ... in order, with one
// row for each INFO line 12 word, and outlive their use; a table that is not so is refused
// (false) and the built-in rows stay in force.
bool UseDeviceKinds(std::span<const DeviceKindRow> rows);

// The row of kind, or nullptr for none.
const DeviceKindRow* FindDeviceKind(DeviceKind kind);
// The row's name; "None" for a kind without a row.
const char* DeviceKindName(DeviceKind kind);
// The first and the last kind /D takes; a number outside is held to them.
DeviceKind FirstDeviceKind();
DeviceKind LastDeviceKind();
// The kind INFO line 12's word stands for (the row with that word).
DeviceKind KindOfInfoWord(InfoWord word);

}  // namespace comm
