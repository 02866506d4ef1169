// The UART driver's interrupt side: the eight interrupt entries, the handler they run, and the
// transmitter both the handler and the operations drive.
#include "comm/uart.h"

#include "comm/uart_internal.h"
#include "platform/machine/cpu.h"

namespace comm {

bool uartEntryInUse[UartEntryCount + 1] = {};

namespace uart {

namespace {

// The machine has no spare cycles to wait for a UART that never empties its holding register
// (a paced line on a stopped clock, a device that went away); real code would hang there.
// Past this many status reads we write anyway.
constexpr long BusyWaitLimit = 1000000;

// The MCR lines receive flow control may drop.
constexpr uint8_t RxFlowLines = pc::McrDtr | pc::McrRts;
// The change bits of the modem status copy that a new MSR read adds to rather than replaces;
// the ring's trailing edge is not kept.
constexpr uint8_t MsrKeptChanges = pc::MsrDcts | pc::MsrDdsr | pc::MsrDdcd;

}  // namespace

uint8_t entryIrq[UartEntryCount + 1] = {};

void WaitLsr(const CommPort* p, uint8_t bit) {
    for (long i = 0; i < BusyWaitLimit; ++i)
        if (In(p, pc::UartLsr) & bit) return;
}

void SendByte(CommPort* p, uint8_t b) {
    if (p->thrIntOn == 1) p->txIdle = 0;
    WaitLsr(p, pc::LsrThre);
    Out(p, pc::UartThr, b);
}

void TransmitNext(CommPort* p) {
    if ((p->msr ^ p->hwTxLevels) & p->hwTxMask) {
        p->txBlocked = 1;
        return;
    }
    if (p->swFlow & SwFlowObey) {
        p->txBlocked = 2;
        if (p->xoffReceived) return;
    }
    // An empty ring has nothing at outTail but an old byte; a kick from outside (StartSending)
    // must not resend it.
    if (p->outCount == 0) {
        p->txBlocked = 0;
        return;
    }
    Out(p, pc::UartIer, pc::IerAll);
    p->thrIntOn = 1;
    SendByte(p, *p->outTail);
    p->txBlocked = 0;
    p->outCount--;
    Advance(p->outTail, p->outBuf, p->outEnd);
}

// IRQs above 15 cannot reach this point: SetUartResources refuses them.
PicLine LineOf(uint8_t irq) {
    if (irq < pc::PicLines) return {pc::PicMasterMask, pc::PicLineBit(irq), false};
    return {pc::PicSlaveMask, pc::PicLineBit(irq - pc::PicLines), true};
}

namespace {

void HandlerBody(CommPort* p) {
    // Bounded so a line that never stops delivering cannot hold the machine inside one
    // interrupt; what is left re-raises the interrupt through the IER rewrite below.
    for (int pass = 0; pass < 4096; ++pass) {
        uint8_t iir = In(p, pc::UartIir);
        if (iir & pc::IirNone) break;
        switch (iir & pc::IirCauseMask) {
            case pc::IirLineStatus: p->lsr |= In(p, pc::UartLsr); break;
            case pc::IirRxData:
                for (int guard = 0; guard <= int(p->inSize) + 16; ++guard) {
                    uint8_t b = In(p, pc::UartRbr);
                    p->lastByte = b;
                    bool flowByte = false;
                    if ((p->swFlow & SwFlowObey) && (b == p->xoffChar || b == p->xonChar)) {
                        flowByte = true;
                        if (b == p->xoffChar) {
                            p->xoffReceived = 1;
                        } else {
                            p->xoffReceived = 0;
                            if (p->outCount > 0) TransmitNext(p);
                        }
                    }
                    if (!flowByte) {
                        if ((p->swFlow & SwFlowSend) && p->inCount >= p->swStopAt && !p->xoffSent) {
                            p->xoffSent = 1;
                            SendByte(p, p->xoffChar);
                        }
                        if ((p->hwRxMask & RxFlowLines) && p->inCount >= p->hwStopAt &&
                            !p->hwRxBlocked) {
                            p->mcr ^= p->hwRxMask;
                            p->hwRxBlocked = 1;
                            Out(p, pc::UartMcr, p->mcr);
                        }
                        if (p->inCount < p->inSize) {
                            *p->inHead = b;
                            p->inCount++;
                            Advance(p->inHead, p->inBuf, p->inEnd);
                        } else {
                            // Saturating: a count that wrapped to 0 would hide the loss.
                            if (p->lostCount < 0xFFFF) p->lostCount++;
                            break;
                        }
                    }
                    if ((iir & pc::IirFifoMask) == 0) break;
                    uint8_t lsr = In(p, pc::UartLsr);
                    p->lsr |= lsr;
                    if (!(lsr & pc::LsrDr)) break;
                }
                break;
            case pc::IirThre:
                p->txIdle = 1;
                p->lsr |= In(p, pc::UartLsr);
                if (p->outCount > 0 && p->txBlocked == 0) {
                    TransmitNext(p);
                } else {
                    Out(p, pc::UartIer, IerNoTransmit);
                    p->thrIntOn = 0;
                }
                break;
            default:  // modem status
                p->msr = uint8_t(In(p, pc::UartMsr) | (p->msr & MsrKeptChanges));
                if (p->outCount > 0) TransmitNext(p);
                break;
        }
    }
    if (p->options & optSecondPic) pc::OutPort(pc::PicSlaveCommand, pc::PicEndOfInterrupt);
    pc::OutPort(pc::PicMasterCommand, pc::PicEndOfInterrupt);
    if (!p->oldUart) {
        uint8_t ier = In(p, pc::UartIer);
        Out(p, pc::UartIer, 0);
        Out(p, pc::UartIer, ier);
    }
}

void EndOfInterrupt(uint8_t irq) {
    if (irq >= pc::PicLines) pc::OutPort(pc::PicSlaveCommand, pc::PicEndOfInterrupt);
    pc::OutPort(pc::PicMasterCommand, pc::PicEndOfInterrupt);
}

void Entry(int k) {
    CommPort* p = portTable[k];
    if (p == nullptr) {
        EndOfInterrupt(entryIrq[k]);
        return;
    }
    HandlerBody(p);
}

template <int K>
void EntryPoint(pc::Registers&) {
    Entry(K);
}

}  // namespace

const pc::InterruptHandler entries[UartEntryCount + 1] = {
    nullptr,       EntryPoint<1>, EntryPoint<2>, EntryPoint<3>, EntryPoint<4>,
    EntryPoint<5>, EntryPoint<6>, EntryPoint<7>, EntryPoint<8>,
};

}  // namespace uart

pc::InterruptHandler UartEntry(int k) {
    if (k < 1 || k > UartEntryCount) return nullptr;
    return uart::entries[k];
}

void FreeUartEntries() {
    for (auto& e : uartEntryInUse) e = false;
}

}  // namespace comm
