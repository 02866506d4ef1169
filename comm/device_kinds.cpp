// The device kinds' rows and their look-ups.
#include "comm/device_kinds.h"

#include "comm/digi14.h"
#include "comm/fossil.h"
#include "comm/int14.h"
#include "comm/uart.h"

namespace comm {

namespace {

// One row a kind. A new kind: its row here, numbered next, and its driver's file.
constexpr DeviceKindRow BuiltInRows[] = {
    {DeviceUart, "Uart", "UART", host::Driver::None, InfoWord::Internal, UseUartDriver},
    {DeviceFossil, "Fossil", "FOSSIL", host::Driver::Fossil, InfoWord::Fossil, UseFossilDriver},
    {DeviceInt14, "Int14", "BIOS", host::Driver::None, InfoWord::None, UseInt14Driver},
    {DeviceDigi14, "Digi14", "Digiboard", host::Driver::Digiboard, InfoWord::None, UseDigi14Driver},
};

// The numbering UseDeviceKinds asks of a table, checked of the built-in rows at compile time.
constexpr bool NumberedWithAWordEach(std::span<const DeviceKindRow> rows) {
    int internal = 0, fossil = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].kind != i + 1) return false;
        internal += rows[i].info == InfoWord::Internal;
        fossil += rows[i].info == InfoWord::Fossil;
    }
    return !rows.empty() && internal == 1 && fossil == 1;
}
static_assert(NumberedWithAWordEach(BuiltInRows),
              "the kinds are numbered 1, 2, ...; one row per INFO word");

// What UseDeviceKinds asks of a table. (A function's address is no constant to a build that
// keeps null checks, so the selectors are looked at here, at run time.)
bool WellFormed(std::span<const DeviceKindRow> rows) {
    for (const DeviceKindRow& row : rows)
        if (row.use == nullptr) return false;
    return NumberedWithAWordEach(rows);
}

std::span<const DeviceKindRow> rowsInForce = BuiltInRows;

}  // namespace

std::span<const DeviceKindRow> DeviceKinds() { return rowsInForce; }

std::span<const DeviceKindRow> BuiltInDeviceKinds() { return BuiltInRows; }

bool UseDeviceKinds(std::span<const DeviceKindRow> rows) {
    const bool taken = rows.empty() || WellFormed(rows);
    rowsInForce = !rows.empty() && taken ? rows : std::span<const DeviceKindRow>(BuiltInRows);
    return taken;
}

const DeviceKindRow* FindDeviceKind(DeviceKind kind) {
    for (const DeviceKindRow& row : rowsInForce)
        if (row.kind == kind) return &row;
    return nullptr;
}

const char* DeviceKindName(DeviceKind kind) {
    const DeviceKindRow* row = FindDeviceKind(kind);
    return row != nullptr ? row->name : "None";
}

DeviceKind FirstDeviceKind() { return rowsInForce.front().kind; }

DeviceKind LastDeviceKind() { return rowsInForce.back().kind; }

DeviceKind KindOfInfoWord(InfoWord word) {
    for (const DeviceKindRow& row : rowsInForce)
        if (row.info == word) return row.kind;
    return DeviceNone;
}

}  // namespace comm
