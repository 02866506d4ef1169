// The part the resident drivers share: one port's receive and transmit buffers on a line, moved
// at interrupt points, with XON/XOFF and RTS-style flow toward the remote and the overrun of a
// full receive buffer. Not part of the drivers' public face.
#pragma once

#include <cstdint>
#include <deque>

#include "platform/host/line.h"
#include "platform/machine/cpu.h"

namespace drivers {

class BufferedPort : public pc::EventSource {
public:
    BufferedPort(host::Line* line, size_t rxSize, size_t txSize, bool paced);
    ~BufferedPort() override;

    void Poll() override;
    int64_t NextEventNs() override;
    int64_t NextPollNs() override;

    host::Line* line = nullptr;
    size_t rxSize, txSize;
    bool paced;
    bool active = false;   // the driver services the port (initialised / opened)
    int32_t baud = 38400;  // for pacing and for the rate at which an overrun loses bytes

    // Flow control.
    bool obeyXon = false;     // XON/XOFF from the remote stop and start our transmitter
    bool sendXon = false;     // we send XOFF when the receive buffer nears full, XON as it drains
    bool holdRemote = false;  // RTS-style: a full buffer holds the remote instead of losing bytes
    uint8_t xonChar = 0x11, xoffChar = 0x13;
    size_t stopAt = 0, resumeAt = 0;  // 0: three quarters / one quarter of rxSize
    bool xoffReceived = false, xoffSent = false;

    bool overrun = false;    // bytes were lost since the flag was last cleared
    bool ctrlCheck = false;  // watch for ^C / ^K
    bool ctrlSeen = false;

    std::deque<uint8_t> rx, tx;

    bool Carrier() const { return line && line->Carrier(); }
    size_t TxFree() const { return tx.size() < txSize ? txSize - tx.size() : 0; }
    bool Send(uint8_t b);    // queues a byte; false when the buffer is full
    uint8_t TakeReceived();  // the oldest received byte, removed; rx must not be empty
    void PurgeInput();
    void PurgeOutput() { tx.clear(); }
    // Hands everything queued to the line as far as it takes it (deinitialise, shutdown).
    void Drain();
    bool AllSent() const { return tx.empty() && (!line || line->Pending() == 0); }
    void SetModem(bool dtr, bool rts) {
        if (line) line->SetModemControl(dtr, rts);
    }

private:
    int64_t CharNs() const;
    void Transmit(int64_t now);
    void ReceiveFromLine(int64_t now);
    void Take(uint8_t b);
    bool SendNow(uint8_t b);

    int64_t lastTxNs_ = 0;
    int64_t lastRxNs_ = 0;
};

}  // namespace drivers
