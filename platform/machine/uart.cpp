#include "platform/machine/uart.h"

#include <algorithm>

#include "platform/machine/clock.h"

namespace pc {

int64_t CharacterTimeNs(uint16_t divisor, uint8_t lcr) {
    int bits =
        1 + 5 + (lcr & LcrWordMask) + ((lcr & LcrParity) ? 1 : 0) + ((lcr & LcrStop2) ? 2 : 1);
    int64_t d = divisor ? divisor : 65536;
    return bits * d * 1000000000LL / 115200;
}

Uart::Uart(UartModel model, host::Line* line, IrqOutput irq, uint8_t wire)
    : model_(model), line_(line), irq_(irq), wire_(wire) {
    lastModem_ = ModemInputs();
    ApplyModemOutputs();
}

void Uart::SetLine(host::Line* line) {
    line_ = line;
    outputsKnown_ = false;
    rxNextNs_ = -1;
    WantPoint();
    ApplyModemOutputs();
    SampleModem();
    UpdateIrq();
}

size_t Uart::RxRoom() const {
    size_t cap = FifoWorks() ? UartFifoSize : 1;
    return rx_.size() < cap ? cap - rx_.size() : 0;
}

bool Uart::TxHolding() const { return !tx_.empty(); }

uint8_t Uart::TakeTx() {
    uint8_t b = tx_.front();
    tx_.pop_front();
    // The THR-empty interrupt is latched as the last byte moves on into the shift register.
    if (tx_.empty()) threPending_ = true;
    return b;
}

void Uart::Receive(uint8_t b, int64_t now) {
    rx_.push_back(b);
    lastRxNs_ = now;
    rxActivityNs_ = now;
    NoteActivity();
}

uint8_t Uart::ModemInputs() const {
    if (mcr_ & McrLoop) {
        uint8_t v = 0;
        if (mcr_ & McrRts) v |= MsrCts;
        if (mcr_ & McrDtr) v |= MsrDsr;
        if (mcr_ & McrOut1) v |= MsrRi;
        if (mcr_ & McrOut2) v |= MsrDcd;
        return v;
    }
    if (!line_) return 0;
    uint8_t v = 0;
    // A connection that is up is a modem with carrier that is ready and clear to send.
    if (line_->Carrier()) v |= MsrDcd | MsrDsr | MsrCts;
    if (line_->Ring()) v |= MsrRi;
    return v;
}

void Uart::SampleModem() {
    uint8_t now = ModemInputs();
    uint8_t changed = uint8_t(now ^ lastModem_);
    if (changed & MsrCts) msrDelta_ |= MsrDcts;
    if (changed & MsrDsr) msrDelta_ |= MsrDdsr;
    if ((changed & MsrRi) && !(now & MsrRi)) msrDelta_ |= MsrTeri;
    if (changed & MsrDcd) msrDelta_ |= MsrDdcd;
    lastModem_ = now;
}

void Uart::ApplyModemOutputs() {
    // In loopback the outputs are disconnected from the connector and read as inactive.
    bool loop = (mcr_ & McrLoop) != 0;
    bool dtr = !loop && (mcr_ & McrDtr);
    bool rts = !loop && (mcr_ & McrRts);
    if (line_ && (!outputsKnown_ || dtr != lastDtr_ || rts != lastRts_))
        line_->SetModemControl(dtr, rts);
    lastDtr_ = dtr;
    lastRts_ = rts;
    if (rts) rtsUsed_ = true;
    outputsKnown_ = true;
    bool brk = !loop && (lcr_ & LcrBreak);
    if (line_ && brk != breakOn_) line_->SendBreak(brk);
    breakOn_ = brk;
}

bool Uart::TimedOut() const {
    if (!FifoWorks() || rx_.empty()) return false;
    return ClockNowNs() >= rxActivityNs_ + 4 * CharTime();
}

inline uint8_t Uart::InterruptId() const {
    if (!(ier_ & IerAll)) return IirNone;
    if ((ier_ & IerLineStatus) && (lsr_ & (LsrOe | LsrPe | LsrFe | LsrBi))) return IirLineStatus;
    // An empty receiver has reached no trigger level and cannot time out.
    if ((ier_ & IerRxData) && !rx_.empty()) {
        if (FifoWorks()) {
            static constexpr size_t TriggerLevels[4] = {1, 4, 8, 14};
            if (rx_.size() >= TriggerLevels[fcr_ >> FcrTriggerShift]) return IirRxData;
            if (TimedOut()) return IirTimeout;
        } else {
            return IirRxData;
        }
    }
    if ((ier_ & IerThre) && threPending_) return IirThre;
    if ((ier_ & IerModemStatus) && msrDelta_) return IirModemStatus;
    return IirNone;
}

void Uart::UpdateIrq() { UpdateIrq(InterruptId()); }

void Uart::UpdateIrq(uint8_t id) {
    // OUT2 drives the buffer between the chip's INTR pin and the bus: without it the PC sees
    // nothing, whatever the chip has pending.
    bool out = id != IirNone && (mcr_ & McrOut2);
    if (out != irqOut_) {
        irqOut_ = out;
        if (irq_) irq_(wire_, out);
    }
}

uint8_t Uart::ReadRbr() {
    if (rx_.empty()) return rbr_;
    rbr_ = rx_.front();
    rx_.pop_front();
    rxActivityNs_ = ClockNowNs();
    return rbr_;
}

uint8_t Uart::Read(uint16_t offset) {
    uint8_t v = 0xFF;
    // Only reads that clear something can change the interrupt output.
    bool clears = true;
    switch (offset & 7) {
        case UartRbr:
            if (lcr_ & LcrDlab) {
                v = dll_;
                clears = false;
            } else {
                v = ReadRbr();
                WantPoint();  // room for the next byte
            }
            break;
        case UartIer:
            v = (lcr_ & LcrDlab) ? dlm_ : ier_;
            clears = false;
            break;
        case UartIir: {
            uint8_t id = InterruptId();
            v = id;
            if (id == IirThre) {
                threPending_ = false;
            } else {
                // Nothing was cleared: what is pending is what the read found.
                clears = false;
                UpdateIrq(id);
            }
            if (FifoReported()) v |= model_ == UartModel::U16550A ? IirFifoOn : IirFifoUnusable;
            break;
        }
        case UartLcr:
            v = lcr_;
            clears = false;
            break;
        case UartMcr:
            v = mcr_;
            clears = false;
            break;
        case UartLsr: {
            v = uint8_t(lsr_ & (LsrOe | LsrPe | LsrFe | LsrBi));
            clears = v != 0;
            if (!rx_.empty()) v |= LsrDr;
            if (!TxHolding()) v |= LsrThre;
            if (!TxHolding() && !tsrBusy_) v |= LsrTemt;
            lsr_ &= uint8_t(~(LsrOe | LsrPe | LsrFe | LsrBi));
            // A program spinning on THR-empty while the peer does not read is waiting, not working.
            if (TxHolding() && !paced_ && line_ && !(mcr_ & McrLoop) && line_->WriteRoom() == 0)
                NoteIdlePoll();
            break;
        }
        case UartMsr:
            SampleModem();
            v = uint8_t(ModemInputs() | msrDelta_);
            msrDelta_ = 0;
            break;
        case UartScr:
            // The 8250 has no scratch register: the bus floats.
            v = model_ == UartModel::U8250 ? 0xFF : scr_;
            clears = false;
            break;
    }
    if (clears) UpdateIrq();
    return v;
}

void Uart::Write(uint16_t offset, uint8_t value) {
    switch (offset & 7) {
        case UartThr:
            if (lcr_ & LcrDlab) {
                dll_ = value;
                FrameChanged();
                WantPoint();
                break;
            }
            // THR holds one byte; writing it again before it moved on replaces that byte, and a full
            // transmit FIFO drops the new one, as the chips do.
            if (FifoWorks()) {
                if (tx_.size() < UartFifoSize) tx_.push_back(value);
            } else if (tx_.empty()) {
                tx_.push_back(value);
            } else {
                tx_.back() = value;
            }
            threPending_ = false;
            if (!paced_ && !(mcr_ & McrLoop)) {
                // Unpaced, the byte moves on to the line now, as the next Poll would move it: the
                // machine need not poll every source for every byte sent. The line sends what it
                // holds at the next look (a character time on) or before the idle wait sleeps.
                PumpTx(0);
            } else {
                if (paced_) thrWriteNs_ = ClockNowNs();
                WantPoint();
            }
            break;
        case UartIer:
            if (lcr_ & LcrDlab) {
                dlm_ = value;
                FrameChanged();
                WantPoint();
                break;
            }
            // The THR-empty interrupt comes when its enable goes from 0 to 1 with THR empty, not on
            // every write of IER (drivers that rewrite IER in their handler rely on that).
            if (!(ier_ & IerThre) && (value & IerThre) && !TxHolding()) threPending_ = true;
            ier_ = uint8_t(value & IerAll);
            break;
        case UartFcr: {
            if (model_ != UartModel::U16550 && model_ != UartModel::U16550A) break;
            WantPoint();  // the receiver may have room now
            bool enable = (value & FcrEnable) != 0;
            if (enable != fifoOn_) {
                rx_.clear();
                if (TxHolding()) threPending_ = true;
                tx_.clear();
            }
            fifoOn_ = enable;
            if (enable) {
                if (value & FcrClearRx) rx_.clear();
                if ((value & FcrClearTx) && TxHolding()) {
                    tx_.clear();
                    threPending_ = true;
                }
                fcr_ = value;
            }
            break;
        }
        case UartLcr:
            lcr_ = value;
            FrameChanged();
            ApplyModemOutputs();
            WantPoint();
            break;
        case UartMcr:
            mcr_ = uint8_t(value & McrAll);
            ApplyModemOutputs();
            SampleModem();
            WantPoint();  // RTS or loopback changed what the receiver takes
            break;
        case UartLsr:
        case UartMsr: break;  // factory test registers; writes do nothing useful
        case UartScr:
            if (model_ != UartModel::U8250) scr_ = value;
            break;
    }
    UpdateIrq();
}

void Uart::PumpTx(int64_t now) {
    if (mcr_ & McrLoop) {
        // The transmitter feeds the receiver: no wire, no pacing; a full receiver overruns.
        while (TxHolding()) {
            uint8_t b = TakeTx();
            if (RxRoom() > 0) {
                Receive(b, now);
            } else {
                lsr_ |= LsrOe;
                ++overruns_;
            }
        }
        return;
    }
    if (!paced_) {
        if (!TxHolding()) return;
        if (!line_) {
            while (TxHolding()) TakeTx();  // nothing attached: the bits go nowhere
            return;
        }
        if (tx_.size() == 1) {  // the usual case: THR, or a FIFO fed a byte at a time
            uint8_t b = tx_.front();
            if (line_->Write(&b, 1) == 1) TakeTx();
            return;
        }
        uint8_t buf[UartFifoSize];
        size_t n = tx_.size();  // never more than UartFifoSize
        for (size_t i = 0; i < n; ++i) buf[i] = tx_[i];
        size_t taken = line_->Write(buf, n);  // a full queue takes fewer: the rest stays in THR
        for (size_t i = 0; i < taken; ++i) TakeTx();
        return;
    }
    for (;;) {
        if (tsrBusy_) {
            if (now < tsrDoneNs_) return;
            if (line_) {
                if (line_->WriteRoom() == 0) return;  // the byte waits in the shift register
                line_->Write(&tsr_, 1);
            }
            tsrBusy_ = false;
        }
        if (!TxHolding()) return;
        int64_t start = std::max(tsrDoneNs_, thrWriteNs_);
        tsr_ = TakeTx();
        tsrBusy_ = true;
        tsrDoneNs_ = start + CharTime();
    }
}

void Uart::PumpRxUnpaced(int64_t now) {
    // The line's buffer plays a modem that holds the caller's data for us: a byte leaves it only
    // when the receiver has room for it, so a burst is delivered late, never lost.
    if (!CanFeed() || line_->Available() == 0) {
        rxNextNs_ = -1;  // an idle (or held) wire: the next byte takes a whole character time
        return;
    }
    int64_t ct = CharTime();
    if (rxNextNs_ < 0) {
        // A byte on an idle wire. A receiver that interrupts takes it at once (a character time
        // after the one before at the soonest), so a key costs no more than the chip's own
        // time-out; otherwise it takes a whole character time to come in, so the emptying reads
        // and FIFO resets of a driver's open sequence find nothing typed ahead to throw away.
        rxNextNs_ = (ier_ & IerRxData) ? std::max(now, rxLastNs_ + ct) : now + ct;
    }
    while (now >= rxNextNs_) {
        if (RxRoom() == 0) {
            rxNextNs_ = now;  // the byte is held until a read makes room
            return;
        }
        uint8_t b;
        if (line_->Read(&b, 1) != 1) {
            rxNextNs_ = -1;
            return;
        }
        Receive(b, rxNextNs_);
        rxLastNs_ = rxNextNs_;
        rxNextNs_ += ct;
        if (line_->Available() == 0) {
            rxNextNs_ = -1;
            return;
        }
    }
}

void Uart::PumpRx(int64_t now) {
    if ((mcr_ & McrLoop) || !line_) return;
    if (!paced_) {
        PumpRxUnpaced(now);
        return;
    }
    size_t avail = line_->Available();
    if (avail == 0 || FeedHeld()) {
        // An idle wire: whatever comes next starts now, not back when the last byte came.
        lastRxNs_ = std::max(lastRxNs_, now - CharTime());
        return;
    }
    // Wire timing: one byte completes each character time. A byte that completes while the
    // receiver is full is lost to an overrun, as on the real chip.
    int64_t ct = CharTime();
    while (avail > 0 && now >= lastRxNs_ + ct) {
        uint8_t b;
        if (line_->Read(&b, 1) != 1) break;
        --avail;
        if (RxRoom() > 0) {
            Receive(b, lastRxNs_ + ct);
        } else {
            lsr_ |= LsrOe;
            ++overruns_;
            lastRxNs_ += ct;
        }
    }
}

void Uart::DrainToLine() {
    if (!line_ || (mcr_ & McrLoop)) return;
    if (tsrBusy_ && line_->Write(&tsr_, 1) == 1) tsrBusy_ = false;
    while (TxHolding()) {
        uint8_t b = tx_.front();
        if (line_->Write(&b, 1) != 1) break;
        TakeTx();
    }
    line_->Flush();
}

void Uart::Poll() {
    int64_t now = ClockNowNs();
    SampleModem();
    PumpTx(now);
    PumpRx(now);
    if (line_ && line_->Pending() > 0) line_->Flush();
    UpdateIrq();
}

int64_t Uart::NextEventNs() {
    int64_t next = -1;
    int64_t now = ClockNowNs();
    // Only future events on the way out: a byte held because the line is full waits for the
    // line, which the idle wait watches itself; reporting its past due time would make the wait
    // spin.
    auto consider = [&next, now](int64_t t) {
        if (t > now && (next < 0 || t < next)) next = t;
    };
    // On the way in a due time that has passed is now: the next poll takes the byte (or raises
    // the time-out), so the wait must not sleep before it, and it does not come again.
    auto due = [&next, now](int64_t t) {
        if (t < now) t = now;
        if (next < 0 || t < next) next = t;
    };
    if (paced_ && tsrBusy_) consider(tsrDoneNs_);
    if (paced_ && line_ && !(mcr_ & McrLoop) && !FeedHeld() && line_->Available() > 0)
        due(lastRxNs_ + CharTime());
    if (!paced_ && CanFeed() && RxRoom() > 0 && line_->Available() > 0)
        due(rxNextNs_ >= 0       ? rxNextNs_
            : (ier_ & IerRxData) ? rxLastNs_ + CharTime()
                                 : now + CharTime());
    if (FifoWorks() && !rx_.empty() && (ier_ & IerRxData) && !TimedOut())
        due(rxActivityNs_ + 4 * CharTime());
    return next;
}

int64_t Uart::NextPollNs() {
    // Output the line did not take yet: every point, as before. (Output queued in the line is
    // flushed at the next look below; the idle wait flushes everything before it sleeps.)
    if (TxHolding() && !(paced_ && tsrBusy_)) return 0;
    int64_t now = ClockNowNs();
    int64_t ct = CharTime();
    // Otherwise one look a character time is as often as anything can change on the wire: the
    // line, the modem lines, the next byte in; the timers come on top.
    int64_t next = now + ct;
    if (paced_ && tsrBusy_) next = std::min(next, tsrDoneNs_);
    if (paced_ && line_ && line_->Available() > 0) next = std::min(next, lastRxNs_ + ct);
    if (!paced_ && rxNextNs_ >= 0) next = std::min(next, rxNextNs_);
    if (FifoWorks() && !rx_.empty()) next = std::min(next, rxActivityNs_ + 4 * ct);
    return next;
}

}  // namespace pc
