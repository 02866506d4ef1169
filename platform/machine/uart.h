// The 8250 family UART: 8250 (no scratch register), 16450, 16550 (FIFO reported unusable) and
// 16550A, one model for all four; only the scratch register and the FIFO differ.
//
// The core knows nothing of where it sits: it answers register reads and writes at offsets 0..7,
// drives one interrupt output through a callback, and talks to the world through a host::Line.
// Board wiring (board.h) gives it its base address and IRQ. Time is the machine clock.
#pragma once

#include <cstdint>

#include "platform/host/line.h"
#include "platform/machine/cpu.h"
#include "platform/machine/uart_regs.h"

namespace pc {

enum class UartModel { U8250, U16450, U16550, U16550A };

constexpr int UartFifoSize = 16;

// Nanoseconds one character takes on the wire: start bit, data bits, parity, stop bits at
// 115200 / divisor bits a second (divisor 0 counts as 65536, as the chip divides).
int64_t CharacterTimeNs(uint16_t divisor, uint8_t lcr);

// The chip's holding register or FIFO: at most UartFifoSize bytes in a fixed ring, so a byte in
// or out costs a few instructions (every port access looks at both). A push into a full ring is
// dropped; the chip model never pushes past its own limit.
class UartByteQueue {
public:
    bool empty() const { return count_ == 0; }
    size_t size() const { return count_; }
    uint8_t front() const { return buf_[head_]; }
    uint8_t& back() { return buf_[(head_ + count_ - 1) & Mask]; }
    uint8_t operator[](size_t i) const { return buf_[(head_ + i) & Mask]; }
    void push_back(uint8_t b) {
        if (count_ == UartFifoSize) return;
        buf_[(head_ + count_) & Mask] = b;
        ++count_;
    }
    void pop_front() {
        head_ = (head_ + 1) & Mask;
        --count_;
    }
    void clear() { head_ = count_ = 0; }

private:
    static constexpr unsigned Mask = UartFifoSize - 1;
    static_assert((UartFifoSize & Mask) == 0, "the ring wraps by masking");
    uint8_t buf_[UartFifoSize] = {};
    unsigned head_ = 0, count_ = 0;
};

class Uart : public IoDevice, public EventSource {
public:
    // What the chip's interrupt output is wired to: called with wire and the output's level as
    // gated by OUT2, whenever it changes. A plain function: it runs on most register accesses.
    using IrqOutput = void (*)(uint8_t wire, bool level);
    // line may be nullptr (nothing attached: DCD, DSR, CTS off; sent bytes vanish).
    Uart(UartModel model, host::Line* line, IrqOutput irq, uint8_t wire);

    uint8_t Read(uint16_t offset) override;
    void Write(uint16_t offset, uint8_t value) override;
    // Moves bytes between the chip and its line, samples the modem lines and runs the timers.
    void Poll() override;
    int64_t NextEventNs() override;
    int64_t NextPollNs() override;

    // Wire timing at the programmed baud rate: bytes leave one a character time, arrive one a
    // character time, and a byte that arrives while the receiver is full is lost to an overrun.
    // Unpaced (the default), bytes leave as fast as the line takes them; the caller's bytes
    // still come in no faster than one a character time (no real line delivers them faster,
    // and a driver's ring sized for its rate would overflow otherwise) and wait in the line
    // while the receiver is full; unless the receive interrupt is on, a byte first seen in the
    // line takes a whole character time to come in, so a driver's open sequence (FIFO resets,
    // emptying RBR reads, all within a few microseconds) finds nothing of what was typed ahead
    // to throw away. Both ways, once
    // the program has raised RTS, RTS low holds the caller's bytes in the line (RTS/CTS flow
    // control).
    void SetPaced(bool paced) { paced_ = paced; }
    void SetLine(host::Line* line);
    host::Line* GetLine() const { return line_; }
    UartModel Model() const { return model_; }
    // The interrupt output as the PC sees it (after the OUT2 gate).
    bool IrqLevel() const { return irqOut_; }
    // Hands what the transmitter still holds (shift register, THR or FIFO) to the line at once,
    // as the chip would finish sending it while the machine is switched off.
    void DrainToLine();
    // Bytes lost to overruns so far (diagnostics).
    uint32_t OverrunCount() const { return overruns_; }

private:
    bool FifoWorks() const { return model_ == UartModel::U16550A && fifoOn_; }
    bool FifoReported() const {
        return (model_ == UartModel::U16550 || model_ == UartModel::U16550A) && fifoOn_;
    }
    int64_t CharTime() const { return charNs_; }
    void FrameChanged() { charNs_ = CharacterTimeNs(uint16_t(dlm_ << 8 | dll_), lcr_); }
    size_t RxRoom() const;
    void Receive(uint8_t b, int64_t now);
    bool TimedOut() const;
    bool TxHolding() const;  // something in THR or the transmit FIFO
    uint8_t TakeTx();
    void PumpTx(int64_t now);
    void PumpRx(int64_t now);
    void PumpRxUnpaced(int64_t now);
    bool FeedHeld() const { return rtsUsed_ && !lastRts_; }
    bool CanFeed() const { return !FeedHeld() && line_ && !(mcr_ & McrLoop); }
    void SampleModem();
    void ApplyModemOutputs();
    uint8_t ReadRbr();
    uint8_t ModemInputs() const;
    // The one place that works out IIR and the interrupt output.
    // Inlined: every register access that can change the interrupt output works it out.
    [[gnu::always_inline]] inline uint8_t InterruptId() const;
    void UpdateIrq();
    void UpdateIrq(uint8_t id);  // id: what InterruptId gives now

    UartModel model_;
    host::Line* line_;
    IrqOutput irq_;
    uint8_t wire_;
    bool paced_ = false;

    uint8_t ier_ = 0;                  // +1 rw (DLAB 0): interrupt enables, bits 0..3
    uint8_t lcr_ = 0;                  // +3 rw: line control
    uint8_t mcr_ = 0;                  // +4 rw: modem control, bits 0..4
    uint8_t lsr_ = LsrThre | LsrTemt;  // +5 r: line status (error bits latched until read)
    uint8_t msrDelta_ = 0;             // +6 r, bits 0..3: changes since the last MSR read
    uint8_t scr_ = 0;                  // +7 rw: scratch (16450 and later)
    uint8_t dll_ = 12, dlm_ = 0;       // +0/+1 rw (DLAB 1): divisor latch, 9600 bps after reset
    uint8_t fcr_ = 0;                  // +2 w: last FIFO control written (trigger level bits)
    uint8_t rbr_ = 0;  // +0 r: the last byte received (a read of an empty RBR returns it)
    int64_t charNs_ = CharacterTimeNs(12, 0);  // one character at the divisor and LCR above

    // Hidden state.
    bool fifoOn_ = false;
    UartByteQueue rx_;      // RBR (one entry) or the receive FIFO
    UartByteQueue tx_;      // THR (one entry) or the transmit FIFO
    bool tsrBusy_ = false;  // paced mode: a byte is in the shift register
    uint8_t tsr_ = 0;
    int64_t tsrDoneNs_ = 0;
    int64_t thrWriteNs_ = 0;    // when the newest byte entered THR
    bool threPending_ = false;  // THR-empty interrupt latched until IIR read or THR written
    int64_t lastRxNs_ = 0;      // when the receiver last took a byte off the wire
    int64_t rxActivityNs_ = 0;  // last byte in or out of the receive FIFO (time-out base)
    uint8_t lastModem_ = 0;     // modem inputs at the last sample (MSR bits 4..7)
    bool lastDtr_ = false, lastRts_ = false, outputsKnown_ = false;
    bool rtsUsed_ = false;   // RTS has been raised on the connector: it now holds the caller
    int64_t rxNextNs_ = -1;  // unpaced: when the byte on its way completes; -1 idle wire
    int64_t rxLastNs_ = INT64_MIN / 2;  // unpaced: when the last byte came in
    bool breakOn_ = false;
    bool irqOut_ = false;
    uint32_t overruns_ = 0;
};

}  // namespace pc
