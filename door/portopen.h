// Port opening: the caller's time allowance, local or remote, the driver for the device kind,
// the open and its set-up, the optional RIP and Max detection, and the start banner.
#pragma once

#include <cstdint>

#include "port/port.h"

namespace door {

// What port opening keeps for the rest of the session, as at program start.
struct PortState {
    // The door layer's open port; nullptr until OpenPort opened one.
    comm::CommPort* doorPort = nullptr;
    // comPort - 1: the 0-based index the drivers take.
    uint8_t portIndex = 0;
    // The port's state right after the open; DoorExit hands it back to the driver.
    comm::UartState savedPortState{};
    // Set by a successful detection; 0 otherwise.
    int32_t ripVersion = 0;
    int32_t maxVersion = 0;
};
extern PortState portState;
inline comm::CommPort*& doorPort = portState.doorPort;
inline uint8_t& portIndex = portState.portIndex;
inline comm::UartState& savedPortState = portState.savedPortState;
inline int32_t& ripVersion = portState.ripVersion;
inline int32_t& maxVersion = portState.maxVersion;

constexpr uint16_t DoorReceiveSize = 4096;
constexpr uint16_t DoorTransmitSize = 4096;

// Opens the session: sessionOpen, time allowance, driver, port, detection, banner.
void OpenPort();
// The driver for session.deviceKind and the open of the port; only the index is used to open,
// the line settings are read back from the port.
void OpenDevice(uint8_t index, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits);
bool DetectRip();
bool DetectMax();
void ShowBanner();

// Forgets the open port and the detected versions; the in-process test fixture calls it when
// it boots a fresh machine (the comm exit procedure has closed the port by then).
void ResetPortState();

}  // namespace door
