// A device kind of the tests' own: the relay, a driver on the UART that counts what goes through
// it, and its row in a table of kinds put in force beside the built-in ones. Nothing outside the
// table knows the kind, so a reader that does not go through the table misses it.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "comm/device_kinds.h"
#include "comm/uart.h"

namespace relaykind {

// What went through the relay since its last Use.
struct Counts {
    int opens = 0;
    int written = 0;
    comm::CommPort* opened = nullptr;  // the port its last open made
};
inline Counts counts;

inline void OpenAsIs(comm::CommPort*& p, uint8_t com, uint16_t inSize, uint16_t outSize) {
    comm::uartOps.OpenAsIs(p, com, inSize, outSize);
    ++counts.opens;
    counts.opened = p;
}

inline void WriteChar(comm::CommPort* p, uint8_t c) {
    ++counts.written;
    comm::uartOps.WriteChar(p, c);
}

inline void Use() {
    counts = {};
    comm::portOps = comm::uartOps;
    comm::portOps.OpenAsIs = OpenAsIs;
    comm::portOps.WriteChar = WriteChar;
}

// The kind numbered after the built-in ones.
inline const comm::DeviceKind Kind = comm::DeviceKind(comm::BuiltInDeviceKinds().size() + 1);

inline comm::DeviceKindRow Row(comm::InfoWord info = comm::InfoWord::None) {
    return {Kind, "Relay", "RELAY", host::Driver::None, info, Use};
}

// The built-in rows and the relay's, in force while it lives. A word the relay's row takes from
// INFO line 12 is taken off the built-in row that had it.
class KindsInForce {
public:
    explicit KindsInForce(comm::InfoWord relayInfo = comm::InfoWord::None) {
        for (comm::DeviceKindRow row : comm::BuiltInDeviceKinds()) {
            if (relayInfo != comm::InfoWord::None && row.info == relayInfo)
                row.info = comm::InfoWord::None;
            rows_.push_back(row);
        }
        rows_.push_back(Row(relayInfo));
        EXPECT_TRUE(comm::UseDeviceKinds(rows_));
    }
    ~KindsInForce() { comm::UseDeviceKinds({}); }
    KindsInForce(const KindsInForce&) = delete;
    KindsInForce& operator=(const KindsInForce&) = delete;

private:
    std::vector<comm::DeviceKindRow> rows_;
};

}  // namespace relaykind
